#pragma once

#include <QAccessibleWidget>

class WebPageAccessible;
class WebPane;

// What a screen reader sees of a web pane: a panel, named as the pane says,
// holding its error panel and, once the pane has a view, the page it shows
// (WebPageAccessible) in the place of the view.
class WebPaneAccessible : public QAccessibleWidget
{
public:
    explicit WebPaneAccessible(WebPane *pane);
    ~WebPaneAccessible() override;

    // The interface of a WebPane, for QAccessible::installFactory();
    // nullptr for anything else.
    static QAccessibleInterface *create(const QString &className, QObject *object);

    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *focusChild() const override;

private:
    QList<QAccessibleInterface *> children() const;
    WebPane *pane() const;

    // Made with the view and owned by Qt's accessibility cache from then
    // on; this interface removes it by its id, which is safe whichever of
    // the two the cache deletes first.
    mutable WebPageAccessible *m_page = nullptr;
    mutable QAccessible::Id m_pageId = 0;
};
