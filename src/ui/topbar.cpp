#include "ui/topbar.h"

#include "ui/controls.h"
#include "ui/nowplayinglabel.h"
#include "ui/theme.h"
#include "ui/titlemenu.h"

#include <QFontMetrics>
#include <QLabel>

#include <algorithm>

namespace {

// Where the status label was laid out; its right edge (x = 499) stays.
const QRect kStatusLaidOut(312, 16, 187, 24);

} // namespace

TopBar::TopBar(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("pnlTop"));
    setFrameStyle(QFrame::NoFrame);
    Theme::setBackground(this, Theme::kDarkGrey);

    QLabel *logo =
        Controls::picture(this, "imgLeft", QRect(0, 0, 300, 60), Theme::loadPicture("LOGO", this));
    // The station's name as the logo writes it (resources/art/logo.svg).
    logo->setAccessibleName(QStringLiteral("Sorvane Internet Radio"));
    logo->setAccessibleDescription(QStringLiteral("Live all day"));

    // Sized to its text, see fitStatus().
    m_status = Controls::label(this, "lblStatus", kStatusLaidOut);
    m_status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_status->setText(QStringLiteral("You are listening to:"));

    m_title = new NowPlayingLabel(this);
    m_title->setObjectName(QStringLiteral("lblPlaying"));
    m_title->setGeometry(504, 16, 384, 24);
    // A label of a size it keeps tells no one when its text changes, as it
    // does with each step of the band.
    m_title->setFixedSize(m_title->size());
    m_titleMenu = new TitleMenu(m_title);
    connect(m_titleMenu, &TitleMenu::notificationsSwitched, this,
            &TopBar::titleNotificationsSwitched);
    connect(m_titleMenu, &TitleMenu::sleepTimerChosen, this, &TopBar::sleepTimerChosen);

    for (QWidget *label : std::initializer_list<QWidget *>{m_status, m_title}) {
        label->setFont(Theme::pixelFont(font(), 21, true));
        Theme::setTextColour(label, Theme::kPaleGrey);
        Theme::setFace(label);
    }
    fitStatus();
    // The strip is one flat colour: the title fills its own background with
    // it, so a step of the band repaints the title alone, not the strip.
    m_title->setAutoFillBackground(true);
    m_title->setAttribute(Qt::WA_OpaquePaintEvent);
}

void TopBar::setStatusText(const QString &text)
{
    m_status->setText(text);
    fitStatus();
}

// The status label sizes itself to its text and grows to the left: its
// right edge stays where it was laid out, whatever face the machine draws
// the text in.
void TopBar::fitStatus()
{
    const QFontMetrics metrics(m_status->font());
    const QString text = m_status->text();
    const int advance = metrics.horizontalAdvance(text);
    // Ink may reach past the advance on the left (a bold drawn from a
    // regular face spreads); right-aligned, that is where it shows.
    const int inkLeft = metrics.tightBoundingRect(text).left();
    const int width = std::max(advance, advance - inkLeft);
    m_status->setGeometry(kStatusLaidOut.x() + kStatusLaidOut.width() - width, kStatusLaidOut.y(),
                          width, kStatusLaidOut.height());
}

void TopBar::setStatusToolTip(const QString &text)
{
    m_status->setToolTip(text);
}

void TopBar::setTitle(const QString &title)
{
    m_title->setTitle(title);
    m_titleMenu->noteTitle(title);
}

void TopBar::setTitleMoving(bool moving)
{
    m_title->setMoving(moving);
}

void TopBar::setTitleNotificationsOn(bool on)
{
    m_titleMenu->setNotificationsOn(on);
}

void TopBar::showSleepTimer(int minutes, const QString &remaining)
{
    m_titleMenu->showSleepTimer(minutes, remaining);
}
