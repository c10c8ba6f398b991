#include "web/engineswitches.h"

#include <QTest>

// The engine's switches are in the environment from before the application
// object until the engine has started, and only while a pane may run; the
// user's own come last, and are what programs started later see.
class EngineSwitchesTest : public QObject
{
    Q_OBJECT
private slots:
    void switchesLastUntilTheEngineStarts_data()
    {
        QTest::addColumn<bool>("webMayRun");
        QTest::addColumn<QByteArray>("userSwitches");
        QTest::addColumn<QByteArray>("whileStarting");
        // Without the sandbox (set as root, or by the user) no zygote is made.
        QTest::newRow("none of the user's")
            << true << QByteArray() << QByteArray("--renderer-process-limit=1 --no-zygote ");
        QTest::newRow("the user's last") << true << QByteArray("--log-level=3")
                                         << QByteArray("--renderer-process-limit=1 --no-zygote "
                                                       "--log-level=3");
        QTest::newRow("no pane may run")
            << false << QByteArray("--log-level=3") << QByteArray("--log-level=3");
    }
    void switchesLastUntilTheEngineStarts()
    {
        QFETCH(bool, webMayRun);
        QFETCH(QByteArray, userSwitches);
        QFETCH(QByteArray, whileStarting);
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        if (userSwitches.isNull())
            qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        else
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", userSwitches);
        EngineSwitches switches(webMayRun);
        QCOMPARE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), whileStarting);
        QVERIFY(qEnvironmentVariableIsSet("QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY"));
        switches.engineStarted();
        QCOMPARE(qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"), !userSwitches.isNull());
        QCOMPARE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), userSwitches);
    }
};

QTEST_GUILESS_MAIN(EngineSwitchesTest)
#include "engineswitches_test.moc"
