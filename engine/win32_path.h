// How the Windows file layer names files to the system. Paths reach the engine as byte
// strings in the ANSI code page; they go to the system's wide functions converted as the
// ...A functions would convert them, and a path whose full form has MAX_PATH characters or
// more goes as that full path in the extended form ("\\?\C:\...", "\\?\UNC\server\...")
// that the wide functions take up to 32,767 characters long, whatever the system's
// long-path setting.
#pragma once

#include <cstddef>
#include <string>

namespace quorvane {

// `text` of the ANSI code page in UTF-16, and back; an empty string stays empty.
std::wstring WidenAnsi(const std::string& text);
std::string NarrowToAnsi(const std::wstring& text);

// The full path of `path` as the system resolves it (a relative one from the current
// folder), in UTF-16; `path` itself where it cannot be resolved.
std::wstring FullPathOf(const std::wstring& path);

// The form of `path` for the wide functions (above).
std::wstring SystemPath(const std::string& path);

// The longest full path, in characters, that the file layer can name in the way it names
// `fullPath`: what 32,767 leaves beside the extended form's prefix and the terminating NUL
// (32,762 for a path on a drive, 32,760 for a network path).
std::size_t LongestPathFor(const std::wstring& fullPath);

}  // namespace quorvane
