#include "ui/fold/FoldWindow.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "engine/diff_source.h"
#include "engine/exceptions.h"
#include "engine/file.h"
#include "engine/fold_lines.h"
#include "engine/paths.h"
#include "engine/progress.h"
#include "engine/text.h"
#include "ui/inifile.h"

namespace quorvane {

namespace {

using Kind = TComponentKind;

// Positions and sizes at 96 dpi for a text height of 13 pixels, in the order of creation,
// top to bottom. A row added above the table (another option beside the patch file) moves
// the rows below it down by its height.
constexpr std::array<TComponentDescription, 17> Components{{
    {.Name = "LabelPatch", .Kind = Kind::Label, .Left = 8, .Top = 12, .Caption = "Patch file"},
    {.Name = "EditPatch",
     .Kind = Kind::Edit,
     .Left = 80,
     .Top = 8,
     .Width = 441,
     .Height = 21,
     .TabOrder = 0,
     .AutoSelect = false,
     .AccessibleName = "Patch file"},
    {.Name = "ButtonPatch",
     .Kind = Kind::Button,
     .Left = 528,
     .Top = 8,
     .Width = 25,
     .Height = 21,
     .Caption = "...",
     .TabOrder = 1,
     .AccessibleName = "Choose the patch file"},
    {.Name = "CheckDiffs",
     .Kind = Kind::CheckBox,
     .Left = 80,
     .Top = 34,
     .Width = 441,
     .Height = 17,
     .Caption = "Diff files in the client folder",
     .TabOrder = 2,
     .AccessibleName = "Fold the diff files in the client folder instead of the patch file"},
    {.Name = "LabelClient", .Kind = Kind::Label, .Left = 8, .Top = 64, .Caption = "Client folder"},
    {.Name = "EditClient",
     .Kind = Kind::Edit,
     .Left = 80,
     .Top = 60,
     .Width = 441,
     .Height = 21,
     .TabOrder = 3,
     .AutoSelect = false,
     .AccessibleName = "Client folder"},
    {.Name = "ButtonClient",
     .Kind = Kind::Button,
     .Left = 528,
     .Top = 60,
     .Width = 25,
     .Height = 21,
     .Caption = "...",
     .TabOrder = 4,
     .AccessibleName = "Choose the client folder"},
    {.Name = "TableKinds",
     .Kind = Kind::CheckTable,
     .Left = 8,
     .Top = 90,
     .Width = 545,
     .Height = 212,
     .TabOrder = 5,
     .Columns = "Kind|96|Files|150|Patches|56|Status|239",
     .AccessibleName = "Kinds to fold"},
    {.Name = "LabelSummary", .Kind = Kind::Label, .Left = 8, .Top = 308, .Caption = ""},
    {.Name = "CheckBackups",
     .Kind = Kind::CheckBox,
     .Left = 8,
     .Top = 328,
     .Width = 145,
     .Height = 17,
     .Caption = "Keep backups",
     .TabOrder = 6},
    {.Name = "LabelProgress", .Kind = Kind::Label, .Left = 8, .Top = 352, .Caption = ""},
    {.Name = "GaugeKind",
     .Kind = Kind::Gauge,
     .Left = 8,
     .Top = 368,
     .Width = 545,
     .Height = 21,
     .AccessibleName = "Progress of the kind under way"},
    {.Name = "ButtonRestore",
     .Kind = Kind::Button,
     .Left = 8,
     .Top = 398,
     .Width = 97,
     .Height = 23,
     .Caption = "Restore backups",
     .TabOrder = 7},
    {.Name = "ButtonCheck",
     .Kind = Kind::Button,
     .Left = 318,
     .Top = 398,
     .Width = 75,
     .Height = 23,
     .Caption = "Check",
     .TabOrder = 8},
    {.Name = "ButtonFold",
     .Kind = Kind::Button,
     .Left = 398,
     .Top = 398,
     .Width = 75,
     .Height = 23,
     .Caption = "Fold",
     .TabOrder = 9},
    {.Name = "ButtonCancel",
     .Kind = Kind::Button,
     .Left = 478,
     .Top = 398,
     .Width = 75,
     .Height = 23,
     .Caption = "Cancel",
     .TabOrder = 10},
    {.Name = "OpenPatch",
     .Kind = Kind::OpenDialog,
     .Filter = "Patch files (verdata.mul)|verdata.mul|All files|*.*"},
}};

constexpr TFormDescription Description{
    .Caption = "Quorvane Fold",
    .ClientWidth = 561,
    .ClientHeight = 429,
    .FontName = "MS Sans Serif",
    .FontPoints = 8,
    .DesignPixelsPerInch = 96,
    .DesignTextHeight = 13,
    .Components = Components,
};

// The table's columns.
constexpr int ColumnKind = 0;
constexpr int ColumnFiles = 1;
constexpr int ColumnPatches = 2;
constexpr int ColumnStatus = 3;

// Which handler each event runs.
struct EventBinding {
    const char* Control;
    void (TFoldForm::*Handler)(TObject*);
};
constexpr std::array<EventBinding, 6> Clicks{{
    {"ButtonPatch", &TFoldForm::ButtonPatchClick},
    {"ButtonRestore", &TFoldForm::ButtonRestoreClick},
    {"ButtonClient", &TFoldForm::ButtonClientClick},
    {"ButtonCheck", &TFoldForm::ButtonCheckClick},
    {"ButtonFold", &TFoldForm::ButtonFoldClick},
    {"ButtonCancel", &TFoldForm::ButtonCancelClick},
}};
constexpr std::array<EventBinding, 2> Changes{{
    {"EditPatch", &TFoldForm::EditPatchChange},
    {"EditClient", &TFoldForm::EditClientChange},
}};

// The settings file's section and keys; the main window's section is another.
constexpr const char* Section = "Fold";
constexpr const char* PatchKey = "PatchFile";
constexpr const char* ClientKey = "ClientFolder";
constexpr const char* BackupsKey = "KeepBackups";
constexpr const char* DiffsKey = "Diffs";

// A stored "KeepBackups" or "Diffs" that means yes.
bool IsYes(const std::string& value) {
    return value == "1" || value == "true" || value == "True" || value == "TRUE" ||
           value == "yes" || value == "Yes";
}

// The dry run's message when an earlier run's replacement is unfinished (engine/fold.cpp).
bool IsUnfinishedReplacement(const KindOutcome& outcome) {
    return outcome.Status == FoldStatus::Failed &&
           outcome.Message.rfind("An earlier run left the replacement of ", 0) == 0;
}

// The bytes of the kind's files as the fold left them.
std::uint64_t BytesOf(const std::string& dir, const std::vector<std::string>& names) {
    std::uint64_t bytes = 0;
    for (const std::string& name : names) {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(JoinPath(dir, name), error);
        if (!error) {
            bytes += size;
        }
    }
    return bytes;
}

}  // namespace

const TFormDescription& FoldFormDescription() {
    return Description;
}

std::string CheckStatusText(const KindOutcome& outcome) {
    switch (outcome.Status) {
        case FoldStatus::Folded:
            return "will fold " + std::to_string(outcome.Result.Patches) +
                   (outcome.Result.Patches == 1 ? " patch" : " patches");
        case FoldStatus::NoPatches:
            return "nothing to change";
        case FoldStatus::Missing:
            return "files missing: " + Joined(outcome.Files, ", ");
        case FoldStatus::Refused:
            return "refused: " + outcome.Message;
        case FoldStatus::Failed:
            return IsUnfinishedReplacement(outcome)
                       ? "an earlier replacement is unfinished (Fold finishes it)"
                       : "failed: " + outcome.Message;
        case FoldStatus::Cancelled:
            return "cancelled";
    }
    return "";
}

namespace {

// "2 folded, 1 refused, 3 not started": each status that some outcome has, with how many,
// in the order given, then the kinds never started; "no kind" for none at all.
template <typename Outcome, typename Status>
std::string CountsText(const std::vector<Outcome>& outcomes, Status Outcome::*status,
                       const std::vector<std::pair<Status, const char*>>& words, int notStarted) {
    std::string text;
    for (const auto& [which, word] : words) {
        const auto n = std::count_if(outcomes.begin(), outcomes.end(),
                                     [&](const Outcome& o) { return o.*status == which; });
        if (n > 0) {
            text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + word;
        }
    }
    if (notStarted > 0) {
        text += (text.empty() ? "" : ", ") + std::to_string(notStarted) + " not started";
    }
    return text.empty() ? "no kind" : text;
}

}  // namespace

std::string SummaryText(const std::vector<KindOutcome>& outcomes, bool dryRun, int notStarted,
                        std::uint64_t bytesWritten, double seconds) {
    const std::string text = CountsText(outcomes, &KindOutcome::Status,
                                        {{FoldStatus::Folded, dryRun ? "will fold" : "folded"},
                                         {FoldStatus::NoPatches, "nothing to change"},
                                         {FoldStatus::Refused, "refused"},
                                         {FoldStatus::Missing, "files missing"},
                                         {FoldStatus::Failed, "failed"},
                                         {FoldStatus::Cancelled, "cancelled"}},
                                        notStarted);
    char tail[96];
    if (dryRun) {
        std::snprintf(tail, sizeof tail, "; checked in %.1f s", seconds);
    } else {
        const double megabytes = static_cast<double>(bytesWritten) / 1e6;
        std::snprintf(tail, sizeof tail, megabytes < 10 ? "; %.1f MB written in %.1f s"
                                                        : "; %.0f MB written in %.1f s",
                      megabytes, seconds);
    }
    return text + tail;
}

std::string RestoreSummaryText(const std::vector<RestoreOutcome>& outcomes, int notStarted) {
    using Status = RestoreOutcome::Status;
    return CountsText(outcomes, &RestoreOutcome::What,
                      {{Status::Restored, "restored"},
                       {Status::NoBackup, "no backup"},
                       {Status::Failed, "failed"},
                       {Status::Cancelled, "cancelled"}},
                      notStarted);
}

// ---------------------------------------------------------------------------------------
// The run on the worker thread

struct TFoldForm::Run {
    enum class What { Check, Fold, Restore };
    What Action = What::Check;
    bool Diffs = false;   // the source is the folder's diff files
    FoldRequest Request;  // also for the diff files and the restore: the folder, the options
    std::vector<const FoldKind*> Kinds;  // those asked for, in table order
    std::vector<KindOutcome> Outcomes;
    std::vector<RestoreOutcome> Restored;
    std::uint64_t BytesWritten = 0;
    std::chrono::steady_clock::time_point Started = std::chrono::steady_clock::now();
};

namespace {

// Runs `call` on the window's thread with the window, unless it is gone by then.
template <class Call>
void PostToWindow(const std::weak_ptr<TFoldForm*>& window, Call call) {
    Application->Post([window, call = std::move(call)]() mutable {
        if (const std::shared_ptr<TFoldForm*> form = window.lock()) {
            call(**form);
        }
    });
}

// The worker's gauge: the engine drives it by the same rules as the window's, and each
// paint it asks for hands its range and position to the window's gauge. At most one such
// call waits in the window's queue at a time, holding the latest figures: a queue full of
// progress would keep the window from the user's clicks (the system hands posted calls
// out before input).
class PostedProgress final : public ProgressDisplay {
  public:
    using Show = void (*)(TFoldForm&, std::int32_t, std::int32_t, std::int32_t);
    PostedProgress(std::weak_ptr<TFoldForm*> window, Show show)
        : window_(std::move(window)), show_(show), box_(std::make_shared<Box>()) {}

  protected:
    void Paint() override {
        const std::lock_guard<std::mutex> lock(box_->Lock);
        box_->Min = MinValue();
        box_->Max = MaxValue();
        box_->Progress = Progress();
        if (box_->Waiting) {
            return;
        }
        box_->Waiting = true;
        PostToWindow(window_, [box = box_, show = show_](TFoldForm& form) {
            std::int32_t min = 0;
            std::int32_t max = 0;
            std::int32_t progress = 0;
            {
                const std::lock_guard<std::mutex> taken(box->Lock);
                min = box->Min;
                max = box->Max;
                progress = box->Progress;
                box->Waiting = false;
            }
            show(form, min, max, progress);
        });
    }

  private:
    struct Box {
        std::mutex Lock;
        std::int32_t Min = 0;
        std::int32_t Max = 0;
        std::int32_t Progress = 0;
        bool Waiting = false;  // a call with these figures is in the window's queue
    };
    std::weak_ptr<TFoldForm*> window_;
    Show show_;
    std::shared_ptr<Box> box_;
};

}  // namespace

class TFoldForm::Observer final : public FoldObserver {
  public:
    Observer(std::weak_ptr<TFoldForm*> window, FoldRequest request,
             std::vector<const FoldKind*> kinds)
        : window_(std::move(window)), request_(std::move(request)), kinds_(std::move(kinds)) {}

    ProgressDisplay& StartKind(const FoldKind& kind) override {
        progress_ = std::make_unique<PostedProgress>(
            window_, [](TFoldForm& form, std::int32_t min, std::int32_t max, std::int32_t at) {
                form.ShowProgress(min, max, at);
            });
        const int position = PositionOf(kinds_, &kind);
        const int count = static_cast<int>(kinds_.size());
        const FoldKind* started = &kind;
        PostToWindow(window_, [=](TFoldForm& form) { form.KindStarted(started, position, count); });
        return *progress_;
    }

    void KindDone(const KindOutcome& outcome) override {
        const std::uint64_t bytes =
            outcome.Status == FoldStatus::Folded && !request_.Options.DryRun
                ? BytesOf(request_.Dir, outcome.Files)
                : 0;
        PostToWindow(window_, [outcome, bytes](TFoldForm& form) {
            form.KindFinished(outcome, bytes);
        });
    }

    // The place of `kind` among the kinds asked for, from 1; 0 when it is none of them.
    static int PositionOf(const std::vector<const FoldKind*>& kinds, const FoldKind* kind) {
        const auto found = std::find(kinds.begin(), kinds.end(), kind);
        return found == kinds.end() ? 0 : static_cast<int>(found - kinds.begin()) + 1;
    }

  private:
    std::weak_ptr<TFoldForm*> window_;
    FoldRequest request_;
    std::vector<const FoldKind*> kinds_;
    std::unique_ptr<PostedProgress> progress_;
};

// ---------------------------------------------------------------------------------------

TFoldForm::TFoldForm(TComponent* Owner)
    : TFoldForm(Owner, DefaultFileSystem(), DefaultFileSystem()) {}

TFoldForm::TFoldForm(TComponent* Owner, FileSystem& settingsFileSystem, FileSystem& foldFileSystem)
    : TForm(Owner), foldFileSystem_(foldFileSystem) {
    CreateComponents(Description);
    LabelPatch = Component<TLabel>("LabelPatch");
    EditPatch = Component<TEdit>("EditPatch");
    ButtonPatch = Component<TButton>("ButtonPatch");
    CheckDiffs = Component<TCheckBox>("CheckDiffs");
    LabelClient = Component<TLabel>("LabelClient");
    EditClient = Component<TEdit>("EditClient");
    ButtonClient = Component<TButton>("ButtonClient");
    TableKinds = Component<TCheckTable>("TableKinds");
    LabelSummary = Component<TLabel>("LabelSummary");
    CheckBackups = Component<TCheckBox>("CheckBackups");
    LabelProgress = Component<TLabel>("LabelProgress");
    GaugeKind = Component<TCGauge>("GaugeKind");
    ButtonRestore = Component<TButton>("ButtonRestore");
    ButtonCheck = Component<TButton>("ButtonCheck");
    ButtonFold = Component<TButton>("ButtonFold");
    ButtonCancel = Component<TButton>("ButtonCancel");
    OpenPatch = Component<TOpenDialog>("OpenPatch");
    ChooseClient = std::make_unique<TFolderDialog>("ChooseClient");

    for (const EventBinding& binding : Clicks) {
        Component<TButton>(binding.Control)->OnClick = [this, binding](TObject* Sender) {
            (this->*binding.Handler)(Sender);
        };
    }
    for (const EventBinding& binding : Changes) {
        Component<TEdit>(binding.Control)->OnChange = [this, binding](TObject* Sender) {
            (this->*binding.Handler)(Sender);
        };
    }
    CheckBackups->OnClick = [this](TObject* Sender) { CheckBackupsClick(Sender); };
    CheckDiffs->OnClick = [this](TObject* Sender) { CheckDiffsClick(Sender); };
    TableKinds->OnRowCheck = [this](TObject* Sender, int Row) { TableKindsRowCheck(Sender, Row); };
    OnActivate = [this](TObject* Sender) { FormActivate(Sender); };
    OnDropFiles = [this](TObject* Sender, const std::vector<std::string>& Paths) {
        FormDropFiles(Sender, Paths);
    };
    OnEnterKey = [this](TObject* Sender) { FormEnterKey(Sender); };
    OnEscapeKey = [this](TObject* Sender) { FormEscapeKey(Sender); };
    OnCloseQuery = [this] { return FormCloseQuery(); };
    SetAcceptDrops(true);

    ShowKinds();
    EnableControls(Running());
    alive_ = std::make_shared<TFoldForm*>(this);

    IniFile = std::make_unique<TIniFile>(SettingsFileName, settingsFileSystem);
}

// A run still under way is stopped and waited for; what it posts finds no window.
TFoldForm::~TFoldForm() {
    alive_.reset();
    cancel_ = true;
    if (worker_.joinable()) {
        worker_.join();
    }
    OnCloseQuery = nullptr;
}

// With the patch file as the source, one row per kind, with the patch file's entries of
// each; with the diff files, one row per facet and kind of diff that has files in the
// folder, with the blocks its list names.
void TFoldForm::ShowKinds() {
    std::vector<std::string> names;
    bool folderRead = false;
    if (!EditClient->Text().empty()) {
        try {
            names = foldFileSystem_.ListFolder(EditClient->Text());
            folderRead = true;
        } catch (const std::exception&) {
            // Shown by "Check" or "Fold", which stop at it; while a path is typed, no box.
        }
    }
    const std::string& dir = EditClient->Text();
    struct Shown {
        TableRow Kind;
        std::uint64_t Patches = 0;
        bool Counted = false;
    };
    std::vector<Shown> shown;
    if (CheckDiffs->Checked()) {
        std::vector<DiffListing> listings;
        if (folderRead) {
            try {
                listings = ListDiffs(dir, {}, foldFileSystem_);
            } catch (const std::exception&) {
                // As above: the rows stand without their counts.
            }
        }
        for (int facet = 0; facet < FacetCount; ++facet) {
            const auto listing =
                std::find_if(listings.begin(), listings.end(),
                             [facet](const DiffListing& l) { return l.Facet == facet; });
            for (const DiffKind kind : {DiffKind::Map, DiffKind::Statics}) {
                if (FindDiffFiles(facet, kind, dir, names).Found.empty()) {
                    continue;  // the fold gives such a kind no line either
                }
                const bool map = kind == DiffKind::Map;
                Shown row{{map ? &FacetMapKind(facet) : &FacetStaticsKind(facet), facet, kind}};
                if (listing != listings.end()) {
                    row.Counted = map ? listing->HasMap : listing->HasStatics;
                    row.Patches = map ? listing->MapBlocks : listing->StaticsBlocks;
                }
                shown.push_back(row);
            }
        }
    } else {
        std::vector<CensusLine> census;
        bool censusRead = false;
        if (!EditPatch->Text().empty()) {
            try {
                census = TakeCensus(EditPatch->Text(), foldFileSystem_);
                censusRead = true;
            } catch (const std::exception&) {
                // As above.
            }
        }
        for (const FoldKind& kind : FoldKinds()) {
            Shown row{{&kind}, 0, censusRead};
            for (const CensusLine& line : census) {
                if (line.Kind == &kind) {
                    row.Patches = line.Entries;
                }
            }
            shown.push_back(row);
        }
    }
    rows_.clear();
    TableKinds->SetRowCount(static_cast<int>(shown.size()));
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const int row = static_cast<int>(i);
        const FoldKind& kind = *shown[i].Kind.Kind;
        rows_.push_back(shown[i].Kind);
        // The MUL files or the container, as the fold chooses.
        const KindFiles files = ChooseFoldFiles(kind, dir, names, FoldPrefer::Container).Files;
        const bool unchecked = std::find(uncheckedByUser_.begin(), uncheckedByUser_.end(), &kind) !=
                               uncheckedByUser_.end();
        TableKinds->SetCell(row, ColumnKind, std::string(kind.Name));
        TableKinds->SetCell(row, ColumnFiles, Joined(files.Names, ", "));
        TableKinds->SetCell(row, ColumnPatches,
                            shown[i].Counted ? std::to_string(shown[i].Patches) : "");
        TableKinds->SetRowEnabled(row, shown[i].Patches > 0);
        TableKinds->SetChecked(row, shown[i].Patches > 0 && !unchecked);
    }
}

void TFoldForm::ClearStatuses() {
    for (int row = 0; row < TableKinds->RowCount(); ++row) {
        TableKinds->SetCell(row, ColumnStatus, "");
    }
    LabelSummary->SetCaption("");
}

// The patch file's field is not used while the diff files are the source; the restore
// needs a folder and puts back the backups of the patch file's kinds only, which are not
// the rows shown for the diff files.
void TFoldForm::EnableControls(bool running) {
    const bool idle = !running;
    for (TControl* control :
         std::vector<TControl*>{CheckDiffs, EditClient, ButtonClient, TableKinds, CheckBackups,
                                ButtonCheck, ButtonFold}) {
        control->SetEnabled(idle);
    }
    EditPatch->SetEnabled(idle && !CheckDiffs->Checked());
    ButtonPatch->SetEnabled(idle && !CheckDiffs->Checked());
    ButtonRestore->SetEnabled(idle && !EditClient->Text().empty());
    ButtonCancel->SetEnabled(!idle);
}

void TFoldForm::SetRunning(bool running) {
    EnableControls(running);
    if (running) {
        ButtonCancel->SetFocus();
    } else {
        LabelProgress->SetCaption("");
    }
}

// The row of the kind, or else of a kind of the other source with the same files: facet
// 0's map and statics are the patch file's map and statics.
int TFoldForm::RowOf(const FoldKind& kind) const {
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        if (rows_[row].Kind == &kind) {
            return static_cast<int>(row);
        }
    }
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        if (rows_[row].Kind->Files == kind.Files) {
            return static_cast<int>(row);
        }
    }
    return -1;
}

namespace {

// The rows' order of the kinds asked for, and their requests: with the diff files, one
// request per facet and kind (the fold takes facets and kinds, not pairs of them); with
// none asked for, one for the whole folder, which then names the folder's failure or finds
// no diff files.
std::vector<DiffRequest> DiffRequests(const std::string& dir, const FoldOptions& options,
                                      const std::vector<std::pair<int, DiffKind>>& rows) {
    std::vector<DiffRequest> requests;
    if (rows.empty()) {
        requests.push_back(DiffRequest{dir, options, {}, {}, -1});
    }
    for (const auto& [facet, kind] : rows) {
        requests.push_back(DiffRequest{dir, options, {facet}, {kind}, -1});
    }
    return requests;
}

}  // namespace

// The kinds asked for: every checked row, and the greyed ones, which have no patches (or
// no patch file was read); a row the user unchecked is left out.
void TFoldForm::StartRun(bool dryRun) {
    if (Running()) {
        return;
    }
    std::vector<const FoldKind*> kinds;
    std::vector<std::pair<int, DiffKind>> diffRows;
    bool anyChecked = false;
    for (int row = 0; row < TableKinds->RowCount(); ++row) {
        if (TableKinds->Checked(row) || !TableKinds->RowEnabled(row)) {
            const TableRow& asked = rows_[static_cast<std::size_t>(row)];
            kinds.push_back(asked.Kind);
            diffRows.emplace_back(asked.Facet, asked.Diffs);
        }
        anyChecked = anyChecked || TableKinds->Checked(row);
    }
    ClearStatuses();
    if (!anyChecked && kinds.size() < rows_.size()) {
        LabelSummary->SetCaption(dryRun ? "No kind is checked: there is nothing to check."
                                        : "No kind is checked: there is nothing to fold.");
        return;
    }
    const bool diffs = CheckDiffs->Checked();
    const FoldOptions options{dryRun, CheckBackups->Checked(), &cancel_};
    run_ = std::make_unique<Run>();
    run_->Action = dryRun ? Run::What::Check : Run::What::Fold;
    run_->Diffs = diffs;
    run_->Request = FoldRequest{diffs ? "" : EditPatch->Text(), EditClient->Text(), options,
                                diffs ? std::vector<const FoldKind*>{} : kinds};
    run_->Kinds = kinds;
    cancel_ = false;
    GaugeKind->SetMinValue(0);
    GaugeKind->SetProgress(0);
    SetRunning(true);
    std::weak_ptr<TFoldForm*> window = alive_;
    FileSystem* fs = &foldFileSystem_;
    std::vector<DiffRequest> requests;
    if (diffs) {
        requests = DiffRequests(EditClient->Text(), options, diffRows);
    }
    worker_ = std::thread([window, fs, request = run_->Request, kinds, requests, diffs] {
        Observer observer(window, request, kinds);
        std::string failure;
        try {
            if (!diffs) {
                FoldFolder(request, observer, *fs);
            }
            for (const DiffRequest& diffRequest : requests) {
                if (FoldDiffs(diffRequest, observer, *fs).Cancelled) {
                    break;  // a cancelled kind is the last, as in one fold of them all
                }
            }
        } catch (const std::exception& error) {
            failure = ExceptionMessage(error);
        }
        PostToWindow(window, [failure](TFoldForm& form) { form.RunFinished(failure); });
    });
}

// Every kind of the patch file, then every facet's map and statics that has backups, one
// after another, as quorvane-fold --restore puts them back; the kind under way is named
// and the gauge counts the kinds.
void TFoldForm::StartRestore() {
    run_ = std::make_unique<Run>();
    run_->Action = Run::What::Restore;
    run_->Request = FoldRequest{"", EditClient->Text(), FoldOptions{}, {}};
    run_->Kinds = RestoreKindsIn(run_->Request.Dir, foldFileSystem_.ListFolder(run_->Request.Dir));
    ClearStatuses();
    cancel_ = false;
    const auto count = static_cast<std::int32_t>(run_->Kinds.size());
    GaugeKind->SetMinValue(0);
    GaugeKind->SetProgress(0);
    GaugeKind->SetMaxValue(count);
    SetRunning(true);
    std::weak_ptr<TFoldForm*> window = alive_;
    FileSystem* fs = &foldFileSystem_;
    const std::atomic<bool>* cancel = &cancel_;
    worker_ =
        std::thread([window, fs, dir = run_->Request.Dir, kinds = run_->Kinds, cancel, count] {
            std::string failure;
            try {
                for (std::size_t i = 0; i < kinds.size(); ++i) {
                    const FoldKind* kind = kinds[i];
                    const int position = static_cast<int>(i) + 1;
                    PostToWindow(window,
                                 [=](TFoldForm& form) { form.KindStarted(kind, position, count); });
                    const std::vector<RestoreOutcome> outcomes =
                        RestoreFolder(dir, {kind}, cancel, *fs);
                    const bool cancelled =
                        std::any_of(outcomes.begin(), outcomes.end(), [](const RestoreOutcome& o) {
                            return o.What == RestoreOutcome::Status::Cancelled;
                        });
                    PostToWindow(window, [outcomes, position, count](TFoldForm& form) {
                        for (const RestoreOutcome& outcome : outcomes) {
                            form.KindRestored(outcome);
                        }
                        form.ShowProgress(0, count, position);
                    });
                    if (cancelled) {
                        break;  // no further kind starts
                    }
                }
            } catch (const std::exception& error) {
                failure = ExceptionMessage(error);
            }
            PostToWindow(window, [failure](TFoldForm& form) { form.RunFinished(failure); });
        });
}

void TFoldForm::KindStarted(const FoldKind* kind, int position, int count) {
    LabelProgress->SetCaption(
        std::string(kind->Name) +
        (position > 0 ? ", " + std::to_string(position) + " of " + std::to_string(count) : ""));
    const char* doing = run_->Action == Run::What::Check  ? "checking..."
                        : run_->Action == Run::What::Fold ? "folding..."
                                                          : "restoring...";
    if (const int row = RowOf(*kind); row >= 0) {
        TableKinds->SetCell(row, ColumnStatus, doing);
    }
}

// The window's gauge takes the worker's range and position in an order that every step
// allows: the range is widened before it is narrowed.
void TFoldForm::ShowProgress(std::int32_t min, std::int32_t max, std::int32_t progress) {
    if (min > GaugeKind->MaxValue()) {
        GaugeKind->SetMaxValue(max);
        GaugeKind->SetMinValue(min);
    } else {
        GaugeKind->SetMinValue(min);
        GaugeKind->SetMaxValue(max);
    }
    GaugeKind->SetProgress(progress);
}

void TFoldForm::KindFinished(const KindOutcome& outcome, std::uint64_t bytesWritten) {
    const FoldRequest& request = run_->Request;
    std::string status = request.Options.DryRun ? CheckStatusText(outcome)
                                                : OutcomeText(outcome, request, run_->Diffs);
    if (!outcome.Result.Finished.empty()) {
        status = outcome.Result.Finished + "; " + status;
    }
    if (const int row = RowOf(*outcome.Kind); row >= 0) {
        TableKinds->SetCell(row, ColumnStatus, status);
    }
    run_->Outcomes.push_back(outcome);
    run_->BytesWritten += bytesWritten;
}

void TFoldForm::KindRestored(const RestoreOutcome& outcome) {
    if (const int row = RowOf(*outcome.Kind); row >= 0) {
        TableKinds->SetCell(row, ColumnStatus, RestoreText(outcome));
    }
    run_->Restored.push_back(outcome);
}

// A failure that stopped the whole run (the patch file or the folder could not be read)
// is the one shown in a box.
void TFoldForm::RunFinished(const std::string& failure) {
    if (worker_.joinable()) {
        worker_.join();
    }
    SetRunning(false);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - run_->Started).count();
    const bool restore = run_->Action == Run::What::Restore;
    const bool dryRun = run_->Action == Run::What::Check;
    // The kinds after a cancelled one were never started; their old files are as they were.
    int notStarted = 0;
    for (const FoldKind* kind : run_->Kinds) {
        const bool done =
            restore ? std::any_of(run_->Restored.begin(), run_->Restored.end(),
                                  [kind](const RestoreOutcome& o) { return o.Kind == kind; })
                    : std::any_of(run_->Outcomes.begin(), run_->Outcomes.end(),
                                  [kind](const KindOutcome& o) { return o.Kind == kind; });
        if (!done && failure.empty()) {
            if (const int row = RowOf(*kind); row >= 0) {
                TableKinds->SetCell(row, ColumnStatus, "not started");
            }
            ++notStarted;
        }
    }
    // A run that went through every kind ends with the gauge full: a check stops reading a
    // kind's files at their first difference from the fold's, part way along the gauge.
    if (failure.empty() && notStarted == 0 &&
        std::none_of(run_->Outcomes.begin(), run_->Outcomes.end(),
                     [](const KindOutcome& o) { return o.Status == FoldStatus::Cancelled; }) &&
        std::none_of(run_->Restored.begin(), run_->Restored.end(), [](const RestoreOutcome& o) {
            return o.What == RestoreOutcome::Status::Cancelled;
        })) {
        GaugeKind->SetProgress(GaugeKind->MaxValue());
    }
    if (!failure.empty()) {
        LabelSummary->SetCaption(restore  ? "The restore stopped."
                                 : dryRun ? "The check stopped."
                                          : "The fold stopped.");
    } else if (restore) {
        // What became of a kind that has no row of the table, unless it had no backup.
        std::string others;
        for (const RestoreOutcome& outcome : run_->Restored) {
            if (RowOf(*outcome.Kind) < 0 && outcome.What != RestoreOutcome::Status::NoBackup) {
                others += "; " + std::string(outcome.Kind->Name) + ": " + RestoreText(outcome);
            }
        }
        LabelSummary->SetCaption(RestoreSummaryText(run_->Restored, notStarted) + others);
    } else if (run_->Diffs && run_->Outcomes.empty() && notStarted == 0) {
        LabelSummary->SetCaption("No diff files in " + run_->Request.Dir + ".");
    } else {
        LabelSummary->SetCaption(
            SummaryText(run_->Outcomes, dryRun, notStarted, run_->BytesWritten, seconds));
    }
    // The rows again, keeping their statuses: a fold or restore changed the files behind
    // them, and the rows of the diff files stay the same.
    std::vector<std::string> statuses;
    for (int row = 0; row < TableKinds->RowCount(); ++row) {
        statuses.push_back(TableKinds->Cell(row, ColumnStatus));
    }
    const std::vector<TableRow> before = rows_;
    ShowKinds();
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (const int row = RowOf(*before[i].Kind); row >= 0) {
            TableKinds->SetCell(row, ColumnStatus, statuses[i]);
        }
    }
    if (closeAfterRun_) {
        closeAfterRun_ = false;
        Close();
        return;
    }
    if (!failure.empty()) {
        throw Exception(failure);
    }
}

// ---------------------------------------------------------------------------------------
// Handlers

void TFoldForm::ButtonPatchClick(TObject* /*Sender*/) {
    OpenPatch->SetInitialDir(ExtractFileDir(EditPatch->Text()));
    if (OpenPatch->Execute()) {
        EditPatch->SetText(OpenPatch->FileName());
    }
}

void TFoldForm::ButtonClientClick(TObject* /*Sender*/) {
    ChooseClient->SetInitialDir(EditClient->Text());
    if (ChooseClient->Execute()) {
        EditClient->SetText(ChooseClient->Directory());
    }
}

void TFoldForm::ButtonCheckClick(TObject* /*Sender*/) {
    StartRun(true);
}

void TFoldForm::ButtonFoldClick(TObject* /*Sender*/) {
    StartRun(false);
}

void TFoldForm::ButtonCancelClick(TObject* /*Sender*/) {
    if (Running()) {
        cancel_ = true;
        LabelProgress->SetCaption(LabelProgress->Caption() + " - stopping at the next safe point");
    }
}

// Asks first, naming the backups that will take their files' places; without any, says so.
void TFoldForm::ButtonRestoreClick(TObject* /*Sender*/) {
    if (!ButtonRestore->Enabled()) {
        return;  // also a click handed to it while disabled
    }
    const std::string& dir = EditClient->Text();
    const std::vector<std::string> backups = BackupsInFolder(dir, foldFileSystem_.ListFolder(dir));
    ClearStatuses();
    if (backups.empty()) {
        LabelSummary->SetCaption("No backups to restore in " + dir + ".");
        return;
    }
    if (Application->Confirm("Put these backups back in place of the files they were made "
                             "from?\n\n" +
                                 Joined(backups, "\n"),
                             "Restore backups")) {
        StartRestore();
    }
}

void TFoldForm::EditPatchChange(TObject* /*Sender*/) {
    ClearStatuses();
    ShowKinds();
    IniFile->WriteString(Section, PatchKey, EditPatch->Text());
}

void TFoldForm::EditClientChange(TObject* /*Sender*/) {
    ClearStatuses();
    ShowKinds();
    EnableControls(Running());
    IniFile->WriteString(Section, ClientKey, EditClient->Text());
}

void TFoldForm::CheckBackupsClick(TObject* /*Sender*/) {
    ClearStatuses();
    IniFile->WriteString(Section, BackupsKey, CheckBackups->Checked() ? "1" : "0");
}

void TFoldForm::CheckDiffsClick(TObject* /*Sender*/) {
    ClearStatuses();
    ShowKinds();
    EnableControls(Running());
    IniFile->WriteString(Section, DiffsKey, CheckDiffs->Checked() ? "1" : "0");
}

void TFoldForm::TableKindsRowCheck(TObject* /*Sender*/, int Row) {
    const FoldKind* kind = rows_[static_cast<std::size_t>(Row)].Kind;
    std::erase(uncheckedByUser_, kind);
    if (!TableKinds->Checked(Row)) {
        uncheckedByUser_.push_back(kind);
    }
    ClearStatuses();
}

// Each field that changes writes itself back before the next key is read. The source
// comes first, so that the fields fill the rows of the source they belong to.
void TFoldForm::FormActivate(TObject* /*Sender*/) {
    CheckDiffs->SetChecked(IsYes(IniFile->ReadString(Section, DiffsKey, "")));
    ShowKinds();
    EnableControls(Running());
    EditPatch->SetText(IniFile->ReadString(Section, PatchKey, ""));
    EditClient->SetText(IniFile->ReadString(Section, ClientKey, ""));
    CheckBackups->SetChecked(IsYes(IniFile->ReadString(Section, BackupsKey, "")));
}

// A folder fills the client folder's field, a file the patch file's.
void TFoldForm::FormDropFiles(TObject* /*Sender*/, const std::vector<std::string>& Paths) {
    if (Running()) {
        return;
    }
    for (const std::string& path : Paths) {
        std::error_code error;
        if (std::filesystem::is_directory(std::filesystem::path(path), error)) {
            EditClient->SetText(path);
        } else {
            EditPatch->SetText(path);
        }
    }
}

void TFoldForm::FormEnterKey(TObject* /*Sender*/) {
    if (!Running()) {
        StartRun(false);
    }
}

void TFoldForm::FormEscapeKey(TObject* Sender) {
    if (Running()) {
        ButtonCancelClick(Sender);
    } else {
        Close();
    }
}

// Closing during a run asks first, then stops the run as "Cancel" does and closes once it
// has stopped.
bool TFoldForm::FormCloseQuery() {
    if (!Running()) {
        return true;
    }
    const char* what = run_->Action == Run::What::Check  ? "A check"
                       : run_->Action == Run::What::Fold ? "A fold"
                                                         : "A restore";
    if (Application->Confirm(std::string(what) +
                             " is under way. Stop it at the next safe point and close the "
                             "window?")) {
        closeAfterRun_ = true;
        ButtonCancelClick(this);
    }
    return false;
}

}  // namespace quorvane
