#include "codepage.h"

#include <windows.h>

#include <climits>

namespace quorvane {

namespace {

// `text` of code page `codePage` as UTF-16; nullopt where it holds an invalid sequence.
std::optional<std::wstring> Widen(UINT codePage, std::string_view text) {
    if (text.empty()) {
        return std::wstring();
    }
    if (text.size() > INT_MAX) {
        return std::nullopt;
    }
    const int size = static_cast<int>(text.size());
    const int count =
        MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (count <= 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<std::size_t>(count), L'\0');
    if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(),
                            count) != count) {
        return std::nullopt;
    }
    return wide;
}

// UTF-16 `wide` in code page `codePage`; nullopt where a character has no exact form there.
// UTF-8 takes WC_ERR_INVALID_CHARS (a lone surrogate fails); every other code page is asked
// for no best fit and tells whether it had to put in its default character.
std::optional<std::string> Narrow(UINT codePage, const std::wstring& wide) {
    if (wide.empty()) {
        return std::string();
    }
    if (wide.size() > INT_MAX) {
        return std::nullopt;
    }
    const int size = static_cast<int>(wide.size());
    const bool utf8 = codePage == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* const usedDefaultOut = utf8 ? nullptr : &usedDefault;
    const int count = WideCharToMultiByte(codePage, flags, wide.data(), size, nullptr, 0, nullptr,
                                          usedDefaultOut);
    if (count <= 0 || usedDefault) {
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(count), '\0');
    if (WideCharToMultiByte(codePage, flags, wide.data(), size, text.data(), count, nullptr,
                            usedDefaultOut) != count ||
        usedDefault) {
        return std::nullopt;
    }
    return text;
}

}  // namespace

std::optional<std::string> SettingsTextToUtf8(std::string_view text) {
    std::optional<std::wstring> wide = Widen(GetACP(), text);
    if (!wide) {
        return std::nullopt;
    }
    return Narrow(CP_UTF8, *wide);
}

std::optional<std::string> Utf8ToSettingsText(std::string_view utf8) {
    std::optional<std::wstring> wide = Widen(CP_UTF8, utf8);
    if (!wide) {
        return std::nullopt;
    }
    return Narrow(GetACP(), *wide);
}

}  // namespace quorvane
