#include "app/application.h"

#include "platform/ffmpegaudiochannel.h"
#include "platform/instancechannel.h"
#include "ui/tfrmsorvane.h"

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>

#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

QIcon programIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 256})
        icon.addFile(QStringLiteral(":/MAINICON/icon-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace

int RunApplication(int argc, char **argv)
{
    // The web engine refuses to start its sandbox as root; ordinary users
    // keep it.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // X11 WM_CLASS: instance and class name are both the window class.
    if (!qEnvironmentVariableIsSet("RESOURCE_NAME"))
        qputenv("RESOURCE_NAME", TfrmSorvane::kWindowClass);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(TfrmSorvane::kWindowClass));
    QApplication::setApplicationDisplayName(QString::fromLatin1(TfrmSorvane::kCaption));
    QApplication::setDesktopFileName(QString::fromLatin1(TfrmSorvane::kWindowClass));
    QApplication::setWindowIcon(programIcon());

    FfmpegAudioChannelFactory audio;
    auto form = std::make_unique<TfrmSorvane>(audio, StationAddresses::fromEnvironment());

    // SIGTERM, SIGINT and SIGHUP close the window as the user would, so the
    // settings are saved.
    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, [&form] {
            char byte;
            [[maybe_unused]] const ssize_t got = ::read(signalPipe[0], &byte, 1);
            if (form)
                form->close();
        });
        struct sigaction action = {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            ::sigaction(signal, &action, nullptr);
    }
    InstanceServer instance(
        [&form](quint32 message, quint32, quint32 dwData, const QByteArray &block) -> qint32 {
            if (!form)
                return 0;
            if (message == InstanceProtocol::kWmActivateInstance)
                return form->WMActivateInstance();
            if (message == InstanceProtocol::kWmCopyData)
                return form->WMCopyData(dwData, block);
            return 0;
        });
    // Listening last: a start that finds the socket can rely on the window
    // and the signal handling being ready.
    instance.listen();

    // The end of the desktop session closes the window the same way.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, [&form](QSessionManager &) {
        if (form)
            form->close();
    });

    form->show();
    const int result = app.exec();
    form.reset();
    return result == 0 ? 0 : result;
}
