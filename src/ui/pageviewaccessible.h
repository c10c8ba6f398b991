#pragma once

#include <QAccessibleWidget>

class PageView;

// What a screen reader sees of the page below the banner: a panel named
// after the page, described by what its picture says, holding the page
// text.  The picture itself is no object of its own: the description is
// what it shows.
class PageViewAccessible : public QAccessibleWidget
{
public:
    explicit PageViewAccessible(PageView *view);

    // The interface of a PageView, for QAccessible::installFactory();
    // nullptr for anything else.
    static QAccessibleInterface *create(const QString &className, QObject *object);

    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;

private:
    QAccessibleInterface *text() const;
};
