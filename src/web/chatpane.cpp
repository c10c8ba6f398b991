/*
 * Joins the chat page, its view and the context menu in start(), and opens that menu on request.
 */
#include "web/chatpane.h"

#include "web/chatmenu.h"
#include "web/chatpage.h"

#include <QUrl>
#include <QWebEngineView>

ChatPane::ChatPane(QWidget *parent)
    : WebPane(QStringLiteral("WBChat"), QStringLiteral("pnlErrorChat"),
              QStringLiteral("lblErrorChat"), parent)
    , m_menu(new ChatMenu(this))
{
    setAccessibleName(QStringLiteral("Chat"));
}

void ChatPane::start(QWebEngineProfile *profile, const QUrl &url)
{
    // The view owns its page, so the page goes before the shared profile.
    QWebEngineView *pageView = makeView();
    auto *page = new ChatPage(profile, pageView);
    pageView->setPage(page);
    // Done before load(), so the menu already follows this page when its first reports arrive.
    m_menu->setPage(page);
    switchOn();
    page->load(url);
}

void ChatPane::popupMenu(const QPoint &globalPos)
{
    // A repeated gesture leaves an open menu in place, with the link it took on opening.
    if (!m_menu->isVisible())
        m_menu->popup(globalPos);
}
