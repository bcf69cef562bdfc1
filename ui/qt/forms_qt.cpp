// The window-system layer on Qt 6 Widgets.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QTreeWidget>
#include <QUrl>
#include <QClipboard>
#include <QFileDialog>
#include <QFocusEvent>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <algorithm>
#include <cstdio>

#include "engine/exceptions.h"
#include "ui/qt/icon.h"
#include "ui/qt/native.h"

namespace quorvane {

namespace {

// Captions are shown as they stand: an "&" is a character, never an accelerator.
QString CaptionText(const std::string& caption) {
    // Qt reads "&x" in a widget's text as a shortcut mark and "&&" as one plain "&". "Save & Exit"
    // therefore becomes "Save && Exit" here and shows as it was given.
    return ToQString(caption).replace(QLatin1Char('&'), QLatin1String("&&"));
}

// Moves the window so that its frame's centre is the primary screen's.
void CentreOnScreen(QWidget* widget) {
    // Without any screen the window stays where it is.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // The rectangle carries the frame's size alone; its position comes from moveCenter. For a
        // window, move() takes the frame's corner, not the content's, so topLeft() fits as it is.
        // A 400x300 frame on a 1920x1080 screen at (0, 0) goes to (760, 390).
        QRect frame(QPoint(0, 0), widget->frameGeometry().size());
        frame.moveCenter(screen->geometry().center());
        widget->move(frame.topLeft());
    }
}

// The top-level window; reports its first activation, and centres itself again once a
// window manager has put its frame around it.
class FormWidget final : public QWidget {
  public:
    // The callback must not be empty: event() calls it without a test.
    explicit FormWidget(std::function<void()> firstActivation)
        : firstActivation_(std::move(firstActivation)) {}

    // Set by the TForm constructor once this widget exists. It is null until then, so the handlers
    // below test it first.
    TForm* Form = nullptr;

  protected:
    void closeEvent(QCloseEvent* event) override {
        // The title bar's close button and TForm::Close both end up here, so CanClose can stop
        // either. An accepted close hides the window.
        if (Form != nullptr && !Form->CanClose()) {
            event->ignore();
            return;
        }
        event->accept();
    }

    // Keys that no control took: Enter and Escape go to the form's handlers.
    void keyPressEvent(QKeyEvent* event) override {
        if (Form != nullptr && event->modifiers() == Qt::NoModifier) {
            const int key = event->key();
            // The handler is part of the condition, so a key that nobody listens for falls through
            // to the base class as if this override were not there.
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) && Form->OnEnterKey) {
                DispatchEvent(Form->OnEnterKey, Form);
                event->accept();
                return;
            }
            if (key == Qt::Key_Escape && Form->OnEscapeKey) {
                DispatchEvent(Form->OnEscapeKey, Form);
                event->accept();
                return;
            }
        }
        QWidget::keyPressEvent(event);
    }

    // Only drops of local files and folders are taken.
    static QStringList LocalPaths(const QMimeData* data) {
        QStringList paths;
        if (data == nullptr || !data->hasUrls()) {
            return paths;
        }
        for (const QUrl& url : data->urls()) {
            // One address that is not a local file empties the whole list, so a mixed drop is
            // refused as a whole rather than taken in part.
            if (!url.isLocalFile()) {
                return {};
            }
            paths << url.toLocalFile();
        }
        return paths;
    }
    void dragEnterEvent(QDragEnterEvent* event) override {
        // Qt delivers the later drop only to a widget that accepted the drag when it entered, so
        // this test decides whether dropEvent runs.
        if (!LocalPaths(event->mimeData()).isEmpty()) {
            event->acceptProposedAction();
        }
    }
    void dropEvent(QDropEvent* event) override {
        const QStringList paths = LocalPaths(event->mimeData());
        if (Form == nullptr || paths.isEmpty()) {
            return;
        }
        event->acceptProposedAction();
        std::vector<std::string> dropped;
        for (const QString& path : paths) {
            dropped.push_back(FromQString(path));
        }
        Form->DropFiles(dropped);
    }

    bool event(QEvent* event) override {
        // The base class goes first: it calls closeEvent, keyPressEvent and the other handlers.
        // What follows only observes the event, and the base's result is returned unchanged.
        const bool handled = QWidget::event(event);
        const QEvent::Type type = event->type();
        // Until it is shown the frame counts as the bare window, so a title bar added later
        // leaves the frame half the bar's height low. The frame is known once it differs
        // from the window; without a window manager it never does and the first centring
        // stands.
        if (!framed_ && isVisible() &&
            (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show ||
             type == QEvent::WindowActivate || type == QEvent::Paint) &&
            frameGeometry().size() != size()) {
            // Set before the move, because moving the window can send a Move event back into this
            // method, which would then centre it again.
            framed_ = true;
            CentreOnScreen(this);
        }
        if (type == QEvent::WindowActivate && !activated_) {
            // Set before the call, because the callback may run code that activates the window
            // again, such as a handler opening a dialog. Later activations do nothing here.
            activated_ = true;
            firstActivation_();
        }
        return handled;
    }

  private:
    std::function<void()> firstActivation_;
    bool activated_ = false;
    bool framed_ = false;
};

// A line edit that selects its text on entry by Tab only when asked to.
class EditWidget final : public QLineEdit {
  public:
    explicit EditWidget(QWidget* parent, const TEdit& owner) : QLineEdit(parent), owner_(owner) {}

  protected:
    void focusInEvent(QFocusEvent* event) override {
        const Qt::FocusReason reason = event->reason();
        // These are the focus reasons for which QLineEdit selects all its text. For other reasons,
        // such as a mouse click, its own handling already leaves the text unselected.
        const bool selecting = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                               reason == Qt::ShortcutFocusReason;
        if (selecting && !owner_.AutoSelect()) {
            // The base class still has to see a focus event to start the cursor and update its
            // state. It gets a copy with a neutral reason, which leaves out only the selecting.
            QFocusEvent plain(QEvent::FocusIn, Qt::OtherFocusReason);
            QLineEdit::focusInEvent(&plain);
            return;
        }
        QLineEdit::focusInEvent(event);
    }

  private:
    const TEdit& owner_;
};

// A push button that Enter presses while it has the focus, as Space does; it is never a
// default button.
class ButtonWidget final : public QPushButton {
  public:
    using QPushButton::QPushButton;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            event->modifiers() == Qt::NoModifier) {
            // click() emits the same clicked signal as the mouse does and does nothing on a
            // disabled button. Returning without the base class leaves the event accepted, so the
            // form's OnEnterKey does not run for the same key press.
            click();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

// A progress bar drawn by hand. It stores no percentage but asks the display during each paint, so
// a change of value needs nothing more than a repaint.
class GaugeWidget final : public QWidget {
  public:
    GaugeWidget(QWidget* parent, const ProgressDisplay& display)
        : QWidget(parent), display_(display) {}

    std::uint64_t Paints() const { return paints_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        // Counted before the early return below, so a paint of a gauge too small to hold a bar
        // counts as well.
        ++paints_;
        QPainter painter(this);
        // The whole rectangle black, less one pixel on every side white: the frame.
        painter.fillRect(rect(), Qt::black);
        // A 102x20 gauge leaves an area of 100x18. At two pixels or less in either direction
        // nothing is left inside, and the gauge stays plain black.
        const QRect area = rect().adjusted(1, 1, -1, -1);
        if (area.isEmpty()) {
            return;
        }
        painter.fillRect(area, Qt::white);
        // A value outside 0 to 100 would make the bar or the rest wider than the area, and the
        // other one negative.
        const int percent = std::clamp(display_.PercentDone(), 0, 100);
        // The division rounds down: an area 150 pixels wide at 33 percent gives a bar of 49
        // pixels. At 100 percent the bar fills the area exactly, so rounding never leaves a gap at
        // the end.
        const int barWidth = area.width() * percent / 100;
        const QRect bar(area.left(), area.top(), barWidth, area.height());
        const QRect rest(area.left() + barWidth, area.top(), area.width() - barWidth,
                         area.height());
        painter.fillRect(bar, Qt::black);

        // The text twice, each copy clipped to one side of the bar's end, so that every
        // text pixel is the inverse of what lies beneath it. Without antialiasing the
        // pixels are pure black or white, as the inversion needs.
        QFont textFont = font();
        textFont.setStyleStrategy(QFont::NoAntialias);
        painter.setFont(textFont);
        const QString text = QString::number(percent) + QLatin1Char('%');
        painter.setClipRect(bar);
        painter.setPen(Qt::white);
        // Both copies are centred in the whole area, not in their own part, so they fall on the
        // same pixels and join without a seam. With the bar's end in the middle of the text, the
        // left half is white on black and the right half black on white.
        painter.drawText(area, Qt::AlignCenter, text);
        // This replaces the first clip rather than narrowing it. The two parts do not overlap, so
        // an intersection would hide the second copy.
        painter.setClipRect(rest);
        painter.setPen(Qt::black);
        painter.drawText(area, Qt::AlignCenter, text);
    }

  private:
    const ProgressDisplay& display_;
    std::uint64_t paints_ = 0;
};

// The message box of errors. Ctrl+C copies its caption, text and button, as message
// boxes on Windows do, so that a message naming a path can be passed on.
class ErrorBoxWidget final : public QMessageBox {
  public:
    ErrorBoxWidget(const QString& caption, const QString& text, QWidget* parent)
        : QMessageBox(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent) {
        // By default Qt guesses whether a text is markup. An error message that holds "<" or "&"
        // must show those characters as they are.
        setTextFormat(Qt::PlainText);
        setWindowModality(Qt::ApplicationModal);
    }

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Copy)) {
            const QString rule = QStringLiteral("---------------------------\n");
            // The result is a rule, the caption, a rule, the text, a rule, one line for each
            // button and a closing rule.
            QString copied =
                rule + windowTitle() + QLatin1Char('\n') + rule + text() + QLatin1Char('\n') + rule;
            for (QAbstractButton* button : buttons()) {
                copied += button->text() + QLatin1Char('\n');
            }
            QApplication::clipboard()->setText(copied + rule);
            event->accept();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
};

QWidget* ParentWidget(TWinControl& parent) {
    return WidgetOf(parent);
}

// The window's font: the named face where it is installed; otherwise a plain sans-serif
// face whose letters are about as wide as the named one's, so that the captions fit the
// layout; the system's sans-serif face as the last resort. The given size, regular.
QFont WindowFont(const char* family, int points) {
    // Kept only when none of the candidates below is installed; the style hint then leaves the
    // choice of a sans-serif face to Qt. The candidates are tried in order and the first one
    // installed wins.
    QString chosen = QStringLiteral("Sans Serif");
    for (const QString& candidate :
         {QString::fromLatin1(family), QStringLiteral("Microsoft Sans Serif"),
          QStringLiteral("DejaVu Sans Condensed")}) {
        if (QFontDatabase::hasFamily(candidate)) {
            chosen = candidate;
            break;
        }
    }
    QFont font;
    font.setFamilies({chosen});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(points);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

// "label|patterns|label|patterns" as Qt's name filters. Patterns are separated by ";";
// "*.*" stands for every name, as it does on Windows.
QStringList NameFilters(const std::string& filter) {
    // "Data|*.mul;*.idx|All|*.*" becomes "Data (*.mul *.idx)" and "All (*)". The loop takes two
    // parts at a time, so a last label without patterns is dropped, and an empty filter gives an
    // empty list.
    const QStringList parts = ToQString(filter).split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& pattern : patterns) {
            pattern = pattern.trimmed();
            // Qt would take "*.*" literally and hide names without a dot.
            if (pattern == QLatin1String("*.*")) {
                pattern = QStringLiteral("*");
            }
        }
        filters << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                       QLatin1Char(')');
    }
    return filters;
}

}  // namespace

TOpenDialogAnswer TOpenDialog::RunNative(const TOpenDialogRequest& request) {
    // The active window becomes the parent so that the dialog stays above it. The parent may be
    // null, in which case the dialog stands alone.
    QFileDialog dialog(QApplication::activeWindow());
    // Qt's own dialog: it takes a name that does not exist and behaves alike everywhere.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setWindowModality(Qt::ApplicationModal);
    // Kept in a variable because the same list turns the index into a filter here and the chosen
    // filter back into an index at the end.
    const QStringList filters = NameFilters(request.Filter);
    dialog.setNameFilters(filters);
    // FilterIndex counts from 1. A value outside the list, such as 0, leaves Qt's own first choice
    // in place.
    if (request.FilterIndex >= 1 && request.FilterIndex <= filters.size()) {
        dialog.selectNameFilter(filters[request.FilterIndex - 1]);
    }
    if (!request.InitialDir.empty()) {
        dialog.setDirectory(ToQString(request.InitialDir));
    }
    // This comes after the directory on purpose: a full path given here also moves the dialog to
    // that file's folder and so overrides InitialDir.
    if (!request.FileName.empty()) {
        dialog.selectFile(ToQString(request.FileName));
    }
    TOpenDialogAnswer answer;
    // exec() does not return until the dialog is closed, while events go on being handled. A
    // cancelled dialog returns the answer as it was constructed. The test for an empty list
    // protects the front() call below.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return answer;
    }
    answer.Confirmed = true;
    answer.FileName = FromQString(dialog.selectedFiles().front());
    const qsizetype selected = filters.indexOf(dialog.selectedNameFilter());
    // The second filter has position 1 and is reported as 2. Where the chosen filter is not in the
    // list, as when there are no filters at all, the requested index is handed back.
    answer.FilterIndex = selected >= 0 ? static_cast<int>(selected) + 1 : request.FilterIndex;
    return answer;
}

// Qt's own folder dialog, as the file dialog is Qt's own: alike everywhere.
TFolderDialogAnswer TFolderDialog::RunNative(const TFolderDialogRequest& request) {
    QFileDialog dialog(QApplication::activeWindow());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Files are left out of the view, and together with the Directory mode this makes the
    // selection a folder.
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (!request.InitialDir.empty()) {
        dialog.setDirectory(ToQString(request.InitialDir));
    }
    TFolderDialogAnswer answer;
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return answer;
    }
    answer.Confirmed = true;
    answer.Directory = FromQString(dialog.selectedFiles().front());
    return answer;
}

// ---------------------------------------------------------------------------------------

TControl::TControl(std::string name, std::unique_ptr<Native> native)
    : TComponent(std::move(name)), native_(std::move(native)) {
    // TEdit, TCheckTable and TCGauge pass a null widget, since theirs needs a reference to the
    // finished base. They make it in their own constructor and must set its object name there
    // themselves.
    if (native_->Widget != nullptr) {
        native_->Widget->setObjectName(QString::fromStdString(Name()));
    }
}

// Defined here, where Native is a complete type, because the unique_ptr has to be able to delete
// it.
TControl::~TControl() = default;

// The position is relative to the parent widget. For a window, x() and y() are those of the frame,
// while width() and height() leave the frame out.
int TControl::Left() const {
    return native_->Widget->x();
}
int TControl::Top() const {
    return native_->Widget->y();
}
int TControl::Width() const {
    return native_->Widget->width();
}
int TControl::Height() const {
    return native_->Widget->height();
}
// False for every control while its window is not the active one, as Qt then gives the focus to
// none of them.
bool TControl::Focused() const {
    return native_->Widget->hasFocus();
}
void TControl::SetBounds(int left, int top, int width, int height) {
    native_->Widget->setGeometry(left, top, width, height);
}
void TControl::SetFocus() {
    // The neutral reason matters for edits: QLineEdit selects its text for a Tab or shortcut
    // reason, but not when the program moves the focus.
    native_->Widget->setFocus(Qt::OtherFocusReason);
}

bool TControl::Enabled() const {
    // Qt counts the parents too, so this is false inside a disabled group box even after
    // SetEnabled(true) on the control itself.
    return native_->Widget->isEnabled();
}
void TControl::SetEnabled(bool enabled) {
    native_->Widget->setEnabled(enabled);
}
void TControl::ApplyAccessibleName() {
    native_->Widget->setAccessibleName(ToQString(accessibleName_));
}

TGroupBox::TGroupBox(std::string name, TWinControl& parent)
    : TWinControl(std::move(name), std::make_unique<Native>(new QGroupBox(ParentWidget(parent)))) {
    WidgetOf(*this)->setFocusPolicy(Qt::NoFocus);
}

void TGroupBox::SetCaption(const std::string& caption) {
    // The member keeps the caption as given; only the widget gets the form with doubled "&".
    caption_ = caption;
    static_cast<QGroupBox*>(WidgetOf(*this))->setTitle(CaptionText(caption));
}

TLabel::TLabel(std::string name, TWinControl& parent)
    : TControl(std::move(name), std::make_unique<Native>(new QLabel(ParentWidget(parent)))) {
    auto* label = static_cast<QLabel*>(WidgetOf(*this));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setFocusPolicy(Qt::NoFocus);
}

void TLabel::SetCaption(const std::string& caption) {
    caption_ = caption;
    auto* label = static_cast<QLabel*>(WidgetOf(*this));
    // No doubling of "&" here: a QLabel without a buddy widget draws the character as it is, so
    // "&&" would show twice.
    label->setText(ToQString(caption));
    // The label takes the size of its new text, which replaces any width and height set before.
    // Its position stays.
    label->adjustSize();
}

TEdit::TEdit(std::string name, TWinControl& parent)
    : TControl(std::move(name), std::make_unique<Native>(nullptr)) {
    // The widget asks its owner about AutoSelect, so it is made once the owner exists.
    GetNative().Widget = new EditWidget(ParentWidget(parent), *this);
    // The base constructor skipped this because there was no widget yet.
    GetNative().Widget->setObjectName(QString::fromStdString(Name()));
    GetNative().Widget->setFocusPolicy(Qt::StrongFocus);
    auto* edit = static_cast<QLineEdit*>(WidgetOf(*this));
    // textEdited reports typing, pasting and the like but not setText(), so SetText below never
    // arrives in EditedByUser.
    QObject::connect(edit, &QLineEdit::textEdited, edit,
                     [this](const QString& text) { EditedByUser(FromQString(text)); });
}

void TEdit::SetText(const std::string& text) {
    // An unchanged text fires no OnChange and leaves the cursor alone. It also ends the recursion
    // when a change handler sets the same text again.
    if (text == text_) {
        return;
    }
    // Stored before the handler runs, so that text_ already holds the new text during OnChange.
    text_ = text;
    auto* edit = static_cast<QLineEdit*>(WidgetOf(*this));
    {
        // The change handler runs from here, not from the widget's signals.
        const QSignalBlocker blocker(edit);
        edit->setText(ToQString(text));
        // setText() leaves the cursor at the end, which would scroll a long path to its tail. At
        // position 0 its beginning is visible.
        edit->setCursorPosition(0);
    }
    // Outside the block above, so the widget's signals are restored before the handler runs.
    DispatchEvent(OnChange, this);
}

void TEdit::SetReadOnly(bool readOnly) {
    readOnly_ = readOnly;
    static_cast<QLineEdit*>(WidgetOf(*this))->setReadOnly(readOnly);
}

TButton::TButton(std::string name, TWinControl& parent)
    : TControl(std::move(name), std::make_unique<Native>(new ButtonWidget(ParentWidget(parent)))) {
    auto* button = static_cast<QPushButton*>(WidgetOf(*this));
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::StrongFocus);
    // The mouse, Space and ButtonWidget's Enter key all emit clicked, so this one connection
    // covers them.
    QObject::connect(button, &QPushButton::clicked, button, [this] { Click(); });
}

void TButton::SetCaption(const std::string& caption) {
    caption_ = caption;
    static_cast<QPushButton*>(WidgetOf(*this))->setText(CaptionText(caption));
}

TCheckBox::TCheckBox(std::string name, TWinControl& parent)
    : TControl(std::move(name), std::make_unique<Native>(new QCheckBox(ParentWidget(parent)))) {
    auto* box = static_cast<QCheckBox*>(WidgetOf(*this));
    box->setFocusPolicy(Qt::StrongFocus);
    // clicked comes from the user's action and not from setChecked(), and by then the box already
    // has its new state, which is the value passed on.
    QObject::connect(box, &QCheckBox::clicked, box, [this](bool checked) { ToggledByUser(checked); });
}

void TCheckBox::SetCaption(const std::string& caption) {
    caption_ = caption;
    static_cast<QCheckBox*>(WidgetOf(*this))->setText(CaptionText(caption));
}

// Copies checked_ to the widget. The blocker keeps the change from being signalled as if it came
// from outside.
void TCheckBox::ShowChecked() {
    auto* box = static_cast<QCheckBox*>(WidgetOf(*this));
    const QSignalBlocker blocker(box);
    box->setChecked(checked_);
}

namespace {

// The cast holds because the constructor gives the table a TableWidget. It may be used only after
// that widget has been stored.
QTreeWidget* TreeOf(const TCheckTable& table) {
    return static_cast<QTreeWidget*>(WidgetOf(table));
}

}  // namespace

namespace {

// The table's list; Ctrl+C copies the whole table as text.
class TableWidget final : public QTreeWidget {
  public:
    TableWidget(QWidget* parent, const TCheckTable& owner) : QTreeWidget(parent), owner_(owner) {}

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Handled before the base class, whose own copy takes just the current cell.
        if (event->matches(QKeySequence::Copy)) {
            QApplication::clipboard()->setText(ToQString(owner_.AsText()));
            event->accept();
            return;
        }
        QTreeWidget::keyPressEvent(event);
    }

  private:
    const TCheckTable& owner_;
};

}  // namespace

TCheckTable::TCheckTable(std::string name, TWinControl& parent)
    : TControl(std::move(name), std::make_unique<Native>(nullptr)) {
    GetNative().Widget = new TableWidget(ParentWidget(parent), *this);
    GetNative().Widget->setObjectName(QString::fromStdString(Name()));
    QTreeWidget* tree = TreeOf(*this);
    tree->setFocusPolicy(Qt::StrongFocus);
    tree->setRootIsDecorated(false);
    // Qt then measures one row and uses its height for the rest, which keeps long tables quick. It
    // requires rows of equal height.
    tree->setUniformRowHeights(true);
    tree->setItemsExpandable(false);
    tree->setAllColumnsShowFocus(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setTextElideMode(Qt::ElideRight);
    tree->header()->setStretchLastSection(true);
    tree->header()->setSectionsMovable(false);
    QObject::connect(tree, &QTreeWidget::itemChanged, tree,
                     [this](QTreeWidgetItem* item, int column) {
                         // itemChanged fires for changes of text, tool tip and flags too,
                         // including those made by the program. The check box lives in column 0,
                         // so other columns are ignored, and the Show methods block the tree's
                         // signals so that their own updates are not taken for the user's.
                         if (column != 0) {
                             return;
                         }
                         const int row = TreeOf(*this)->indexOfTopLevelItem(item);
                         ToggledByUser(row, item->checkState(0) == Qt::Checked);
                     });
}

void TCheckTable::ShowColumns() {
    QTreeWidget* tree = TreeOf(*this);
    const QSignalBlocker blocker(tree);
    QStringList captions;
    for (const TTableColumn& column : columns_) {
        captions << ToQString(column.Caption);
    }
    tree->setColumnCount(static_cast<int>(captions.size()));
    tree->setHeaderLabels(captions);
    for (int i = 0; i < ColumnCount(); ++i) {
        // The width of the last column has no lasting effect, since the header stretches that
        // column over the remaining space.
        tree->setColumnWidth(i, columns_[static_cast<std::size_t>(i)].Width);
    }
    // A new set of columns changes which cells exist, so the texts are written again. Rows that
    // the tree does not have yet are skipped by ShowCell.
    for (int row = 0; row < RowCount(); ++row) {
        for (int column = 0; column < ColumnCount(); ++column) {
            ShowCell(row, column);
        }
    }
}

void TCheckTable::ShowRowCount() {
    QTreeWidget* tree = TreeOf(*this);
    const QSignalBlocker blocker(tree);
    while (tree->topLevelItemCount() > RowCount()) {
        // takeTopLevelItem() hands the item over to the caller, who must delete it. Removing from
        // the end keeps the numbers of the remaining rows.
        delete tree->takeTopLevelItem(tree->topLevelItemCount() - 1);
    }
    while (tree->topLevelItemCount() < RowCount()) {
        // Read before the item is made, because constructing it with the tree as parent appends it
        // at once. Growing from 3 rows to 5 handles rows 3 and 4, and the tree already holds the
        // row when ShowCell and ShowRowState check for it.
        const int row = tree->topLevelItemCount();
        auto* item = new QTreeWidgetItem(tree);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable |
                       Qt::ItemNeverHasChildren);
        // Qt draws a check box only for an item that has a check state, so one is set at the
        // start.
        item->setCheckState(0, Qt::Unchecked);
        for (int column = 0; column < ColumnCount(); ++column) {
            ShowCell(row, column);
        }
        ShowRowState(row);
    }
}

void TCheckTable::ShowCell(int row, int column) {
    QTreeWidget* tree = TreeOf(*this);
    // A row may exist in the table before the tree has it. Nothing is lost by returning, as
    // ShowRowCount fills in the cells when it creates the row.
    if (row >= tree->topLevelItemCount()) {
        return;
    }
    const QSignalBlocker blocker(tree);
    QTreeWidgetItem* item = tree->topLevelItem(row);
    const QString text = ToQString(Cell(row, column));
    item->setText(column, text);
    // The column cuts long texts at the right, so the tool tip carries the full text.
    item->setToolTip(column, text);
}

void TCheckTable::ShowRowState(int row) {
    QTreeWidget* tree = TreeOf(*this);
    if (row >= tree->topLevelItemCount()) {
        return;
    }
    // Blockers nest: when called from ShowRowCount, this one restores the blocked state it found,
    // so the outer one stays in force.
    const QSignalBlocker blocker(tree);
    QTreeWidgetItem* item = tree->topLevelItem(row);
    item->setCheckState(0, Checked(row) ? Qt::Checked : Qt::Unchecked);
    item->setDisabled(!RowEnabled(row));
}

TCGauge::TCGauge(std::string name, TWinControl& parent)
    : TControl(std::move(name), std::make_unique<Native>(nullptr)) {
    auto* gauge = new GaugeWidget(ParentWidget(parent), *this);
    gauge->setFocusPolicy(Qt::NoFocus);
    // Tells Qt not to clear the background first, which avoids flicker. This depends on paintEvent
    // filling the whole rectangle; a pixel it left out would have undefined content.
    gauge->setAttribute(Qt::WA_OpaquePaintEvent);
    gauge->setObjectName(QString::fromStdString(Name()));
    GetNative().Widget = gauge;
}

std::uint64_t TCGauge::PaintCount() const {
    return static_cast<const GaugeWidget*>(WidgetOf(*this))->Paints();
}

// Painted before the setter returns; a hidden gauge has nothing to paint.
void TCGauge::Paint() {
    // update() would only queue the paint until the event loop runs again, and a long job that
    // does not return to the loop would show no progress.
    WidgetOf(*this)->repaint();
}

// ---------------------------------------------------------------------------------------

TForm::TForm(TComponent* /*Owner*/)
    : TWinControl("", std::make_unique<Native>(new FormWidget([this] {
                      // The focus is set before OnActivate, so the handler can still move it to
                      // another control. A form with an empty tab order keeps Qt's choice.
                      if (!tabOrder_.empty()) {
                          WidgetOf(*tabOrder_.front())->setFocus(Qt::ActiveWindowFocusReason);
                      }
                      DispatchEvent(OnActivate, this);
                  }))) {
    // CustomizeWindowHint turns off the default decorations, and the hints after it bring back the
    // title, the system menu and the close button. Minimize and maximize buttons are not asked
    // for.
    WidgetOf(*this)->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                    Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    static_cast<FormWidget*>(WidgetOf(*this))->Form = this;
}

void TForm::SetAcceptDrops(bool accept) {
    WidgetOf(*this)->setAcceptDrops(accept);
}

int TForm::ClientWidth() const {
    return WidgetOf(*this)->width();
}
int TForm::ClientHeight() const {
    return WidgetOf(*this)->height();
}
bool TForm::Visible() const {
    return WidgetOf(*this)->isVisible();
}

void TForm::Show() {
    QWidget* widget = WidgetOf(*this);
    // Placed before it is shown, so that it does not appear elsewhere and jump. The frame's size
    // is not known yet, so FormWidget::event centres it once more when it is.
    CentreOnScreen(widget);
    widget->show();
    widget->activateWindow();
}

void TForm::Close() {
    WidgetOf(*this)->close();
}

int TForm::ApplyWindowSettings(const TFormDescription& description) {
    QWidget* window = WidgetOf(*this);
    window->setWindowTitle(ToQString(Caption()));
    const QFont font = WindowFont(description.FontName, description.FontPoints);
    // Child widgets without a font of their own inherit this one.
    window->setFont(font);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    // The line height in pixels of the font actually chosen, which may be a fallback face and
    // depends on the screen's resolution.
    return QFontMetrics(font).height();
}

void TForm::SetFixedClientSize(int width, int height) {
    WidgetOf(*this)->setFixedSize(width, height);
}

void TForm::ApplyTabOrder() {
    const std::vector<TControl*>& order = TabOrderList();
    // Qt links two widgets per call, so the order A, B, C needs (A, B) and then (B, C), in that
    // sequence. Writing the bound as i + 1 keeps an empty list from wrapping around.
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        QWidget::setTabOrder(WidgetOf(*order[i]), WidgetOf(*order[i + 1]));
    }
}

// ---------------------------------------------------------------------------------------

struct TApplication::Native {
    // Qt is given the program's name only: the program takes no command-line arguments,
    // so none of Qt's own (-platform, -style, -qwindowtitle, ...) may change the window.
    int Argc = 1;
    // QApplication keeps referring to the count and the array for as long as it lives. Both are
    // declared before App and so are destroyed after it. The second entry is the null that ends an
    // argument list.
    char* Argv[2] = {nullptr, nullptr};
    std::unique_ptr<QApplication> App;
};

TApplication::TApplication(int& argc, char** argv)
    : TComponent("Application"), argc_(argc), argv_(argv), native_(std::make_unique<Native>()) {
    Application = this;
}

TApplication::~TApplication() {
    // Widgets must be gone before the QApplication is, so the forms are cleared first.
    forms_.clear();
    native_->App.reset();
    // Another instance may have taken over the global pointer in the meantime; it is then left
    // alone.
    if (Application == this) {
        Application = nullptr;
    }
}

void TApplication::Initialize() {
    // A QApplication that already exists is used as it is. native_->App then stays empty, and the
    // destructor does not delete the foreign object.
    if (QApplication::instance() == nullptr) {
        static char fallbackName[] = "quorvane";
        native_->Argv[0] = argc_ > 0 && argv_[0] != nullptr ? argv_[0] : fallbackName;
        native_->App = std::make_unique<QApplication>(native_->Argc, native_->Argv);
    }
    QApplication::setWindowIcon(ProgramIcon());
}

void TApplication::Run() {
    // Without a main form or an initialized window system this returns at once instead of waiting
    // in an event loop that no window could end.
    if (MainForm() == nullptr || QApplication::instance() == nullptr) {
        return;
    }
    MainForm()->Show();
    QApplication::exec();
}

void TApplication::Post(std::function<void()> call) {
    if (QCoreApplication::instance() == nullptr) {
        throw Exception("Cannot post a call before the window system runs");
    }
    // The queued connection runs the call later, from the event loop of the application object's
    // thread, even when Post is called on that thread or from another one. The closure is moved
    // into the queue, so the caller need not keep it alive.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, call = std::move(call)] { HandleEvent([&call](TObject*) { call(); }, this); },
        Qt::QueuedConnection);
}

bool TApplication::ConfirmNative(const TQuestion& question) {
    QMessageBox box(QMessageBox::Question, ToQString(question.Caption), ToQString(question.Text),
                    QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    // Enter pressed at once answers No. Escape and closing the box count as No as well, so only a
    // deliberate Yes returns true.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void TApplication::ShowException(const std::exception& error) {
    const std::string text = ErrorBoxText(ExceptionMessage(error));
    if (QApplication::instance() == nullptr) {
        // No window system to show it in.
        std::fprintf(stderr, "%s: %s\n", title_.c_str(), text.c_str());
        return;
    }
    ErrorBoxWidget box(ToQString(title_), ToQString(text), QApplication::activeWindow());
    // The record is read back from the finished box, not from the inputs, so it shows what the
    // user would have seen. The box is never opened and nothing waits for a click.
    if (recordErrorBoxes_) {
        TErrorBox shown;
        shown.Caption = FromQString(box.windowTitle());
        shown.Text = FromQString(box.text());
        shown.ErrorIcon = box.icon() == QMessageBox::Critical;
        shown.OkButtonOnly = box.standardButtons() == QMessageBox::Ok;
        shown.ApplicationModal = box.windowModality() == Qt::ApplicationModal;
        recorded_.push_back(std::move(shown));
        return;
    }
    box.exec();
}

}  // namespace quorvane
