#pragma once

#include "web/webpane.h"

class ChatMenu;
class QUrl;
class QWebEngineProfile;

// The chat room pane: the view "WBChat" under its error panel
// "pnlErrorChat", and the program's own context menu "PMChat" in place of
// the engine's.  The page remembers the link under the mouse for the menu's
// "Copy shortcut".
class ChatPane : public WebPane
{
    Q_OBJECT
public:
    explicit ChatPane(QWidget *parent = nullptr);

    // Switches the pane on and loads the chat room.  The profile must
    // outlive the pane.
    void start(QWebEngineProfile *profile, const QUrl &url);

    // Opens the chat menu at a point on the screen, unless it is open.
    void popupMenu(const QPoint &globalPos);

private:
    ChatMenu *m_menu = nullptr;
};
