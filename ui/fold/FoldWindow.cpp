#include "ui/fold/FoldWindow.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "engine/exceptions.h"
#include "engine/file.h"
#include "engine/fold_lines.h"
#include "engine/progress.h"
#include "engine/paths.h"
#include "ui/inifile.h"
#include "engine/text.h"

namespace quorvane {

namespace {

using Kind = TComponentKind;

// Positions and sizes at 96 dpi for a text height of 13 pixels, in the order of creation,
// top to bottom. A row added above the table (another option beside the patch file) moves
// the rows below it down by its height.
constexpr std::array<TComponentDescription, 16> Components{{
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
    {.Name = "LabelClient", .Kind = Kind::Label, .Left = 8, .Top = 40, .Caption = "Client folder"},
    {.Name = "EditClient",
     .Kind = Kind::Edit,
     .Left = 80,
     .Top = 36,
     .Width = 441,
     .Height = 21,
     .TabOrder = 2,
     .AutoSelect = false,
     .AccessibleName = "Client folder"},
    {.Name = "ButtonClient",
     .Kind = Kind::Button,
     .Left = 528,
     .Top = 36,
     .Width = 25,
     .Height = 21,
     .Caption = "...",
     .TabOrder = 3,
     .AccessibleName = "Choose the client folder"},
    {.Name = "TableKinds",
     .Kind = Kind::CheckTable,
     .Left = 8,
     .Top = 66,
     .Width = 545,
     .Height = 212,
     .TabOrder = 4,
     .Columns = "Kind|78|Files|150|Patches|56|Status|257",
     .AccessibleName = "Kinds to fold"},
    {.Name = "LabelSummary", .Kind = Kind::Label, .Left = 8, .Top = 284, .Caption = ""},
    {.Name = "CheckBackups",
     .Kind = Kind::CheckBox,
     .Left = 8,
     .Top = 304,
     .Width = 145,
     .Height = 17,
     .Caption = "Keep backups",
     .TabOrder = 5},
    {.Name = "LabelProgress", .Kind = Kind::Label, .Left = 8, .Top = 328, .Caption = ""},
    {.Name = "GaugeKind",
     .Kind = Kind::Gauge,
     .Left = 8,
     .Top = 344,
     .Width = 545,
     .Height = 21,
     .AccessibleName = "Progress of the kind under way"},
    {.Name = "ButtonRestore",
     .Kind = Kind::Button,
     .Left = 8,
     .Top = 374,
     .Width = 97,
     .Height = 23,
     .Caption = "Restore backups",
     .TabOrder = 6},
    {.Name = "ButtonCheck",
     .Kind = Kind::Button,
     .Left = 318,
     .Top = 374,
     .Width = 75,
     .Height = 23,
     .Caption = "Check",
     .TabOrder = 7},
    {.Name = "ButtonFold",
     .Kind = Kind::Button,
     .Left = 398,
     .Top = 374,
     .Width = 75,
     .Height = 23,
     .Caption = "Fold",
     .TabOrder = 8},
    {.Name = "ButtonCancel",
     .Kind = Kind::Button,
     .Left = 478,
     .Top = 374,
     .Width = 75,
     .Height = 23,
     .Caption = "Cancel",
     .TabOrder = 9},
    {.Name = "OpenPatch",
     .Kind = Kind::OpenDialog,
     .Filter = "Patch files (verdata.mul)|verdata.mul|All files|*.*"},
}};

constexpr TFormDescription Description{
    .Caption = "Quorvane Fold",
    .ClientWidth = 561,
    .ClientHeight = 405,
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
constexpr std::array<EventBinding, 5> Clicks{{
    {"ButtonPatch", &TFoldForm::ButtonPatchClick},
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

std::size_t RowOf(const FoldKind& kind) {
    return static_cast<std::size_t>(&kind - FoldKinds().data());
}

// A stored "KeepBackups" that means yes.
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

std::string SummaryText(const std::vector<KindOutcome>& outcomes, bool dryRun, int notStarted,
                        std::uint64_t bytesWritten, double seconds) {
    struct Count {
        FoldStatus Status;
        const char* Words;
        int N = 0;
    };
    Count counts[] = {
        {FoldStatus::Folded, dryRun ? "will fold" : "folded"},
        {FoldStatus::NoPatches, "nothing to change"},
        {FoldStatus::Refused, "refused"},
        {FoldStatus::Missing, "files missing"},
        {FoldStatus::Failed, "failed"},
        {FoldStatus::Cancelled, "cancelled"},
    };
    for (const KindOutcome& outcome : outcomes) {
        for (Count& count : counts) {
            if (count.Status == outcome.Status) {
                ++count.N;
            }
        }
    }
    std::string text;
    for (const Count& count : counts) {
        if (count.N > 0) {
            text += (text.empty() ? "" : ", ") + std::to_string(count.N) + " " + count.Words;
        }
    }
    if (notStarted > 0) {
        text += (text.empty() ? "" : ", ") + std::to_string(notStarted) + " not started";
    }
    if (text.empty()) {
        text = "no kind";
    }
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

// ---------------------------------------------------------------------------------------
// The run on the worker thread

struct TFoldForm::Run {
    FoldRequest Request;
    std::vector<const FoldKind*> Kinds;  // those asked for, in table order
    std::vector<KindOutcome> Outcomes;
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
        int position = 0;
        for (std::size_t i = 0; i < kinds_.size(); ++i) {
            if (kinds_[i] == &kind) {
                position = static_cast<int>(i) + 1;
            }
        }
        const std::size_t row = RowOf(kind);
        const int count = static_cast<int>(kinds_.size());
        PostToWindow(window_, [=](TFoldForm& form) { form.KindStarted(row, position, count); });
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
    TableKinds->OnRowCheck = [this](TObject* Sender, int Row) { TableKindsRowCheck(Sender, Row); };
    OnActivate = [this](TObject* Sender) { FormActivate(Sender); };
    OnDropFiles = [this](TObject* Sender, const std::vector<std::string>& Paths) {
        FormDropFiles(Sender, Paths);
    };
    OnEnterKey = [this](TObject* Sender) { FormEnterKey(Sender); };
    OnEscapeKey = [this](TObject* Sender) { FormEscapeKey(Sender); };
    OnCloseQuery = [this] { return FormCloseQuery(); };
    SetAcceptDrops(true);

    uncheckedByUser_.assign(FoldKinds().size(), false);
    TableKinds->SetRowCount(static_cast<int>(FoldKinds().size()));
    ShowKinds();
    // Restoring backups needs an entry point of the engine that it does not have yet.
    ButtonRestore->SetEnabled(false);
    ButtonCancel->SetEnabled(false);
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

void TFoldForm::ShowKinds() {
    std::vector<CensusLine> census;
    bool censusRead = false;
    if (!EditPatch->Text().empty()) {
        try {
            census = TakeCensus(EditPatch->Text(), foldFileSystem_);
            censusRead = true;
        } catch (const std::exception&) {
            // Shown by "Check" or "Fold", which stop at it; while a path is typed, no box.
        }
    }
    std::vector<std::string> names;
    if (!EditClient->Text().empty()) {
        try {
            names = foldFileSystem_.ListFolder(EditClient->Text());
        } catch (const std::exception&) {
            // As above: the run names the folder that cannot be read.
        }
    }
    const std::span<const FoldKind> kinds = FoldKinds();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const int row = static_cast<int>(i);
        std::uint64_t patches = 0;
        for (const CensusLine& line : census) {
            if (line.Kind == &kinds[i]) {
                patches = line.Entries;
            }
        }
        const KindFiles files = FindKindFiles(kinds[i], EditClient->Text(), names);
        TableKinds->SetCell(row, ColumnKind, std::string(kinds[i].Name));
        TableKinds->SetCell(row, ColumnFiles, Joined(files.Names, ", "));
        TableKinds->SetCell(row, ColumnPatches, censusRead ? std::to_string(patches) : "");
        TableKinds->SetRowEnabled(row, patches > 0);
        TableKinds->SetChecked(row, patches > 0 && !uncheckedByUser_[i]);
    }
}

void TFoldForm::ClearStatuses() {
    for (int row = 0; row < TableKinds->RowCount(); ++row) {
        TableKinds->SetCell(row, ColumnStatus, "");
    }
    LabelSummary->SetCaption("");
}

void TFoldForm::SetRunning(bool running) {
    for (TControl* control : std::vector<TControl*>{EditPatch, ButtonPatch, EditClient,
                                                    ButtonClient, TableKinds, CheckBackups,
                                                    ButtonCheck, ButtonFold}) {
        control->SetEnabled(!running);
    }
    ButtonCancel->SetEnabled(running);
    if (running) {
        ButtonCancel->SetFocus();
    } else {
        LabelProgress->SetCaption("");
    }
}

// The kinds asked for: every checked row, and the greyed ones, which have no patches (or
// no patch file was read); a row the user unchecked is left out.
void TFoldForm::StartRun(bool dryRun) {
    if (Running()) {
        return;
    }
    std::vector<const FoldKind*> kinds;
    bool anyChecked = false;
    for (int row = 0; row < TableKinds->RowCount(); ++row) {
        if (TableKinds->Checked(row) || !TableKinds->RowEnabled(row)) {
            kinds.push_back(&FoldKinds()[static_cast<std::size_t>(row)]);
        }
        anyChecked = anyChecked || TableKinds->Checked(row);
    }
    ClearStatuses();
    if (!anyChecked && kinds.size() < FoldKinds().size()) {
        LabelSummary->SetCaption(dryRun ? "No kind is checked: there is nothing to check."
                                        : "No kind is checked: there is nothing to fold.");
        return;
    }
    run_ = std::make_unique<Run>();
    run_->Request = FoldRequest{EditPatch->Text(), EditClient->Text(),
                                FoldOptions{dryRun, CheckBackups->Checked(), &cancel_}, kinds};
    run_->Kinds = kinds;
    cancel_ = false;
    GaugeKind->SetMinValue(0);
    GaugeKind->SetProgress(0);
    SetRunning(true);
    std::weak_ptr<TFoldForm*> window = alive_;
    FileSystem* fs = &foldFileSystem_;
    worker_ = std::thread([window, fs, request = run_->Request, kinds] {
        Observer observer(window, request, kinds);
        std::string failure;
        try {
            FoldFolder(request, observer, *fs);
        } catch (const std::exception& error) {
            failure = ExceptionMessage(error);
        }
        PostToWindow(window, [failure](TFoldForm& form) { form.RunFinished(failure); });
    });
}

void TFoldForm::KindStarted(std::size_t row, int position, int count) {
    const FoldKind& kind = FoldKinds()[row];
    LabelProgress->SetCaption(std::string(kind.Name) + ", " + std::to_string(position) + " of " +
                              std::to_string(count));
    TableKinds->SetCell(static_cast<int>(row), ColumnStatus,
                        run_->Request.Options.DryRun ? "checking..." : "folding...");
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
    std::string status =
        request.Options.DryRun ? CheckStatusText(outcome) : OutcomeText(outcome, request);
    if (!outcome.Result.Finished.empty()) {
        status = outcome.Result.Finished + "; " + status;
    }
    TableKinds->SetCell(static_cast<int>(RowOf(*outcome.Kind)), ColumnStatus, status);
    run_->Outcomes.push_back(outcome);
    run_->BytesWritten += bytesWritten;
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
    const bool dryRun = run_->Request.Options.DryRun;
    // The kinds after a cancelled one were never started; their old files are as they were.
    int notStarted = 0;
    for (const FoldKind* kind : run_->Kinds) {
        const bool done = std::any_of(run_->Outcomes.begin(), run_->Outcomes.end(),
                                      [kind](const KindOutcome& o) { return o.Kind == kind; });
        if (!done && failure.empty()) {
            TableKinds->SetCell(static_cast<int>(RowOf(*kind)), ColumnStatus, "not started");
            ++notStarted;
        }
    }
    if (failure.empty()) {
        LabelSummary->SetCaption(
            SummaryText(run_->Outcomes, dryRun, notStarted, run_->BytesWritten, seconds));
    } else {
        LabelSummary->SetCaption(dryRun ? "The check stopped." : "The fold stopped.");
    }
    ShowKinds();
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

void TFoldForm::EditPatchChange(TObject* /*Sender*/) {
    ClearStatuses();
    ShowKinds();
    IniFile->WriteString(Section, PatchKey, EditPatch->Text());
}

void TFoldForm::EditClientChange(TObject* /*Sender*/) {
    ClearStatuses();
    ShowKinds();
    IniFile->WriteString(Section, ClientKey, EditClient->Text());
}

void TFoldForm::CheckBackupsClick(TObject* /*Sender*/) {
    ClearStatuses();
    IniFile->WriteString(Section, BackupsKey, CheckBackups->Checked() ? "1" : "0");
}

void TFoldForm::TableKindsRowCheck(TObject* /*Sender*/, int Row) {
    uncheckedByUser_[static_cast<std::size_t>(Row)] = !TableKinds->Checked(Row);
    ClearStatuses();
}

// Each field that changes writes itself back before the next key is read.
void TFoldForm::FormActivate(TObject* /*Sender*/) {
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
    if (Application->Confirm(std::string(run_->Request.Options.DryRun ? "A check" : "A fold") +
                             " is under way. Stop it at the next safe point and close the "
                             "window?")) {
        closeAfterRun_ = true;
        ButtonCancelClick(this);
    }
    return false;
}

}  // namespace quorvane
