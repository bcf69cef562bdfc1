#include "engine/paths.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane {
namespace {

struct PathCase {
    std::string path;
    std::string folder;
};

// The file layer's rule for Windows paths: a forward slash separates as a backslash does,
// and a root keeps its separator.
TEST(ExtractFileDirWindows, TakesTheForwardSlashForASeparatorWhenTold) {
    const PathCase cases[] = {
        {"C:\\Game\\a.mul", "C:\\Game"},
        {"C:/Game/a.mul", "C:/Game"},
        {"C:\\Game/Data\\x.mul", "C:\\Game/Data"},
        {"C:/a.mul", "C:/"},
        {"/a.mul", "/"},
        {"//server/share/a.mul", "//server/share"},
        {"C:a.mul", "C:"},
        {"Game/a.mul", "Game"},
        {"a.mul", ""},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(ExtractFileDirWindows(c.path, nullptr, WindowsSlash::Separator), c.folder)
            << "path: " << c.path;
    }
    // The classic rule keeps the slash a character of the name.
    EXPECT_EQ(ExtractFileDirWindows("C:/Game/a.mul"), "C:");
    EXPECT_EQ(ExtractFileDirWindows("Game/a.mul"), "");
}

// The folder to open or flush: never empty, "." for a bare name.
TEST(FolderOf, IsTheFolderToOpenByThisPlatformsRules) {
#if defined(_WIN32)
    const PathCase cases[] = {
        {"C:\\Game\\staidx0.mul", "C:\\Game"},
        {"C:/Game/staidx0.mul", "C:/Game"},
        {"C:\\staidx0.mul", "C:\\"},
        {"C:staidx0.mul", "C:"},
        {"\\\\server\\share\\staidx0.mul", "\\\\server\\share"},
        {"staidx0.mul", "."},
    };
#else
    const PathCase cases[] = {
        {"/game/staidx0.mul", "/game"}, {"/game//staidx0.mul", "/game"},
        {"/staidx0.mul", "/"},          {"game/data/staidx0.mul", "game/data"},
        {"./staidx0.mul", "."},         {"staidx0.mul", "."},
        {"C:\\Game\\staidx0.mul", "."},
    };
#endif
    for (const PathCase& c : cases) {
        EXPECT_EQ(FolderOf(c.path), c.folder) << "path: " << c.path;
    }
}

}  // namespace
}  // namespace quorvane
