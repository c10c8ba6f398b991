#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QWebEnginePage>

class ChatPage;
class QWebEngineProfile;
class TEventObject;
class TfrmSorvane;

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

// The chat room pane: loading, the listener on its document and the link
// under the mouse.
class ChatPane : public QObject
{
    Q_OBJECT
public:
    ChatPane(TfrmSorvane &form, QWebEngineProfile *profile, QObject *parent = nullptr);
    ~ChatPane() override;

    void LoadChat();
    void WBChatDocumentComplete(bool ok);
    void CaptureChatLink();

    // FChatDocument: a document has completed and carries the listener.
    bool hasDocument() const { return m_hasDocument; }
    // FHoverLink: decoded address of the link under the mouse.
    QString hoverLink() const { return FHoverLink; }
    ChatEditState editState() const { return m_editState; }

    ChatPage *page() const { return m_page; }
    // Edit commands; a command the page cannot run does nothing.
    void ExecWB(QWebEnginePage::WebAction action);
    void ExecDelete();
    // Asks the document to report its edit state again.
    void RequestEditState();

signals:
    void hoverLinkChanged(const QString &link);
    void editStateChanged();

private:
    TfrmSorvane &m_form;
    TEventObject *m_listener = nullptr;
    ChatPage *m_page = nullptr;
    bool m_hasDocument = false;
    QString FHoverLink;
    ChatEditState m_editState;
};
