// Comparison and case of names by ASCII alone: the same on every platform and in every
// locale, as the client's file names and the settings' keys are ASCII; other bytes are
// left as they are and match only themselves.
#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// 'A' to 'Z' as 'a' to 'z'; every other byte as it is.
char AsciiLower(char c);
// 'a' to 'z' as 'A' to 'Z'; every other byte as it is.
char AsciiUpper(char c);

// `text` with AsciiLower (AsciiUpper) applied to each byte.
std::string AsciiLowerCase(std::string_view text);
std::string AsciiUpperCase(std::string_view text);

// Whether `a` and `b` are equal but for the case of ASCII letters.
bool SameWithoutCase(std::string_view a, std::string_view b);

}  // namespace quorvane
