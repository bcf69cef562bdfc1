#include "engine/paths.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>

#include <cstdlib>
#endif

#include <string>

namespace quorvane {
namespace {

struct PathCase {
    std::string input;
    std::string expected;
};

// Shift-JIS: 0x81-0x9F and 0xE0-0xFC start a double-byte character whose second byte may
// be 0x5C, the code of the backslash.
bool ShiftJisLeadByte(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

TEST(ExtractFileDirWindows, KeepsTheFolderPart) {
    const PathCase cases[] = {
        {"", ""},
        {"Staidx0.mul", ""},
        {"C:\\Game\\Staidx0.mul", "C:\\Game"},
        {"C:\\Game\\Sub\\Staidx0.mul", "C:\\Game\\Sub"},
        {"C:\\Staidx0.mul", "C:\\"},
        {"C:Staidx0.mul", "C:"},
        {"C:", "C:"},
        {"\\Staidx0.mul", "\\"},
        {"\\", "\\"},
        {"\\\\server\\share\\Staidx0.mul", "\\\\server\\share"},
        {"\\\\server\\share", "\\\\server"},
        {"\\\\server", "\\\\"},
        {"C:\\Game\\", "C:\\Game"},
        {"C:\\Game\\\\Staidx0.mul", "C:\\Game\\\\"},  // a backslash after a backslash stays
        {"C:/Game/Staidx0.mul", "C:"},                // a forward slash is no separator
        {"Game/Staidx0.mul", ""},
        {"C:\\Game/Data\\x.mul", "C:\\Game/Data"},
        {"C:\\a:b", "C:\\a:"},                         // the last colon counts as well
        {"C:\\Game\\\x95\x5C.mul", "C:\\Game\\\x95"},  // no code page: 0x5C is a backslash
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(ExtractFileDirWindows(c.input), c.expected) << "path: " << c.input;
    }
}

TEST(ExtractFileDirWindows, NeverTakesASecondByteForABackslash) {
    const PathCase cases[] = {
        {"C:\\Game\\\x95\x5C.mul", "C:\\Game"},  {"\x95\x5C.mul", ""},
        {"C:\\\x95\x5C\\x.mul", "C:\\\x95\x5C"},  // the character before is no backslash
        {"C:\\Game\\\x95", "C:\\Game"},           // a lead byte at the end is a character
        {"C:\\Game\\Staidx0.mul", "C:\\Game"},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(ExtractFileDirWindows(c.input, ShiftJisLeadByte), c.expected)
            << "path: " << c.input;
    }
}

TEST(ExtractFileDirPosix, KeepsTheFolderPart) {
    const PathCase cases[] = {
        {"", ""},
        {"b.mul", ""},
        {"/a/b.mul", "/a"},
        {"/a/b/c.mul", "/a/b"},
        {"/b.mul", "/"},
        {"/", "/"},
        {"//x", "/"},
        {"/a//b", "/a"},
        {"/a/", "/a"},
        {"a/b.mul", "a"},
        {"./brakt.ini", "."},
        {"a\\b.mul", ""},          // a backslash is part of the name
        {"C:\\a/b.mul", "C:\\a"},  // and so is a colon
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(ExtractFileDirPosix(c.input), c.expected) << "path: " << c.input;
    }
}

TEST(TrimInitialDirWindows, DropsOneTrailingBackslashOfAFolder) {
    const PathCase cases[] = {
        {"", ""},
        {"C:\\Game", "C:\\Game"},
        {"C:\\Game\\", "C:\\Game"},
        {"C:\\Game\\\\", "C:\\Game\\"},
        {"C:\\", "C:\\"},
        {"C:", "C:"},
        {"\\", "\\"},
        {"\\\\", "\\"},
        {"\\\\server\\share\\", "\\\\server\\share"},
        {"C:\\Game/", "C:\\Game/"},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(TrimInitialDirWindows(c.input), c.expected) << "folder: " << c.input;
    }
    EXPECT_EQ(TrimInitialDirWindows("C:\\\x95\x5C", ShiftJisLeadByte), "C:\\\x95\x5C");
    EXPECT_EQ(TrimInitialDirWindows("C:\\\x95\x5C\\", ShiftJisLeadByte), "C:\\\x95\x5C");
}

// A folder from ExtractFileDirPosix ends without a "/" but for the root: the initial
// folder is taken as it is.
TEST(TrimInitialDir, KeepsEveryFolderThatExtractFileDirPosixGives) {
    for (const char* path : {"/a/b.mul", "/a//b.mul", "/a/", "/b.mul", "//b.mul", "a/b", "b"}) {
        const std::string folder = ExtractFileDirPosix(path);
        EXPECT_TRUE(folder.size() <= 1 || folder.back() != '/') << "path: " << path;
#if !defined(_WIN32)
        EXPECT_EQ(TrimInitialDir(folder), folder) << "path: " << path;
#endif
    }
}

TEST(ExtractFileDir, FollowsThisPlatform) {
#if defined(_WIN32)
    EXPECT_EQ(ExtractFileDir("C:\\Game\\Staidx0.mul"), "C:\\Game");
    EXPECT_EQ(TrimInitialDir("C:\\Game\\"), "C:\\Game");
#else
    EXPECT_EQ(ExtractFileDir("/game/Staidx0.mul"), "/game");
    EXPECT_EQ(ExtractFileDir("C:\\Game\\Staidx0.mul"), "");
    EXPECT_EQ(TrimInitialDir(ExtractFileDir("/game/Staidx0.mul")), "/game");
#endif
}

#if defined(_WIN32)
// The system's lead-byte test decides: under Shift-JIS (code page 932) the 0x5C that ends
// the name "\x95\x5C" is the second byte of a character, under a single-byte code page a
// backslash. QUORVANE_EXPECT_ACP names the code page the run is meant to have.
TEST(ExtractFileDir, TakesTheSystemsLeadByteTest) {
    if (const char* expected = std::getenv("QUORVANE_EXPECT_ACP")) {
        ASSERT_EQ(::GetACP(), static_cast<UINT>(std::atoi(expected)));
    }
    const std::string path = "C:\\Game\\\x95\x5C";
    const bool shiftJis = ::GetACP() == 932;
    EXPECT_EQ(ExtractFileDir(path), shiftJis ? "C:\\Game" : "C:\\Game\\\x95");
    EXPECT_EQ(TrimInitialDir("C:\\\x95\x5C"), shiftJis ? "C:\\\x95\x5C" : "C:\\\x95");
}
#endif

}  // namespace
}  // namespace quorvane
