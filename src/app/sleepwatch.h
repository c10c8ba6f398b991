#pragma once

#include <QDBusConnection>
#include <QObject>

// The computer's sleep as logind tells it on the system bus: its manager's
// PrepareForSleep(true) before the computer suspends or hibernates, and
// PrepareForSleep(false) once it has woken (or the sleep failed).  Without
// a system bus, or without logind on it, nothing is told and nothing said.
class SleepWatch : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kService = "org.freedesktop.login1";
    static constexpr const char *kPath = "/org/freedesktop/login1";
    static constexpr const char *kInterface = "org.freedesktop.login1.Manager";
    static constexpr const char *kSignal = "PrepareForSleep";

    explicit SleepWatch(QObject *parent = nullptr);
    ~SleepWatch() override;

    // Follows logind on the bus, also one that starts later; false when
    // there is no bus.
    bool watch(const QDBusConnection &bus);

signals:
    void goingToSleep();
    void woken();

private slots:
    void prepareForSleep(bool start);

private:
    void unwatch();

    QDBusConnection m_bus;
    bool m_watching = false;
};
