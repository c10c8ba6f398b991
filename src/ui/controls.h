#pragma once

#include <QPixmap>
#include <QRect>

class QFrame;
class QKeyEvent;
class QLabel;
class QWidget;

// The plain controls the window's parts are built from, placed at fixed
// pixel positions and named as laid out.
namespace Controls {

// A panel without a bevel.
QFrame *panel(QWidget *parent, const char *name, const QRect &geometry);
// A label that shows its text as plain text, never as markup.
QLabel *label(QWidget *parent, const char *name, const QRect &geometry);
// A picture drawn unscaled from its top-left corner and cut off at the
// label's bounds.
QLabel *picture(QWidget *parent, const char *name, const QRect &geometry,
                const QPixmap &pixmap = QPixmap());

// Return or the keypad's Enter, alone: what presses the window's own
// buttons besides Space, as it presses a push button.
bool isEnterKey(const QKeyEvent *event);

} // namespace Controls
