#pragma once

#include <QObject>
#include <QSet>

class QKeyEvent;
class QMouseEvent;
class QWidget;
class TfrmSorvane;

// The application-wide key and mouse filter that keeps the web engine's own
// shortcuts and context menus away and routes menu gestures to the chat menu.
class KeyMouseFilter : public QObject
{
    Q_OBJECT
public:
    explicit KeyMouseFilter(TfrmSorvane &form);
    ~KeyMouseFilter() override;

    void Install();
    void Remove();
    bool isInstalled() const { return m_installed; }

    // True to swallow the key event.
    bool KeyboardHookProc(QKeyEvent *event);
    // True to swallow the mouse event; target is the widget it goes to.
    bool MouseHookProc(QWidget *target, QMouseEvent *event);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void trackHeldKeys(QKeyEvent *event, bool before);
    void popupChatMenu(const QPoint &globalPosition);

    TfrmSorvane &m_form;
    bool m_installed = false;
    // Function keys and AltGr held down, as the filter saw them go.
    QSet<int> m_held;
};
