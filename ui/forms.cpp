// The parts of the window-system layer that every window system shares: building a form
// from its description, the event dispatch's catch, the guarded start and the error box's
// text. Each window system adds only the native pieces (ui/qt/, ui/win32/).
#include "ui/forms.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <span>

#include "engine/exceptions.h"
#include "engine/paths.h"

namespace quorvane {

// Builds a form's controls from a description table and routes their events through one place that
// catches exceptions. CreateComponents makes the components, scales them to the font and then
// collects the tab order. Afterwards user actions update the stored state first and reach the
// handler through DispatchEvent, so a handler reads the new value. DispatchEvent uses this global
// when it is set, and HandleEvent then turns an exception into an error box; while it is null, the
// exception reaches the caller. Setters such as SetChecked and SetCell change state and display
// without raising an event.
TApplication* Application = nullptr;

// Adds a full stop when the last byte is above 0x2E, the code of the full stop itself. "Disk full"
// becomes "Disk full.", while "Done." and "Stop!" stay as they are, as does an empty message. The
// unsigned cast makes the bytes of non-ASCII letters count as above 0x2E instead of negative.
std::string ErrorBoxText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > 0x2E) {
        return message + ".";
    }
    return message;
}

std::string ExceptionMessage(const std::exception& error) {
    const auto* own = dynamic_cast<const Exception*>(&error);
    return own != nullptr ? own->Message() : error.what();
}

// An exception derived from std::exception ends here as an error box, so the event loop carries
// on. Because of noexcept, anything else thrown by a handler terminates the program.
void TApplication::HandleEvent(const TNotifyEvent& handler, TObject* sender) noexcept {
    if (!handler) {
        return;
    }
    try {
        handler(sender);
    } catch (const std::exception& error) {
        ShowException(error);
    }
}

// Returns 0 even when start threw and the error was shown, so the exit code does not tell a failed
// start from a normal end.
int TApplication::RunGuarded(const std::function<void()>& start) noexcept {
    try {
        start();
    } catch (const std::exception& error) {
        ShowException(error);
    }
    return 0;
}

std::vector<TErrorBox> TApplication::TakeRecordedErrorBoxes() {
    std::vector<TErrorBox> taken;
    // Swapping leaves recorded_ empty, so a second call returns only boxes recorded since the
    // first.
    taken.swap(recorded_);
    return taken;
}

void DispatchEvent(const TNotifyEvent& handler, TObject* sender) {
    if (Application != nullptr) {
        Application->HandleEvent(handler, sender);
    } else if (handler) {
        handler(sender);
    }
}

// Unchanged text is dropped, so OnChange runs only for a real difference.
void TEdit::EditedByUser(const std::string& text) {
    if (text == text_) {
        return;
    }
    text_ = text;
    DispatchEvent(OnChange, this);
}

void TButton::Click() {
    DispatchEvent(OnClick, this);
}

TOpenDialog::TOpenDialog(std::string name) : TComponent(std::move(name)) {}

void TOpenDialog::SetInitialDir(const std::string& dir) {
    initialDir_ = TrimInitialDir(dir);
}

// Returns false on cancel and leaves the previous file name and filter index in place, so the next
// call proposes them again. An answerer, when set, stands in for the native dialog.
bool TOpenDialog::Execute() {
    TOpenDialogRequest request;
    request.InitialDir = initialDir_;
    // The proposed name is cut to one byte less than MaxFileNameRoom; the stored name keeps its
    // full length.
    request.FileName = fileName_.substr(0, MaxFileNameRoom - 1);
    request.Filter = filter_;
    request.FilterIndex = filterIndex_;
    const TOpenDialogAnswer answer = answerer_ ? answerer_(request) : RunNative(request);
    if (!answer.Confirmed) {
        return false;
    }
    fileName_ = answer.FileName;
    filterIndex_ = answer.FilterIndex;
    return true;
}

void TControl::SetAccessibleName(const std::string& name) {
    accessibleName_ = name;
    ApplyAccessibleName();
}

// ---------------------------------------------------------------------------------------

void TCheckBox::SetChecked(bool checked) {
    checked_ = checked;
    ShowChecked();
}

// Acts as a click from code: a disabled box ignores it, otherwise the mark flips, is displayed and
// OnClick runs.
void TCheckBox::Click() {
    if (!Enabled()) {
        return;
    }
    SetChecked(!checked_);
    DispatchEvent(OnClick, this);
}

// Takes over the state the user's toggle reports, without calling ShowChecked, and then raises
// OnClick.
void TCheckBox::ToggledByUser(bool checked) {
    checked_ = checked;
    DispatchEvent(OnClick, this);
}

// Reads alternating captions and widths separated by bars. "Kind|120|Files|80" at scale 1.5 gives
// Kind with 180 and Files with 120. An empty string gives no columns, and a last caption without a
// width is left out.
std::vector<TTableColumn> ParseTableColumns(const std::string& columns, double scale) {
    std::vector<TTableColumn> parsed;
    std::vector<std::string> parts;
    std::size_t start = 0;
    // A bar at the very end sets start to the size, which still passes this test and adds an empty
    // last part; as a width, that part counts as 0.
    while (start <= columns.size() && !columns.empty()) {
        const std::size_t bar = columns.find('|', start);
        parts.push_back(columns.substr(start, bar == std::string::npos ? bar : bar - start));
        if (bar == std::string::npos) {
            break;
        }
        start = bar + 1;
    }
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        int width = 0;
        for (char c : parts[i + 1]) {
            if (c < '0' || c > '9') {
                throw Exception("The column width \"" + parts[i + 1] + "\" is not a number");
            }
            width = width * 10 + (c - '0');
        }
        // Halves round away from zero: a width of 15 at scale 1.5 is 22.5 and becomes 23.
        parsed.push_back({parts[i], static_cast<int>(std::lround(width * scale))});
    }
    return parsed;
}

void TCheckTable::SetColumns(std::vector<TTableColumn> columns) {
    columns_ = std::move(columns);
    // Every row keeps exactly one cell per column, which Cell relies on when it checks only the
    // column count. Cells of remaining columns keep their text, and new ones are empty.
    for (Row& row : rows_) {
        row.Cells.resize(columns_.size());
    }
    ShowColumns();
}

// Existing rows keep their marks and texts when the table grows; shrinking drops rows from the
// end. A negative count empties the table.
void TCheckTable::SetRowCount(int count) {
    rows_.resize(static_cast<std::size_t>(std::max(count, 0)), Row{});
    for (Row& row : rows_) {
        row.Cells.resize(columns_.size());
    }
    ShowRowCount();
}

TCheckTable::Row& TCheckTable::At(int row) {
    // Shares the range check of the const overload. Casting const away is allowed because this
    // overload is only called on a table that is not const.
    return const_cast<Row&>(static_cast<const TCheckTable*>(this)->At(row));
}

const TCheckTable::Row& TCheckTable::At(int row) const {
    if (row < 0 || row >= RowCount()) {
        throw Exception("Row " + std::to_string(row) + " of " + Name() + " does not exist");
    }
    return rows_[static_cast<std::size_t>(row)];
}

const std::string& TCheckTable::Cell(int row, int column) const {
    const Row& found = At(row);
    if (column < 0 || column >= ColumnCount()) {
        throw Exception("Column " + std::to_string(column) + " of " + Name() + " does not exist");
    }
    return found.Cells[static_cast<std::size_t>(column)];
}

void TCheckTable::SetCell(int row, int column, const std::string& text) {
    // Going through Cell applies both range checks before anything is written, so a bad row or
    // column throws and changes nothing.
    const_cast<std::string&>(Cell(row, column)) = text;
    ShowCell(row, column);
}

bool TCheckTable::Checked(int row) const {
    return At(row).Checked;
}

void TCheckTable::SetChecked(int row, bool checked) {
    At(row).Checked = checked;
    ShowRowState(row);
}

bool TCheckTable::RowEnabled(int row) const {
    return At(row).Enabled;
}

void TCheckTable::SetRowEnabled(int row, bool enabled) {
    At(row).Enabled = enabled;
    ShowRowState(row);
}

// The counterpart of a user's click made from code. A disabled table or row ignores it; in an
// enabled table, a row that does not exist throws.
void TCheckTable::ToggleRow(int row) {
    if (!Enabled() || !RowEnabled(row)) {
        return;
    }
    SetChecked(row, !Checked(row));
    // A notify event carries only the sender, so the lambda brings the row along and OnRowCheck
    // still gets DispatchEvent's exception handling.
    DispatchEvent([this, row](TObject* sender) {
        if (OnRowCheck) {
            OnRowCheck(sender, row);
        }
    }, this);
}

std::string TCheckTable::AsText() const {
    // Four spaces match the width of the "[x] " mark, so the captions start in the same place as
    // the first cells.
    std::string text = "    ";
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        text += (i == 0 ? "" : "\t") + columns_[i].Caption;
    }
    text += '\n';
    for (const Row& row : rows_) {
        text += row.Checked ? "[x] " : "[ ] ";
        for (std::size_t i = 0; i < row.Cells.size(); ++i) {
            text += (i == 0 ? "" : "\t") + row.Cells[i];
        }
        text += '\n';
    }
    return text;
}

void TCheckTable::ToggledByUser(int row, bool checked) {
    // The range test must come first, since Checked throws for a missing row. A report equal to
    // the stored mark is ignored and raises no event.
    if (row < 0 || row >= RowCount() || checked == Checked(row)) {
        return;
    }
    if (!RowEnabled(row)) {
        // The stored mark did not change, so showing it again undoes what the user's toggle
        // displayed on a disabled row.
        ShowRowState(row);
        return;
    }
    At(row).Checked = checked;
    DispatchEvent([this, row](TObject* sender) {
        if (OnRowCheck) {
            OnRowCheck(sender, row);
        }
    }, this);
}

bool TApplication::Confirm(const std::string& text, const std::string& caption) {
    // An empty caption falls back to the application's title.
    const TQuestion question{caption.empty() ? title_ : caption, text};
    return confirmAnswerer_ ? confirmAnswerer_(question) : ConfirmNative(question);
}

void TForm::DropFiles(const std::vector<std::string>& paths) {
    if (paths.empty() || !OnDropFiles) {
        return;
    }
    // Capturing paths by reference works because the handler runs before DispatchEvent returns.
    DispatchEvent([this, &paths](TObject* sender) { OnDropFiles(sender, paths); }, this);
}

bool TForm::CanClose() {
    if (!OnCloseQuery) {
        return true;
    }
    // Starts as false so that a close query which throws, and whose error HandleEvent shows, keeps
    // the form open.
    bool answer = false;
    DispatchEvent([this, &answer](TObject*) { answer = OnCloseQuery(); }, this);
    return answer;
}

// ---------------------------------------------------------------------------------------

TForm::~TForm() {
    // Children before their parents; the native controls go with their components.
    while (!components_.empty()) {
        // A group box is created before the items inside it, so removing from the back destroys
        // the contents first. Leaving this to the vector would not guarantee that order.
        components_.pop_back();
    }
}

namespace {

// A new component of the item's kind inside `parent`, with the item's caption, filter,
// flags and columns (their widths at `layoutScale`).
std::unique_ptr<TComponent> MakeComponent(const TComponentDescription& item, TWinControl& parent,
                                          double layoutScale) {
    switch (item.Kind) {
        case TComponentKind::Gauge:
            return std::make_unique<TCGauge>(item.Name, parent);
        case TComponentKind::GroupBox: {
            auto box = std::make_unique<TGroupBox>(item.Name, parent);
            box->SetCaption(item.Caption);
            return box;
        }
        case TComponentKind::Label: {
            auto label = std::make_unique<TLabel>(item.Name, parent);
            label->SetCaption(item.Caption);
            return label;
        }
        case TComponentKind::Edit: {
            auto edit = std::make_unique<TEdit>(item.Name, parent);
            edit->SetReadOnly(item.ReadOnly);
            edit->SetAutoSelect(item.AutoSelect);
            return edit;
        }
        case TComponentKind::Button: {
            auto button = std::make_unique<TButton>(item.Name, parent);
            button->SetCaption(item.Caption);
            return button;
        }
        case TComponentKind::OpenDialog: {
            // The dialog takes no parent because it has no place on the form; AddComponents
            // likewise gives it no bounds.
            auto dialog = std::make_unique<TOpenDialog>(item.Name);
            dialog->SetFilter(item.Filter);
            return dialog;
        }
        case TComponentKind::CheckBox: {
            auto box = std::make_unique<TCheckBox>(item.Name, parent);
            box->SetCaption(item.Caption);
            return box;
        }
        case TComponentKind::CheckTable: {
            auto table = std::make_unique<TCheckTable>(item.Name, parent);
            table->SetColumns(ParseTableColumns(item.Columns, layoutScale));
            return table;
        }
    }
    return nullptr;
}

}  // namespace

// Positions and sizes follow the font: the design's text height maps to this font's,
// rounded to the nearest pixel.
struct TForm::DesignScale {
    int TextHeight;
    int DesignHeight;

    // Adding half the divisor makes the integer division round. With a text height of 16 and a
    // design height of 13, 8 becomes (128 + 6) / 13 = 10, where plain division would give 9.
    int operator()(int value) const {
        return (value * TextHeight + DesignHeight / 2) / DesignHeight;
    }
};

// The order matters: ApplyWindowSettings returns the text height that every later size needs,
// layoutScale_ must be set before table columns are parsed, and the tab order looks up components
// that must already exist.
void TForm::CreateComponents(const TFormDescription& description) {
    caption_ = description.Caption;
    const DesignScale scale{ApplyWindowSettings(description), description.DesignTextHeight};
    layoutScale_ = static_cast<double>(scale.TextHeight) / scale.DesignHeight;
    SetFixedClientSize(scale(description.ClientWidth), scale(description.ClientHeight));
    AddComponents(description.Components, scale);
    AppendTabOrder(description.Components, nullptr);
    ApplyTabOrder();
}

void TForm::AddComponents(std::span<const TComponentDescription> items, const DesignScale& scale) {
    // Holds the group boxes made so far by name. An item's parent must therefore be a group box
    // listed before it; otherwise the lookup throws.
    std::map<std::string, TWinControl*> containers;
    for (const TComponentDescription& item : items) {
        TWinControl& parent =
            item.Parent == nullptr ? static_cast<TWinControl&>(*this) : *containers.at(item.Parent);
        std::unique_ptr<TComponent> component = MakeComponent(item, parent, layoutScale_);
        if (item.Kind == TComponentKind::GroupBox) {
            // The pointer stays valid after the component moves into components_, because only
            // ownership moves, not the object.
            containers[item.Name] = static_cast<TGroupBox*>(component.get());
        }
        if (auto* control = dynamic_cast<TControl*>(component.get())) {
            // A label is sized to its caption already.
            const bool sized = item.Kind == TComponentKind::Label;
            control->SetBounds(scale(item.Left), scale(item.Top),
                               sized ? control->Width() : scale(item.Width),
                               sized ? control->Height() : scale(item.Height));
            if (*item.AccessibleName != '\0') {
                control->SetAccessibleName(item.AccessibleName);
            }
        }
        components_.push_back(std::move(component));
    }
}

// Collects the controls directly under one parent by tab order and replaces each group box with
// its own contents. With an edit at 0, a box at 1 holding A and B, and a button at 2, the result
// is edit, A, B, button. A box marked NoTabOrder leaves its contents out too.
void TForm::AppendTabOrder(std::span<const TComponentDescription> items, const char* parentName) {
    std::vector<const TComponentDescription*> children;
    for (const TComponentDescription& item : items) {
        const bool sameParent = parentName == nullptr ? item.Parent == nullptr
                                                      : item.Parent != nullptr &&
                                                            std::string(item.Parent) == parentName;
        if (sameParent && item.TabOrder != NoTabOrder) {
            children.push_back(&item);
        }
    }
    // The stable sort keeps items with equal tab order in the order of the description.
    std::stable_sort(children.begin(), children.end(),
                     [](auto* a, auto* b) { return a->TabOrder < b->TabOrder; });
    for (const TComponentDescription* child : children) {
        if (child->Kind == TComponentKind::GroupBox) {
            AppendTabOrder(items, child->Name);
        } else if (auto* control = dynamic_cast<TControl*>(FindComponent(child->Name))) {
            tabOrder_.push_back(control);
        }
    }
}

// Names are compared exactly and the first match wins; the form keeps ownership of the result,
// which is null when nothing matches.
TComponent* TForm::FindComponent(const std::string& name) const {
    for (const auto& component : components_) {
        if (component->Name() == name) {
            return component.get();
        }
    }
    return nullptr;
}

void TForm::MissingComponent(const std::string& name) {
    throw Exception("Component " + name + " not found");
}

// The application takes ownership, so the form lives as long as its entry in forms_.
void TApplication::AddForm(std::unique_ptr<TForm> form) {
    forms_.push_back(std::move(form));
}

}  // namespace quorvane
