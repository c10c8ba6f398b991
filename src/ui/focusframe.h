#pragma once

#include <QFocusFrame>
#include <QList>
#include <QPointer>

// Shows where the keyboard focus is: while it is in one of the window's tab
// stops (the stop itself or something inside it, such as a web page), a
// dotted frame lies along the stop's edge, one pixel wide, dark dots
// between pale ones, as the laid-out controls draw their focus.  The frame
// covers only those pixels and takes no input; without the focus in a stop
// it is hidden and nothing of the window looks different.
class FocusFrame : public QFocusFrame
{
    Q_OBJECT
public:
    // The frame is a child of window, over everything else in it.
    FocusFrame(QWidget *window, const QList<QWidget *> &stops);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void follow(QWidget *focus);
    void place();

    QList<QPointer<QWidget>> m_stops;
    QPointer<QWidget> m_target;
};
