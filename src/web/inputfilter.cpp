#include "web/inputfilter.h"

#include "web/adspane.h"
#include "web/chatpane.h"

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

// Whether the widget draws the page content of the pane's view.
bool isPageContentOf(const WebPane *pane, const QWidget *widget)
{
    const QWebEngineView *view = pane ? pane->view() : nullptr;
    return view && widget != view && view->isAncestorOf(widget);
}

// Where the menu key opens the chat menu: 30 pixels below the chat view's
// top-left corner, which is the pane's (a pane that does not run has no
// view).
constexpr QPoint kMenuKeyOffset{0, 30};

} // namespace

InputFilter::InputFilter(ChatPane *chat, AdsPane *ads, QObject *parent)
    : QObject(parent)
    , m_chat(chat)
    , m_ads(ads)
{}

InputFilter::~InputFilter()
{
    remove();
}

void InputFilter::install()
{
    if (!m_installed) {
        qApp->installEventFilter(this);
        m_installed = true;
    }
}

void InputFilter::remove()
{
    if (m_installed) {
        qApp->removeEventFilter(this);
        m_installed = false;
        m_held.clear();
    }
}

bool InputFilter::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Taken as overridden, no shortcut of the window or the engine runs
        // for it; its key press then comes here and is swallowed.
        if (filterKey(static_cast<QKeyEvent *>(event))) {
            event->accept();
            return true;
        }
        return false;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return filterKey(static_cast<QKeyEvent *>(event));
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        if (watched->isWidgetType())
            return filterMouse(static_cast<QWidget *>(watched), static_cast<QMouseEvent *>(event));
        return false;
    case QEvent::ApplicationDeactivate:
        // Keys released in another program never reach this one.
        m_held.clear();
        return false;
    default:
        return false;
    }
}

void InputFilter::trackHeldKeys(QKeyEvent *event, bool before)
{
    const int key = event->key();
    if (!isBlockingFunctionKey(key))
        return;
    if (before && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride))
        m_held.insert(key);
    else if (!before && event->type() == QEvent::KeyRelease && !event->isAutoRepeat())
        m_held.remove(key);
}

bool InputFilter::filterKey(QKeyEvent *event)
{
    // A key counts as held from its press through its own release.
    trackHeldKeys(event, true);
    const bool swallow = swallowsKey(event);
    trackHeldKeys(event, false);
    return swallow;
}

bool InputFilter::swallowsKey(QKeyEvent *event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // AltGr (the level-three shift, which Qt reports as the group switch
    // modifier) is a shift of its own here, not Control and Alt together:
    // what it types is text, and it passes like any other key.  Control and
    // Alt held together are a Control combination.
    const bool control = modifiers.testFlag(Qt::ControlModifier) || key == Qt::Key_Control;
    const bool alt = modifiers.testFlag(Qt::AltModifier) || key == Qt::Key_Alt;
    if (control)
        return !isEditKey(key);
    if (alt)
        return false;
    for (int held : std::as_const(m_held)) {
        if (isBlockingFunctionKey(held))
            return true;
    }
    if (key == Qt::Key_Menu) {
        if (m_chat && event->type() == QEvent::KeyPress && !event->isAutoRepeat())
            m_chat->popupMenu(m_chat->mapToGlobal(kMenuKeyOffset));
        return true;
    }
    return false;
}

bool InputFilter::filterMouse(QWidget *target, QMouseEvent *event)
{
    if (event->button() != Qt::RightButton)
        return false;
    if (isPageContentOf(m_chat, target)) {
        if (event->type() != QEvent::MouseButtonRelease)
            m_chat->popupMenu(event->globalPosition().toPoint());
        return true;
    }
    return isPageContentOf(m_ads, target);
}
