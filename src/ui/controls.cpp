/*
 * Makes named child widgets at fixed geometry and tests for a bare Enter press; picture() builds
 * on label(), so it shares that naming and placement.
 */
#include "ui/controls.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>

QFrame *Controls::panel(QWidget *parent, const char *name, const QRect &geometry)
{
    // The parent owns the panel and deletes it, so callers must not.
    auto *panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setGeometry(geometry);
    panel->setFrameStyle(QFrame::NoFrame);
    return panel;
}

QLabel *Controls::label(QWidget *parent, const char *name, const QRect &geometry)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *Controls::picture(QWidget *parent, const char *name, const QRect &geometry,
                          const QPixmap &pixmap)
{
    QLabel *picture = label(parent, name, geometry);
    picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Without a pixmap the label stays empty until the caller sets one.
    if (!pixmap.isNull())
        picture->setPixmap(pixmap);
    return picture;
}

bool Controls::isEnterKey(const QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The keypad's Enter carries the keypad modifier.
    const Qt::KeyboardModifiers held = event->modifiers() & ~Qt::KeypadModifier;
    // Shift+Enter fails on the modifiers, and a held key counts once because its repeats are
    // refused.
    return enter && held == Qt::NoModifier && !event->isAutoRepeat();
}
