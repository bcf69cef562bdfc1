// The form in which the Windows file layer names files: the extended form for a full path
// of MAX_PATH characters or more. Wine's wide functions take long paths without it, so the
// form is checked here rather than only through the files.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "engine/win32_path.h"

namespace quorvane {
namespace {

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());  // ASCII
}

TEST(SystemPath, NamesALongPathInTheExtendedForm) {
    wchar_t current[MAX_PATH];
    const DWORD length = ::GetCurrentDirectoryW(MAX_PATH, current);
    ASSERT_GT(length, 0u);
    const std::wstring here(current, length);
    const std::string d200(200, 'd');
    const std::string n59(59, 'n');
    const struct {
        std::string path;
        std::wstring form;
    } cases[] = {
        {"C:\\game\\staidx0.mul", L"C:\\game\\staidx0.mul"},
        {"staidx0.mul", L"staidx0.mul"},
        {"C:\\" + d200 + "\\" + n59.substr(4), Wide("C:\\" + d200 + "\\" + n59.substr(4))},  // 259
        {"C:\\" + d200 + "\\" + n59 + "x", L"\\\\?\\" + Wide("C:\\" + d200 + "\\" + n59 + "x")},
        {"C:/" + d200 + "/../" + d200 + "/" + n59, L"\\\\?\\" + Wide("C:\\" + d200 + "\\" + n59)},
        {"\\\\server\\share\\" + d200 + "\\" + n59,
         L"\\\\?\\UNC\\" + Wide("server\\share\\" + d200 + "\\" + n59)},
        {"\\\\?\\C:\\" + d200 + "\\" + n59, L"\\\\?\\" + Wide("C:\\" + d200 + "\\" + n59)},
        {d200 + "\\" + n59, L"\\\\?\\" + here + L"\\" + Wide(d200 + "\\" + n59)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemPath(c.path), c.form) << c.path;
    }
}

}  // namespace
}  // namespace quorvane
