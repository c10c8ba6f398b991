#include "ui/windowplacement.h"

#include <QGuiApplication>
#include <QScreen>

#include <limits>

namespace {

// One direction: the start of a span of `size` that lies within the span
// from `first` of `length`, as near to `start` as it can, or centred on it
// when it is too long.
int fit(int start, int size, int first, int length)
{
    if (size > length)
        return first + (length - size) / 2;
    if (start < first)
        return first;
    if (start + size > first + length)
        return first + length - size;
    return start;
}

} // namespace

QPoint WindowPlacement::place(const QRect &frame, const QList<QRect> &areas)
{
    QPoint best = frame.topLeft();
    qint64 nearest = std::numeric_limits<qint64>::max();
    for (const QRect &area : areas) {
        const QPoint fitted(fit(frame.x(), frame.width(), area.x(), area.width()),
                            fit(frame.y(), frame.height(), area.y(), area.height()));
        const qint64 dx = fitted.x() - frame.x();
        const qint64 dy = fitted.y() - frame.y();
        const qint64 distance = dx * dx + dy * dy;
        if (distance < nearest) {
            nearest = distance;
            best = fitted;
        }
    }
    return best;
}

QList<QRect> WindowPlacement::availableAreas()
{
    QList<QRect> areas;
    const QScreen *primary = QGuiApplication::primaryScreen();
    if (primary)
        areas.append(primary->availableGeometry());
    for (const QScreen *screen : QGuiApplication::screens())
        if (screen != primary)
            areas.append(screen->availableGeometry());
    return areas;
}

bool WindowPlacement::isPlaceable()
{
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}
