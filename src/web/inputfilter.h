#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>

class AdsPane;
class ChatPane;
class QKeyEvent;
class QMouseEvent;
class QWidget;

// The application-wide key and mouse filter that keeps the web engine's own
// shortcuts and context menus away and routes menu gestures to the chat
// menu.  Control combinations other than the edit keys (A, C, V, X, Z), and
// every key while a function key other than F5 is held, are swallowed;
// characters typed with AltGr pass as text; the
// menu key opens the chat menu 30 pixels below the chat view's top-left
// corner.  A right click in the chat page opens the chat menu, one in the
// banner does nothing.
class InputFilter : public QObject
{
    Q_OBJECT
public:
    InputFilter(ChatPane *chat, AdsPane *ads, QObject *parent = nullptr);
    ~InputFilter() override;

    void install();
    void remove();
    bool isInstalled() const { return m_installed; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool filterKey(QKeyEvent *event);
    bool swallowsKey(QKeyEvent *event);
    bool filterMouse(QWidget *target, QMouseEvent *event);
    void trackHeldKeys(QKeyEvent *event, bool before);

    QPointer<ChatPane> m_chat;
    QPointer<AdsPane> m_ads;
    bool m_installed = false;
    // Function keys held down, as the filter saw them go.
    QSet<int> m_held;
};
