/*
 * Subscribes to one D-Bus signal and turns its boolean into goingToSleep() or woken(). m_watching
 * records whether a subscription stands.
 */
#include "app/sleepwatch.h"

SleepWatch::SleepWatch(QObject *parent)
    : QObject(parent)
    , m_bus(QString())
{}

SleepWatch::~SleepWatch()
{
    unwatch();
}

bool SleepWatch::watch(const QDBusConnection &bus)
{
    // Drops an earlier subscription while m_bus still holds its connection, so watching again does
    // not report one sleep twice.
    unwatch();
    if (!bus.isConnected())
        return false;
    m_bus = bus;
    // Named by its service, the signal is taken only from logind itself,
    // whichever connection holds the name now or later.
    m_watching = m_bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                               QString::fromLatin1(kInterface), QString::fromLatin1(kSignal), this,
                               SLOT(prepareForSleep(bool)));
    return m_watching;
}

void SleepWatch::unwatch()
{
    if (!m_watching)
        return;
    m_watching = false;
    // These arguments must match those given to connect(), or the subscription is not found and
    // stays.
    m_bus.disconnect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                     QString::fromLatin1(kInterface), QString::fromLatin1(kSignal), this,
                     SLOT(prepareForSleep(bool)));
}

void SleepWatch::prepareForSleep(bool start)
{
    if (start)
        emit goingToSleep();
    else
        emit woken();
}
