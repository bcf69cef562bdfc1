// The folder part of a path, by the rules of Windows and of POSIX, for the file layer and
// the window's file choosers alike. Paths are byte strings, taken exactly as given.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// Tells whether a byte starts a double-byte character of the system's code page.
using LeadByteTest = bool (*)(unsigned char byte);

// The system's own test for the ANSI code page the paths are in (IsDBCSLeadByte) on
// Windows; elsewhere false for every byte.
bool SystemLeadByte(unsigned char byte);

// How a forward slash counts in a Windows path: the system's own calls take it for a
// separator; the window's file choosers keep the classic rule, under which it is a
// character of a name.
enum class WindowsSlash { Character, Separator };

// The folder part of a Windows path: the path up to its last backslash or colon (and
// forward slash, given WindowsSlash::Separator), without that separator unless it is the
// first character or follows a colon or another separator. "C:\Game\a.mul" gives
// "C:\Game", "C:\a.mul" gives "C:\", "C:a.mul" gives "C:", "\a.mul" gives "\", a bare
// name "". With `isLeadByte`, the second byte of a double-byte character is never taken
// for a separator; without it every byte is a character of its own.
std::string ExtractFileDirWindows(std::string_view path, LeadByteTest isLeadByte = nullptr,
                                  WindowsSlash slash = WindowsSlash::Character);

// The folder part of a POSIX path: the path up to its last "/", without the slashes that
// end there, but never less than the root. "/a/b.mul" gives "/a", "/a//b.mul" gives "/a",
// "/b.mul" and "//b.mul" give "/", a bare name "".
std::string ExtractFileDirPosix(std::string_view path);

// The folder part of `path` as the window's file choosers take it: on Windows
// ExtractFileDirWindows with the system's lead-byte test (a forward slash no separator),
// elsewhere ExtractFileDirPosix.
std::string ExtractFileDir(std::string_view path);

// The folder that holds `path`, as a path of its own that the system can open: on Windows
// ExtractFileDirWindows with the system's lead-byte test and the forward slash a
// separator, elsewhere ExtractFileDirPosix; "." for a bare name.
std::string FolderOf(std::string_view path);

// A folder as a file dialog's initial folder keeps it, by this platform's rules: on
// Windows TrimInitialDirWindows with the system's lead-byte test; elsewhere the folder as
// it is, as ExtractFileDirPosix gives every folder but the root without a trailing "/"
// already.
std::string TrimInitialDir(std::string_view dir);

// Drops one trailing backslash, but not one that follows a colon ("C:\") and not a lone
// one ("\"). `isLeadByte` as for ExtractFileDirWindows.
std::string TrimInitialDirWindows(std::string_view dir, LeadByteTest isLeadByte = nullptr);

}  // namespace quorvane
