// The window-system layer: the few classes the main window is built from. Each offers
// what the window uses and nothing more. One implementation per window system is
// compiled in (ui/qt/ for Qt 6 Widgets, ui/win32/ for the Win32 API); nothing here names
// a toolkit type. What every window system shares (building a form from its description,
// the event dispatch's catch, the error box's text) is written once, in ui/forms.cpp.
//
// Strings are byte strings in the system's 8-bit encoding; the implementation converts
// them to and from the toolkit's strings so that every path round-trips unchanged.
//
// Every event handler runs inside TApplication::HandleEvent, the layer's one catch: an
// exception that leaves a handler is shown in the error box and the program carries on.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/progress.h"

namespace quorvane {

class TObject {
  public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
};

// An event handler; `Sender` is the object that raised the event.
using TNotifyEvent = std::function<void(TObject* Sender)>;

class TComponent : public TObject {
  public:
    explicit TComponent(std::string name) : name_(std::move(name)) {}
    const std::string& Name() const { return name_; }

  private:
    std::string name_;
};

// ---------------------------------------------------------------------------------------
// The window description: a form and its components as data.

enum class TComponentKind {
    Gauge,
    GroupBox,
    Label,
    Edit,
    Button,
    OpenDialog,
    CheckBox,
    CheckTable,
};

// A control that the Tab key does not visit.
inline constexpr int NoTabOrder = -1;

struct TComponentDescription {
    const char* Name = "";
    TComponentKind Kind = TComponentKind::Label;
    const char* Parent = nullptr;  // nullptr: the window's client area (or none, for a dialog)
    int Left = 0;                  // positions and sizes at the design text height
    int Top = 0;
    int Width = 0;
    int Height = 0;
    const char* Caption = "";   // caption of a group box, label or button
    int TabOrder = NoTabOrder;  // among the controls of the same parent
    bool ReadOnly = false;      // edit fields
    bool AutoSelect = true;     // edit fields: select the text when tabbed into
    const char* Filter = "";    // open-file dialog: "label|patterns|label|patterns..."
    const char* Columns = "";   // check table: "caption|width|caption|width...", widths at
                                // the design text height
    const char* AccessibleName = "";  // what assistive tools call the control; empty: its
                                      // caption, as the window system takes it
};

struct TFormDescription {
    const char* Caption = "";
    int ClientWidth = 0;
    int ClientHeight = 0;
    const char* FontName = "";  // taken when installed; else a plain sans-serif face
    int FontPoints = 8;
    int DesignPixelsPerInch = 96;
    int DesignTextHeight = 13;  // text height of the font the positions were laid out for
    std::span<const TComponentDescription> Components;
};

// ---------------------------------------------------------------------------------------
// Controls

class TWinControl;

class TControl : public TComponent {
  public:
    ~TControl() override;

    // Bounds in the parent's client coordinates, as laid out on the screen.
    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;

    // Places the control in its parent's client coordinates.
    void SetBounds(int left, int top, int width, int height);

    bool Focused() const;
    void SetFocus();

    // A disabled control is drawn greyed and takes neither the focus nor input.
    bool Enabled() const;
    void SetEnabled(bool enabled);

    // The name assistive tools read out for the control.
    const std::string& AccessibleName() const { return accessibleName_; }
    void SetAccessibleName(const std::string& name);

    // The window system's object behind the control; its definition belongs to the
    // implementation (ui/qt/native.h, ui/win32/native.h).
    struct Native;
    Native& GetNative() const { return *native_; }

  protected:
    TControl(std::string name, std::unique_ptr<Native> native);

  private:
    // Hands AccessibleName() to the window system.
    void ApplyAccessibleName();

    std::unique_ptr<Native> native_;
    std::string accessibleName_;
};

// A control that holds others: the window's client area or a group box.
class TWinControl : public TControl {
  protected:
    using TControl::TControl;
};

class TGroupBox : public TWinControl {
  public:
    TGroupBox(std::string name, TWinControl& parent);
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);

  private:
    std::string caption_;
};

// Sizes itself to its caption.
class TLabel : public TControl {
  public:
    TLabel(std::string name, TWinControl& parent);
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);

  private:
    std::string caption_;
};

class TEdit : public TControl {
  public:
    TEdit(std::string name, TWinControl& parent);

    const std::string& Text() const { return text_; }
    // A text that differs from the present one (compared byte for byte) is taken and
    // OnChange runs at once, exactly once, before the setter returns; the same text does
    // nothing.
    void SetText(const std::string& text);

    // The user cannot change the text; it can still be selected and copied.
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly);
    // Whether moving in with the Tab key selects the whole text.
    bool AutoSelect() const { return autoSelect_; }
    void SetAutoSelect(bool autoSelect) { autoSelect_ = autoSelect; }

    // Also the user's edits of a field that is not read-only run OnChange, once per edit,
    // with Text() holding the edited text.
    TNotifyEvent OnChange;

    // The window system reports the user's edit (the implementation only); a text equal
    // to Text() does nothing.
    void EditedByUser(const std::string& text);

  private:
    std::string text_;
    bool readOnly_ = false;
    bool autoSelect_ = true;
};

// A push button; never the window's default or cancel button. A click, Space, or Enter
// while it has the focus runs OnClick.
class TButton : public TControl {
  public:
    TButton(std::string name, TWinControl& parent);
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);
    // Runs OnClick as a click would.
    void Click();

    TNotifyEvent OnClick;

  private:
    std::string caption_;
};

// The progress gauge: a horizontal bar in a one-pixel black frame, black on white, with
// the percentage written centred over it in inverted pixels. It follows the rules of
// ProgressDisplay and paints straight onto the screen from within the setters, so it
// stays current while a run holds the thread.
class TCGauge : public TControl, public ProgressDisplay {
  public:
    TCGauge(std::string name, TWinControl& parent);

    // How often the gauge has been drawn; the tests count repaints with it.
    std::uint64_t PaintCount() const;

  protected:
    void Paint() override;
};

// A check box with its caption beside it. A click or Space toggles it and runs OnClick.
class TCheckBox : public TControl {
  public:
    TCheckBox(std::string name, TWinControl& parent);
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);

    bool Checked() const { return checked_; }
    // Sets the mark; runs no event.
    void SetChecked(bool checked);
    // Toggles the mark and runs OnClick, as the user's click does; a disabled box does
    // nothing.
    void Click();

    TNotifyEvent OnClick;

    // The window system reports the user's toggle (the implementation only).
    void ToggledByUser(bool checked);

  private:
    void ShowChecked();

    std::string caption_;
    bool checked_ = false;
};

struct TTableColumn {
    std::string Caption;
    int Width = 0;  // pixels
};

// The columns of a description's "caption|width|caption|width..." at `scale` times the
// widths.
std::vector<TTableColumn> ParseTableColumns(const std::string& columns, double scale);

// An event about one row of a table.
using TRowEvent = std::function<void(TObject* Sender, int Row)>;

// A table of text cells under a row of column captions, with a check box at the start of
// every row. A greyed (disabled) row's check box cannot be toggled. The arrow keys move
// the current row; Space or a click on a row's box toggles it and runs OnRowCheck. Ctrl+C
// copies the whole table as text (AsText), so that a status can be passed on.
class TCheckTable : public TControl {
  public:
    TCheckTable(std::string name, TWinControl& parent);

    int ColumnCount() const { return static_cast<int>(columns_.size()); }
    const TTableColumn& Column(int column) const { return columns_.at(column); }
    void SetColumns(std::vector<TTableColumn> columns);

    int RowCount() const { return static_cast<int>(rows_.size()); }
    // Rows added are empty, unchecked and enabled; rows beyond `count` are removed.
    void SetRowCount(int count);

    // Rows and columns count from 0; one out of range raises Exception.
    const std::string& Cell(int row, int column) const;
    void SetCell(int row, int column, const std::string& text);
    bool Checked(int row) const;
    // Sets the row's mark, also of a greyed row; runs no event.
    void SetChecked(int row, bool checked);
    bool RowEnabled(int row) const;
    void SetRowEnabled(int row, bool enabled);

    // Toggles the row's mark and runs OnRowCheck, as Space or a click does; a greyed row,
    // or the table disabled, does nothing.
    void ToggleRow(int row);

    // The table as text, for the clipboard: the captions, then one line per row, each
    // beginning with "[x] " for a marked box and "[ ] " for an empty one; cells separated
    // by a tab, lines ended by a line feed. Ctrl+C on the table copies it.
    std::string AsText() const;

    TRowEvent OnRowCheck;

    // The window system reports the user's toggle of a row (the implementation only): a
    // greyed row keeps its mark, shown again.
    void ToggledByUser(int row, bool checked);

  private:
    struct Row {
        std::vector<std::string> Cells;
        bool Checked = false;
        bool Enabled = true;
    };
    Row& At(int row);
    const Row& At(int row) const;

    // The native halves: the columns, the number of rows, one cell, a row's mark and grey.
    void ShowColumns();
    void ShowRowCount();
    void ShowCell(int row, int column);
    void ShowRowState(int row);

    std::vector<TTableColumn> columns_;
    std::vector<Row> rows_;
};

// ---------------------------------------------------------------------------------------
// The open-file dialog

// What a dialog is handed when it runs, and what it answers.
struct TOpenDialogRequest {
    std::string InitialDir;
    std::string FileName;
    std::string Filter;
    int FilterIndex = 1;
};
struct TOpenDialogAnswer {
    bool Confirmed = false;
    std::string FileName;
    int FilterIndex = 1;
};
using TOpenDialogAnswerer = std::function<TOpenDialogAnswer(const TOpenDialogRequest&)>;

// One file is chosen; neither it nor its folder needs to exist; nothing is added to a
// typed name; the dialog carries no title of its own.
class TOpenDialog : public TComponent {
  public:
    explicit TOpenDialog(std::string name);

    const std::string& Filter() const { return filter_; }
    void SetFilter(const std::string& filter) { filter_ = filter; }
    // 1-based entry of Filter selected when the dialog opens; after a confirmed choice,
    // the entry that was selected.
    int FilterIndex() const { return filterIndex_; }
    void SetFilterIndex(int index) { filterIndex_ = index; }
    // Drops one trailing separator, but not one that follows a drive's colon and not a
    // lone one.
    const std::string& InitialDir() const { return initialDir_; }
    void SetInitialDir(const std::string& dir);
    // Preset name when the dialog opens; after a confirmed choice, the chosen full path.
    const std::string& FileName() const { return fileName_; }
    void SetFileName(const std::string& name) { fileName_ = name; }

    // Runs the dialog modally. True when the user confirmed a file; FileName and
    // FilterIndex then hold the choice. False leaves everything as it was.
    bool Execute();

    // Tests answer the dialog themselves: while set, Execute asks this instead of the user.
    void SetAnswerForTests(TOpenDialogAnswerer answerer) { answerer_ = std::move(answerer); }

    // Room the dialog gives the file name, the terminating zero included.
    static constexpr std::size_t MaxFileNameRoom = 260;

  private:
    // The window system's own dialog.
    static TOpenDialogAnswer RunNative(const TOpenDialogRequest& request);

    std::string filter_;
    int filterIndex_ = 1;
    std::string initialDir_;
    std::string fileName_;
    TOpenDialogAnswerer answerer_;
};

// ---------------------------------------------------------------------------------------
// The folder chooser

struct TFolderDialogRequest {
    std::string InitialDir;
};
struct TFolderDialogAnswer {
    bool Confirmed = false;
    std::string Directory;
};
using TFolderDialogAnswerer = std::function<TFolderDialogAnswer(const TFolderDialogRequest&)>;

// The system's folder chooser: one existing folder is chosen. A window makes its own (it
// is no part of the description), so that only a program that chooses folders carries
// the window system's pieces for it (on Windows, SHELL32 and OLE32).
class TFolderDialog : public TComponent {
  public:
    explicit TFolderDialog(std::string name);

    // Trimmed as TOpenDialog::SetInitialDir trims it.
    const std::string& InitialDir() const { return initialDir_; }
    void SetInitialDir(const std::string& dir);
    // After a confirmed choice, the chosen folder's full path.
    const std::string& Directory() const { return directory_; }

    // Runs the dialog modally. True when the user confirmed a folder; Directory then holds
    // it. False leaves everything as it was.
    bool Execute();

    // Tests answer the dialog themselves: while set, Execute asks this instead of the user.
    void SetAnswerForTests(TFolderDialogAnswerer answerer) { answerer_ = std::move(answerer); }

  private:
    static TFolderDialogAnswer RunNative(const TFolderDialogRequest& request);

    std::string initialDir_;
    std::string directory_;
    TFolderDialogAnswerer answerer_;
};

// ---------------------------------------------------------------------------------------
// The form

class TForm : public TWinControl {
  public:
    explicit TForm(TComponent* Owner);
    ~TForm() override;

    const std::string& Caption() const { return caption_; }
    int ClientWidth() const;
    int ClientHeight() const;

    // Shows the window, centred on the screen, and brings it to the front.
    void Show();
    void Close();
    bool Visible() const;

    // The window's first activation; it comes once per window.
    TNotifyEvent OnActivate;

    // Asked before the window closes (by the user or by Close); false keeps it open.
    std::function<bool()> OnCloseQuery;

    // Enter where no push button has the focus, and Escape. Without a handler neither key
    // does anything.
    TNotifyEvent OnEnterKey;
    TNotifyEvent OnEscapeKey;

    // Files and folders dropped on the window, as full paths. Drops are taken only while
    // accepted.
    using TDropEvent = std::function<void(TObject* Sender, const std::vector<std::string>& Paths)>;
    TDropEvent OnDropFiles;
    void SetAcceptDrops(bool accept);
    // Runs OnDropFiles as a drop of these paths does.
    void DropFiles(const std::vector<std::string>& paths);
    // Whether the window may close now: OnCloseQuery's answer, true without one.
    bool CanClose();

    // The controls in Tab order.
    const std::vector<TControl*>& TabOrderList() const { return tabOrder_; }
    // The factor by which the description's positions were scaled: the window font's
    // text height over the design text height.
    double LayoutScale() const { return layoutScale_; }

  protected:
    // Builds the window and its components from the description.
    void CreateComponents(const TFormDescription& description);

    // The component the description created under `name`; throws when it is missing or of
    // another kind (a fault of the description, found the first time the window is built).
    template <class T>
    T* Component(const std::string& name) const {
        T* found = dynamic_cast<T*>(FindComponent(name));
        if (found == nullptr) {
            MissingComponent(name);
        }
        return found;
    }

  private:
    struct DesignScale;

    TComponent* FindComponent(const std::string& name) const;
    [[noreturn]] static void MissingComponent(const std::string& name);

    // The steps of CreateComponents that every window system shares.
    // Creates the items' components in order, each inside its parent (the form or a group
    // box made before it), at its scaled place.
    void AddComponents(std::span<const TComponentDescription> items, const DesignScale& scale);
    // Appends the controls among `items` whose parent is `parentName` (nullptr: the form)
    // to the tab order, by TabOrder, a group box's controls taking the group box's place.
    void AppendTabOrder(std::span<const TComponentDescription> items, const char* parentName);

    // The native pieces of CreateComponents, one set per window system.
    // Gives the window its caption, the button-face colour and the description's font (or
    // the face that stands in for it) and returns that font's text height in pixels.
    int ApplyWindowSettings(const TFormDescription& description);
    // Fixes the client area at this size; the user cannot resize the window.
    void SetFixedClientSize(int width, int height);
    // Makes Tab and Shift+Tab follow TabOrderList().
    void ApplyTabOrder();

    std::string caption_;
    double layoutScale_ = 1.0;
    std::vector<std::unique_ptr<TComponent>> components_;
    std::vector<TControl*> tabOrder_;
};

// ---------------------------------------------------------------------------------------
// The application

// What an error box shows.
struct TErrorBox {
    std::string Caption;
    std::string Text;
    bool ErrorIcon = false;
    bool OkButtonOnly = false;
    bool ApplicationModal = false;
};

// What a question box shows.
struct TQuestion {
    std::string Caption;
    std::string Text;
};

// The text an error box shows for a message: a "." is appended where the message is not
// empty and its last byte, taken unsigned, is above "." (0x2E).
std::string ErrorBoxText(const std::string& message);

// The message an exception carries.
std::string ExceptionMessage(const std::exception& error);

class TApplication : public TComponent {
  public:
    // `argc` must outlive the application object.
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // Starts the window system.
    void Initialize();

    // The text of the taskbar entry and the caption of every error box.
    const std::string& Title() const { return title_; }
    void SetTitle(const std::string& title) { title_ = title; }

    // Creates a form owned by the application; the first one becomes the main window,
    // whose closing ends Run.
    template <class T>
    void CreateForm(T*& reference) {
        auto form = std::make_unique<T>(this);
        reference = form.get();
        AddForm(std::move(form));
    }
    TForm* MainForm() const { return forms_.empty() ? nullptr : forms_.front().get(); }

    // Shows the main window and runs the message loop until it is closed.
    void Run();

    // Shows the exception's message in the error box: caption Title(), the error icon, one
    // OK button, modal for the whole application.
    void ShowException(const std::exception& error);

    // The event dispatch: runs a handler inside the one catch, which hands whatever
    // leaves it to ShowException and returns normally.
    void HandleEvent(const TNotifyEvent& handler, TObject* sender) noexcept;

    // Runs `call` on the window's thread, through the event dispatch, once the window
    // system gets to it; calls run in the order they were posted. May be called from any
    // thread once Initialize has run. The window's thread itself may post too.
    void Post(std::function<void()> call);

    // A question with "Yes" and "No" under `caption` (empty: Title()), "No" the default,
    // modal for the whole application; true for "Yes".
    bool Confirm(const std::string& text, const std::string& caption = "");
    // Tests answer the questions themselves: while set, Confirm asks this instead of the
    // user, with the caption and text the box would show.
    void SetConfirmAnswerForTests(std::function<bool(const TQuestion&)> answerer) {
        confirmAnswerer_ = std::move(answerer);
    }

    // The guarded start: runs `start`; an exception that escapes it is shown in the error
    // box. Always returns the exit code 0.
    int RunGuarded(const std::function<void()>& start) noexcept;

    // Tests take the error boxes from here instead of the screen: while recording, each
    // box is built as it would be shown and stored instead of shown.
    void SetRecordErrorBoxes(bool record) { recordErrorBoxes_ = record; }
    std::vector<TErrorBox> TakeRecordedErrorBoxes();

  private:
    void AddForm(std::unique_ptr<TForm> form);

    struct Native;
    int& argc_;
    char** argv_;
    std::string title_;
    std::unique_ptr<Native> native_;
    std::vector<std::unique_ptr<TForm>> forms_;
    bool recordErrorBoxes_ = false;
    std::vector<TErrorBox> recorded_;
    std::function<bool(const TQuestion&)> confirmAnswerer_;
    // The window system's own question box.
    bool ConfirmNative(const TQuestion& question);
};

// The program's one application object, set while a TApplication exists.
extern TApplication* Application;

// Runs an event handler through the application's one catch (directly while there is no
// application).
void DispatchEvent(const TNotifyEvent& handler, TObject* sender);

}  // namespace quorvane
