// The window tests' platform pieces on Qt's offscreen platform.
#include <QFontMetrics>
#include <QImage>

#include "support_qt.h"

namespace quorvane::uitest {

bool ShowAndWaitUntilActive(TForm& form) {
    form.Show();
    return QTest::qWaitForWindowActive(W(&form));
}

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
            picture.Pixels.push_back(image.pixel(x, y) & 0xFFFFFF);
        }
    }
    return picture;
}

int TextWidth(const TControl& control, const std::string& text) {
    return QFontMetrics(W(&control)->font()).horizontalAdvance(ToQString(text));
}

}  // namespace quorvane::uitest
