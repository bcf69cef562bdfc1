// The window tests on Qt: the shared fixture, and the widget behind each control.
#pragma once

#include <QTest>

#include "support.h"
#include "ui/qt/native.h"

namespace quorvane::uitest {

inline QWidget* W(const TControl* control) {
    return WidgetOf(*control);
}

}  // namespace quorvane::uitest
