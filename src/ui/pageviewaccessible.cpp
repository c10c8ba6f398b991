/*
 * Presents a PageView to assistive technology as a pane whose one possible child is the page text.
 * Counting, fetching and finding children all go through text(), which leaves the picture label
 * out.
 */
#include "ui/pageviewaccessible.h"

#include "ui/pageview.h"

PageViewAccessible::PageViewAccessible(PageView *view)
    : QAccessibleWidget(view, QAccessible::Pane)
{}

QAccessibleInterface *PageViewAccessible::create(const QString &className, QObject *object)
{
    if (className == QLatin1String(PageView::staticMetaObject.className()) &&
        object->isWidgetType())
        return new PageViewAccessible(static_cast<PageView *>(object));
    return nullptr;
}

QAccessibleInterface *PageViewAccessible::text() const
{
    // Looked up anew on each call; a null result makes childCount() 0.
    return QAccessible::queryAccessibleInterface(static_cast<PageView *>(widget())->tabStop());
}

int PageViewAccessible::childCount() const
{
    return text() ? 1 : 0;
}

QAccessibleInterface *PageViewAccessible::child(int index) const
{
    return index == 0 ? text() : nullptr;
}

int PageViewAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    return child && child == text() ? 0 : -1;
}
