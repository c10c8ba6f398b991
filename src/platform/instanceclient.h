#pragma once

#include "platform/instanceprotocol.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Sending side, used once before any window exists: plain blocking socket
// calls bounded in time, so no application object is needed.  A listener
// that runs as another user is never talked to.
namespace InstanceClient {

// What is found on the channel.  Busy: an instance listens, but its backlog
// stayed full; Unreachable: something is there that cannot be talked to (a
// listener of another user, a path too long for a socket).
enum class Presence { Absent, Running, Busy, Unreachable };

// The fate of one message: what was found, and the reply when one came.
struct Delivery
{
    Presence presence = Presence::Absent;
    std::optional<qint32> reply;
};

Presence probe(const QString &name = QString::fromLatin1(InstanceProtocol::kChannelName),
               int timeoutMs = 1000);
// True when a running instance listens on the channel and takes peers.
bool findRunningInstance(const QString &name = QString::fromLatin1(InstanceProtocol::kChannelName),
                         int timeoutMs = 1000);
// Sends one message and waits at most timeoutMs for the reply.
Delivery deliver(quint32 message, quint32 wParam, quint32 dwData, const QByteArray &block,
                 int timeoutMs = 3000,
                 const QString &name = QString::fromLatin1(InstanceProtocol::kChannelName));
// The reply alone; nullopt when no instance answered in time.
std::optional<qint32>
send(quint32 message, quint32 wParam, quint32 dwData, const QByteArray &block, int timeoutMs = 3000,
     const QString &name = QString::fromLatin1(InstanceProtocol::kChannelName));

} // namespace InstanceClient
