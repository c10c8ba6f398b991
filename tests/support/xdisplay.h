#pragma once

#include <QApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

// The private X server a test runs on (tools/on-display starts it, see
// sorvane_add_test's X11), for the tests that need real X11 events,
// keyboard layouts or screenshots.
class XDisplay
{
public:
    XDisplay()
        : m_name(qEnvironmentVariable("DISPLAY"))
    {}

    bool isThere() const { return !m_name.isEmpty(); }
    QString name() const { return m_name; }

    // Runs an X client (xdotool, setxkbmap, ...) on this display; true when
    // it exits with 0.
    bool run(const QString &program, const QStringList &arguments) const
    {
        QProcess client;
        client.setProcessChannelMode(QProcess::ForwardedChannels);
        client.start(program, arguments);
        return client.waitForFinished(30000) && client.exitStatus() == QProcess::NormalExit &&
               client.exitCode() == 0;
    }

private:
    QString m_name;
};

// The main() of a Qt Test on the X server that tools/on-display gave it,
// through Qt's xcb platform.
#define SORVANE_TEST_MAIN_ON_X(TestObject)                                                         \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        XDisplay display;                                                                          \
        if (!display.isThere()) {                                                                  \
            std::fprintf(stderr, "no DISPLAY: run under tools/on-display (ctest does)\n");         \
            return EXIT_FAILURE;                                                                   \
        }                                                                                          \
        /* A sanitizer run preloads into this process alone: the X clients it */                   \
        /* starts (xdotool, setxkbmap) are not built for it. */                                    \
        qunsetenv("LD_PRELOAD");                                                                   \
        qputenv("QT_QPA_PLATFORM", "xcb");                                                         \
        QApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject test(display);                                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
