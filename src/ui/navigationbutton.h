#pragma once

#include <QAbstractButton>

// A navigation entry: bold text that leads to a page, a tab stop that Space
// or Enter presses.  Under the mouse it
// is underlined, unless it is the entry of the page shown, which stands out
// in mid grey instead, and is checked for a screen reader.
class NavigationButton : public QAbstractButton
{
    Q_OBJECT
public:
    NavigationButton(const QString &text, QWidget *parent = nullptr);

    bool isCurrent() const { return m_current; }
    void setCurrent(bool current);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void nextCheckState() override;

private:
    void setUnderlined(bool underlined);

    bool m_current = false;
};
