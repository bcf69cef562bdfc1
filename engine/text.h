// Comparison and case of names by ASCII alone: the same on every platform and in every
// locale, as the client's file names and the settings' keys are ASCII; other bytes are
// left as they are and match only themselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// The names one after another with `separator` between them: "a, b, c".
std::string Joined(const std::vector<std::string>& names, std::string_view separator);

// A count and its noun: "1 patch", "2 patches".
std::string Plural(std::uint64_t n, std::string_view one, std::string_view many);

}  // namespace quorvane
