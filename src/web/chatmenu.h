#pragma once

#include <QObject>
#include <QString>

class ChatPane;
class QAction;
class TfrmSorvane;

// The chat pane's own context menu in PMChat: the page's edit commands and
// "Copy shortcut" for the link under the mouse.
class ChatMenu : public QObject
{
    Q_OBJECT
public:
    ChatMenu(TfrmSorvane &form, ChatPane &chat, QObject *parent = nullptr);

    // Sets every item's state from what the chat document shows right now.
    void PMChatPopup();

    void PMChatUndoClick();
    void PMChatCutClick();
    void PMChatCopyClick();
    void PMChatCopyshortcutClick();
    void PMChatPasteClick();
    void PMChatDeleteClick();
    void PMChatSelectallClick();

    QString popupLink() const { return FPopupLink; }

    QAction *PMChatUndo = nullptr;
    QAction *N1 = nullptr;
    QAction *PMChatCut = nullptr;
    QAction *PMChatCopy = nullptr;
    QAction *PMChatCopyshortcut = nullptr;
    QAction *PMChatPaste = nullptr;
    QAction *PMChatDelete = nullptr;
    QAction *N2 = nullptr;
    QAction *PMChatSelectall = nullptr;

private:
    void updateEditItems();

    TfrmSorvane &m_form;
    ChatPane &m_chat;
    QString FPopupLink;
};
