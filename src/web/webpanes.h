/*
 * Holds the chat and ads panes and the chat menu for the form and hands out plain pointers to
 * them. The panes and the menu are owned here and go with this object, while the profile is a bare
 * pointer that its destruction does not delete.
 */
#pragma once

#include <QObject>

#include <memory>

class AdsPane;
class ChatMenu;
class ChatPane;
class QWebEngineProfile;
class QWebEngineView;
class TfrmSorvane;

// The chat and ads panes: gating, loading, navigation policy, link capture
// and the chat menu.
class WebPanes : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kEngineTooOldChat =
        "You need to have \"Internet Explorer 11\" or later installed.\r\n"
        "Chat does not work without it.";
    static constexpr const char *kEngineTooOldAds =
        "You need to have \"Internet Explorer 11\" or later installed.\r\n"
        "Ads does not work without it.";
    static constexpr const char *kUacOn =
        "Chat requires an administrator account to run\r\n"
        "and you need to disable \"User Account Control\"\r\n"
        "as Chat does not work with it enabled.\r\n"
        "\r\n"
        "Please go to \"Control Panel\" -> \"System Security\".\r\n"
        "\r\n"
        "Click on \"Change User Account Control settings\"\r\n"
        "and move the slider down to \"Never notify\".\r\n"
        "\r\n"
        "You will have to restart the computer\r\n"
        "for the changes to take effect.";

    explicit WebPanes(TfrmSorvane &form);
    // Defined in the source file, because the unique_ptr members can delete their objects only
    // where the pane and menu types are complete.
    ~WebPanes() override;

    // Decides which panes may run and starts them (first show of the window).
    void GatePanes();

    QWebEngineProfile *profile() const { return m_profile; }
    // Ownership stays here; the result is null while the member is empty.
    AdsPane *ads() const { return m_ads.get(); }
    ChatPane *chat() const { return m_chat.get(); }
    ChatMenu *chatMenu() const { return m_chatMenu.get(); }

private:
    static void setPaneOn(QWebEngineView *view, bool on);

    TfrmSorvane &m_form;
    QWebEngineProfile *m_profile = nullptr;
    // Members go in reverse order: the menu first, then the chat pane, then the ads pane.
    std::unique_ptr<AdsPane> m_ads;
    std::unique_ptr<ChatPane> m_chat;
    std::unique_ptr<ChatMenu> m_chatMenu;
};
