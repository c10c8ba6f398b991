#pragma once

#include "platform/instanceprotocol.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Sending side, used once before any window exists: plain blocking socket
// calls bounded in time, so no application object is needed.  A listener
// that runs as another user is never talked to.
namespace InstanceClient {
// True when a running instance listens on the channel.
bool findRunningInstance(const QString &name = QString::fromLatin1(InstanceProtocol::kChannelName),
                         int timeoutMs = 1000);
// Sends one message and waits at most timeoutMs for the reply; nullopt when
// no instance answered in time.
std::optional<qint32>
send(quint32 message, quint32 wParam, quint32 dwData, const QByteArray &block, int timeoutMs = 3000,
     const QString &name = QString::fromLatin1(InstanceProtocol::kChannelName));
} // namespace InstanceClient
