#include "ui/focusframe.h"

#include "ui/theme.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QRegion>

FocusFrame::FocusFrame(QWidget *window, const QList<QWidget *> &stops)
    : QFocusFrame(window)
{
    // Placed by this class over the stop itself, not by the style around
    // it: a stop may fill its part of the window to the edge.
    setObjectName(QStringLiteral("focusFrame"));
    for (QWidget *stop : stops) {
        m_stops.append(stop);
        stop->installEventFilter(this);
    }
    hide();
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget *, QWidget *now) { follow(now); });
    follow(QApplication::focusWidget());
}

void FocusFrame::follow(QWidget *focus)
{
    QWidget *target = nullptr;
    for (const QPointer<QWidget> &stop : std::as_const(m_stops)) {
        if (stop && focus && (focus == stop || stop->isAncestorOf(focus)))
            target = stop;
    }
    m_target = target;
    place();
}

void FocusFrame::place()
{
    if (!m_target || !m_target->isVisible() || m_target->window() != parentWidget()) {
        hide();
        return;
    }
    const QRect area(m_target->mapTo(parentWidget(), QPoint(0, 0)), m_target->size());
    setGeometry(area);
    setMask(QRegion(rect()) - QRegion(rect().adjusted(1, 1, -1, -1)));
    raise();
    show();
    update();
}

bool FocusFrame::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_target) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            place();
            break;
        default:
            break;
        }
    }
    return false;
}

void FocusFrame::paintEvent(QPaintEvent *)
{
    // Pale everywhere, then every other pixel dark: the dots show on the
    // pale panels as on a dark page.
    QPainter painter(this);
    const QRect edge = rect().adjusted(0, 0, -1, -1);
    painter.setPen(QPen(Theme::kPaleGrey, 0));
    painter.drawRect(edge);
    QPen dots(Theme::kDarkGrey, 0);
    dots.setDashPattern({1.0, 1.0});
    painter.setPen(dots);
    painter.drawRect(edge);
}
