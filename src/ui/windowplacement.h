#pragma once

#include <QList>
#include <QPoint>
#include <QRect>

// Where the window stands on the screens it may use.
namespace WindowPlacement {

// The top-left corner for a window whose frame would be `frame`: where it
// is, when the frame lies wholly in one of the available areas; otherwise
// moved the least distance that brings it into one of them, each direction
// on its own, and centred on that area in a direction it does not fit in.
// Of areas equally near, the first is taken.  No areas: where it is.
QPoint place(const QRect &frame, const QList<QRect> &areas);

// The available areas of the screens, the primary screen's first.
QList<QRect> availableAreas();

// Whether the window system lets a program place its window and tells it
// where the window stands.  Wayland does neither: the compositor alone
// places windows, and a window's position reads as its decoration's
// margins.  There the remembered place is neither read nor written.
bool isPlaceable();

} // namespace WindowPlacement
