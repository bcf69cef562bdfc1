// The fold's window: the patch file (or the facets' diff files) and the client folder, a
// table of the kinds with their files, patches and statuses, "Restore backups", "Check",
// "Fold" and "Cancel", and the gauge. The fold and the restore run on a worker thread that
// never touches a control: what it reports is posted to the window's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/fold.h"
#include "engine/restore.h"
#include "ui/forms.h"

namespace quorvane {

class FileSystem;
class TIniFile;

class TFoldForm : public TForm {
  public:
    TLabel* LabelPatch;
    TEdit* EditPatch;
    TButton* ButtonPatch;
    TCheckBox* CheckDiffs;
    TLabel* LabelClient;
    TEdit* EditClient;
    TButton* ButtonClient;
    TCheckTable* TableKinds;
    TLabel* LabelSummary;
    TCheckBox* CheckBackups;
    TLabel* LabelProgress;
    TCGauge* GaugeKind;
    TButton* ButtonRestore;
    TButton* ButtonCheck;
    TButton* ButtonFold;
    TButton* ButtonCancel;
    TOpenDialog* OpenPatch;
    std::unique_ptr<TFolderDialog> ChooseClient;

    void ButtonPatchClick(TObject* Sender);
    void ButtonClientClick(TObject* Sender);
    void ButtonCheckClick(TObject* Sender);
    void ButtonFoldClick(TObject* Sender);
    void ButtonCancelClick(TObject* Sender);
    void ButtonRestoreClick(TObject* Sender);
    void CheckDiffsClick(TObject* Sender);
    void EditPatchChange(TObject* Sender);
    void EditClientChange(TObject* Sender);
    void CheckBackupsClick(TObject* Sender);
    void TableKindsRowCheck(TObject* Sender, int Row);
    void FormActivate(TObject* Sender);
    void FormDropFiles(TObject* Sender, const std::vector<std::string>& Paths);
    void FormEnterKey(TObject* Sender);
    void FormEscapeKey(TObject* Sender);
    bool FormCloseQuery();

    explicit TFoldForm(TComponent* Owner);
    // The same window with its settings file on the given file system and the fold on
    // `foldFileSystem` (tests).
    TFoldForm(TComponent* Owner, FileSystem& settingsFileSystem, FileSystem& foldFileSystem);
    ~TFoldForm() override;

    // Whether a check, a fold or a restore is under way.
    bool Running() const { return worker_.joinable(); }

  private:
    struct Run;
    class Observer;
    friend class Observer;

    // A row of the table: a kind of the patch file, or one facet's map or statics diffs.
    struct TableRow {
        const FoldKind* Kind = nullptr;
        int Facet = -1;  // diffs only
        DiffKind Diffs{};
    };

    // The rows for the present fields and source: the kinds' files and patches, with the
    // rows' marks.
    void ShowKinds();
    // Empties the status column and the summary line.
    void ClearStatuses();
    // The fields and buttons as the source and whether a run is under way allow.
    void EnableControls(bool running);
    void StartRun(bool dryRun);
    void StartRestore();
    void SetRunning(bool running);
    int RowOf(const FoldKind& kind) const;
    // The worker's reports, on the window's thread.
    void KindStarted(const FoldKind* kind, int position, int count);
    void ShowProgress(std::int32_t min, std::int32_t max, std::int32_t progress);
    void KindFinished(const KindOutcome& outcome, std::uint64_t bytesWritten);
    void KindRestored(const RestoreOutcome& outcome);
    void RunFinished(const std::string& failure);

    std::unique_ptr<TIniFile> IniFile;
    FileSystem& foldFileSystem_;
    std::vector<TableRow> rows_;
    std::vector<const FoldKind*> uncheckedByUser_;  // kept while the fields change
    std::unique_ptr<Run> run_;
    std::thread worker_;
    std::atomic<bool> cancel_{false};
    bool closeAfterRun_ = false;
    // Posted calls hold a weak copy and do nothing once the window is gone.
    std::shared_ptr<TFoldForm*> alive_;
};

// The window's description: its settings and every component with its place.
const TFormDescription& FoldFormDescription();

// The line below the table after a restore, e.g. "2 restored, 9 no backup".
std::string RestoreSummaryText(const std::vector<RestoreOutcome>& outcomes, int notStarted);

// The status of a kind after "Check": "will fold 300 patches", "nothing to change",
// "files missing: soundidx.mul, sound.mul", "refused: <the message>", "an earlier
// replacement is unfinished (Fold finishes it)", "failed: <the message>", "cancelled".
std::string CheckStatusText(const KindOutcome& outcome);

// The line below the table after a run, e.g. "8 folded, 1 nothing to change, 1 refused,
// 1 files missing; 812 MB written in 1.1 s"; after "Check" "8 will fold, ...; checked in
// 0.3 s". `notStarted` counts the kinds asked for that a cancel left without an outcome.
std::string SummaryText(const std::vector<KindOutcome>& outcomes, bool dryRun, int notStarted,
                        std::uint64_t bytesWritten, double seconds);

}  // namespace quorvane
