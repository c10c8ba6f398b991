#include "ui/topbar.h"

#include "ui/controls.h"
#include "ui/nowplayinglabel.h"
#include "ui/theme.h"

#include <QLabel>

TopBar::TopBar(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("pnlTop"));
    setFrameStyle(QFrame::NoFrame);
    Theme::setBackground(this, Theme::kDarkGrey);

    Controls::picture(this, "imgLeft", QRect(0, 0, 300, 60), Theme::loadPicture("LOGO"));

    // Right-aligned against x = 499, as a label that sizes itself to its
    // text would stand.
    m_status = Controls::label(this, "lblStatus", QRect(312, 16, 187, 24));
    m_status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_status->setText(QStringLiteral("You are listening to:"));

    m_title = new NowPlayingLabel(this);
    m_title->setObjectName(QStringLiteral("lblPlaying"));
    m_title->setGeometry(504, 16, 384, 24);

    for (QLabel *label : {m_status, static_cast<QLabel *>(m_title)}) {
        label->setFont(Theme::pixelFont(font(), 21, true));
        Theme::setTextColour(label, Theme::kPaleGrey);
        Theme::setFace(label);
    }
}

void TopBar::setStatusText(const QString &text)
{
    m_status->setText(text);
}

void TopBar::setStatusToolTip(const QString &text)
{
    m_status->setToolTip(text);
}

void TopBar::setTitle(const QString &title)
{
    m_title->setTitle(title);
}

void TopBar::setTitleMoving(bool moving)
{
    m_title->setMoving(moving);
}
