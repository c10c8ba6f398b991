#pragma once

#include <QString>
#include <QStringList>

// Whether the window can be shown at all, asked before the application
// object exists: Qt ends a program whose windowing system it cannot reach
// with an abort and a hint to reinstall it.  The platforms looked at are
// those Qt is going to try, in its order; X11 and Wayland are tried the way
// Qt's plugins connect to them, and any other platform (offscreen, eglfs,
// vnc, ...) is left to Qt.
namespace DisplayCheck {

// The platform plugins Qt tries for these arguments and this environment,
// first to last, without their arguments ("xcb", "wayland", ...).
QStringList platformsToTry(int argc, char **argv);

// Empty when one of those platforms can be reached, or is one this check
// does not know; otherwise one line that says which displays were tried and
// that the program needs a graphical session.
QString whyNoWindow(int argc, char **argv);

} // namespace DisplayCheck
