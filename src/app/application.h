#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>

class AudioChannelFactory;
class InstanceLock;
class InstanceServer;
class MainWindow;
class MprisService;
class NetworkWatch;
class QApplication;
class QSocketNotifier;
class QString;
class QWebEngineProfile;
class SleepWatch;
class StreamPlayer;
class TitleNotifier;
class Transport;
class WebGraphics;

// The composition root: the Qt application, the audio output, the stream
// player and its transport, the web profile (when a pane runs), the window, the instance
// server that answers later starts, and the termination signals that close
// the window as the user would.
class Application
{
public:
    // Prepares the process, then creates everything; the window is not shown
    // yet.
    Application(int &argc, char **argv);
    ~Application();

    StreamPlayer &player() const { return *m_player; }
    MainWindow &window() const { return *m_window; }

    // Answers other starts, shows the window and runs until it closes; the
    // window is gone (its settings saved) when this returns.  A start lock
    // is let go once this instance listens, so that a later start finds it.
    int run(InstanceLock *startLock = nullptr);

    // The answer of a running window to one hand-off message.
    static qint32 answerInstance(MainWindow &window, quint32 message, quint32 tag,
                                 const QByteArray &block);

private:
    static void prepareProcess();
    QWebEngineProfile *webProfile();
    void handleTerminationSignals();
    void joinDesktop(const QString &streamUrl);
    void followSystem();
    void end();
    qint32 answer(quint32 message, quint32 tag, const QByteArray &block);

    // How the web panes draw; it outlasts everything made after it.
    std::unique_ptr<WebGraphics> m_graphics;
    std::unique_ptr<QApplication> m_app;
    std::unique_ptr<AudioChannelFactory> m_audio;
    std::unique_ptr<StreamPlayer> m_player;
    // What the window's controls and MPRIS may do with the player.
    std::unique_ptr<Transport> m_transport;
    // Outlives the window: its pages go before the profile does.  Made only
    // when a pane starts.
    std::unique_ptr<QWebEngineProfile> m_profile;
    std::unique_ptr<MainWindow> m_window;
    // On the session bus while the window is open.
    std::unique_ptr<MprisService> m_mpris;
    std::unique_ptr<TitleNotifier> m_notifier;
    // The computer's sleep and the network's return, for the player.
    std::unique_ptr<SleepWatch> m_sleep;
    std::unique_ptr<NetworkWatch> m_network;
    std::unique_ptr<InstanceServer> m_instance;
    std::unique_ptr<QSocketNotifier> m_signals;
    // Set once the program is to end; no later loop may keep it running.
    bool m_ending = false;
};
