// Path helpers of the file choosers. Paths are byte strings, taken exactly as given.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// Tells whether a byte starts a double-byte character of the system's code page.
using LeadByteTest = bool (*)(unsigned char byte);

// The folder part of `path` by this platform's rules (ExtractFileDirWindows with the
// system's lead-byte test, IsDBCSLeadByte, on Windows; ExtractFileDirPosix elsewhere).
std::string ExtractFileDir(std::string_view path);

// The folder part of a Windows path: the path up to its last backslash or colon (a
// forward slash is no separator), without that backslash unless it is the first
// character or follows a colon or another backslash. "C:\Game\a.mul" gives "C:\Game",
// "C:\a.mul" gives "C:\", "C:a.mul" gives "C:", "\a.mul" gives "\", a bare name "".
// With `isLeadByte`, the second byte of a double-byte character is never taken for a
// separator; without it every byte is a character of its own.
std::string ExtractFileDirWindows(std::string_view path, LeadByteTest isLeadByte = nullptr);

// The folder part of a POSIX path: the path up to its last "/", without the slashes that
// end there, but never less than the root. "/a/b.mul" gives "/a", "/a//b.mul" gives "/a",
// "/b.mul" and "//b.mul" give "/", a bare name "".
std::string ExtractFileDirPosix(std::string_view path);

// A folder as a file dialog's initial folder keeps it, by this platform's rules: on
// Windows TrimInitialDirWindows with the system's lead-byte test; elsewhere the folder as
// it is, as ExtractFileDirPosix gives every folder but the root without a trailing "/"
// already.
std::string TrimInitialDir(std::string_view dir);

// Drops one trailing backslash, but not one that follows a colon ("C:\") and not a lone
// one ("\"). `isLeadByte` as for ExtractFileDirWindows.
std::string TrimInitialDirWindows(std::string_view dir, LeadByteTest isLeadByte = nullptr);

}  // namespace quorvane
