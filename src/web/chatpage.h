#pragma once

#include <QString>
#include <QVariantMap>
#include <QWebEnginePage>

class ChatBridge;
class QWebChannel;

// What the program itself knows of the chat document's editing: nothing of
// it comes from letting the page read the clipboard.
struct ChatEditState
{
    bool editable = false;  // the focused element takes text
    bool secret = false;    // ... and it is a password field
    bool selection = false; // something is selected
    bool undo = false;
    bool selectAll = false;

    static ChatEditState fromVariant(const QVariantMap &map);
};

// The chat room's page.  Navigation inside it is left to the engine.  A
// script in the program's own script world reports the element under the
// mouse and the document's edit state; the page keeps the decoded address of
// the link under the mouse for the chat menu.
class ChatPage : public QWebEnginePage
{
    Q_OBJECT
public:
    explicit ChatPage(QWebEngineProfile *profile, QObject *parent = nullptr);
    ~ChatPage() override;

    // A document has completed loading and reports to the program.
    bool hasDocument() const { return m_hasDocument; }
    // Decoded address of the link the mouse last entered; empty when it
    // entered anything else.  Leaving the page keeps it.
    QString hoverLink() const { return m_hoverLink; }
    ChatEditState editState() const { return m_editState; }

    // Edit commands on the document; without a document they do nothing.
    void runEditCommand(QWebEnginePage::WebAction action);
    void deleteSelection();
    // Asks the document to report its edit state again.
    void requestEditState();

signals:
    void editStateChanged();

private:
    void installBridgeScript();
    void captureLink(const QString &tagName, const QVariant &href);
    void runInProgramWorld(const QString &script);

    ChatBridge *m_bridge = nullptr;
    QWebChannel *m_channel = nullptr;
    bool m_hasDocument = false;
    QString m_hoverLink;
    ChatEditState m_editState;
};
