/*
 * Starts one headless weston for the whole run, then launches the real program against it once per
 * data row, each time with a different set of display variables. A row writes a window position to
 * the user's settings store, waits until the program asks a local server for its ads page, checks
 * with xdotool whether the window is on X11, and ends the program with SIGTERM. It then reads the
 * store back and expects the position unchanged. The rows depend on the socket name and X display
 * that the setup step records.
 */
#include "app/privatebus.h"
#include "platform/loopbackserver.h"
#include "platform/settings/registrystore.h"
#include "ui/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

// The ads page's address: the pane asks for it once the window is shown.
class AdsServer : public LoopbackServer
{
public:
    int requests = 0;

protected:
    void answer(QTcpSocket *socket, const QByteArray &, bool &) override
    {
        ++requests;
        // The zero length completes the reply by itself, so the client need not wait for a body or
        // for the connection to close.
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    }
};

} // namespace

// The program on a Wayland compositor (weston's headless backend, with
// XWayland): where the user chose no platform it runs on X11 through
// XWayland, and on Wayland itself it leaves the window's remembered place
// as it was, since a Wayland window can neither place itself nor learn
// where it stands.
class WaylandTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void storedPlaceStays_data();
    void storedPlaceStays();

private:
    bool onX11() const;

    QProcess m_weston;
    QString m_socket;
    QString m_x11Display;
    QByteArray m_westonLog;
};

void WaylandTest::initTestCase()
{
    for (const char *tool : {"weston", "Xwayland", "xdotool"})
        QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QVERIFY(QFileInfo(runtime).isDir());
    // The process id keeps runs side by side apart: process 4242 gets the socket
    // sorvane-wayland-4242.
    m_socket = QStringLiteral("sorvane-wayland-%1").arg(QCoreApplication::applicationPid());
    m_weston.setProcessChannelMode(QProcess::MergedChannels);
    // Output is gathered as it arrives, since the line searched for below may come in several
    // pieces. The slot runs only while the event loop does, which the QTRY macros see to.
    QObject::connect(&m_weston, &QProcess::readyRead,
                     [this] { m_westonLog += m_weston.readAll(); });
    m_weston.start(QStringLiteral("weston"),
                   {QStringLiteral("--backend=headless-backend.so"),
                    QStringLiteral("--socket=") + m_socket, QStringLiteral("--width=1280"),
                    QStringLiteral("--height=800"), QStringLiteral("--xwayland"),
                    QStringLiteral("--no-config"), QStringLiteral("--idle-time=0")});
    QVERIFY(m_weston.waitForStarted());
    // XWayland takes the first free display and says which.
    const QRegularExpression listening(QStringLiteral("xserver listening on display (:\\d+)"));
    QTRY_VERIFY2_WITH_TIMEOUT(listening.match(QString::fromLocal8Bit(m_westonLog)).hasMatch(),
                              m_westonLog.constData(), 20000);
    m_x11Display = listening.match(QString::fromLocal8Bit(m_westonLog)).captured(1);
    // The display line does not show that the Wayland socket exists too, and the first row's
    // program needs it to connect.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(runtime + QLatin1Char('/') + m_socket), 10000);
}

void WaylandTest::cleanupTestCase()
{
    m_weston.terminate();
    if (!m_weston.waitForFinished(10000))
        m_weston.kill();
    // Collects the process after a kill; if weston has already ended, this returns at once.
    m_weston.waitForFinished();
}

// Whether the program's window is on the X server that XWayland runs.
bool WaylandTest::onX11() const
{
    QProcess xdotool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_x11Display);
    xdotool.setProcessEnvironment(environment);
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--class"),
                                              QStringLiteral("^Sorvane\\.Player$")});
    // A timeout, a failing exit code and empty output all count as no window.
    return xdotool.waitForFinished(20000) && xdotool.exitCode() == 0 &&
           !xdotool.readAllStandardOutput().trimmed().isEmpty();
}

void WaylandTest::storedPlaceStays_data()
{
    QTest::addColumn<bool>("xwayland");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("x11");
    QTest::newRow("no platform chosen: X11 through XWayland") << true << QString() << true;
    QTest::newRow("Wayland chosen by the user") << true << QStringLiteral("wayland") << false;
    // With neither DISPLAY nor a chosen platform, only the Wayland socket is left to the program.
    QTest::newRow("Wayland without XWayland") << false << QString() << false;
}

void WaylandTest::storedPlaceStays()
{
    QFETCH(bool, xwayland);
    QFETCH(QString, platform);
    QFETCH(bool, x11);
    const QPoint stored(123, 77);
    // Drops what an earlier row's program saved, so each row starts from the stored position
    // alone.
    QFile::remove(RegistryStore::userStorePath());
    {
        RegistryStore store(RegistryStore::userStorePath());
        Settings::writePosition(store, Settings::kPositionX, stored.x());
        Settings::writePosition(store, Settings::kPositionY, stored.y());
        QVERIFY(store.save());
    }
    AdsServer ads;
    QVERIFY(ads.listen());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), m_socket);
    // The test's own display must not leak in: DISPLAY is either weston's XWayland or absent.
    environment.remove(QStringLiteral("DISPLAY"));
    if (xwayland)
        environment.insert(QStringLiteral("DISPLAY"), m_x11Display);
    // An inherited value would count as the user's choice and spoil the rows that make none.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!platform.isEmpty())
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    if (qEnvironmentVariableIsSet("SORVANE_SANITIZER_PRELOAD"))
        environment.insert(QStringLiteral("LD_PRELOAD"),
                           qEnvironmentVariable("SORVANE_SANITIZER_PRELOAD"));
    environment.insert(QStringLiteral("SORVANE_ADS_URL"), ads.url(QStringLiteral("/ads.html")));
    environment.insert(QStringLiteral("SORVANE_CHAT_URL"),
                       QStringLiteral("http://127.0.0.1:9/sorvane"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(qEnvironmentVariable("SORVANE_BINARY"), {});
    QVERIFY(program.waitForStarted());
    // The ads pane starts when the window is first shown.
    QTRY_VERIFY_WITH_TIMEOUT(ads.requests > 0 || program.state() == QProcess::NotRunning, 30000);
    // The wait above also ends when the program exits early; this tells the two apart and shows
    // its output.
    QVERIFY2(program.state() == QProcess::Running, program.readAll().constData());
    QCOMPARE(onX11(), x11);

    // Closed as the user's session would end it: the settings are saved.
    ::kill(pid_t(program.processId()), SIGTERM);
    QTRY_COMPARE_WITH_TIMEOUT(program.state(), QProcess::NotRunning, 30000);
    const QByteArray output = program.readAll();
    // A program killed by the signal would report CrashExit, so this passes only if it handles
    // SIGTERM and leaves with code 0.
    QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
             output.constData());
    // A fresh store, loaded from disk, sees what the program left there: still 123, 77.
    RegistryStore saved(RegistryStore::userStorePath());
    QVERIFY(saved.load());
    QCOMPARE(QPoint(Settings::readPosition(saved, Settings::kPositionX),
                    Settings::readPosition(saved, Settings::kPositionY)),
             stored);
}

int main(int argc, char **argv)
{
    runOnPrivateBus(argc, argv);
    QCoreApplication app(argc, argv);
    WaylandTest test;
    // The result becomes the exit code: zero only when no test failed.
    return QTest::qExec(&test, argc, argv);
}

#include "wayland_test.moc"
