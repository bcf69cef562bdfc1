// The program's icon, drawn in ui/quorvane.xpm.
#pragma once

#include <QIcon>

namespace quorvane {

QIcon ProgramIcon();

}  // namespace quorvane
