#pragma once

#include <QAbstractButton>

class QLabel;

// Play, Stop or Mute: a square panel with a one-pixel raised bevel and its
// glyph at 4,4, a tab stop that Space or Enter presses.  Enabled it rests pale grey and turns mid
// grey under the mouse; disabled it is light grey.  Made checkable, it shows the checked state it
// is told, never a pressed look, and a click only asks for the change.
class TransportButton : public QAbstractButton
{
    Q_OBJECT
public:
    TransportButton(const char *name, const char *glyphName, const QString &glyph,
                    QWidget *parent = nullptr);

    // The button rests pale grey again until the mouse next moves on it.
    void resetLook();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void nextCheckState() override;

private:
    void setLit(bool lit);
    void updateColour();

    bool m_lit = false;
};
