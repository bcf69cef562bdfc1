// The length limits of new names, as the platform's file layer checks them.
#include <gtest/gtest.h>

#include <string>

#include "engine/exceptions.h"
#include "engine/file.h"

namespace quorvane {
namespace {

struct LimitCase {
    const char* what;
    std::string path;
    std::string message;  // empty: the path is accepted
};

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
    const std::string folder = "C:\\" + std::string(200, 'd');  // 203 characters
    const LimitCase cases[] = {
        {"259 characters", folder + "\\" + n55, ""},
        {"260 characters", folder + "\\" + n55 + "x",
         "The path " + folder + "\\" + n55 + "x would be 260 characters long, 1 more than "
                                              "Windows allows"},
        {"counted as the full path", folder + "\\..\\" + folder.substr(3) + "\\" + n55, ""},
        {"the full path counts, with forward slashes", "C:/" + folder.substr(3) + "/" + n55 + "xyz",
         "The path " + folder + "\\" + n55 + "xyz would be 262 characters long, 3 more than "
                                                "Windows allows"},
        {"255-character name", "C:\\" + n256.substr(1), ""},
        {"256-character name", "C:\\" + n256,
         "The name " + n256 + " in C: would be 256 characters long, 1 more than Windows allows"},
    };
#else
    // A path of exactly `length` bytes in folders of 200-byte names under the root.
    auto pathOf = [](std::size_t length) {
        std::string path;
        while (length - path.size() > 201) {
            path += "/" + std::string(200, 'd');
        }
        return path + "/" + std::string(length - path.size() - 1, 'n');
    };
    const std::string longest = pathOf(4095);
    const LimitCase cases[] = {
        {"4095 bytes", longest, ""},
        {"4096 bytes", longest + "x",
         "The path " + longest + "x would be 4096 bytes long, 1 more than the system allows"},
        {"relative, as given: the current folder is not joined to it", longest.substr(1) + "x", ""},
        {"255-byte name", "/" + n256.substr(1), ""},
        {"256-byte name in the root", "/" + n256,
         "The name " + n256 + " in / would be 256 bytes long, 1 more than the file system allows"},
        {"256-byte name in a folder", "/tmp/" + n256 + n55,
         "The name " + n256 + n55 + " in /tmp would be 311 bytes long, 56 more than the file "
                                    "system allows"},
        {"a folder's name", "/tmp/" + n256 + "/staidx0.mul",
         "The name " + n256 + " in /tmp would be 256 bytes long, 1 more than the file system "
                              "allows"},
        {"a bare name", n256, "The name " + n256 + " in . would be 256 bytes long, 1 more than "
                                                 "the file system allows"},
    };
#endif
    for (const LimitCase& c : cases) {
        EXPECT_EQ(RefusalOf(c.path), c.message) << c.what;
    }
    EXPECT_EQ(RefusalOf("staidx0.mul.commit"), "");
}

}  // namespace
}  // namespace quorvane
