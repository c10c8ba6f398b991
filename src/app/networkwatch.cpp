#include "app/networkwatch.h"

NetworkWatch::NetworkWatch(QObject *parent)
    : QObject(parent)
{}

bool NetworkWatch::start()
{
    if (m_started)
        return true;
    // Qt picks NetworkManager's backend where it answers on the system bus,
    // else GLib's; either reports reachability.
    if (!QNetworkInformation::instance() &&
        !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return false;
    QNetworkInformation *information = QNetworkInformation::instance();
    if (!information)
        return false;
    m_started = true;
    m_reachability = information->reachability();
    connect(information, &QNetworkInformation::reachabilityChanged, this,
            &NetworkWatch::reachabilityChanged, Qt::UniqueConnection);
    return true;
}

bool NetworkWatch::isReturn(Reachability before, Reachability now)
{
    // Unknown < Disconnected < Local < Site < Online.
    return now >= Reachability::Local && now > before;
}

void NetworkWatch::reachabilityChanged(Reachability now)
{
    const Reachability before = m_reachability;
    m_reachability = now;
    if (isReturn(before, now))
        emit returned();
}
