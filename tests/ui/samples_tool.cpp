// The sample files for the end-to-end window test:
//   ui_samples write DIR [nostatics]   writes the three files and a brakt.ini naming them
//   ui_samples check DIR               exit 0 when the pair in DIR is converted right
//   ui_samples unconverted DIR         exit 0 when the pair in DIR is as written
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "samples.h"

int main(int argc, char** argv) {
    using namespace quorvane::uitest;
    const std::string command = argc > 2 ? argv[1] : "";
    if (command.empty()) {
        std::fprintf(stderr, "usage: ui_samples write|check|unconverted DIR [nostatics]\n");
        return 2;
    }
    const std::filesystem::path folder = std::filesystem::absolute(argv[2]);
    if (command == "write") {
        const bool statics = !(argc > 3 && std::string(argv[3]) == "nostatics");
        const SampleFiles files = WriteSampleFiles(folder, statics);
        std::ofstream(folder / "brakt.ini", std::ios::binary)
            << "[Custom]\nOVerdata=" << files.Patch << "\nStaidx=" << files.Index
            << "\nStatics=" << files.Data << "\n";
        return 0;
    }
    const std::string difference = command == "check" ? CheckConverted(SampleFilesIn(folder))
                                                      : CheckUnconverted(SampleFilesIn(folder));
    if (!difference.empty()) {
        std::fprintf(stderr, "%s\n", difference.c_str());
        return 1;
    }
    return 0;
}
