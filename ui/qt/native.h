// The Qt side of the window-system layer: the widget behind each control, and the
// conversions between the layer's byte strings and Qt's strings. Only code in ui/qt/ and
// the tests of the Qt layer include this.
#pragma once

#include <QFile>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <string>

#include "ui/forms.h"

namespace quorvane {

struct TControl::Native {
    explicit Native(QWidget* widget) : Widget(widget) {}
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;
    // Deletes the widget unless its parent has done so already.
    ~Native() { delete Widget.data(); }

    QPointer<QWidget> Widget;
};

// Byte strings in the system's 8-bit encoding, as file names are encoded.
inline QString ToQString(const std::string& bytes) {
    return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}
inline std::string FromQString(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

// The widget behind a control.
inline QWidget* WidgetOf(const TControl& control) {
    return control.GetNative().Widget.data();
}

}  // namespace quorvane
