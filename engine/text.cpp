/*
 * Builds case-changed copies, case-blind comparison and small message texts on two single-byte
 * mappings that use plain range checks, so no locale is consulted.
 */
#include "engine/text.h"

#include <algorithm>

namespace quorvane {

char AsciiLower(char c) {
    // Where char is signed, bytes from 0x80 up are negative and fall below 'A', so they pass
    // through unchanged.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string AsciiLowerCase(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), AsciiLower);
    return result;
}

std::string AsciiUpperCase(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), AsciiUpper);
    return result;
}

bool SameWithoutCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many bytes of `b` as `a` has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return AsciiLower(x) == AsciiLower(y);
           });
}

std::string Joined(const std::vector<std::string>& names, std::string_view separator) {
    std::string text;
    for (const std::string& name : names) {
        // Tests the text so far, not the position: empty names at the front add no separator.
        if (!text.empty()) {
            text += separator;
        }
        text += name;
    }
    return text;
}

std::string Plural(std::uint64_t n, std::string_view one, std::string_view many) {
    // Only 1 takes `one`; zero gives "0 patches".
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace quorvane
