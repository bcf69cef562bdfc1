/*
 * Runs one statics conversion on in-memory files and aborts at the first broken promise.
 * ConvertAndCheck first checks what holds for either outcome, then splits: a refusal must leave
 * the old index and data as they were, while a success must equal the model computed from the same
 * bytes. Neither may leave new files or a commit record.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

#include "engine/convert.h"
#include "engine/exceptions.h"
#include "engine/file_memory.h"
#include "engine/progress.h"

namespace quorvane::fuzzing {

void Require(bool condition, const char* what, const std::string& detail) {
    if (!condition) {
        std::fprintf(stderr, "broken promise: %s %s\n", what, detail.c_str());
        // Aborting makes the fuzzer report a crash and keep the input that caused it.
        std::abort();
    }
}

void ConvertAndCheck(const Bytes& patch, const Bytes& index, const Bytes& data) {
    // A fresh file system for each call keeps one input's files from affecting the next.
    MemoryFileSystem fs;
    fs.SetFile(PatchPath, patch);
    fs.SetFile(IndexPath, index);
    fs.SetFile(DataPath, data);
    ProgressDisplay progress;
    bool completed = false;
    std::string message;
    // Only Exception counts as a refusal; anything else thrown leaves this function and is not
    // mistaken for one.
    try {
        ConvertStatics(PatchPath, IndexPath, DataPath, progress, fs);
        completed = true;
    } catch (const Exception& e) {
        message = e.Message();
    }
    Require(fs.OpenFiles() == 0, "a file was left open");
    Require(fs.File(PatchPath) == patch, "the patch file was changed");
    if (!completed) {
        const bool namesFile = message.find(PatchPath) != std::string::npos ||
                               message.find(IndexPath) != std::string::npos ||
                               message.find(DataPath) != std::string::npos ||
                               message.find("/maps/staidx0.new") != std::string::npos ||
                               message.find("/maps/statics0.new") != std::string::npos;
        // The range message is the one text accepted without a path, and it must match exactly.
        Require(namesFile || message == "Value must be between 1 and 2147483647",
                "the failure names no file:", message);
        Require(fs.File(IndexPath) == index, "a failed run changed the index:", message);
        Require(fs.File(DataPath) == data, "a failed run changed the data file:", message);
        // It fails before its new files are complete: it takes them with it.
        Require(!fs.HasFile("/maps/staidx0.new") && !fs.HasFile("/maps/statics0.new"),
                "a failed run left a new file:", message);
        Require(!fs.HasFile("/maps/staidx0.mul.commit"), "a failed run left its record");
        return;
    }
    // The model works from the arguments, since the files in fs have been replaced by now.
    const testing::Statics expected = testing::ExpectedConversion(patch, index, data);
    Require(fs.File(IndexPath) == expected.Index, "the new index differs from the model");
    Require(fs.File(DataPath) == expected.Data, "the new data file differs from the model");
    Require(!fs.HasFile("/maps/staidx0.new") && !fs.HasFile("/maps/statics0.new"),
            "a new file was left behind");
    Require(!fs.HasFile("/maps/staidx0.mul.commit"), "the commit record was left behind");
}

}  // namespace quorvane::fuzzing
