// The program's own icon, drawn in code: a controller module showing a ladder rung.
#pragma once

#include <QIcon>

namespace shell {

// The icon of the application, its main window and the About dialog, in sizes from 16 to 256
// pixels. Needs the application object.
QIcon ProgramIcon();

}  // namespace shell
