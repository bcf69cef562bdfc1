#include "engine/text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <string>

namespace quorvane {
namespace {

struct CaseCase {
    std::string a;
    std::string b;
    bool same;
};

TEST(SameWithoutCase, IgnoresTheCaseOfAsciiLettersOnly) {
    const CaseCase cases[] = {
        {"ArtIdx.mul", "artidx.MUL", true},
        {"STAIDX0.MUL", "staidx0.mul", true},
        {"", "", true},
        {"art.mul", "art.mu", false},
        {"art.mul", "arT.mux", false},
        // '@' and '[' lie just outside 'A' to 'Z', '`' and '{' outside 'a' to 'z'.
        {"@[", "`{", false},
        {"\xC4rt.mul", "\xE4rt.mul", false},
        {"\xC4rt.mul", "\xC4RT.MUL", true},
    };
    for (const CaseCase& c : cases) {
        EXPECT_EQ(SameWithoutCase(c.a, c.b), c.same) << c.a << " / " << c.b;
    }
}

TEST(AsciiCase, ChangesAsciiLettersOnly) {
    EXPECT_EQ(AsciiLowerCase("ArtIdx.MUL@[\xC4\xE4"), "artidx.mul@[\xC4\xE4");
    EXPECT_EQ(AsciiUpperCase("ArtIdx.mul`{\xC4\xE4"), "ARTIDX.MUL`{\xC4\xE4");
}

// In a locale whose letters go beyond ASCII (Latin-1: 0xC4 is the capital of 0xE4) the
// rules stay those of ASCII, so that a folder's names match alike on every machine.
TEST(AsciiCase, IsTheSameInEveryLocale) {
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    if (std::setlocale(LC_CTYPE, "de_DE") == nullptr &&
        std::setlocale(LC_CTYPE, "de_DE.ISO-8859-1") == nullptr) {
        GTEST_SKIP() << "no Latin-1 locale on this machine";
    }
    const bool localeFolds = std::tolower(0xC4) == 0xE4;
    const bool same = SameWithoutCase("\xC4rt.mul", "\xE4RT.MUL");
    const std::string lower = AsciiLowerCase("\xC4RT");
    const std::string upper = AsciiUpperCase("\xE4rt");
    std::setlocale(LC_CTYPE, before.c_str());
    if (!localeFolds) {
        GTEST_SKIP() << "the Latin-1 locale of this system does not fold 0xC4 and 0xE4";
    }
    EXPECT_FALSE(same);
    EXPECT_EQ(lower, "\xC4rt");
    EXPECT_EQ(upper, "\xE4RT");
}

}  // namespace
}  // namespace quorvane
