/*
 * Puts a WebPageAccessible into a pane's accessible tree where Qt would list the web view. The
 * count, the index and the child lookups are all answered from children(), so they agree with one
 * another. That method also makes and registers the page's interface the first time it meets a
 * view, and the destructor removes it by its id.
 */
#include "web/webpaneaccessible.h"

#include "web/webpageaccessible.h"
#include "web/webpane.h"

#include <QWebEngineView>

WebPaneAccessible::WebPaneAccessible(WebPane *pane)
    : QAccessibleWidget(pane, QAccessible::Pane)
{}

WebPaneAccessible::~WebPaneAccessible()
{
    // An id of 0 means that no page interface was ever registered.
    if (m_pageId)
        QAccessible::deleteAccessibleInterface(m_pageId);
}

QAccessibleInterface *WebPaneAccessible::create(const QString &className, QObject *object)
{
    // Asked for each class of the object in turn, most derived first.
    if (className == QLatin1String(WebPane::staticMetaObject.className()) && object->isWidgetType())
        return new WebPaneAccessible(static_cast<WebPane *>(object));
    return nullptr;
}

WebPane *WebPaneAccessible::pane() const
{
    return static_cast<WebPane *>(widget());
}

QList<QAccessibleInterface *> WebPaneAccessible::children() const
{
    QList<QAccessibleInterface *> found;
    // While this is null no child matches it, and the pane lists its other widgets alone.
    QWebEngineView *view = pane()->view();
    for (QObject *child : pane()->children()) {
        auto *widget = qobject_cast<QWidget *>(child);
        if (!widget || widget->isWindow())
            continue;
        if (widget == view) {
            // Made once and reused, so that the pointer a client got from child() is found again
            // by indexOfChild().
            if (!m_page) {
                m_page = new WebPageAccessible(pane(), view);
                m_pageId = QAccessible::registerAccessibleInterface(m_page);
            }
            found.append(m_page);
        } else if (QAccessibleInterface *other = QAccessible::queryAccessibleInterface(widget)) {
            found.append(other);
        }
    }
    return found;
}

int WebPaneAccessible::childCount() const
{
    return int(children().size());
}

QAccessibleInterface *WebPaneAccessible::child(int index) const
{
    // value() answers null for an index outside the list, a negative one included.
    return children().value(index);
}

int WebPaneAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    return int(children().indexOf(const_cast<QAccessibleInterface *>(child)));
}

QAccessibleInterface *WebPaneAccessible::focusChild() const
{
    // Until children() has made the page's interface, the question goes to the base class even if
    // the view has the focus.
    if (m_page && pane()->view() && pane()->view()->hasFocus())
        return m_page->focusChild();
    return QAccessibleWidget::focusChild();
}
