/*
 * Builds the chat menu's actions once and sets their state from the page whenever the menu opens.
 * prepare() works with the edit state known at that moment and asks the page for a fresh one; if
 * the answer comes while the menu is visible, the connection made in setPage() updates the items
 * in place. Chosen edit commands go back to the page, while the link copy writes the clipboard
 * itself.
 */
#include "web/chatmenu.h"

#include "web/chatpage.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

ChatMenu::ChatMenu(QWidget *parent)
    : QMenu(parent)
{
    setObjectName(QStringLiteral("PMChat"));
    m_undo = addItem("PMChatUndo", "&Undo");
    addSeparatorNamed("N1");
    m_cut = addItem("PMChatCut", "Cu&t");
    m_copy = addItem("PMChatCopy", "&Copy");
    m_copyShortcut = addItem("PMChatCopyshortcut", "Copy shortcut");
    m_paste = addItem("PMChatPaste", "&Paste");
    m_delete = addItem("PMChatDelete", "&Delete");
    addSeparatorNamed("N2");
    m_selectAll = addItem("PMChatSelectall", "Select &all");

    connect(m_undo, &QAction::triggered, this, [this] { runEditCommand(QWebEnginePage::Undo); });
    connect(m_cut, &QAction::triggered, this, [this] { runEditCommand(QWebEnginePage::Cut); });
    connect(m_copy, &QAction::triggered, this, [this] { runEditCommand(QWebEnginePage::Copy); });
    connect(m_copyShortcut, &QAction::triggered, this, &ChatMenu::copyShortcut);
    connect(m_paste, &QAction::triggered, this, [this] { runEditCommand(QWebEnginePage::Paste); });
    // Deletion runs as a script in the page, unlike the other edit items, which are web actions.
    connect(m_delete, &QAction::triggered, this, [this] {
        if (m_page)
            m_page->deleteSelection();
    });
    connect(m_selectAll, &QAction::triggered, this,
            [this] { runEditCommand(QWebEnginePage::SelectAll); });
    // The signal comes before the menu is shown, so the items are set before it is drawn.
    connect(this, &QMenu::aboutToShow, this, &ChatMenu::prepare);
}

QAction *ChatMenu::addItem(const char *name, const char *caption)
{
    QAction *action = addAction(QString::fromLatin1(caption));
    action->setObjectName(QString::fromLatin1(name));
    action->setEnabled(false);
    return action;
}

void ChatMenu::addSeparatorNamed(const char *name)
{
    addSeparator()->setObjectName(QString::fromLatin1(name));
}

void ChatMenu::setPage(ChatPage *page)
{
    // Otherwise reports from the previous page would go on refreshing this menu.
    if (m_page)
        m_page->disconnect(this);
    m_page = page;
    // The document's answer may still be on its way when the menu opens.
    if (m_page) {
        connect(m_page, &ChatPage::editStateChanged, this, [this] {
            if (isVisible())
                updateEditItems();
        });
    }
}

void ChatMenu::prepare()
{
    // A copy, because the mouse may enter other elements while the menu is open; Copy shortcut
    // must use the link that enabled it.
    m_popupLink = m_page ? m_page->hoverLink() : QString();
    m_copyShortcut->setEnabled(!m_popupLink.isEmpty());
    // The reply to the request below arrives later, so the last reported state serves until then.
    updateEditItems();
    if (m_page)
        m_page->requestEditState();
}

void ChatMenu::updateEditItems()
{
    const bool document = m_page && m_page->hasDocument();
    const ChatEditState state = m_page ? m_page->editState() : ChatEditState();
    const QMimeData *clipboard = QGuiApplication::clipboard()->mimeData();
    // Empty text would paste nothing, so it counts as no text.
    const bool clipboardText = clipboard && clipboard->hasText() && !clipboard->text().isEmpty();
    // A password field's text is never copied out of it.
    const bool canCopy = state.selection && !state.secret;

    m_undo->setEnabled(document && state.undo);
    m_cut->setEnabled(document && canCopy && state.editable);
    m_copy->setEnabled(document && canCopy);
    m_paste->setEnabled(document && state.editable && clipboardText);
    // Does not depend on canCopy: with text selected in an editable password field, Cut and Copy
    // are off but Delete is on.
    m_delete->setEnabled(document && state.selection && state.editable);
    m_selectAll->setEnabled(document && state.selectAll);
}

void ChatMenu::runEditCommand(QWebEnginePage::WebAction action)
{
    if (m_page)
        m_page->runEditCommand(action);
}

void ChatMenu::copyShortcut()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_popupLink);
}
