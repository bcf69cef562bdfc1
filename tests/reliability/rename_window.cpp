// Measures, on real files, how long the two old names hold a mismatched pair: the time
// between the rename of the index and the rename of the data file, over many runs.
//   rename_window [RUNS] [FOLDER]
// Prints, in microseconds, the time from the return of the index's replacement to the
// return of the data file's (when the names hold the new index with the old data), and
// as an upper bound the time from the start of the first to the return of the second.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/convert.h"
#include "engine/file.h"
#include "engine/progress.h"
#include "trio.h"

namespace {

using Clock = std::chrono::steady_clock;

// Passes every call through to the platform's layer and notes when the replacements
// start and return.
class TimedFileSystem final : public quorvane::FileSystemWrapper {
  public:
    using FileSystemWrapper::FileSystemWrapper;

    std::vector<Clock::time_point> Starts, Returns;

    void Replace(const std::string& source, const std::string& target) override {
        Starts.push_back(Clock::now());
        Inner().Replace(source, target);
        Returns.push_back(Clock::now());
    }
};

double Micro(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

void Report(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) { return v[static_cast<std::size_t>(q * (v.size() - 1))]; };
    std::printf("%-44s min %7.1f  median %7.1f  p99 %7.1f  max %7.1f us\n", what, v.front(),
                at(0.5), at(0.99), v.back());
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    quorvane::testing::TempDir temp;
    const std::string folder = argc > 2 ? argv[2] : temp.Path("");
    const auto trio = quorvane::testing::MakeTrio(1 << 20);
    const auto files = quorvane::testing::TrioPaths(folder);
    quorvane::testing::WriteTrio(files, trio);

    std::vector<double> between, bound;
    for (int i = 0; i < runs; ++i) {
        TimedFileSystem fs(quorvane::DefaultFileSystem());
        quorvane::ProgressDisplay progress;
        quorvane::ConvertStatics(files.Patch, files.Index, files.Data, progress, fs);
        between.push_back(Micro(fs.Returns[1] - fs.Returns[0]));
        bound.push_back(Micro(fs.Returns[1] - fs.Starts[0]));
    }
    std::printf("%d runs in %s\n", runs, folder.c_str());
    Report("index replaced -> data replaced", between);
    Report("upper bound (start of first -> end of second)", bound);
    return 0;
}
