#include "ui/transportbutton.h"

#include "ui/accessiblebutton.h"
#include "ui/controls.h"
#include "ui/theme.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

TransportButton::TransportButton(const char *name, const char *glyphName, const QString &glyph,
                                 QWidget *parent)
    : QAbstractButton(parent)
{
    QAccessible::installFactory(&AccessibleButton::create);
    setObjectName(QString::fromLatin1(name));
    // A panel, not a push button: its background is the window colour.
    setBackgroundRole(QPalette::Window);
    // A tab stop; a click of the mouse leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    // Moves over a button that became enabled under the mouse light it.
    setMouseTracking(true);
    QLabel *picture = Controls::picture(this, glyphName, QRect(4, 4, 16, 16),
                                        Theme::loadWindowPicture(glyph, this));
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    updateColour();
}

void TransportButton::resetLook()
{
    setLit(false);
}

void TransportButton::paintEvent(QPaintEvent *)
{
    // The bevel as a raised panel frame draws it, over the background.
    QPainter painter(this);
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.frameShape = QFrame::Panel;
    frame.state |= QStyle::State_Raised;
    frame.lineWidth = 1;
    frame.midLineWidth = 0;
    style()->drawControl(QStyle::CE_ShapedFrame, &frame, &painter, this);
}

void TransportButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    setLit(true);
}

void TransportButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    setLit(false);
}

void TransportButton::mouseMoveEvent(QMouseEvent *event)
{
    QAbstractButton::mouseMoveEvent(event);
    setLit(rect().contains(event->position().toPoint()));
}

void TransportButton::keyPressEvent(QKeyEvent *event)
{
    if (Controls::isEnterKey(event)) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void TransportButton::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second press of a double click is no new click.
    setDown(false);
    event->accept();
}

void TransportButton::changeEvent(QEvent *event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        m_lit = false;
        updateColour();
    }
}

void TransportButton::nextCheckState()
{
    // The state comes back from whoever handles the click.
}

void TransportButton::setLit(bool lit)
{
    // A disabled button keeps its light grey.
    if (!isEnabled())
        lit = false;
    if (m_lit == lit)
        return;
    m_lit = lit;
    updateColour();
}

// Through the palette, which the glyph takes up too: disabled, it is drawn
// greyed against this colour.
void TransportButton::updateColour()
{
    Theme::setBackground(this, !isEnabled() ? Theme::kLightGrey
                                            : (m_lit ? Theme::kMidGrey : Theme::kPaleGrey));
}
