#include "web/chatmenu.h"

#include "ui/tfrmsorvane.h"
#include "web/chatpane.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

ChatMenu::ChatMenu(TfrmSorvane &form, ChatPane &chat, QObject *parent)
    : QObject(parent)
    , m_form(form)
    , m_chat(chat)
{
    QMenu *menu = m_form.PMChat;
    auto item = [this, menu](const char *name, const char *caption, void (ChatMenu::*click)()) {
        QAction *action = menu->addAction(QString::fromLatin1(caption));
        action->setObjectName(QString::fromLatin1(name));
        action->setEnabled(false);
        connect(action, &QAction::triggered, this, click);
        return action;
    };
    auto separator = [menu](const char *name) {
        QAction *action = menu->addSeparator();
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    PMChatUndo = item("PMChatUndo", "&Undo", &ChatMenu::PMChatUndoClick);
    N1 = separator("N1");
    PMChatCut = item("PMChatCut", "Cu&t", &ChatMenu::PMChatCutClick);
    PMChatCopy = item("PMChatCopy", "&Copy", &ChatMenu::PMChatCopyClick);
    PMChatCopyshortcut =
        item("PMChatCopyshortcut", "Copy shortcut", &ChatMenu::PMChatCopyshortcutClick);
    PMChatPaste = item("PMChatPaste", "&Paste", &ChatMenu::PMChatPasteClick);
    PMChatDelete = item("PMChatDelete", "&Delete", &ChatMenu::PMChatDeleteClick);
    N2 = separator("N2");
    PMChatSelectall = item("PMChatSelectall", "Select &all", &ChatMenu::PMChatSelectallClick);

    connect(menu, &QMenu::aboutToShow, this, &ChatMenu::PMChatPopup);
    // The document's answer may still be on its way when the menu opens.
    connect(&m_chat, &ChatPane::editStateChanged, this, [this] {
        if (m_form.PMChat->isVisible())
            updateEditItems();
    });
}

void ChatMenu::PMChatPopup()
{
    FPopupLink = m_chat.hoverLink();
    PMChatCopyshortcut->setEnabled(!FPopupLink.isEmpty());
    updateEditItems();
    m_chat.RequestEditState();
}

void ChatMenu::updateEditItems()
{
    const bool document = m_chat.hasDocument();
    const ChatEditState state = m_chat.editState();
    const QMimeData *clipboard = QGuiApplication::clipboard()->mimeData();
    const bool clipboardText = clipboard && clipboard->hasText() && !clipboard->text().isEmpty();
    // A password field's text is never copied out of it.
    const bool canCopy = state.selection && !state.secret;

    PMChatUndo->setEnabled(document && state.undo);
    PMChatCut->setEnabled(document && canCopy && state.editable);
    PMChatCopy->setEnabled(document && canCopy);
    PMChatPaste->setEnabled(document && state.editable && clipboardText);
    PMChatDelete->setEnabled(document && state.selection && state.editable);
    PMChatSelectall->setEnabled(document && state.selectAll);
}

void ChatMenu::PMChatUndoClick()
{
    m_chat.ExecWB(QWebEnginePage::Undo);
}

void ChatMenu::PMChatCutClick()
{
    m_chat.ExecWB(QWebEnginePage::Cut);
}

void ChatMenu::PMChatCopyClick()
{
    m_chat.ExecWB(QWebEnginePage::Copy);
}

void ChatMenu::PMChatCopyshortcutClick()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(FPopupLink);
}

void ChatMenu::PMChatPasteClick()
{
    m_chat.ExecWB(QWebEnginePage::Paste);
}

void ChatMenu::PMChatDeleteClick()
{
    m_chat.ExecDelete();
}

void ChatMenu::PMChatSelectallClick()
{
    m_chat.ExecWB(QWebEnginePage::SelectAll);
}
