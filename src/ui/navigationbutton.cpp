#include "ui/navigationbutton.h"

#include "ui/accessiblebutton.h"
#include "ui/controls.h"
#include "ui/theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

NavigationButton::NavigationButton(const QString &text, QWidget *parent)
    : QAbstractButton(parent)
{
    QAccessible::installFactory(&AccessibleButton::create);
    setText(text);
    setCursor(Qt::PointingHandCursor);
    // A tab stop; a click of the mouse leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    // Moves while the mouse rests on an entry that stops being current
    // underline it at once.
    setMouseTracking(true);
    // Checked is the entry of the page shown.
    setCheckable(true);
    Theme::setTextColour(this, Theme::kDarkGrey);
}

void NavigationButton::setCurrent(bool current)
{
    m_current = current;
    setChecked(current);
    Theme::setTextColour(this, current ? Theme::kMidGrey : Theme::kDarkGrey);
    if (current)
        setUnderlined(false);
}

void NavigationButton::paintEvent(QPaintEvent *)
{
    // Drawn as a plain label draws its text.
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawItemText(&painter, rect(),
                          int(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextForceLeftToRight,
                          option.palette, isEnabled(), text(), QPalette::WindowText);
}

void NavigationButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    setUnderlined(true);
}

void NavigationButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    setUnderlined(false);
}

void NavigationButton::mouseMoveEvent(QMouseEvent *event)
{
    QAbstractButton::mouseMoveEvent(event);
    // With the button held the entry sees moves outside itself too.
    setUnderlined(rect().contains(event->position().toPoint()));
}

void NavigationButton::keyPressEvent(QKeyEvent *event)
{
    if (Controls::isEnterKey(event)) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void NavigationButton::nextCheckState()
{
    // A click asks for the page; the entry becomes current when it shows.
}

void NavigationButton::setUnderlined(bool underlined)
{
    if (m_current)
        underlined = false;
    if (font().underline() == underlined)
        return;
    QFont face = font();
    face.setUnderline(underlined);
    setFont(face);
}
