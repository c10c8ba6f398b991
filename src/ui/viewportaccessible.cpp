/*
 * Picks out scroll area viewports in a factory and gives each an interface that clears the focused
 * flag from its state.
 */
#include "ui/viewportaccessible.h"

#include <QAbstractScrollArea>

ViewportAccessible::ViewportAccessible(QWidget *viewport)
    : QAccessibleWidget(viewport, QAccessible::Client)
{}

QAccessibleInterface *ViewportAccessible::create(const QString &className, QObject *object)
{
    // Qt retries the factories with each base class name, so a viewport of a derived class still
    // matches at QWidget.
    if (className != QLatin1String(QWidget::staticMetaObject.className()) ||
        !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    auto *area = qobject_cast<QAbstractScrollArea *>(widget->parentWidget());
    if (area && area->viewport() == widget)
        return new ViewportAccessible(widget);
    return nullptr;
}

QAccessible::State ViewportAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.focused = false;
    return state;
}
