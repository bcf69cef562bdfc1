// The window tests' platform pieces on Qt's offscreen platform.
#include <QCheckBox>
#include <QDropEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QMimeData>
#include <QTreeWidget>
#include <QUrl>

#include "support_qt.h"

namespace quorvane::uitest {

// Returns false when the form does not become active before the wait times out, so the caller has
// to check the result.
bool ShowAndWaitUntilActive(TForm& form) {
    form.Show();
    return QTest::qWaitForWindowActive(W(&form));
}

// Waits twice. The first wait proves that the form really lost activation; without it the second
// could succeed at once on a form that had stayed active throughout.
bool ActivateAnotherWindowAndBack(TForm& form) {
    QWidget other;
    other.show();
    other.activateWindow();
    if (!QTest::qWaitForWindowActive(&other)) {
        return false;
    }
    other.close();
    W(&form)->activateWindow();
    return QTest::qWaitForWindowActive(W(&form));
}

void ClickWithTheMouse(TButton& button) {
    QTest::mouseClick(W(&button), Qt::LeftButton);
}

Picture PictureOf(const TControl& control) {
    const QImage image = W(&control)->grab().toImage().convertToFormat(QImage::Format_RGB32);
    Picture picture;
    picture.Width = image.width();
    picture.Height = image.height();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The mask drops the alpha byte, leaving 0xRRGGBB. Pixels are stored row by row from
            // the top, so (x, y) lies at y * Width + x: with a width of 200, pixel (3, 2) is entry
            // 403.
            picture.Pixels.push_back(image.pixel(x, y) & 0xFFFFFF);
        }
    }
    return picture;
}

int TextWidth(const TControl& control, const std::string& text) {
    return QFontMetrics(W(&control)->font()).horizontalAdvance(ToQString(text));
}

void ProcessEvents() {
    QCoreApplication::processEvents();
    // Delivers events that handlers posted during the first pass; the pass after it handles what
    // those deliveries set off in turn.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// The form is not needed here: the key goes straight to the target's widget, and Qt offers a key
// that the widget ignores to its parents.
void PressKeyOn(TForm& /*form*/, TControl& target, TestKey key) {
    const Qt::Key code = key == TestKey::Enter    ? Qt::Key_Return
                         : key == TestKey::Escape ? Qt::Key_Escape
                                                  : Qt::Key_Space;
    QTest::keyClick(W(&target), code);
}

void TypeInto(TEdit& edit, const std::string& text) {
    QTest::keyClicks(W(&edit), ToQString(text));
}

void DropOnWindow(TForm& form, const std::vector<std::string>& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const std::string& path : paths) {
        urls << QUrl::fromLocalFile(ToQString(path));
    }
    data.setUrls(urls);
    QWidget* window = W(&form);
    const QPoint centre = window->rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    // A window that refuses the drag never gets the drop, just as in a real drag. Both events are
    // sent synchronously, so `data` may live on the stack.
    if (!enter.isAccepted()) {
        return;
    }
    QDropEvent drop(QPointF(centre), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
}

void PressCloseBox(TForm& form) {
    W(&form)->close();
}

namespace {

// The cast is unchecked and holds only while a check table's widget is a QTreeWidget.
QTreeWidget* Tree(const TCheckTable& table) {
    return static_cast<QTreeWidget*>(W(&table));
}

}  // namespace

// The row must exist, because topLevelItem gives null for one out of range.
std::string ShownCell(const TCheckTable& table, int row, int column) {
    return FromQString(Tree(table)->topLevelItem(row)->text(column));
}
bool ShownChecked(const TCheckTable& table, int row) {
    return Tree(table)->topLevelItem(row)->checkState(0) == Qt::Checked;
}
bool ShownGreyed(const TCheckTable& table, int row) {
    return Tree(table)->topLevelItem(row)->isDisabled();
}
std::string ShownColumnCaption(const TCheckTable& table, int column) {
    return FromQString(Tree(table)->headerItem()->text(column));
}
int ShownColumnWidth(const TCheckTable& table, int column) {
    return Tree(table)->columnWidth(column);
}
bool ShownChecked(const TCheckBox& box) {
    return static_cast<QCheckBox*>(W(&box))->isChecked();
}

}  // namespace quorvane::uitest
