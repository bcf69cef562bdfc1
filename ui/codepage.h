// The settings' 8-bit text and Unicode. The settings hold their values in the text the
// program works in: on Windows the system's ANSI code page, as its profile routines give
// it; elsewhere bytes, taken as UTF-8. A settings file saved as UTF-16 is turned into UTF-8
// and back through these two conversions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// `text` of the program's 8-bit encoding as UTF-8; nullopt where it is no valid text of
// that encoding (a cut double-byte character; on POSIX, bytes that are no UTF-8).
std::optional<std::string> SettingsTextToUtf8(std::string_view text);

// UTF-8 `utf8` in the program's 8-bit encoding; nullopt where a character has no form in
// it (on Windows, one the ANSI code page lacks; anywhere, a lone surrogate). Nothing is
// replaced by a look-alike or a question mark.
std::optional<std::string> Utf8ToSettingsText(std::string_view utf8);

}  // namespace quorvane
