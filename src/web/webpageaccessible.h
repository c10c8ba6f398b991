#pragma once

#include <QAccessibleInterface>
#include <QPointer>

class QWebEngineView;
class QWidget;

// What a screen reader sees of the page a web pane shows: the engine's own
// document, except that it says it has the keyboard focus only while its
// view has it.  The engine counts a page without a focused element as
// focused on its document whether or not its view has the focus, so each
// pane's document would say it has the focus beside the control that has
// it.  The page's elements are the engine's own; their parent is the
// engine's document, which keeps the engine's answer.
class WebPageAccessible : public QAccessibleInterface
{
public:
    // The pane holds the view.  The engine's document is looked up afresh
    // on every call: the engine replaces it whenever the page changes site.
    WebPageAccessible(QWidget *pane, QWebEngineView *view);

    bool isValid() const override;
    QObject *object() const override;
    QWindow *window() const override;
    QList<QPair<QAccessibleInterface *, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override;
    QAccessibleInterface *focusChild() const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text t, const QString &text) override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType type) override;

private:
    // The engine's document of the page shown, if the engine has one yet.
    QAccessibleInterface *document() const;
    // The engine's document stands for this interface wherever the engine
    // names it.
    QAccessibleInterface *standIn(QAccessibleInterface *found) const;
    bool viewHasFocus() const;

    QPointer<QWidget> m_pane;
    QPointer<QWebEngineView> m_view;
};
