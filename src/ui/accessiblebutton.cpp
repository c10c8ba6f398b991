/*
 * Describes the player's own button classes to assistive tools as plain push buttons. The factory
 * function wraps a matching object, and from then on state, name and actions are read live from
 * the widget, with the base class supplying the rest.
 */
#include "ui/accessiblebutton.h"

#include "ui/navigationbutton.h"
#include "ui/transportbutton.h"

#include <QAbstractButton>

AccessibleButton::AccessibleButton(QAbstractButton *button)
    : QAccessibleWidget(button, QAccessible::Button)
{}

QAccessibleInterface *AccessibleButton::create(const QString &className, QObject *object)
{
    const bool ours = className == QLatin1String(TransportButton::staticMetaObject.className()) ||
                      className == QLatin1String(NavigationButton::staticMetaObject.className());
    if (!ours)
        return nullptr;
    // The name is only a string, so the cast checks that the object really is a button.
    if (auto *button = qobject_cast<QAbstractButton *>(object))
        return new AccessibleButton(button);
    return nullptr;
}

QAbstractButton *AccessibleButton::button() const
{
    // Holds because the constructor accepts nothing but a QAbstractButton.
    return static_cast<QAbstractButton *>(widget());
}

QAccessible::Role AccessibleButton::role() const
{
    return QAccessible::Button;
}

QAccessible::State AccessibleButton::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    const QAbstractButton *b = button();
    state.pressed = b->isDown();
    state.checkable = b->isCheckable();
    state.checked = b->isCheckable() && b->isChecked();
    return state;
}

QString AccessibleButton::text(QAccessible::Text t) const
{
    QString text = QAccessibleWidget::text(t);
    // A name found by the base class wins; the label only fills in for an empty one.
    if (t == QAccessible::Name && text.isEmpty())
        text = button()->text();
    return text;
}

QStringList AccessibleButton::actionNames() const
{
    QStringList names;
    // A disabled button offers no press.
    if (widget()->isEnabled())
        names << pressAction();
    return names + QAccessibleWidget::actionNames();
}

void AccessibleButton::doAction(const QString &actionName)
{
    // A disabled button does nothing, as for a click of the mouse.
    if (actionName == pressAction())
        button()->click();
    else
        QAccessibleWidget::doAction(actionName);
}
