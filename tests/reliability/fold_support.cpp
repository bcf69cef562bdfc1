/*
 * Builds the inputs and reference results for tests that stop a fold partway, and works out what a
 * stopped run left behind. Sample folders are written and folded by child programs. Folds are then
 * run on copies, so the shared samples keep their old bytes. Two function-local statics hold these
 * samples for the whole process: one pairs each container with its bytes after a real fold, the
 * other pairs a client folder with a modelled result. The step logs of clean folds become numbered
 * stop points, and a folder read back after a stop is classified against the old and new files.
 */
#include "fold_support.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "engine/exceptions.h"
#include "engine/file.h"
#include "engine/fold.h"
#include "engine/kinds.h"
#include "engine/progress.h"
#include "engine/uop.h"
#include "fixture.h"
#include "process.h"

namespace quorvane::testing {

namespace {

// A child that did not exit by itself counts as failed, just like one with a non-zero code. The
// exception carries its error output, so a broken setup explains itself in the test report.
void RunOrThrow(const std::vector<std::string>& command, const ProcessOptions& options = {}) {
    Process process(command, options);
    const ProcessResult result = process.Wait();
    if (!result.Exited || result.Code != 0) {
        throw std::runtime_error(command[0] + " failed: " + result.Stderr);
    }
}

// Writes with quorvane-sample and `options` the folder `name` of `dir`; its path.
std::string WriteSample(const TempDir& dir, const std::string& name,
                        std::vector<std::string> options) {
    const std::string folder = dir.Path(name);
    options.push_back(folder);
    RunOrThrow(SampleCommand(options));
    return folder;
}

// Any name other than "map", "art" and "sound" yields Gumps, so a misspelt kind is not reported
// here.
UopKind UopKindNamed(const std::string& kind) {
    if (kind == "map") {
        return {UopKindId::Map, 0};
    }
    return kind == "art" ? UopKind{UopKindId::Art}
                         : kind == "sound" ? UopKind{UopKindId::Sound} : UopKind{UopKindId::Gumps};
}

}  // namespace

// The reference points into Kinds, so it lives only as long as this sample and while Kinds is not
// changed.
const ContainerKindSample& ContainerSample::Of(const std::string& kind) const {
    for (const ContainerKindSample& k : Kinds) {
        if (k.Kind == kind) {
            return k;
        }
    }
    throw std::runtime_error("no container kind " + kind);
}

const ContainerSample& StandardContainers() {
    // Declared before the sample so that it exists when the initializer writes into it, and is
    // destroyed after the sample at exit.
    static const TempDir dir;
    static const ContainerSample sample = [] {
        ContainerSample s;
        s.Dir = WriteSample(dir, "sample", {"--client", "--uop-only", "--seed", "3", "--blocks",
                                            "4096", "--data-mb", "1", "--map-blocks", "9000"});
        s.Patch = ReadBytes(s.Dir + "/verdata.mul");
        const std::pair<const char*, const char*> kinds[] = {{"map", "map0LegacyMUL.uop"},
                                                             {"art", "artLegacyMUL.uop"},
                                                             {"sound", "soundLegacyMUL.uop"},
                                                             {"gumps", "gumpartLegacyMUL.uop"}};
        for (const auto& [kind, container] : kinds) {
            ContainerKindSample k{kind, container, ReadBytes(s.Dir + "/" + container), {}};
            const std::string folder = dir.Path(std::string("reference-") + kind);
            // The reference fold works on a copy; s.Dir keeps the unfolded container.
            CopyContainerKind(s, k, folder);
            RunOrThrow(FoldCommand(folder + "/verdata.mul", folder, {"-q", "--only", kind}));
            k.New = ReadBytes(folder + "/" + container);
            // If old and new bytes were equal, no test could tell a finished fold from one that
            // never began, so the setup fails here.
            if (k.New == k.Old) {
                throw std::runtime_error(std::string("the reference fold left ") + container +
                                         " as it was");
            }
            s.Kinds.push_back(std::move(k));
        }
        return s;
    }();
    return sample;
}

void CopyContainerKind(const ContainerSample& sample, const ContainerKindSample& kind,
                       const std::string& folder) {
    std::filesystem::create_directories(folder);
    WriteBytes(folder + "/verdata.mul", sample.Patch);
    WriteBytes(folder + "/" + kind.Container, kind.Old);
}

std::vector<std::string> ContainerFoldSteps(const ContainerSample& sample,
                                            const ContainerKindSample& kind) {
    TempDir dir;
    const std::string folder = dir.Path("run");
    CopyContainerKind(sample, kind, folder);
    // The log lies beside the folded folder, not inside it, so the fold never finds it among its
    // files.
    const std::string log = dir.Path("steps");
    ProcessOptions logged;
    logged.Environment = {{"QUORVANE_STEP_LOG", log}};
    RunOrThrow(FoldCommand(folder + "/verdata.mul", folder, {"-q", "--only", kind.Kind}), logged);
    std::ifstream in(log);
    std::vector<std::string> points;
    std::map<std::string, unsigned> seen;
    for (std::string line; std::getline(in, line);) {
        // Counting starts at 1 and runs over the whole log: the lines a, b, a become a#1, b#1,
        // a#2.
        points.push_back(line + "#" + std::to_string(++seen[line]));
    }
    return points;
}

std::string ContainerFailures(const std::string& path, const std::string& kind) {
    const auto file = DefaultFileSystem().OpenExclusive(path);
    // The container works on the open file, so it is declared after it and destroyed before it.
    UopContainer container(*file, UopKindNamed(kind));
    std::string failures;
    for (const std::string& failure : container.Failures()) {
        failures += (failures.empty() ? "" : "; ") + failure;
    }
    return failures;
}

namespace {

// Keeps the outcome of the one kind folded.
class OneKind final : public FoldObserver {
  public:
    ProgressDisplay& StartKind(const FoldKind&) override { return progress_; }
    void KindDone(const KindOutcome& outcome) override {
        // A kind without patches leaves Run untouched; if nothing else is reported, Run stays not
        // folded with an empty message.
        if (outcome.Status != FoldStatus::NoPatches) {
            Run.Folded = outcome.Status == FoldStatus::Folded;
            Run.Message = outcome.Message;
        }
    }
    InProcessFold Run;

  private:
    ProgressDisplay progress_;
};

}  // namespace

InProcessFold FoldKindIn(FileSystem& fs, const std::string& dir, const std::string& kind) {
    return FoldKindIn(fs, dir, FindFoldKind(kind));
}

InProcessFold FoldKindIn(FileSystem& fs, const std::string& dir, const FoldKind* kind) {
    FoldRequest request;
    request.PatchPath = dir + "/verdata.mul";
    request.Dir = dir;
    request.Only = {kind};
    OneKind observer;
    try {
        // An engine exception that ends the whole fold becomes a result with its message, in the
        // same form as a refused kind. Other exception types pass through to the test.
        FoldFolder(request, observer, fs);
    } catch (const Exception& e) {
        return {false, e.Message()};
    }
    return observer.Run;
}

// The in-memory counterpart of CopyContainerKind: the same two file names, so FoldKindIn can run
// on either.
void LoadContainerKind(MemoryFileSystem& memory, const ContainerSample& sample,
                       const ContainerKindSample& kind, const std::string& dir) {
    memory.SetFile(dir + "/verdata.mul", sample.Patch);
    memory.SetFile(dir + "/" + kind.Container, kind.Old);
}

const ClientSample& StandardClient() {
    static const TempDir dir;
    static const ClientSample sample = [] {
        ClientSample s;
        s.Dir = WriteSample(dir, "client", {"--client", "--seed", "11", "--data-mb", "1",
                                            "--map-blocks", "256", "--patches", "400"});
        s.Old = programs::ReadFolder(s.Dir);
        // The expected folder is computed by the test model from the old files, not by running the
        // fold program. Old must be filled first, then Fold, then New, as each step reads the ones
        // before.
        s.Fold = programs::ExpectedFold(s.Old.at("verdata.mul").Bytes, s.Old);
        s.New = programs::FoldedFolder(s.Old, s.Fold);
        return s;
    }();
    return sample;
}

// Copies one level only, and `to` must already exist. Files of the same name are overwritten; a
// subfolder makes copy_file throw.
void CopyFolder(const std::string& from, const std::string& to) {
    for (const auto& entry : std::filesystem::directory_iterator(from)) {
        std::filesystem::copy_file(entry.path(),
                                   std::filesystem::path(to) / entry.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

const char* Name(KindState state) {
    switch (state) {
        case KindState::Old:
            return "old";
        case KindState::New:
            return "new";
        case KindState::Between:
            return "between its renames";
        case KindState::Broken:
            break;
    }
    return "neither old nor new";
}

// Whole matches are tested first, so a leftover record does not matter once all files are old or
// all are new. For a mix, say the first file new and the second old, the answer is Between if a
// record exists and Broken if not.
KindState StateOf(const programs::Folder& now, const programs::FoldKind& kind,
                  const ClientSample& sample) {
    const std::vector<std::string> files = programs::KindFiles(now, kind);
    const std::vector<std::string> oldFiles = programs::KindFiles(sample.Old, kind);
    const std::vector<std::string> newFiles = programs::KindFiles(sample.New, kind);
    if (files == oldFiles) {
        return KindState::Old;
    }
    if (files == newFiles) {
        return KindState::New;
    }
    bool record = false;
    for (const std::string& name : kind.Files) {
        record = record || now.count(name + ".commit") == 1;
    }
    // One file that matches neither version at its position is enough for Broken, even with a
    // record present.
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i] != oldFiles[i] && files[i] != newFiles[i]) {
            return KindState::Broken;
        }
    }
    return record ? KindState::Between : KindState::Broken;
}

// Returns the bare step names, repeats included, because StopPointsByKind needs the runs of equal
// steps and does the numbering itself.
std::vector<std::string> FoldSteps(const std::vector<std::string>& options) {
    const ClientSample& sample = StandardClient();
    TempDir dir;
    const std::string folder = dir.Path("client");
    std::filesystem::create_directory(folder);
    CopyFolder(sample.Dir, folder);
    const std::string logPath = dir.Path("steps");
    ProcessOptions logged;
    logged.Environment = {{"QUORVANE_STEP_LOG", logPath}};
    RunOrThrow(FoldCommand(folder + "/verdata.mul", folder, options), logged);
    std::ifstream log(logPath);
    std::vector<std::string> steps;
    for (std::string line; std::getline(log, line);) {
        steps.push_back(line);
    }
    return steps;
}

// For a, b, b, b, folders-synced, b, folders-synced the result is {a#1, b#1, b#3,
// folders-synced#1} and {b#4, folders-synced#2}. Without steps it is one empty list.
std::vector<std::vector<std::string>> StopPointsByKind(const std::vector<std::string>& steps) {
    std::vector<std::vector<std::string>> kinds(1);
    std::map<std::string, unsigned> seen;  // occurrences so far, by name
    for (std::size_t i = 0; i < steps.size();) {
        std::size_t end = i + 1;  // the run of equal steps from i
        while (end < steps.size() && steps[end] == steps[i]) {
            ++end;
        }
        const std::size_t length = end - i;
        // Occurrences are numbered across the whole run, not per kind, so a later kind continues
        // the count of an earlier one.
        const unsigned first = seen[steps[i]] + 1;
        std::vector<std::size_t> picks;  // within the run
        if (length <= 2) {
            for (std::size_t k = 0; k < length; ++k) {
                picks.push_back(k);
            }
        } else {
            picks = {0, length - 1};
        }
        for (const std::size_t k : picks) {
            kinds.back().push_back(steps[i] + "#" + std::to_string(first + k));
        }
        // Adds the full length of the run, including the occurrences not picked; otherwise later
        // numbers would name the wrong occurrence.
        seen[steps[i]] += static_cast<unsigned>(length);
        // A new list is opened only when more steps follow, so the last kind leaves no empty list
        // behind it.
        if (steps[end - 1] == "folders-synced" && end < steps.size()) {
            kinds.emplace_back();
        }
        i = end;
    }
    return kinds;
}

}  // namespace quorvane::testing
