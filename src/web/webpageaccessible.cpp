/*
 * Answers assistive technology for a web page by forwarding questions to the engine's document and
 * correcting what it says about focus. The forwarding calls go through document(), which walks
 * from the view's interface to its first child, and nothing found there is kept between calls.
 * With no document the answers fall back to null, empty or invalid ones. The pane and the view sit
 * in guarded pointers, so this interface can outlive both and then reports itself invalid.
 */
#include "web/webpageaccessible.h"

#include <QWebEngineView>
#include <QWidget>
#include <QWindow>

WebPageAccessible::WebPageAccessible(QWidget *pane, QWebEngineView *view)
    : m_pane(pane)
    , m_view(view)
{}

QAccessibleInterface *WebPageAccessible::document() const
{
    if (!m_view)
        return nullptr;
    // The view's own interface has the engine's document as its one child.
    QAccessibleInterface *view = QAccessible::queryAccessibleInterface(m_view);
    QAccessibleInterface *document = view ? view->child(0) : nullptr;
    // An invalid document counts as none, so callers have only null to test for.
    return document && document->isValid() ? document : nullptr;
}

QAccessibleInterface *WebPageAccessible::standIn(QAccessibleInterface *found) const
{
    // The null test comes first: with no focus child and no document both sides would be null, and
    // "nothing" would turn into this interface.
    if (found && found == document())
        return const_cast<WebPageAccessible *>(this);
    return found;
}

bool WebPageAccessible::viewHasFocus() const
{
    // The view has the focus while the engine's widget inside it has.
    return m_view && m_view->hasFocus();
}

bool WebPageAccessible::isValid() const
{
    // A missing document does not make the interface invalid; state() reports that case instead.
    return m_pane && m_view;
}

QObject *WebPageAccessible::object() const
{
    // The view has its own interface; this one stands for no object of its
    // own.
    return nullptr;
}

QWindow *WebPageAccessible::window() const
{
    // The handle belongs to the top-level window and is null until that window has a native one.
    return m_view ? m_view->window()->windowHandle() : nullptr;
}

QList<QPair<QAccessibleInterface *, QAccessible::Relation>>
WebPageAccessible::relations(QAccessible::Relation match) const
{
    QAccessibleInterface *page = document();
    return page ? page->relations(match)
                : QList<QPair<QAccessibleInterface *, QAccessible::Relation>>();
}

QAccessibleInterface *WebPageAccessible::focusChild() const
{
    QAccessibleInterface *page = document();
    // The engine may still name a focus child while its view lacks the focus, so the view is asked
    // first.
    if (!page || !viewHasFocus())
        return nullptr;
    return standIn(page->focusChild());
}

QAccessibleInterface *WebPageAccessible::childAt(int x, int y) const
{
    QAccessibleInterface *page = document();
    return page ? page->childAt(x, y) : nullptr;
}

QAccessibleInterface *WebPageAccessible::parent() const
{
    // The parent is the pane, not the view, because this interface takes the view's place in the
    // tree.
    return m_pane ? QAccessible::queryAccessibleInterface(m_pane) : nullptr;
}

QAccessibleInterface *WebPageAccessible::child(int index) const
{
    QAccessibleInterface *page = document();
    return page ? page->child(index) : nullptr;
}

int WebPageAccessible::childCount() const
{
    QAccessibleInterface *page = document();
    return page ? page->childCount() : 0;
}

int WebPageAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    QAccessibleInterface *page = document();
    return page ? page->indexOfChild(child) : -1;
}

QString WebPageAccessible::text(QAccessible::Text t) const
{
    QAccessibleInterface *page = document();
    return page ? page->text(t) : QString();
}

void WebPageAccessible::setText(QAccessible::Text t, const QString &text)
{
    if (QAccessibleInterface *page = document())
        page->setText(t, text);
}

QRect WebPageAccessible::rect() const
{
    if (QAccessibleInterface *page = document())
        return page->rect();
    if (!m_view)
        return {};
    // Before a document exists the view's own area stands in: a view at (10, 20) in a window whose
    // contents start at (100, 50) begins at (110, 70) on the screen.
    return QRect(m_view->mapToGlobal(QPoint(0, 0)), m_view->size());
}

QAccessible::Role WebPageAccessible::role() const
{
    return QAccessible::WebDocument;
}

QAccessible::State WebPageAccessible::state() const
{
    QAccessibleInterface *page = document();
    QAccessible::State state;
    if (page)
        state = page->state();
    else
        state.invalid = true;
    // The flag can only be cleared here: a document that claims the focus loses the claim when the
    // view has none, and one that makes no claim gains nothing.
    state.focused = state.focused && viewHasFocus();
    if (m_view && !m_view->isVisible())
        state.invisible = true;
    return state;
}

void *WebPageAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // Text, actions and the like act on the engine's document itself.
    QAccessibleInterface *page = document();
    return page ? page->interface_cast(type) : nullptr;
}
