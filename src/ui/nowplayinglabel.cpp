#include "ui/nowplayinglabel.h"

#include "player/nowplaying.h"

#include <QTimer>

NowPlayingLabel::NowPlayingLabel(QWidget *parent)
    : QLabel(parent)
    , m_timer(new QTimer(this))
{
    // Titles arrive from the network: never read as markup.
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_timer->setObjectName(QStringLiteral("TimerPlayer"));
    m_timer->setInterval(kTurnInterval);
    connect(m_timer, &QTimer::timeout, this, [this] { setText(NowPlaying::rotated(text())); });
}

void NowPlayingLabel::setTitle(const QString &title)
{
    m_title = title;
    // A screen reader has the whole title, once per title, not the band
    // as it turns: with a name of its own the label reports no change of
    // its text.  Set before the text, so the first band is not reported
    // either.
    const QString name = isTurnable() && title.endsWith(QLatin1Char('"')) && title.size() >= 2
                             ? title.mid(1, title.size() - 2)
                             : title;
    if (accessibleName() != name)
        setAccessibleName(name);
    showTitle();
    updateTimer();
}

void NowPlayingLabel::setMoving(bool moving)
{
    if (m_moving == moving)
        return;
    m_moving = moving;
    if (moving)
        showTitle();
    updateTimer();
}

void NowPlayingLabel::showTitle()
{
    if (!isTurnable()) {
        setText(m_title);
        return;
    }
    // Measured now: the face and the width are the label's own at this time.
    const QFontMetrics metrics = fontMetrics();
    const QString fill = NowPlaying::titleFill(
        m_title, [&metrics](const QString &text) { return metrics.horizontalAdvance(text); },
        width());
    setText(m_title + QLatin1Char(' ') + fill);
}

void NowPlayingLabel::updateTimer()
{
    // Without a title the timer has nothing to turn and would only wake the
    // window; a running timer keeps its beat.
    if (!m_moving || !isTurnable())
        m_timer->stop();
    else if (!m_timer->isActive())
        m_timer->start();
}

bool NowPlayingLabel::isTurnable() const
{
    return m_title.startsWith(QLatin1Char('"'));
}
