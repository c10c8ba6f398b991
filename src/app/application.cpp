#include "app/application.h"

#include "app/mprisservice.h"
#include "app/networkwatch.h"
#include "app/pixeltransfer.h"
#include "app/platformchoice.h"
#include "app/programicon.h"
#include "app/sleepwatch.h"
#include "app/titlenotifier.h"
#include "app/webgraphics.h"
#include "platform/ffmpegaudiochannel.h"
#include "platform/instancechannel.h"
#include "platform/stationaddresses.h"
#include "player/streamplayer.h"
#include "player/transport.h"
#include "ui/mainwindow.h"
#include "web/panegate.h"

#include <QApplication>
#include <QDBusConnection>
#include <QIcon>
#include <QLoggingCategory>
#include <QNetworkProxyFactory>
#include <QSocketNotifier>
#include <QWebEngineProfile>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

Q_LOGGING_CATEGORY(lcInstance, "sorvane.instance", QtInfoMsg)

constexpr const char *kEngineSwitches = "QTWEBENGINE_CHROMIUM_FLAGS";
constexpr const char *kProcessModel = "--renderer-process-limit=1";
constexpr const char *kNoSandbox = "QTWEBENGINE_DISABLE_SANDBOX";
constexpr const char *kNoZygote = "--no-zygote";
constexpr const char *kNoUnsandboxedZygote = "--no-unsandboxed-zygote";

// Written by the signal handler, read by the event loop.
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM, SIGINT and SIGHUP are caught before anything of the application
// exists; a signal that comes before any loop runs waits in the pipe.
void catchTerminationSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

QIcon programIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 256})
        icon.addFile(QStringLiteral(":/MAINICON/icon-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace

Application::Application(int &argc, char **argv)
{
    prepareProcess();
    // The web engine reads the environment's proxy variables only while Qt
    // follows the system's proxy settings, which Qt does by default only
    // where it was built to: said here, before any profile exists, it holds
    // on every build.  The stream and the ads probe read them themselves.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    // Known before the application object exists, so that a program whose
    // panes cannot run never sets up the web engine's graphics.
    const bool webMayRun = PaneGate::mayAnyPaneRun();
    m_graphics = std::make_unique<WebGraphics>(webMayRun);
    PixelTransfer pixelTransfer;
    // X11 through XWayland on a Wayland session, unless the user chose: the
    // window's remembered place keeps working there.
    PlatformChoice platform;
    m_app = std::make_unique<QApplication>(argc, argv);
    platform.applicationCreated();
    pixelTransfer.applicationCreated();
    m_graphics->applicationCreated();
    QApplication::setApplicationName(QString::fromLatin1(MainWindow::kWindowClass));
    QApplication::setApplicationDisplayName(QString::fromLatin1(MainWindow::kCaption));
    // The installed desktop entry: the Wayland app id, and what panels match
    // the window with.
    QApplication::setDesktopFileName(QString::fromLatin1(ProgramIcon::kDesktopId));
    QApplication::setWindowIcon(programIcon());
    handleTerminationSignals();

    const StationAddresses station = StationAddresses::fromEnvironment();
    m_audio = std::make_unique<FfmpegAudioChannelFactory>();
    m_player = std::make_unique<StreamPlayer>(*m_audio, station.streamUrl);
    m_transport = std::make_unique<Transport>(*m_player);
    m_window = std::make_unique<MainWindow>(
        *m_player, *m_transport, [this] { return webProfile(); }, station);
    joinDesktop(station.streamUrl);
    followSystem();
    // However the window closes, the program ends.
    QObject::connect(m_window.get(), &MainWindow::closed, m_app.get(), [this] { end(); });
    m_instance = std::make_unique<InstanceServer>(
        [this](quint32 message, quint32, quint32 tag, const QByteArray &block) {
            return answer(message, tag, block);
        });
    // The end of the desktop session closes the window the same way.
    QObject::connect(m_app.get(), &QGuiApplication::commitDataRequest, m_window.get(),
                     [this](QSessionManager &) { m_window->close(); });
}

Application::~Application() = default;

void Application::prepareProcess()
{
    // The web engine refuses to start its sandbox as root; ordinary users
    // keep it.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // X11 WM_CLASS: instance and class name are both the window class.
    if (!qEnvironmentVariableIsSet("RESOURCE_NAME"))
        qputenv("RESOURCE_NAME", MainWindow::kWindowClass);
    // On Linux Qt WebEngine shows the pages to assistive technology only
    // when asked to; it builds their tree only while a screen reader (or
    // other assistive technology) is there.
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY"))
        qputenv("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY", "1");
    catchTerminationSignals();
}

// Media panels, lock screens and the desktop's media keys reach the player
// over MPRIS; new titles are told while the listener is elsewhere.  Without
// a session bus there is neither, and nothing to say about it.
void Application::joinDesktop(const QString &streamUrl)
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    m_notifier = std::make_unique<TitleNotifier>(*m_player, m_window.get());
    const bool notifying = TitleNotifier::isEnabledIn(m_window->settings());
    m_notifier->setEnabled(notifying);
    m_notifier->setConnection(bus);
    // The title's menu switches them: the notifier follows at once, and the
    // settings keep the choice from now on.
    m_window->setTitleNotificationsOn(notifying);
    QObject::connect(m_window.get(), &MainWindow::titleNotificationsSwitched, m_notifier.get(),
                     [this](bool on) {
                         m_notifier->setEnabled(on);
                         m_window->storeSetting(QString::fromLatin1(TitleNotifier::kSettingName),
                                                TitleNotifier::settingValue(on));
                     });

    m_mpris = std::make_unique<MprisService>(*m_player, *m_transport, streamUrl);
    MainWindow *window = m_window.get();
    QObject::connect(m_mpris.get(), &MprisService::raiseRequested, window, &MainWindow::activate);
    QObject::connect(m_mpris.get(), &MprisService::quitRequested, window, &QWidget::close);
    // Gone the moment the window closes, not when the process has wound down.
    QObject::connect(m_app.get(), &QGuiApplication::lastWindowClosed, m_mpris.get(),
                     &MprisService::unregister);
    m_mpris->registerOn(bus);
}

// After a sleep the stream connects again at once rather than wait out a
// connection that died meanwhile, and a network that comes back ends the
// pause between attempts.  Without a system bus or a network backend the
// player keeps to its pause alone.
void Application::followSystem()
{
    StreamPlayer *player = m_player.get();
    m_sleep = std::make_unique<SleepWatch>();
    QObject::connect(m_sleep.get(), &SleepWatch::goingToSleep, player,
                     &StreamPlayer::prepareForSleep);
    QObject::connect(m_sleep.get(), &SleepWatch::woken, player, &StreamPlayer::resumeAfterSleep);
    m_sleep->watch(QDBusConnection::systemBus());
    m_network = std::make_unique<NetworkWatch>();
    QObject::connect(m_network.get(), &NetworkWatch::returned, player, &StreamPlayer::retryNow);
    // Only a player that waits to try again has use for the network's news:
    // one that never loses its stream never loads the backend.
    NetworkWatch *network = m_network.get();
    QObject::connect(player, &StreamPlayer::phaseChanged, network,
                     [network](StreamPlayer::Phase phase) {
                         if (phase == StreamPlayer::Phase::Retrying)
                             network->start();
                     });
}

QWebEngineProfile *Application::webProfile()
{
    if (m_profile)
        return m_profile.get();
    // Made for the first pane that starts: making it starts the web engine,
    // which reads its switches then.  Both panes share one page process (a
    // page that hangs or fails takes the other with it; each process costs
    // some 85 MiB).  The user's own switches come after, and win.
    const QByteArray userSwitches = qgetenv(kEngineSwitches);
    QByteArray switches(kProcessModel);
    // The engine's zygotes are there for its sandbox: each page process is
    // forked from one that has set it up.  Without the sandbox (as root, or
    // where the user turned it off) the one page process is started directly
    // and the two zygotes (some 100 MiB resident, 16 MiB of their own) are
    // never made; the page process starts a little later, once.  With the
    // sandbox only the sandboxed zygote is made: the other one is for helper
    // processes that run unsandboxed, of which the engine starts none here
    // (it draws and talks to the network in this process), and would start
    // any such helper directly.  That one costs some 50 MiB resident, 8 of
    // its own.
    if (qEnvironmentVariableIsSet(kNoSandbox) || userSwitches.split(' ').contains("--no-sandbox"))
        switches += QByteArray(" ") + kNoZygote;
    else
        switches += QByteArray(" ") + kNoUnsandboxedZygote;
    qputenv(kEngineSwitches, switches + ' ' + userSwitches);
    m_profile = std::make_unique<QWebEngineProfile>(QStringLiteral("SorvanePlayer"));
    // Programs started from this one (a browser for a link) see the
    // environment as it was.
    if (userSwitches.isNull())
        qunsetenv(kEngineSwitches);
    else
        qputenv(kEngineSwitches, userSwitches);
    return m_profile.get();
}

// A termination signal closes the window as the user would, so the
// settings are saved.
void Application::handleTerminationSignals()
{
    if (signalPipe[0] < 0)
        return;
    m_signals = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(m_signals.get(), &QSocketNotifier::activated, m_app.get(), [this] {
        char byte;
        [[maybe_unused]] const ssize_t got = ::read(signalPipe[0], &byte, 1);
        if (m_window)
            m_window->close();
        end();
    });
}

void Application::end()
{
    m_ending = true;
    // Ends every loop that runs, a message box's as well, and makes any loop
    // started after it return at once: a close inside a box, or before the
    // application's own loop, is not lost.
    QCoreApplication::exit(0);
}

int Application::run(InstanceLock *startLock)
{
    if (!m_ending) {
        // Listening last: a start that finds the socket can rely on the
        // window and the signal handling being ready.
        if (!m_instance->listen())
            qCWarning(lcInstance)
                << "cannot listen for other starts: each will open a window of its own";
        // Before the first show, which may run a start-up box's loop.
        if (startLock)
            startLock->release();
        m_window->show();
    }
    // The first show can end the program already: a start-up message box
    // runs its own loop, and a close or a signal may come in it.
    const int result = m_ending ? 0 : QApplication::exec();
    m_mpris.reset();
    m_notifier.reset();
    m_network.reset();
    m_sleep.reset();
    m_window.reset();
    return result;
}

qint32 Application::answer(quint32 message, quint32 tag, const QByteArray &block)
{
    // A window on its way out is not brought back, nor does it take
    // arguments.
    if (m_ending || !m_window)
        return 0;
    return answerInstance(*m_window, message, tag, block);
}

qint32 Application::answerInstance(MainWindow &window, quint32 message, quint32 tag,
                                   const QByteArray &block)
{
    switch (message) {
    case InstanceProtocol::kWmActivateInstance:
        window.activate();
        return 0;
    case InstanceProtocol::kWmCopyData:
        return window.receiveArguments(tag, block) ? 1 : 0;
    default:
        qCDebug(lcInstance) << "ignored hand-off message" << message;
        return 0;
    }
}
