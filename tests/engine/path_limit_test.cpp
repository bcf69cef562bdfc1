// The length limits of new names, as the platform's file layer checks them.
#include <gtest/gtest.h>

#include <string>

#include "engine/exceptions.h"
#include "engine/file.h"

namespace quorvane {
namespace {

// The label is printed when a case fails; the message is compared whole, including the name,
// folder and excess it quotes.
struct LimitCase {
    const char* what;
    std::string path;
    std::string message;  // empty: the path is accepted
};

// Turns acceptance into an empty string, so accepted and refused paths can share one table and one
// comparison. Exceptions of other types pass through and fail the test.
std::string RefusalOf(const std::string& path) {
    try {
        CheckNewPath(path);
        return "";
    } catch (const Exception& e) {
        return e.Message();
    }
}

TEST(CheckNewPath, RefusesWhatTheSystemWouldRefuseAndSaysByHowMuch) {
    const std::string n55(55, 'n');
    const std::string n256(256, 'n');
#if defined(_WIN32)
    // A path of exactly `length` characters in folders of 200-character names, under `root`.
    auto pathOf = [](const std::string& root, std::size_t length) {
        // Each turn adds 201 characters, a separator and a 200-character name, until 1 to 201 are
        // left for the last separator and name. The root must be shorter than the length asked
        // for, since the subtraction is unsigned.
        std::string path = root;
        while (length - path.size() > 201) {
            path += "\\" + std::string(200, 'd');
        }
        return path + "\\" + std::string(length - path.size() - 1, 'n');
    };
    // Long paths are named in the extended form: 32,767 characters with "\\?\" (or
    // "\\?\UNC\" in place of "\\") and the NUL.
    const std::string longest = pathOf("C:", 32762);
    // Of 32,767 characters the NUL takes one. A drive path loses 4 more to its prefix, leaving
    // 32,762; a network path swaps 2 characters for 8, leaving 32,760. The last names come out at
    // 197 and 183 characters, so adding an x breaks the path limit and not the 255-character name
    // limit.
    const std::string longestNetwork = pathOf("\\\\server\\share", 32760);
    // 203 characters long; a separator and the 55-character name bring it to 259, and one more x
    // to 260.
    const std::string folder = "C:\\" + std::string(200, 'd');
    const LimitCase cases[] = {
        {"259 characters", folder + "\\" + n55, ""},
        {"260 characters, in the extended form", folder + "\\" + n55 + "x", ""},
        {"32,762 characters", longest, ""},
        {"32,763 characters", longest + "x",
         "The path " + longest + "x would be 32763 characters long, 1 more than Windows allows"},
        {"a network path of 32,760 characters", longestNetwork, ""},
        {"a network path of 32,761 characters", longestNetwork + "x",
         "The path " + longestNetwork +
             "x would be 32761 characters long, 1 more than Windows allows"},
        {"counted as the full path", "C:\\" + n55 + "\\..\\" + n256.substr(1), ""},
        {"the full path counts, with forward slashes", "C:/" + n55 + "/" + n256,
         "The name " + n256 + " in C:\\" + n55 +
             " would be 256 characters long, 1 more than Windows allows"},
        {"255-character name", "C:\\" + n256.substr(1), ""},
        {"256-character name", "C:\\" + n256,
         "The name " + n256 + " in C: would be 256 characters long, 1 more than Windows allows"},
        {"a folder's name", "C:\\" + n256 + "\\staidx0.mul",
         "The name " + n256 + " in C: would be 256 characters long, 1 more than Windows allows"},
    };
#else
    // A path of exactly `length` bytes in folders of 200-byte names under the root.
    auto pathOf = [](std::size_t length) {
        std::string path;
        // For 4095 bytes this makes 20 folders and leaves 75 bytes, a slash and a 74-byte name.
        // The extra x therefore exceeds the path limit alone.
        while (length - path.size() > 201) {
            path += "/" + std::string(200, 'd');
        }
        return path + "/" + std::string(length - path.size() - 1, 'n');
    };
    const std::string longest = pathOf(4095);
    // Names are checked in every position, folders included, and the message gives the parent: "/"
    // for the root and "." for a bare name. The excess is counted from 255, so 256 + 55 = 311
    // bytes is 56 too many. The relative case is exactly 4095 bytes long, so joining any folder to
    // it would push it over the limit.
    const LimitCase cases[] = {
        {"4095 bytes", longest, ""},
        {"4096 bytes", longest + "x",
         "The path " + longest + "x would be 4096 bytes long, 1 more than the system allows"},
        {"relative, as given: the current folder is not joined to it", longest.substr(1) + "x", ""},
        {"255-byte name", "/" + n256.substr(1), ""},
        {"256-byte name in the root", "/" + n256,
         "The name " + n256 + " in / would be 256 bytes long, 1 more than the file system allows"},
        {"256-byte name in a folder", "/tmp/" + n256 + n55,
         "The name " + n256 + n55 +
             " in /tmp would be 311 bytes long, 56 more than the file system allows"},
        {"a folder's name", "/tmp/" + n256 + "/staidx0.mul",
         "The name " + n256 +
             " in /tmp would be 256 bytes long, 1 more than the file system allows"},
        {"a bare name", n256,
         "The name " + n256 + " in . would be 256 bytes long, 1 more than the file system allows"},
    };
#endif
    for (const LimitCase& c : cases) {
        EXPECT_EQ(RefusalOf(c.path), c.message) << c.what;
    }
    // Stands outside the platform branches, so both must accept this short bare name.
    EXPECT_EQ(RefusalOf("staidx0.mul.commit"), "");
}

}  // namespace
}  // namespace quorvane
