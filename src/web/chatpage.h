#pragma once

#include <QWebEnginePage>

class QWebChannel;
class TEventObject;

// The chat room's page.  Navigation inside it is left to the engine.  A
// script in the program's own script world reports the element under the
// mouse and the document's edit state to the listener; the room's scripts
// can neither see that world nor call into the program.
class ChatPage : public QWebEnginePage
{
    Q_OBJECT
public:
    ChatPage(QWebEngineProfile *profile, TEventObject *listener, QObject *parent = nullptr);

    static constexpr quint32 kWorld = 1; // QWebEngineScript::ApplicationWorld

    // Runs a script of the program on the current document.
    void runInProgramWorld(const QString &script);

private:
    QWebChannel *m_channel = nullptr;
};
