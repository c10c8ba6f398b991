#pragma once

#include <QNetworkInformation>
#include <QObject>

// The network as the system tells it, through Qt's network information:
// NetworkManager's on the system bus where it answers when the watch
// starts, else GLib's watch of the kernel's links and routes.  returned() comes
// each time the network gets better than it was: from none or an unknown
// state to a connected one, or from a connection to the local network only
// to one that reaches further.  Without any backend nothing is told.
class NetworkWatch : public QObject
{
    Q_OBJECT
public:
    using Reachability = QNetworkInformation::Reachability;

    explicit NetworkWatch(QObject *parent = nullptr);

    // Loads the system's backend and follows it from now on; false when
    // there is none.  Loading it asks the backend for the state it knows
    // (NetworkManager's backend waits for the answer), so it is loaded only
    // when first needed.
    bool start();

    // Whether a change of reachability from before to now is the network
    // coming back.
    static bool isReturn(Reachability before, Reachability now);

signals:
    void returned();

private:
    void reachabilityChanged(Reachability now);

    Reachability m_reachability = Reachability::Unknown;
    bool m_started = false;
};
