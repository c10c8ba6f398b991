#pragma once

#include <QAccessibleWidget>

// What a screen reader sees of a scroll area's viewport, as of the page
// text's: a filler that hands its keyboard focus to the scroll area, which
// alone says it has it.  Qt's own interface has the viewport say so too,
// as its focus goes to the area.
class ViewportAccessible : public QAccessibleWidget
{
public:
    explicit ViewportAccessible(QWidget *viewport);

    // The interface of a scroll area's viewport, for
    // QAccessible::installFactory(); nullptr for anything else.
    static QAccessibleInterface *create(const QString &className, QObject *object);

    QAccessible::State state() const override;
};
