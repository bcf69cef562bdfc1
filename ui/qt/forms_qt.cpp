// The window-system layer on Qt 6 Widgets.
#include <QAbstractButton>
#include <QApplication>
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
    return ToQString(caption).replace(QLatin1Char('&'), QLatin1String("&&"));
}

// The top-level window; reports its first activation.
class FormWidget final : public QWidget {
  public:
    explicit FormWidget(std::function<void()> firstActivation)
        : firstActivation_(std::move(firstActivation)) {}

  protected:
    bool event(QEvent* event) override {
        const bool handled = QWidget::event(event);
        if (event->type() == QEvent::WindowActivate && !activated_) {
            activated_ = true;
            firstActivation_();
        }
        return handled;
    }

  private:
    std::function<void()> firstActivation_;
    bool activated_ = false;
};

// A line edit that selects its text on entry by Tab only when asked to.
class EditWidget final : public QLineEdit {
  public:
    explicit EditWidget(QWidget* parent, const TEdit& owner) : QLineEdit(parent), owner_(owner) {}

  protected:
    void focusInEvent(QFocusEvent* event) override {
        const Qt::FocusReason reason = event->reason();
        const bool selecting = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                               reason == Qt::ShortcutFocusReason;
        if (selecting && !owner_.AutoSelect()) {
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
            click();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

class GaugeWidget final : public QWidget {
  public:
    GaugeWidget(QWidget* parent, const ProgressDisplay& display)
        : QWidget(parent), display_(display) {}

    std::uint64_t Paints() const { return paints_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        ++paints_;
        QPainter painter(this);
        // The whole rectangle black, less one pixel on every side white: the frame.
        painter.fillRect(rect(), Qt::black);
        const QRect area = rect().adjusted(1, 1, -1, -1);
        if (area.isEmpty()) {
            return;
        }
        painter.fillRect(area, Qt::white);
        const int percent = std::clamp(display_.PercentDone(), 0, 100);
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
        painter.drawText(area, Qt::AlignCenter, text);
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
        setTextFormat(Qt::PlainText);
        setWindowModality(Qt::ApplicationModal);
    }

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Copy)) {
            const QString rule = QStringLiteral("---------------------------\n");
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
    const QStringList parts = ToQString(filter).split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& pattern : patterns) {
            pattern = pattern.trimmed();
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
    QFileDialog dialog(QApplication::activeWindow());
    // Qt's own dialog: it takes a name that does not exist and behaves alike everywhere.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setWindowModality(Qt::ApplicationModal);
    const QStringList filters = NameFilters(request.Filter);
    dialog.setNameFilters(filters);
    if (request.FilterIndex >= 1 && request.FilterIndex <= filters.size()) {
        dialog.selectNameFilter(filters[request.FilterIndex - 1]);
    }
    if (!request.InitialDir.empty()) {
        dialog.setDirectory(ToQString(request.InitialDir));
    }
    if (!request.FileName.empty()) {
        dialog.selectFile(ToQString(request.FileName));
    }
    TOpenDialogAnswer answer;
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return answer;
    }
    answer.Confirmed = true;
    answer.FileName = FromQString(dialog.selectedFiles().front());
    const qsizetype selected = filters.indexOf(dialog.selectedNameFilter());
    answer.FilterIndex = selected >= 0 ? static_cast<int>(selected) + 1 : request.FilterIndex;
    return answer;
}

// ---------------------------------------------------------------------------------------

TControl::TControl(std::string name, std::unique_ptr<Native> native)
    : TComponent(std::move(name)), native_(std::move(native)) {
    if (native_->Widget != nullptr) {
        native_->Widget->setObjectName(QString::fromStdString(Name()));
    }
}

TControl::~TControl() = default;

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
bool TControl::Focused() const {
    return native_->Widget->hasFocus();
}
void TControl::SetBounds(int left, int top, int width, int height) {
    native_->Widget->setGeometry(left, top, width, height);
}
void TControl::SetFocus() {
    native_->Widget->setFocus(Qt::OtherFocusReason);
}

TGroupBox::TGroupBox(std::string name, TWinControl& parent)
    : TWinControl(std::move(name), std::make_unique<Native>(new QGroupBox(ParentWidget(parent)))) {
    WidgetOf(*this)->setFocusPolicy(Qt::NoFocus);
}

void TGroupBox::SetCaption(const std::string& caption) {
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
    label->setText(ToQString(caption));
    label->adjustSize();
}

TEdit::TEdit(std::string name, TWinControl& parent)
    : TControl(std::move(name), std::make_unique<Native>(nullptr)) {
    // The widget asks its owner about AutoSelect, so it is made once the owner exists.
    GetNative().Widget = new EditWidget(ParentWidget(parent), *this);
    GetNative().Widget->setObjectName(QString::fromStdString(Name()));
    GetNative().Widget->setFocusPolicy(Qt::StrongFocus);
}

void TEdit::SetText(const std::string& text) {
    if (text == text_) {
        return;
    }
    text_ = text;
    auto* edit = static_cast<QLineEdit*>(WidgetOf(*this));
    {
        // The change handler runs from here, not from the widget's signals.
        const QSignalBlocker blocker(edit);
        edit->setText(ToQString(text));
        edit->setCursorPosition(0);
    }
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
    QObject::connect(button, &QPushButton::clicked, button, [this] { Click(); });
}

void TButton::SetCaption(const std::string& caption) {
    caption_ = caption;
    static_cast<QPushButton*>(WidgetOf(*this))->setText(CaptionText(caption));
}

TCGauge::TCGauge(std::string name, TWinControl& parent)
    : TControl(std::move(name), std::make_unique<Native>(nullptr)) {
    auto* gauge = new GaugeWidget(ParentWidget(parent), *this);
    gauge->setFocusPolicy(Qt::NoFocus);
    gauge->setAttribute(Qt::WA_OpaquePaintEvent);
    gauge->setObjectName(QString::fromStdString(Name()));
    GetNative().Widget = gauge;
}

std::uint64_t TCGauge::PaintCount() const {
    return static_cast<const GaugeWidget*>(WidgetOf(*this))->Paints();
}

// Painted before the setter returns; a hidden gauge has nothing to paint.
void TCGauge::Paint() {
    WidgetOf(*this)->repaint();
}

// ---------------------------------------------------------------------------------------

TForm::TForm(TComponent* /*Owner*/)
    : TWinControl("", std::make_unique<Native>(new FormWidget([this] {
                      if (!tabOrder_.empty()) {
                          WidgetOf(*tabOrder_.front())->setFocus(Qt::ActiveWindowFocusReason);
                      }
                      DispatchEvent(OnActivate, this);
                  }))) {
    WidgetOf(*this)->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                    Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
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
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), widget->frameGeometry().size());
        frame.moveCenter(screen->geometry().center());
        widget->move(frame.topLeft());
    }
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
    window->setFont(font);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    return QFontMetrics(font).height();
}

void TForm::SetFixedClientSize(int width, int height) {
    WidgetOf(*this)->setFixedSize(width, height);
}

void TForm::ApplyTabOrder() {
    const std::vector<TControl*>& order = TabOrderList();
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        QWidget::setTabOrder(WidgetOf(*order[i]), WidgetOf(*order[i + 1]));
    }
}

// ---------------------------------------------------------------------------------------

struct TApplication::Native {
    // Qt is given the program's name only: the program takes no command-line arguments,
    // so none of Qt's own (-platform, -style, -qwindowtitle, ...) may change the window.
    int Argc = 1;
    char* Argv[2] = {nullptr, nullptr};
    std::unique_ptr<QApplication> App;
};

TApplication::TApplication(int& argc, char** argv)
    : TComponent("Application"), argc_(argc), argv_(argv), native_(std::make_unique<Native>()) {
    Application = this;
}

TApplication::~TApplication() {
    forms_.clear();
    native_->App.reset();
    if (Application == this) {
        Application = nullptr;
    }
}

void TApplication::Initialize() {
    if (QApplication::instance() == nullptr) {
        static char fallbackName[] = "quorvane";
        native_->Argv[0] = argc_ > 0 && argv_[0] != nullptr ? argv_[0] : fallbackName;
        native_->App = std::make_unique<QApplication>(native_->Argc, native_->Argv);
    }
    QApplication::setWindowIcon(ProgramIcon());
}

void TApplication::Run() {
    if (MainForm() == nullptr || QApplication::instance() == nullptr) {
        return;
    }
    MainForm()->Show();
    QApplication::exec();
}

void TApplication::ShowException(const std::exception& error) {
    const std::string text = ErrorBoxText(ExceptionMessage(error));
    if (QApplication::instance() == nullptr) {
        // No window system to show it in.
        std::fprintf(stderr, "%s: %s\n", title_.c_str(), text.c_str());
        return;
    }
    ErrorBoxWidget box(ToQString(title_), ToQString(text), QApplication::activeWindow());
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
