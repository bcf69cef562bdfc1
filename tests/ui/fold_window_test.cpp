// The fold's window through the layer's API on every window system: its layout, the
// settings in [Fold], the kinds' rows, "Check", "Fold" on a worker thread byte for byte as
// the engine folds, from the patch file or from the facets' diff files, "Restore backups"
// after its question, and the words of its statuses and summary.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "engine/diff_source.h"
#include "engine/file.h"
#include "engine/fold_lines.h"
#include "support.h"
#include "tools/sample.h"
#include "tools/sample_diffs.h"
#include "tools/sample_uop.h"
#include "ui/fold/FoldWindow.h"

namespace quorvane::uitest {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file of a folder by name, with its bytes.
std::map<std::string, std::string> FolderContents(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        files[entry.path().filename().string()] = ReadFile(entry.path());
    }
    return files;
}

// Empty when both folders hold the same files with the same bytes; otherwise the first
// file that differs (a message short enough to read, unlike the files themselves).
std::string FirstDifference(const std::map<std::string, std::string>& actual,
                            const std::map<std::string, std::string>& expected) {
    for (const auto& [name, bytes] : expected) {
        const auto found = actual.find(name);
        if (found == actual.end()) {
            return name + " is missing";
        }
        if (found->second != bytes) {
            return name + " differs (" + std::to_string(found->second.size()) + " bytes, expected " +
                   std::to_string(bytes.size()) + ")";
        }
    }
    for (const auto& entry : actual) {
        if (expected.count(entry.first) == 0) {
            return entry.first + " is left over";
        }
    }
    return "";
}

// Removes the file of the folder whose name is `name` without regard to case, as the
// sample spells names in several ways.
void RemoveAnyCase(const fs::path& folder, const std::string& name) {
    const auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    };
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (lower(entry.path().filename().string()) == name) {
            fs::remove(entry.path());
            return;
        }
    }
    ADD_FAILURE() << "no " << name << " in " << folder;
}

// A small client folder of the sample, with its patch file in it; `blocks` for its map
// and statics (the patch file's statics need the full map's).
void WriteClient(const fs::path& folder, std::uint32_t blocks = StaticsBlockCount) {
    SampleOptions options;
    options.Client = true;
    options.DataBytes = 1 << 20;
    options.Seed = 7;
    options.Blocks = blocks;
    WriteSampleFiles(folder.string(), options);
}

// A client whose art, gumps, sound and map are only UOP containers.
void WriteContainerClient(const fs::path& folder) {
    SampleOptions options;
    options.Client = true;
    options.UopOnly = true;
    options.DataBytes = 1 << 20;
    options.Seed = 7;
    options.MapBlocks = 8192;
    WriteSampleFiles(folder.string(), options);
    WriteSampleUopContainers(folder.string(), options);
}

// A smaller map, for the tests that fold no statics of the patch file.
constexpr std::uint32_t SmallMapBlocks = 8192;

// With the diff files of facets 0 to 2 (facet 1's and 2's own files too).
void WriteClientWithDiffs(const fs::path& folder) {
    WriteClient(folder, SmallMapBlocks);
    WriteDiffSample(folder.string(), DiffSampleOptions{});
}

// Records every engine-side line a fold of `folder` prints, folding it.
class LinesObserver final : public FoldObserver {
  public:
    explicit LinesObserver(const FoldRequest& request) : request_(request) {}
    ProgressDisplay& StartKind(const FoldKind&) override { return display_; }
    void KindDone(const KindOutcome& outcome) override {
        Texts[std::string(outcome.Kind->Name)] = OutcomeText(outcome, request_, diffs_);
    }
    std::map<std::string, std::string> Texts;
    bool diffs_ = false;

  private:
    const FoldRequest& request_;
    ProgressDisplay display_;
};

class FoldWindowTest : public WindowTest {
  protected:
    void TearDown() override {
        if (fold_) {
            fold_->OnCloseQuery = nullptr;
        }
        fold_.reset();
        Application->SetConfirmAnswerForTests(nullptr);
        WindowTest::TearDown();
    }
    void CreateFoldForm() {
        fold_ = std::make_unique<TFoldForm>(Application, spy_, DefaultFileSystem());
    }
    void ShowFoldForm() { ASSERT_TRUE(ShowAndWaitUntilActive(*fold_)); }
    // Waits for the run under way to end, pumping the window's events.
    bool WaitForRun() {
        for (int i = 0; i < 6000 && fold_->Running(); ++i) {
            ProcessEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ProcessEvents();
        return !fold_->Running();
    }
    // The run just started (`what`) is under way on the worker with the controls `locked`
    // disabled and Cancel offered; then waits for its end, as WaitForRun.
    bool RunsOnTheWorker(const std::string& what, std::initializer_list<const TControl*> locked) {
        EXPECT_TRUE(fold_->Running()) << "the " << what << " runs on the worker";
        int position = 0;
        for (const TControl* control : locked) {
            EXPECT_FALSE(control->Enabled())
                << "locked control " << position << " " << control->AccessibleName();
            ++position;
        }
        EXPECT_TRUE(fold_->ButtonCancel->Enabled());
        return WaitForRun();
    }
    // Folds the folder copy with the engine as the window folded its client folder, and
    // checks that the two end the same; the line quorvane-fold prints for each kind, by name.
    std::map<std::string, std::string> FoldTheCopyAsTheEngine() {
        const FoldRequest request{(folder_ / "copy" / "verdata.mul").string(),
                                  (folder_ / "copy").string(), FoldOptions{}, {}};
        LinesObserver observer(request);
        FoldFolder(request, observer, DefaultFileSystem());
        EXPECT_EQ(FirstDifference(FolderContents(client()), FolderContents(folder_ / "copy")),
                  "");
        return observer.Texts;
    }
    int Row(const std::string& kind) const {
        for (int row = 0; row < fold_->TableKinds->RowCount(); ++row) {
            if (fold_->TableKinds->Cell(row, 0) == kind) {
                return row;
            }
        }
        ADD_FAILURE() << "no row of " << kind;
        return 0;
    }
    std::string Status(const std::string& kind) const {
        return fold_->TableKinds->Cell(Row(kind), 3);
    }
    std::vector<std::string> KindsShown() const {
        std::vector<std::string> kinds;
        for (int row = 0; row < fold_->TableKinds->RowCount(); ++row) {
            kinds.push_back(fold_->TableKinds->Cell(row, 0));
        }
        return kinds;
    }
    // The client folder at folder_/client with the patch file in it, named by the fields.
    fs::path client() const { return folder_ / "client"; }
    void FillFields() {
        fold_->EditPatch->SetText((client() / "verdata.mul").string());
        fold_->EditClient->SetText(client().string());
    }
    std::unique_ptr<TFoldForm> fold_;
};

struct Placed {
    const char* Name;
    int Left, Top, Width, Height;  // Width 0: a label sized to its caption
};
constexpr Placed Places[] = {
    {"LabelPatch", 8, 12, 0, 0},       {"EditPatch", 80, 8, 441, 21},
    {"ButtonPatch", 528, 8, 25, 21},   {"CheckDiffs", 80, 34, 441, 17},
    {"LabelClient", 8, 64, 0, 0},      {"EditClient", 80, 60, 441, 21},
    {"ButtonClient", 528, 60, 25, 21}, {"TableKinds", 8, 90, 545, 212},
    {"CheckBackups", 8, 328, 145, 17}, {"GaugeKind", 8, 368, 545, 21},
    {"ButtonRestore", 8, 398, 97, 23}, {"ButtonCheck", 318, 398, 75, 23},
    {"ButtonFold", 398, 398, 75, 23},  {"ButtonCancel", 478, 398, 75, 23},
};

TEST_F(FoldWindowTest, TheWindowIsLaidOutAsDescribedWithItsKindsInTableOrder) {
    CreateFoldForm();
    const double scale = fold_->LayoutScale();
    const auto scaled = [scale](int value) { return static_cast<int>(std::lround(value * scale)); };
    EXPECT_EQ(fold_->Caption(), "Quorvane Fold");
    EXPECT_EQ(fold_->ClientWidth(), scaled(561));
    EXPECT_EQ(fold_->ClientHeight(), scaled(429));
    const std::pair<const char*, const TControl*> controls[] = {
        {"LabelPatch", fold_->LabelPatch},       {"EditPatch", fold_->EditPatch},
        {"ButtonPatch", fold_->ButtonPatch},     {"CheckDiffs", fold_->CheckDiffs},
        {"LabelClient", fold_->LabelClient},     {"EditClient", fold_->EditClient},
        {"ButtonClient", fold_->ButtonClient},   {"TableKinds", fold_->TableKinds},
        {"CheckBackups", fold_->CheckBackups},   {"GaugeKind", fold_->GaugeKind},
        {"ButtonRestore", fold_->ButtonRestore}, {"ButtonCheck", fold_->ButtonCheck},
        {"ButtonFold", fold_->ButtonFold},       {"ButtonCancel", fold_->ButtonCancel},
    };
    for (const Placed& place : Places) {
        SCOPED_TRACE(place.Name);
        const auto found = std::find_if(std::begin(controls), std::end(controls),
                                        [&](const auto& c) { return place.Name == std::string(c.first); });
        ASSERT_NE(found, std::end(controls));
        EXPECT_EQ(found->second->Left(), scaled(place.Left));
        EXPECT_EQ(found->second->Top(), scaled(place.Top));
        if (place.Width > 0) {
            EXPECT_EQ(found->second->Width(), scaled(place.Width));
            EXPECT_EQ(found->second->Height(), scaled(place.Height));
        }
    }
    EXPECT_LT(fold_->LabelPatch->Left() + fold_->LabelPatch->Width(), fold_->EditPatch->Left());
    EXPECT_LT(fold_->LabelClient->Left() + fold_->LabelClient->Width(), fold_->EditClient->Left());
    const std::vector<TControl*> order = {
        fold_->EditPatch,    fold_->ButtonPatch, fold_->CheckDiffs,   fold_->EditClient,
        fold_->ButtonClient, fold_->TableKinds,  fold_->CheckBackups, fold_->ButtonRestore,
        fold_->ButtonCheck,  fold_->ButtonFold,  fold_->ButtonCancel};
    EXPECT_EQ(fold_->TabOrderList(), order) << "top to bottom";
    EXPECT_EQ(fold_->EditPatch->AccessibleName(), "Patch file");
    EXPECT_EQ(fold_->CheckDiffs->Caption(), "Diff files in the client folder");
    EXPECT_EQ(fold_->CheckDiffs->AccessibleName(),
              "Fold the diff files in the client folder instead of the patch file");
    EXPECT_FALSE(fold_->CheckDiffs->Checked());
    EXPECT_EQ(fold_->ButtonClient->AccessibleName(), "Choose the client folder");
    EXPECT_FALSE(fold_->ButtonRestore->Enabled()) << "no client folder yet";
    EXPECT_FALSE(fold_->ButtonCancel->Enabled());
    EXPECT_EQ(fold_->OpenPatch->Filter(), "Patch files (verdata.mul)|verdata.mul|All files|*.*");

    const TCheckTable& table = *fold_->TableKinds;
    ASSERT_EQ(table.RowCount(), static_cast<int>(FoldKinds().size()));
    for (std::size_t i = 0; i < FoldKinds().size(); ++i) {
        EXPECT_EQ(table.Cell(static_cast<int>(i), 0), FoldKinds()[i].Name);
        EXPECT_FALSE(table.Checked(static_cast<int>(i))) << "no patch file yet";
        EXPECT_FALSE(table.RowEnabled(static_cast<int>(i)));
    }
}

// The fields come from [Fold]; the main window's section stays as it was; each change is
// saved, also the paths chosen in the dialogs.
TEST_F(FoldWindowTest, SettingsAreReadFromAndSavedToTheFoldSection) {
    WriteSettings(
        NewSettingsFile("[Custom]\nOVerdata=C:\\main.mul\n[Fold]\nPatchFile = \"/p/verdata.mul\"\n"
                        "ClientFolder=/c\nKeepBackups=1\nDiffs=1\n"));
    CreateFoldForm();
    ShowFoldForm();
    EXPECT_EQ(fold_->EditPatch->Text(), "/p/verdata.mul");
    EXPECT_EQ(fold_->EditClient->Text(), "/c");
    EXPECT_TRUE(fold_->CheckBackups->Checked());
    EXPECT_TRUE(fold_->CheckDiffs->Checked());
    EXPECT_FALSE(fold_->EditPatch->Enabled()) << "the diff files need no patch file";
    EXPECT_FALSE(fold_->ButtonPatch->Enabled());
    fold_->CheckDiffs->Click();
    EXPECT_TRUE(fold_->EditPatch->Enabled());
    EXPECT_TRUE(fold_->ButtonPatch->Enabled());

    fold_->OpenPatch->SetAnswerForTests([](const TOpenDialogRequest& request) {
        EXPECT_EQ(request.Filter, "Patch files (verdata.mul)|verdata.mul|All files|*.*");
        return TOpenDialogAnswer{true, SystemPath("/new/VERDATA.MUL"), 1};
    });
    std::string askedFolder;
    fold_->ChooseClient->SetAnswerForTests([&](const TFolderDialogRequest& request) {
        askedFolder = request.InitialDir;
        return TFolderDialogAnswer{true, SystemPath("/new/client")};
    });
    fold_->ButtonPatch->Click();
    fold_->ButtonClient->Click();
    fold_->CheckBackups->Click();
    EXPECT_EQ(askedFolder, "/c");
    EXPECT_EQ(ReadSettings(),
              NewSettingsFile("[Custom]\nOVerdata=C:\\main.mul\n[Fold]\nPatchFile=" +
                              SystemPath("/new/VERDATA.MUL") + "\nClientFolder=" +
                              SystemPath("/new/client") + "\nKeepBackups=0\nDiffs=0\n"));
    EXPECT_TRUE(Boxes().empty());
}

// Dropping a folder fills the client folder's field, a file the patch file's.
TEST_F(FoldWindowTest, DroppedFilesAndFoldersFillTheMatchingField) {
    WriteClient(client());
    CreateFoldForm();
    ShowFoldForm();
    DropOnWindow(*fold_, {(client() / "verdata.mul").string(), client().string()});
    EXPECT_EQ(fold_->EditPatch->Text(), (client() / "verdata.mul").string());
    EXPECT_EQ(fold_->EditClient->Text(), client().string());
}

// The rows name the files as the folder spells them and the patches of each kind; a kind
// without patches is unchecked and greyed.
TEST_F(FoldWindowTest, TheRowsShowEachKindsFilesAndPatches) {
    WriteClient(client());
    RemoveAnyCase(client(), "statics0.mul");
    CreateFoldForm();
    FillFields();
    const std::vector<CensusLine> census =
        TakeCensus((client() / "verdata.mul").string(), DefaultFileSystem());
    const std::vector<std::string> names = DefaultFileSystem().ListFolder(client().string());
    const TCheckTable& table = *fold_->TableKinds;
    for (const FoldKind& kind : FoldKinds()) {
        SCOPED_TRACE(std::string(kind.Name));
        std::uint64_t patches = 0;
        for (const CensusLine& line : census) {
            patches += line.Kind == &kind ? line.Entries : 0;
        }
        const KindFiles files = FindKindFiles(kind, client().string(), names);
        std::string shown;
        for (const std::string& name : files.Names) {
            shown += (shown.empty() ? "" : ", ") + name;
        }
        const int row = Row(std::string(kind.Name));
        EXPECT_EQ(table.Cell(row, 1), shown);
        EXPECT_EQ(table.Cell(row, 2), std::to_string(patches));
        EXPECT_EQ(table.Checked(row), patches > 0);
        EXPECT_EQ(table.RowEnabled(row), patches > 0);
    }
    EXPECT_EQ(table.Cell(Row("statics"), 1), "") << "one of its files is missing";
    EXPECT_NE(table.Cell(Row("art"), 1), "");
}

// "Check" makes the dry run on the worker and fills the statuses; nothing is written.
TEST_F(FoldWindowTest, CheckFillsTheStatusesAndWritesNothing) {
    WriteClient(client());
    RemoveAnyCase(client(), "soundidx.mul");
    RemoveAnyCase(client(), "sound.mul");
    // A tile data file whose size fits no layout of its kind: refused.
    fs::resize_file(client() / "tiledata.mul", fs::file_size(client() / "tiledata.mul") - 3);
    const auto before = FolderContents(client());
    CreateFoldForm();
    ShowFoldForm();
    FillFields();
    fold_->TableKinds->ToggleRow(Row("multi"));  // unchecked: not looked at

    fold_->ButtonCheck->Click();
    ASSERT_TRUE(RunsOnTheWorker("check", {fold_->ButtonFold, fold_->EditPatch, fold_->TableKinds}));

    EXPECT_EQ(FirstDifference(FolderContents(client()), before), "");
    const TCheckTable& table = *fold_->TableKinds;
    const std::string art = table.Cell(Row("art"), 2);
    EXPECT_EQ(Status("art"), "will fold " + art + " patches");
    EXPECT_EQ(Status("sound"), "files missing: soundidx.mul, sound.mul");
    EXPECT_EQ(Status("tiledata").rfind("refused: ", 0), 0u) << Status("tiledata");
    EXPECT_EQ(Status("multi"), "");
    EXPECT_EQ(fold_->LabelSummary->Caption().rfind("8 will fold, 1 refused, 1 files missing; "
                                                   "checked in ",
                                                   0),
              0u)
        << fold_->LabelSummary->Caption();
    // Done: the gauge is full, though the check of the last kind stopped reading part way.
    EXPECT_EQ(fold_->GaugeKind->PercentDone(), 100);
    EXPECT_TRUE(fold_->ButtonFold->Enabled());
    EXPECT_FALSE(fold_->ButtonCancel->Enabled());
    EXPECT_TRUE(Boxes().empty());

    // A change of a field or a mark clears the statuses.
    fold_->TableKinds->ToggleRow(Row("art"));
    EXPECT_EQ(Status("sound"), "");
    EXPECT_EQ(fold_->LabelSummary->Caption(), "");
}

// "Fold" folds the checked kinds on the worker exactly as the engine folds a copy of the
// folder; each row shows the line quorvane-fold prints for it, the gauge repainted as it
// went.
TEST_F(FoldWindowTest, FoldFoldsTheFolderByteForByteAsTheEngineDoes) {
    WriteClient(client());
    WriteClient(folder_ / "copy");
    fs::resize_file(client() / "tiledata.mul", fs::file_size(client() / "tiledata.mul") - 3);
    fs::resize_file(folder_ / "copy" / "tiledata.mul",
                    fs::file_size(folder_ / "copy" / "tiledata.mul") - 3);
    CreateFoldForm();
    ShowFoldForm();
    FillFields();
    const std::uint64_t paints = fold_->GaugeKind->PaintCount();

    fold_->ButtonFold->Click();
    ASSERT_TRUE(fold_->Running());
    ASSERT_TRUE(WaitForRun());

    const std::map<std::string, std::string> lines = FoldTheCopyAsTheEngine();
    for (const FoldKind& kind : FoldKinds()) {
        SCOPED_TRACE(std::string(kind.Name));
        std::string expected = lines.at(std::string(kind.Name));
        // The engine's message names the copy's folder where the window's names its own.
        const std::string copy = (folder_ / "copy").string();
        if (const std::size_t at = expected.find(copy); at != std::string::npos) {
            expected.replace(at, copy.size(), client().string());
        }
        EXPECT_EQ(Status(std::string(kind.Name)), expected);
    }
    EXPECT_EQ(Status("tiledata").rfind("refused: ", 0), 0u);
    const std::string summary = fold_->LabelSummary->Caption();
    EXPECT_EQ(summary.rfind("10 folded, 1 refused; ", 0), 0u) << summary;
    EXPECT_NE(summary.find(" MB written in "), std::string::npos) << summary;
    EXPECT_EQ(fold_->GaugeKind->PercentDone(), 100);
    // Repainted as the kinds went, by the gauge's rules: at most once per percentage and
    // range change of each kind (fewer where the window took several steps at once).
    EXPECT_GT(fold_->GaugeKind->PaintCount() - paints, 0u);
    EXPECT_LE(fold_->GaugeKind->PaintCount() - paints, FoldKinds().size() * 103u);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(fold_->EditPatch->Enabled());
}

// A client whose kinds are UOP containers: the rows name the containers, and "Fold" folds
// them as the engine does, each row with the engine's line.
TEST_F(FoldWindowTest, ContainersAreShownAndFoldedAsTheEngineFoldsThem) {
    WriteContainerClient(client());
    WriteContainerClient(folder_ / "copy");
    CreateFoldForm();
    ShowFoldForm();
    FillFields();
    for (const auto& [kind, container] :
         std::vector<std::pair<std::string, std::string>>{{"map", "map0LegacyMUL.uop"},
                                                          {"art", "artLegacyMUL.uop"},
                                                          {"sound", "soundLegacyMUL.uop"},
                                                          {"gumps", "gumpartLegacyMUL.uop"}}) {
        EXPECT_EQ(fold_->TableKinds->Cell(Row(kind), 1), container) << kind;
    }
    fold_->ButtonFold->Click();
    ASSERT_TRUE(WaitForRun());

    const std::map<std::string, std::string> lines = FoldTheCopyAsTheEngine();
    for (const char* kind : {"map", "art", "sound", "gumps"}) {
        EXPECT_EQ(Status(kind), lines.at(kind)) << kind;
        EXPECT_NE(Status(kind).find("LegacyMUL.uop ("), std::string::npos) << Status(kind);
    }
    EXPECT_EQ(fold_->LabelSummary->Caption().rfind("11 folded; ", 0), 0u)
        << fold_->LabelSummary->Caption();
}

// "Cancel" at once: no kind is replaced, no new file is left, and each row says whether
// its kind was stopped or never started.
TEST_F(FoldWindowTest, CancelLeavesEveryOldFileAndNoNewFile) {
    WriteClient(client());
    const auto before = FolderContents(client());
    CreateFoldForm();
    ShowFoldForm();
    FillFields();
    fold_->ButtonFold->Click();
    ASSERT_TRUE(fold_->Running());
    fold_->ButtonCancel->Click();
    ASSERT_TRUE(WaitForRun());
    EXPECT_EQ(FirstDifference(FolderContents(client()), before), "");
    int cancelled = 0;
    int notStarted = 0;
    for (const FoldKind& kind : FoldKinds()) {
        const std::string status = Status(std::string(kind.Name));
        cancelled += status == "cancelled, its files unchanged" ? 1 : 0;
        notStarted += status == "not started" ? 1 : 0;
    }
    EXPECT_EQ(cancelled + notStarted, static_cast<int>(FoldKinds().size()));
    EXPECT_LE(cancelled, 1);
    EXPECT_NE(fold_->LabelSummary->Caption().find(std::to_string(notStarted) + " not started"),
              std::string::npos)
        << fold_->LabelSummary->Caption();
    EXPECT_TRUE(Boxes().empty());
}

// The platform's file system, whose folder listings on any thread but the window's wait
// until the test opens the gate: a test can act while the worker stands before its first
// kind.
class GatedFileSystem final : public FileSystemWrapper {
  public:
    GatedFileSystem() : FileSystemWrapper(DefaultFileSystem()) {}
    std::vector<std::string> ListFolder(const std::string& folder) override {
        if (std::this_thread::get_id() != windowThread_) {
            std::unique_lock<std::mutex> lock(lock_);
            opened_.wait(lock, [this] { return open_; });
        }
        return FileSystemWrapper::ListFolder(folder);
    }
    void Open() {
        {
            const std::lock_guard<std::mutex> lock(lock_);
            open_ = true;
        }
        opened_.notify_all();
    }

  private:
    const std::thread::id windowThread_ = std::this_thread::get_id();
    std::mutex lock_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Enter in a field starts the fold; Escape during it cancels; Escape after it closes. The
// worker waits before its first kind until the Escape has been taken, however long the
// key takes to arrive.
TEST_F(FoldWindowTest, EnterFoldsAndEscapeCancelsOrCloses) {
    WriteClient(client());
    const auto before = FolderContents(client());
    GatedFileSystem gated;
    fold_ = std::make_unique<TFoldForm>(Application, spy_, gated);
    ShowFoldForm();
    FillFields();
    PressKeyOn(*fold_, *fold_->EditClient, TestKey::Enter);
    ASSERT_TRUE(fold_->Running()) << "Enter starts the fold";
    EXPECT_FALSE(fold_->ButtonFold->Enabled());
    PressKeyOn(*fold_, *fold_->ButtonCancel, TestKey::Escape);
    for (int i = 0; i < 2000 && fold_->LabelProgress->Caption().find("stopping") == std::string::npos;
         ++i) {
        ProcessEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_NE(fold_->LabelProgress->Caption().find("stopping at the next safe point"),
              std::string::npos)
        << "Escape cancels: " << fold_->LabelProgress->Caption();
    gated.Open();
    ASSERT_TRUE(WaitForRun());
    EXPECT_EQ(FirstDifference(FolderContents(client()), before), "") << "Escape cancelled";
    EXPECT_TRUE(fold_->Visible());
    PressKeyOn(*fold_, *fold_->EditClient, TestKey::Escape);
    EXPECT_FALSE(fold_->Visible()) << "Escape closes an idle window";
    fold_->OnCloseQuery = nullptr;
    fold_.reset();  // before the file system it folds on
}

// What stops the whole run is the one failure shown in a box.
TEST_F(FoldWindowTest, AnUnreadablePatchFileStopsTheRunWithABox) {
    fs::create_directories(client());
    CreateFoldForm();
    ShowFoldForm();
    fold_->EditPatch->SetText((client() / "verdata.mul").string());
    fold_->EditClient->SetText(client().string());
    fold_->ButtonFold->Click();
    ASSERT_TRUE(WaitForRun());
    const std::vector<TErrorBox> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].Text.find((client() / "verdata.mul").string()), std::string::npos)
        << boxes[0].Text;
    EXPECT_EQ(fold_->LabelSummary->Caption(), "The fold stopped.");
}

// Closing the window during a run asks first; "No" keeps it running and open.
TEST_F(FoldWindowTest, ClosingDuringARunAsksFirst) {
    WriteClient(client());
    CreateFoldForm();
    ShowFoldForm();
    FillFields();
    std::vector<std::string> asked;
    bool answer = false;
    Application->SetConfirmAnswerForTests([&](const TQuestion& question) {
        asked.push_back(question.Text);
        return answer;
    });
    EXPECT_TRUE(fold_->CanClose()) << "nothing runs: no question";
    EXPECT_TRUE(asked.empty());
    fold_->ButtonCheck->Click();
    ASSERT_TRUE(fold_->Running());
    EXPECT_FALSE(fold_->CanClose());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0],
              "A check is under way. Stop it at the next safe point and close the window?");
    ASSERT_TRUE(WaitForRun());
    EXPECT_TRUE(fold_->Visible());
    answer = true;
    fold_->ButtonCheck->Click();
    ASSERT_TRUE(fold_->Running());
    PressCloseBox(*fold_);
    ASSERT_TRUE(WaitForRun());
    EXPECT_FALSE(fold_->Visible()) << "closed once the run stopped";
}

// A client folder whose art and sound the engine folded with backups kept: the backups
// hold the files as they were before.
class FoldWindowRestoreTest : public FoldWindowTest {
  protected:
    void SetUp() override {
        FoldWindowTest::SetUp();
        WriteClient(client(), SmallMapBlocks);
        original_ = FolderContents(client());
        const FoldRequest request{
            (client() / "verdata.mul").string(),
            client().string(),
            FoldOptions{false, true},
            {FindFoldKind(std::string_view("art")), FindFoldKind(std::string_view("sound"))}};
        LinesObserver observer(request);
        FoldFolder(request, observer, DefaultFileSystem());
        for (const auto& entry : fs::directory_iterator(client())) {
            if (entry.path().extension() == ".bak") {
                backups_.push_back(entry.path().filename().string());
            }
        }
        ASSERT_EQ(backups_.size(), 4u) << "art's and sound's two files each";
        folded_ = FolderContents(client());
        Application->SetConfirmAnswerForTests([this](const TQuestion& question) {
            asked_.push_back(question);
            return answer_;
        });
        CreateFoldForm();
        ShowFoldForm();
        FillFields();
    }
    // The names the question lists below its first line and a blank one.
    static std::vector<std::string> Listed(const std::string& text) {
        std::vector<std::string> lines;
        const std::size_t start = text.find("\n\n");
        if (start == std::string::npos) {
            return lines;
        }
        std::size_t at = start + 2;
        while (at <= text.size()) {
            const std::size_t end = std::min(text.find('\n', at), text.size());
            lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    std::map<std::string, std::string> original_;
    std::map<std::string, std::string> folded_;
    std::vector<std::string> backups_;
    std::vector<TQuestion> asked_;
    bool answer_ = true;
};

// "Yes" puts each backup's bytes back in place of its file and removes it; each row says
// what became of its kind.
TEST_F(FoldWindowRestoreTest, RestoreConfirmedPutsTheBackupsBytesBack) {
    ASSERT_TRUE(fold_->ButtonRestore->Enabled());
    fold_->ButtonRestore->Click();
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0].Caption, "Restore backups");
    EXPECT_EQ(asked_[0].Text.rfind("Put these backups back in place of the files they were "
                                   "made from?\n\n",
                                   0),
              0u)
        << asked_[0].Text;
    std::sort(backups_.begin(), backups_.end());
    EXPECT_EQ(Listed(asked_[0].Text), backups_) << asked_[0].Text;
    ASSERT_TRUE(RunsOnTheWorker("restore",
                                {fold_->ButtonRestore, fold_->ButtonFold, fold_->EditClient}));

    EXPECT_EQ(FirstDifference(FolderContents(client()), original_), "");
    const std::vector<std::string> names = DefaultFileSystem().ListFolder(client().string());
    for (const FoldKind& kind : FoldKinds()) {
        SCOPED_TRACE(std::string(kind.Name));
        const std::vector<std::string> files = FindKindFiles(kind, client().string(), names).Names;
        const bool backedUp = kind.Name == "art" || kind.Name == "sound";
        EXPECT_EQ(Status(std::string(kind.Name)), backedUp ? "restored " + files.at(0) + " and " +
                                                                 files.at(1) + " from their backups"
                                                           : "no backup");
    }
    EXPECT_EQ(fold_->LabelSummary->Caption(),
              "2 restored, " + std::to_string(FoldKinds().size() - 2) + " no backup");
    EXPECT_TRUE(fold_->ButtonRestore->Enabled());
    EXPECT_TRUE(Boxes().empty());

    // Nothing is left to restore: no question, a line that says so.
    fold_->ButtonRestore->Click();
    EXPECT_EQ(asked_.size(), 1u);
    EXPECT_FALSE(fold_->Running());
    EXPECT_EQ(fold_->LabelSummary->Caption(),
              "No backups to restore in " + client().string() + ".");
    EXPECT_EQ(Status("art"), "");
}

// "No" changes nothing: the folded files and their backups stay, no run starts.
TEST_F(FoldWindowRestoreTest, RestoreDeclinedChangesNothing) {
    answer_ = false;
    fold_->ButtonRestore->Click();
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_FALSE(fold_->Running());
    ProcessEvents();
    EXPECT_EQ(FirstDifference(FolderContents(client()), folded_), "");
    EXPECT_EQ(Status("art"), "");
    EXPECT_TRUE(fold_->ButtonRestore->Enabled());
}

// "Cancel" before the worker gets to its first kind: the first kind with backups is
// cancelled with its folded files and their backups as they were, and no kind after it
// starts.
TEST_F(FoldWindowRestoreTest, CancelStopsTheRestoreAtTheNextKindWithBackups) {
    GatedFileSystem gated;
    fold_->OnCloseQuery = nullptr;
    fold_ = std::make_unique<TFoldForm>(Application, spy_, gated);
    ShowFoldForm();
    FillFields();
    fold_->ButtonRestore->Click();
    ASSERT_TRUE(fold_->Running());
    fold_->ButtonCancel->Click();
    gated.Open();
    ASSERT_TRUE(WaitForRun());
    EXPECT_EQ(FirstDifference(FolderContents(client()), folded_), "");
    bool reached = false;
    for (const FoldKind& kind : FoldKinds()) {
        SCOPED_TRACE(std::string(kind.Name));
        const std::string expected = kind.Name == "art" ? "cancelled, its files unchanged"
                                     : reached          ? "not started"
                                                        : "no backup";
        EXPECT_EQ(Status(std::string(kind.Name)), expected);
        reached = reached || kind.Name == "art";
    }
    EXPECT_EQ(
        fold_->LabelSummary->Caption(),
        "2 no backup, 1 cancelled, " + std::to_string(FoldKinds().size() - 3) + " not started");
    EXPECT_TRUE(Boxes().empty());
    fold_->OnCloseQuery = nullptr;
    fold_.reset();  // before the file system it folds on
}

// The restore is offered with a client folder and while no run is under way, with either
// source.
TEST_F(FoldWindowRestoreTest, RestoreIsOfferedWithAFolderAndNoRun) {
    fold_->ButtonCheck->Click();
    ASSERT_TRUE(fold_->Running());
    EXPECT_FALSE(fold_->ButtonRestore->Enabled()) << "during a check";
    ASSERT_TRUE(WaitForRun());
    EXPECT_TRUE(fold_->ButtonRestore->Enabled());
    fold_->CheckDiffs->Click();
    EXPECT_TRUE(fold_->ButtonRestore->Enabled()) << "with the diff files as the source";
    fold_->CheckDiffs->Click();
    fold_->EditClient->SetText("");
    EXPECT_FALSE(fold_->ButtonRestore->Enabled()) << "without a client folder";
    fold_->ButtonRestore->Click();
    EXPECT_TRUE(asked_.empty());
    EXPECT_EQ(FirstDifference(FolderContents(client()), folded_), "");
}

// The backups that a fold of the diff files keeps are put back with either source: with
// the diff files each in its facet's row (facet 0's as the patch file's map and statics);
// with the patch file, facet 0's in the map's and statics' rows and the other facets'
// named in the summary line, as they have no row.
TEST_F(FoldWindowTest, TheDiffFoldsBackupsAreRestoredWithEitherSource) {
    for (const bool diffs : {true, false}) {
        SCOPED_TRACE(diffs ? "diff files" : "patch file");
        fs::remove_all(client());
        WriteClientWithDiffs(client());
        const auto before = FolderContents(client());
        const FoldRequest shown{"", client().string(), FoldOptions{}, {}};
        LinesObserver observer(shown);
        FoldDiffs(DiffRequest{client().string(), FoldOptions{false, true}, {}, {}, -1}, observer,
                  DefaultFileSystem());
        ASSERT_EQ(observer.Texts.size(), 6u);
        ASSERT_NE(FirstDifference(FolderContents(client()), before), "");
        std::vector<TQuestion> asked;
        Application->SetConfirmAnswerForTests([&](const TQuestion& question) {
            asked.push_back(question);
            return true;
        });
        WriteSettings(NewSettingsFile("[Fold]\nPatchFile=" + (client() / "verdata.mul").string() +
                                      "\nClientFolder=" + client().string() +
                                      "\nDiffs=" + (diffs ? "1" : "0") + "\n"));
        CreateFoldForm();
        ShowFoldForm();
        ASSERT_TRUE(fold_->ButtonRestore->Enabled());
        fold_->ButtonRestore->Click();
        ASSERT_EQ(asked.size(), 1u);
        // The sample spells facet 0's files as a client may, in any case.
        std::string listed = asked[0].Text;
        std::transform(listed.begin(), listed.end(), listed.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const char* backup : {"map0.mul.bak", "statics1.mul.bak", "map2.mul.bak"}) {
            EXPECT_NE(listed.find(std::string("\n") + backup), std::string::npos) << listed;
        }
        const std::string map0 =
            FindKindFiles(FacetMapKind(0), client().string(),
                          DefaultFileSystem().ListFolder(client().string()))
                .Names.at(0);
        ASSERT_TRUE(WaitForRun());
        EXPECT_EQ(FirstDifference(FolderContents(client()), before), "");
        const std::size_t patchKinds = FoldKinds().size();
        if (diffs) {
            EXPECT_EQ(Status("facet 0 map"), "restored " + map0 + " from its backup");
            EXPECT_EQ(Status("facet 2 statics"),
                      "restored staidx2.mul and statics2.mul from their backups");
            EXPECT_EQ(fold_->LabelSummary->Caption(),
                      "6 restored, " + std::to_string(patchKinds - 2) + " no backup");
        } else {
            EXPECT_EQ(Status("map"), "restored " + map0 + " from its backup");
            EXPECT_EQ(fold_->LabelSummary->Caption(),
                      "6 restored, " + std::to_string(patchKinds - 2) +
                          " no backup; facet 1 map: restored map1.mul from its backup; facet 1 "
                          "statics: restored staidx1.mul and statics1.mul from their backups; "
                          "facet 2 map: restored map2.mul from its backup; facet 2 statics: "
                          "restored staidx2.mul and statics2.mul from their backups");
        }
        EXPECT_TRUE(Boxes().empty());
        fold_->OnCloseQuery = nullptr;
        fold_.reset();
    }
}

// With the diff files as the source the rows are the facets' kinds that have diff files,
// with the blocks their lists name; a change of the source refills the rows and clears the
// statuses.
TEST_F(FoldWindowTest, DiffFilesFillTheRowsWithTheFacetsKinds) {
    WriteClientWithDiffs(client());
    CreateFoldForm();
    ShowFoldForm();
    FillFields();
    fold_->ButtonCheck->Click();
    ASSERT_TRUE(WaitForRun());
    ASSERT_NE(fold_->LabelSummary->Caption(), "");

    fold_->CheckDiffs->Click();
    EXPECT_EQ(fold_->LabelSummary->Caption(), "");
    EXPECT_FALSE(fold_->EditPatch->Enabled());
    EXPECT_FALSE(fold_->ButtonPatch->Enabled());
    std::vector<std::string> expected;
    std::vector<std::uint64_t> blocks;
    for (const DiffListing& facet : ListDiffs(client().string(), {}, DefaultFileSystem())) {
        ASSERT_TRUE(facet.HasMap && facet.HasStatics) << facet.Facet << ": " << facet.Damage;
        expected.push_back(std::string(FacetMapKind(facet.Facet).Name));
        blocks.push_back(facet.MapBlocks);
        expected.push_back(std::string(FacetStaticsKind(facet.Facet).Name));
        blocks.push_back(facet.StaticsBlocks);
    }
    ASSERT_EQ(expected.size(), 6u) << "facets 0 to 2";
    EXPECT_EQ(KindsShown(), expected);
    const std::vector<std::string> names = DefaultFileSystem().ListFolder(client().string());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        const int row = static_cast<int>(i);
        const FoldKind& kind = i % 2 == 0 ? FacetMapKind(static_cast<int>(i / 2))
                                          : FacetStaticsKind(static_cast<int>(i / 2));
        std::string files;
        for (const std::string& name : FindKindFiles(kind, client().string(), names).Names) {
            files += (files.empty() ? "" : ", ") + name;
        }
        EXPECT_NE(files, "");
        EXPECT_EQ(fold_->TableKinds->Cell(row, 1), files);
        EXPECT_EQ(fold_->TableKinds->Cell(row, 2), std::to_string(blocks[i]));
        EXPECT_TRUE(fold_->TableKinds->Checked(row));
        EXPECT_EQ(fold_->TableKinds->Cell(row, 3), "");
    }

    fold_->CheckDiffs->Click();
    EXPECT_EQ(fold_->TableKinds->RowCount(), static_cast<int>(FoldKinds().size()));
    EXPECT_EQ(fold_->TableKinds->Cell(0, 0), FoldKinds()[0].Name);
    EXPECT_TRUE(fold_->EditPatch->Enabled());
}

// "Check" with the diff files makes their dry run and writes nothing; "Fold" folds them as
// the engine folds a copy of the folder, each row showing quorvane-fold --diffs' line; a
// row unchecked is left out of both.
TEST_F(FoldWindowTest, DiffFilesAreCheckedAndFoldedAsTheEngineFoldsThem) {
    WriteClientWithDiffs(client());
    WriteClientWithDiffs(folder_ / "copy");
    const auto before = FolderContents(client());
    WriteSettings(NewSettingsFile("[Fold]\nClientFolder=" + client().string() + "\nDiffs=1\n"));
    CreateFoldForm();
    ShowFoldForm();
    ASSERT_TRUE(fold_->CheckDiffs->Checked());
    ASSERT_EQ(fold_->TableKinds->RowCount(), 6);
    fold_->TableKinds->ToggleRow(Row("facet 2 statics"));

    fold_->ButtonCheck->Click();
    EXPECT_TRUE(fold_->Running());
    ASSERT_TRUE(WaitForRun());
    EXPECT_EQ(FirstDifference(FolderContents(client()), before), "");
    for (int row = 0; row < 5; ++row) {
        SCOPED_TRACE(fold_->TableKinds->Cell(row, 0));
        EXPECT_EQ(fold_->TableKinds->Cell(row, 3),
                  "will fold " + fold_->TableKinds->Cell(row, 2) + " patches");
    }
    EXPECT_EQ(Status("facet 2 statics"), "");
    EXPECT_EQ(fold_->LabelSummary->Caption().rfind("5 will fold; checked in ", 0), 0u)
        << fold_->LabelSummary->Caption();
    EXPECT_TRUE(Boxes().empty());

    fold_->ButtonFold->Click();
    ASSERT_TRUE(WaitForRun());
    const std::string copy = (folder_ / "copy").string();
    const FoldRequest shown{"", copy, FoldOptions{}, {}};
    LinesObserver observer(shown);
    observer.diffs_ = true;
    FoldDiffs(DiffRequest{copy, FoldOptions{}, {0, 1}, {}, -1}, observer, DefaultFileSystem());
    FoldDiffs(DiffRequest{copy, FoldOptions{}, {2}, {DiffKind::Map}, -1}, observer,
              DefaultFileSystem());
    EXPECT_EQ(FirstDifference(FolderContents(client()), FolderContents(folder_ / "copy")), "");
    ASSERT_EQ(observer.Texts.size(), 5u);
    for (const auto& [kind, text] : observer.Texts) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(text.rfind("folded ", 0), 0u) << text;
        EXPECT_EQ(Status(kind), text);
    }
    EXPECT_EQ(fold_->LabelSummary->Caption().rfind("5 folded; ", 0), 0u)
        << fold_->LabelSummary->Caption();
    EXPECT_TRUE(Boxes().empty());
}

// A folder without diff files gives no rows, and a check says so.
TEST_F(FoldWindowTest, AFolderWithoutDiffFilesSaysSo) {
    WriteClient(client(), SmallMapBlocks);
    CreateFoldForm();
    ShowFoldForm();
    FillFields();
    fold_->CheckDiffs->Click();
    EXPECT_EQ(fold_->TableKinds->RowCount(), 0);
    fold_->ButtonCheck->Click();
    ASSERT_TRUE(WaitForRun());
    EXPECT_EQ(fold_->LabelSummary->Caption(), "No diff files in " + client().string() + ".");
    EXPECT_TRUE(Boxes().empty());
}

TEST(FoldWindowWords, StatusesAndSummaryAfterARestore) {
    const FoldKind& art = *FindFoldKind(std::string_view("art"));
    using S = RestoreOutcome::Status;
    const struct {
        RestoreOutcome Outcome;
        std::string Text;
    } cases[] = {
        {{&art, S::Restored, {"ArtIdx.mul", "ART.MUL"}, ""},
         "restored ArtIdx.mul and ART.MUL from their backups"},
        {{&art, S::Restored, {"ART.MUL"}, ""}, "restored ART.MUL from its backup"},
        {{&art, S::NoBackup, {}, ""}, "no backup"},
        {{&art, S::Failed, {}, "Cannot open file /c/ART.MUL.bak"},
         "failed: Cannot open file /c/ART.MUL.bak"},
        {{&art, S::Cancelled, {}, ""}, "cancelled, its files unchanged"},
    };
    std::vector<RestoreOutcome> all;
    for (const auto& c : cases) {
        EXPECT_EQ(RestoreText(c.Outcome), c.Text);
        all.push_back(c.Outcome);
    }
    EXPECT_EQ(RestoreSummaryText(all, 3),
              "2 restored, 1 no backup, 1 failed, 1 cancelled, 3 not started");
    EXPECT_EQ(RestoreSummaryText({all[2], all[0], all[2]}, 0), "1 restored, 2 no backup");
    EXPECT_EQ(RestoreSummaryText({}, 0), "no kind");
}

TEST(FoldWindowWords, StatusesAfterACheck) {
    const FoldKind& sound = *FindFoldKind(std::string_view("sound"));
    const auto outcome = [&](FoldStatus status, std::vector<std::string> files,
                             std::string message, std::uint64_t patches) {
        KindOutcome o;
        o.Kind = &sound;
        o.Status = status;
        o.Files = std::move(files);
        o.Message = std::move(message);
        o.Result.Patches = patches;
        return o;
    };
    const struct {
        KindOutcome Outcome;
        std::string Text;
    } cases[] = {
        {outcome(FoldStatus::Folded, {"SoundIdx.mul", "sound.mul"}, "", 300), "will fold 300 patches"},
        {outcome(FoldStatus::Folded, {"a", "b"}, "", 1), "will fold 1 patch"},
        {outcome(FoldStatus::NoPatches, {}, "", 0), "nothing to change"},
        {outcome(FoldStatus::Missing, {"soundidx.mul", "sound.mul"}, "", 0),
         "files missing: soundidx.mul, sound.mul"},
        {outcome(FoldStatus::Refused, {}, "The sound patch for record 9 is too long", 0),
         "refused: The sound patch for record 9 is too long"},
        {outcome(FoldStatus::Failed, {},
                 "An earlier run left the replacement of /c/soundidx.mul unfinished (x); a real "
                 "run finishes it first, so a dry run cannot tell what it would fold",
                 0),
         "an earlier replacement is unfinished (Fold finishes it)"},
        {outcome(FoldStatus::Failed, {}, "Cannot open file /c/sound.mul", 0),
         "failed: Cannot open file /c/sound.mul"},
        {outcome(FoldStatus::Cancelled, {}, "", 40), "cancelled"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckStatusText(c.Outcome), c.Text);
    }
}

TEST(FoldWindowWords, TheSummaryCountsEachOutcomeAndTheBytesAndTime) {
    const auto outcomes = [](std::vector<FoldStatus> statuses) {
        std::vector<KindOutcome> list;
        for (FoldStatus status : statuses) {
            KindOutcome o;
            o.Status = status;
            list.push_back(o);
        }
        return list;
    };
    using S = FoldStatus;
    const std::vector<KindOutcome> run = outcomes(
        {S::Folded, S::Folded, S::Folded, S::Folded, S::Folded, S::Folded, S::Folded, S::Folded,
         S::NoPatches, S::Refused, S::Missing});
    EXPECT_EQ(SummaryText(run, false, 0, 812345678, 1.14),
              "8 folded, 1 nothing to change, 1 refused, 1 files missing; 812 MB written in 1.1 s");
    EXPECT_EQ(SummaryText(run, true, 0, 0, 0.26),
              "8 will fold, 1 nothing to change, 1 refused, 1 files missing; checked in 0.3 s");
    EXPECT_EQ(SummaryText(outcomes({S::Folded, S::Failed, S::Cancelled}), false, 7, 2500000, 0.06),
              "1 folded, 1 failed, 1 cancelled, 7 not started; 2.5 MB written in 0.1 s");
    EXPECT_EQ(SummaryText({}, false, 0, 0, 0), "no kind; 0.0 MB written in 0.0 s");
}

}  // namespace
}  // namespace quorvane::uitest
