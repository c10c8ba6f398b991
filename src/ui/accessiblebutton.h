#pragma once

#include <QAccessibleWidget>

class QAbstractButton;

// What a screen reader sees of the window's own buttons, the transport
// buttons and the navigation entries: a push button, also when it is
// checkable, named by its accessible name or its text, checked as the
// button is, with the one action "Press", which clicks it.  Qt's own
// interface would make a checkable button a check box.
class AccessibleButton : public QAccessibleWidget
{
public:
    explicit AccessibleButton(QAbstractButton *button);

    // The interface of a TransportButton or a NavigationButton, for
    // QAccessible::installFactory(); nullptr for anything else.
    static QAccessibleInterface *create(const QString &className, QObject *object);

    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;

    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;

private:
    QAbstractButton *button() const;
};
