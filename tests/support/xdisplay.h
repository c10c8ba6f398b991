#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <memory>

// A private X server (Xvfb) for the tests that need real X11 events,
// keyboard layouts or screenshots.  Xvfb picks a free display number itself
// and reports it (-displayfd), so tests running side by side never meet.
// Started before the test's QApplication, it becomes the test's own display:
// DISPLAY names it and Qt uses its xcb platform there.
class XDisplay
{
public:
    // screen: "WIDTHxHEIGHTxDEPTH".  False when Xvfb could not start.
    bool start(const QString &screen = QStringLiteral("1280x1024x24"))
    {
        m_server = std::make_unique<QProcess>();
        m_server->setProcessChannelMode(QProcess::SeparateChannels);
        m_server->setStandardErrorFile(QProcess::nullDevice());
        m_server->start(QStringLiteral("Xvfb"),
                        {QStringLiteral("-displayfd"), QStringLiteral("1"),
                         QStringLiteral("-screen"), QStringLiteral("0"), screen,
                         QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                         QStringLiteral("-noreset")});
        if (!m_server->waitForStarted(10000))
            return false;
        // The number comes once the server takes clients.
        QByteArray number;
        while (!number.contains('\n') && m_server->waitForReadyRead(30000))
            number += m_server->readAllStandardOutput();
        bool ok = false;
        const int display = number.trimmed().toInt(&ok);
        if (!ok)
            return false;
        m_name = QStringLiteral(":%1").arg(display);
        return true;
    }

    // Makes this display the one the process (and what it starts) uses.
    void becomeDisplay() const
    {
        qputenv("DISPLAY", m_name.toLatin1());
        qputenv("QT_QPA_PLATFORM", "xcb");
        // No accessibility bus or desktop settings of the machine get in.
        qunsetenv("WAYLAND_DISPLAY");
        qunsetenv("XAUTHORITY");
    }

    QString name() const { return m_name; }

    // Runs an X client (xdotool, setxkbmap, ...) against this display;
    // true when it exits with 0.
    bool run(const QString &program, const QStringList &arguments) const
    {
        QProcess client;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_name);
        client.setProcessEnvironment(env);
        client.setProcessChannelMode(QProcess::ForwardedChannels);
        client.start(program, arguments);
        return client.waitForFinished(30000) && client.exitStatus() == QProcess::NormalExit &&
               client.exitCode() == 0;
    }

    ~XDisplay()
    {
        if (m_server && m_server->state() != QProcess::NotRunning) {
            m_server->terminate();
            if (!m_server->waitForFinished(10000))
                m_server->kill();
            m_server->waitForFinished(10000);
        }
    }

private:
    std::unique_ptr<QProcess> m_server;
    QString m_name;
};

// The main() of a Qt Test on its own X server: the display is there before
// the application connects and gone after the tests.
#define SORVANE_TEST_MAIN_ON_X(TestObject, screen)                                                 \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        XDisplay display;                                                                          \
        if (!display.start(QStringLiteral(screen))) {                                              \
            std::fprintf(stderr, "could not start Xvfb\n");                                        \
            return EXIT_FAILURE;                                                                   \
        }                                                                                          \
        display.becomeDisplay();                                                                   \
        int result = 0;                                                                            \
        {                                                                                          \
            QApplication app(argc, argv);                                                          \
            app.setAttribute(Qt::AA_Use96Dpi, true);                                               \
            TestObject test(display);                                                              \
            QTEST_SET_MAIN_SOURCE_PATH                                                             \
            result = QTest::qExec(&test, argc, argv);                                              \
        }                                                                                          \
        return result;                                                                             \
    }
