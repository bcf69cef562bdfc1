#include "convert.h"

#include <string>
#include <vector>

#include "exceptions.h"
#include "file.h"
#include "formats.h"
#include "kinds.h"
#include "layout.h"
#include "patch_list.h"
#include "patch_source.h"
#include "progress.h"
#include "test_hooks.h"
#include "transaction.h"

namespace quorvane {

namespace {

struct Inputs {
    const std::string& Path;
    const char* Missing;  // message for an empty path
};

void CheckInputs(FileSystem& fs, std::initializer_list<Inputs> inputs) {
    for (const Inputs& input : inputs) {
        if (input.Path.empty()) {
            throw Exception(input.Missing);
        }
        if (!fs.FileExists(input.Path)) {
            CheckPathLength(input.Path);  // a path the system cannot take is the reason
            throw Exception("Cannot find file " + input.Path);
        }
    }
}

// Stage 1 as the statics layout's source: the statics patch list of the patch file,
// ordered by block with the gauge showing the ordering, as the conversion has always shown
// it.
class StaticsListSource final : public KindSource {
  public:
    StaticsListSource(const std::string& patchPath, ProgressDisplay& progress)
        : patchPath_(patchPath), progress_(progress) {}
    const std::string& DataPath() const override { return patchPath_; }
    std::vector<KindPatch> Patches(ReadableFile& patchFile, FileSystem&) override {
        StaticsPatchList list;
        ReadStaticsPatches(patchFile, list);
        SortStaticsPatches(list, progress_);
        TestStep("sorted");
        std::vector<KindPatch> patches;
        patches.reserve(list.Slots.size());
        for (const TStaticsPatch& patch : list.Slots) {
            patches.push_back({0, patch.Block, patch.Offset, patch.Length, 0});
        }
        return patches;
    }
    std::string Where(const KindPatch&) const override { return patchPath_; }

  private:
    const std::string& patchPath_;
    ProgressDisplay& progress_;
};

// Stage 2's gauge: one step per block, counted on from the display's own value.
class BlockGauge final : public WriteProgress {
  public:
    explicit BlockGauge(ProgressDisplay& progress) : progress_(progress) {}
    void Begin(std::uint64_t blocks) override {
        progress_.SetMinValue(0);
        progress_.SetProgress(0);
        progress_.SetMaxValue(static_cast<std::int32_t>(blocks));
    }
    void Done(std::uint64_t) override { progress_.SetProgress(progress_.Progress() + 1); }

  private:
    ProgressDisplay& progress_;
};

ConvertResult ResultOf(const FoldResult& fold) {
    ConvertResult result;
    result.BlocksPatched = fold.Patched;
    result.BlocksCopied = fold.Copied;
    result.BlocksEmpty = fold.Empty + fold.Emptied;
    result.DataSize = fold.DataSize;
    return result;
}

}  // namespace

std::string MakeNewFileName(const std::string& path) {
    if (path.size() < 3) {
        throw ERangeError("Range check error");
    }
    return path.substr(0, path.size() - 3) + "new";
}

std::string MakeBackupFileName(const std::string& path) {
    if (path.size() < 3) {
        throw ERangeError("Range check error");
    }
    return path.substr(0, path.size() - 3) + "bak";
}

ConvertResult ConvertStatics(const std::string& patchPath, const std::string& indexPath,
                             const std::string& dataPath, ProgressDisplay& progress) {
    return ConvertStatics(patchPath, indexPath, dataPath, progress, DefaultFileSystem());
}

ConvertResult ConvertStatics(const std::string& patchPath, const std::string& indexPath,
                             const std::string& dataPath, ProgressDisplay& progress, FileSystem& fs,
                             const TransactionOptions& options) {
    CheckInputs(fs, {{patchPath, "No patch file chosen"},
                     {indexPath, "No statics index file chosen"},
                     {dataPath, "No statics data file chosen"}});

    // Opening. All five files stay held until the run ends, through the replacement, so
    // no other run can open or empty them in between. A replacement that an earlier run
    // left unfinished is finished first.
    const auto patchFile = fs.OpenExclusive(patchPath);
    const std::string newIndexPath = MakeNewFileName(indexPath);
    const std::string newDataPath = MakeNewFileName(dataPath);
    Transaction replacement(
        fs,
        {{"statics index", indexPath, newIndexPath, MakeBackupFileName(indexPath)},
         {"statics data file", dataPath, newDataPath, MakeBackupFileName(dataPath)}},
        options);
    try {
        replacement.Create();
        TestStep("created");
        StaticsListSource source(patchPath, progress);
        std::vector<KindPatch> patches = source.Patches(*patchFile, fs);

        // The statics row of the fold's index + data layout does the rest.
        const auto layout = MakeLayout(*FindFoldKind(StaticsFileId),
                                       {source,
                                        *patchFile,
                                        {&replacement.Old(0), &replacement.Old(1)},
                                        {newIndexPath, newDataPath}});
        ConvertResult result = ResultOf(layout->Check(std::move(patches)));
        TestStep("validated");
        BlockGauge gauge(progress);
        WritableFile* const newFiles[] = {&replacement.New(0), &replacement.New(1)};
        layout->Write(newFiles, gauge);
        TestStep("written");

        replacement.Commit();
        result.FinishedEarlier = replacement.Finished();
        result.BackupsKept = replacement.BackupsKept();
        return result;
    } catch (Exception& e) {
        SayEarlierReplacementFinished(e, replacement);
        throw;
    }
}

}  // namespace quorvane
