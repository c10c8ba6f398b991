#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QtTest>

// A system bus of the test's own (dbus-daemon with a system bus's
// configuration), where the test's stand-ins for system services
// (logind, NetworkManager) meet the program that it starts with
// DBUS_SYSTEM_BUS_ADDRESS pointing there.
class PrivateSystemBus
{
public:
    static constexpr const char *kConnectionName = "private system bus";

    PrivateSystemBus() = default;
    PrivateSystemBus(const PrivateSystemBus &) = delete;
    PrivateSystemBus &operator=(const PrivateSystemBus &) = delete;
    ~PrivateSystemBus() { stop(); }

    // Empty on success, else what went wrong.
    QString start()
    {
        const QString config = qEnvironmentVariable("SORVANE_SOURCE_DIR") +
                               QStringLiteral("/tests/app/private-system-bus.conf");
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")});
        if (!QTest::qWaitFor([&] { return m_daemon.canReadLine(); }, 15000))
            return QStringLiteral("dbus-daemon did not start: ") +
                   QString::fromLocal8Bit(m_daemon.readAllStandardError());
        m_address = QString::fromLatin1(m_daemon.readLine().trimmed());
        const QDBusConnection bus =
            QDBusConnection::connectToBus(m_address, QString::fromLatin1(kConnectionName));
        if (!bus.isConnected())
            return QStringLiteral("cannot connect to ") + m_address;
        return {};
    }

    void stop()
    {
        if (m_daemon.state() == QProcess::NotRunning)
            return;
        QDBusConnection::disconnectFromBus(QString::fromLatin1(kConnectionName));
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000))
            m_daemon.kill();
        m_daemon.waitForFinished();
    }

    QString address() const { return m_address; }
    // The test's own connection, for its stand-ins.
    QDBusConnection connection() const
    {
        return QDBusConnection(QString::fromLatin1(kConnectionName));
    }

private:
    QProcess m_daemon;
    QString m_address;
};
