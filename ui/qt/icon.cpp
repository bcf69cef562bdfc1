/*
 * Builds a QIcon from XPM data compiled into the program.
 */
#include "ui/qt/icon.h"

#include <QPixmap>

namespace quorvane {

namespace {
#include "ui/quorvane.xpm"
}  // namespace

// QPixmap needs the QGuiApplication to exist before this call.
QIcon ProgramIcon() {
    return QIcon(QPixmap(QuorvaneIconXpm));
}

}  // namespace quorvane
