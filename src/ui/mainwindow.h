#pragma once

#include "platform/registrystore.h"
#include "platform/stationaddresses.h"
#include "ui/page.h"

#include <QPoint>
#include <QWidget>

#include <functional>

class AdsPane;
class ChatPane;
class InputFilter;
class NavigationPanel;
class PageView;
class QWebEngineProfile;
class StreamPlayer;
class TopBar;
class Transport;
class TransportBar;

// The program's only window, laid out at 96 dpi.  It creates its parts, wires
// them to each other and to the player, and keeps the window's place and the
// volume in the user's settings.
class MainWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr const char *kCaption = "Sorvane Player v4.1";
    static constexpr const char *kWindowClass = "Sorvane.Player";

    // The web panes' profile, asked for only when a pane starts.
    using WebProfileSource = std::function<QWebEngineProfile *()>;

    // The player, its transport and the web profile must outlive the window.
    MainWindow(StreamPlayer &player, Transport &transport, WebProfileSource webProfile,
               const StationAddresses &station, QWidget *parent = nullptr);
    ~MainWindow() override;

    // Another start of the program asks this one to come to the front.
    void activate();
    // Another start hands over its arguments: zero-terminated strings tagged
    // with the hand-off magic.  A block of another kind is refused, and the
    // user told, before this returns false; while that box is open, further
    // such blocks are refused at once.
    bool receiveArguments(quint32 tag, const QByteArray &block);
    // The user's settings as loaded at creation.
    const RegistryStore &settings() const { return m_settings; }
    // A value of the settings key that another part of the program keeps
    // (e.g. whether new titles are notified): written to the file at once,
    // and held for the save at exit, which then writes it again as it is.
    bool storeSetting(const QString &name, const RegistryValue &value);
    // What the title's menu shows of the title notifications.
    void setTitleNotificationsOn(bool on);

public slots:
    void showPage(Page page);

signals:
    // One argument handed over; the program takes no action on it.
    void argumentReceived(const QString &argument);
    // The window has closed: the program is to end, whatever loop runs now.
    void closed();
    // The listener switched the title notifications in the title's menu.
    void titleNotificationsSwitched(bool on);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void buildParts();
    // The laid-out focus order: the chat pane, the page entries, the volume
    // slider, Play, Stop and Mute, the banner, the page text.
    QList<QWidget *> tabStops() const;
    void connectParts();
    void loadSettings();
    void loadPosition();
    // Once the window manager has framed the window, fits the frame into the
    // screen as the window was fitted at start.
    void fitFrame();
    void saveSettings();

    StreamPlayer &m_player;
    Transport &m_transport;
    WebProfileSource m_webProfile;
    StationAddresses m_station;
    RegistryStore m_settings;
    TopBar *m_topBar = nullptr;
    NavigationPanel *m_navigation = nullptr;
    PageView *m_pageView = nullptr;
    TransportBar *m_transportBar = nullptr;
    ChatPane *m_chat = nullptr;
    AdsPane *m_ads = nullptr;
    InputFilter *m_inputFilter = nullptr;
    bool m_shownOnce = false;
    // The box that refuses a foreign block is open.
    bool m_refusingBlock = false;
    // The place in normal (not minimised) state, kept while the window
    // moves, so that closing it minimised stores where it was.
    QPoint m_normalPosition;
    // The window was placed at start without its frame, which the window
    // manager adds only once it is shown.
    bool m_frameToFit = false;
};
