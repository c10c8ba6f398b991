#include "web/ukeymouseproc.h"

#include "ui/tfrmsorvane.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWebEngineView>

namespace {

bool isBlockingFunctionKey(int key)
{
    return (key >= Qt::Key_F1 && key <= Qt::Key_F4) || (key >= Qt::Key_F6 && key <= Qt::Key_F12);
}

bool isEditKey(int key)
{
    return key == Qt::Key_A || key == Qt::Key_C || key == Qt::Key_V || key == Qt::Key_X ||
           key == Qt::Key_Z;
}

// The web view whose page content the widget draws, if any.
QWebEngineView *engineViewOf(QWidget *widget)
{
    for (QWidget *parent = widget ? widget->parentWidget() : nullptr; parent;
         parent = parent->parentWidget()) {
        if (auto *view = qobject_cast<QWebEngineView *>(parent))
            return view;
    }
    return nullptr;
}

} // namespace

KeyMouseFilter::KeyMouseFilter(TfrmSorvane &form)
    : m_form(form)
{}

KeyMouseFilter::~KeyMouseFilter()
{
    Remove();
}

void KeyMouseFilter::Install()
{
    if (!m_installed) {
        qApp->installEventFilter(this);
        m_installed = true;
    }
}

void KeyMouseFilter::Remove()
{
    if (m_installed) {
        qApp->removeEventFilter(this);
        m_installed = false;
        m_held.clear();
    }
}

bool KeyMouseFilter::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Taken as overridden, no shortcut of the window or the engine runs
        // for it; its key press then comes here and is swallowed.
        if (KeyboardHookProc(static_cast<QKeyEvent *>(event))) {
            event->accept();
            return true;
        }
        return false;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return KeyboardHookProc(static_cast<QKeyEvent *>(event));
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        if (watched->isWidgetType())
            return MouseHookProc(static_cast<QWidget *>(watched),
                                 static_cast<QMouseEvent *>(event));
        return false;
    case QEvent::ApplicationDeactivate:
        // Keys released in another program never reach this one.
        m_held.clear();
        return false;
    default:
        return false;
    }
}

void KeyMouseFilter::trackHeldKeys(QKeyEvent *event, bool before)
{
    const int key = event->key();
    if (!isBlockingFunctionKey(key) && key != Qt::Key_AltGr)
        return;
    if (before && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride))
        m_held.insert(key);
    else if (!before && event->type() == QEvent::KeyRelease && !event->isAutoRepeat())
        m_held.remove(key);
}

bool KeyMouseFilter::KeyboardHookProc(QKeyEvent *event)
{
    // A key counts as held from its press through its own release.
    trackHeldKeys(event, true);
    const bool swallow = [this, event] {
        const int key = event->key();
        const Qt::KeyboardModifiers modifiers = event->modifiers();
        // AltGr is Control and Alt together, as the keyboard reports it
        // elsewhere.
        const bool altGr = m_held.contains(Qt::Key_AltGr) ||
                           modifiers.testFlag(Qt::GroupSwitchModifier) || key == Qt::Key_AltGr;
        const bool control =
            modifiers.testFlag(Qt::ControlModifier) || key == Qt::Key_Control || altGr;
        const bool alt = modifiers.testFlag(Qt::AltModifier) || key == Qt::Key_Alt;
        if (control)
            return !isEditKey(key);
        if (alt)
            return false;
        for (int held : m_held) {
            if (isBlockingFunctionKey(held))
                return true;
        }
        if (key == Qt::Key_Menu) {
            if (event->type() == QEvent::KeyPress && !event->isAutoRepeat())
                popupChatMenu(m_form.WBChat->mapToGlobal(QPoint(0, 30)));
            return true;
        }
        return false;
    }();
    trackHeldKeys(event, false);
    return swallow;
}

bool KeyMouseFilter::MouseHookProc(QWidget *target, QMouseEvent *event)
{
    const QPoint cursor = event->globalPosition().toPoint();
    if (event->button() != Qt::RightButton)
        return false;
    QWebEngineView *view = engineViewOf(target);
    if (!view)
        return false;
    if (view == m_form.WBChat && event->type() != QEvent::MouseButtonRelease)
        popupChatMenu(cursor);
    return true;
}

void KeyMouseFilter::popupChatMenu(const QPoint &globalPosition)
{
    if (!m_form.PMChat->isVisible())
        m_form.PMChat->popup(globalPosition);
}
