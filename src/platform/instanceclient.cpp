/*
 * Carries one message to a running instance over a local socket and reads back a four-byte reply.
 * probe() only connects, while deliver() connects, sends the frame and waits for the answer; both
 * turn the connect result into a Presence through presenceOf(). send() and findRunningInstance()
 * are narrower views of these two.
 */
#include "platform/instanceclient.h"

#include "platform/localsocket.h"

#include <QtEndian>

#include <chrono>

namespace {

using InstanceClient::Presence;

Presence presenceOf(LocalSocket::ConnectResult result)
{
    switch (result) {
    case LocalSocket::ConnectResult::Connected:
        return Presence::Running;
    case LocalSocket::ConnectResult::Refused:
        return Presence::Absent;
    case LocalSocket::ConnectResult::Busy:
        return Presence::Busy;
    case LocalSocket::ConnectResult::Failed:
        // Failed shares the return below, which also covers a value outside the enumeration.
        break;
    }
    return Presence::Unreachable;
}

} // namespace

InstanceClient::Presence InstanceClient::probe(const QString &name, int timeoutMs)
{
    // Without a private directory no instance can listen either.
    const QString path = InstanceProtocol::socketPath(name);
    if (path.isEmpty())
        return Presence::Absent;
    LocalSocket socket;
    return presenceOf(
        socket.connectTo(path, LocalSocket::Clock::now() + std::chrono::milliseconds(timeoutMs)));
}

bool InstanceClient::findRunningInstance(const QString &name, int timeoutMs)
{
    return probe(name, timeoutMs) == Presence::Running;
}

InstanceClient::Delivery InstanceClient::deliver(quint32 message, quint32 wParam, quint32 dwData,
                                                 const QByteArray &block, int timeoutMs,
                                                 const QString &name)
{
    // One deadline covers connecting, sending and receiving: with 3000 ms, a connection that took
    // 1000 leaves 2000 for the rest.
    const auto deadline = LocalSocket::Clock::now() + std::chrono::milliseconds(timeoutMs);
    const QString path = InstanceProtocol::socketPath(name);
    if (path.isEmpty())
        return {};
    LocalSocket socket;
    Delivery delivery;
    delivery.presence = presenceOf(socket.connectTo(path, deadline));
    if (delivery.presence != Presence::Running)
        return delivery;

    using InstanceProtocol::encodeNumber;
    // A plain frame is two numbers, 8 bytes; with a block it is four numbers and the block, so 10
    // bytes of block make 26. InstanceConnection reads the fields in this order.
    QByteArray frame = encodeNumber(message) + encodeNumber(wParam);
    if (message == InstanceProtocol::kWmCopyData)
        frame += encodeNumber(dwData) + encodeNumber(quint32(block.size())) + block;
    // A refused frame is answered before it is read to the end, so the reply
    // is looked for even when the rest could not be sent.
    socket.sendAll(frame, deadline);
    char answer[4];
    // Without a full answer the presence stays Running and the reply empty, which tells a silent
    // instance from an absent one.
    if (socket.receiveAll(answer, sizeof answer, deadline))
        delivery.reply = qint32(qFromLittleEndian<quint32>(answer));
    return delivery;
}

std::optional<qint32> InstanceClient::send(quint32 message, quint32 wParam, quint32 dwData,
                                           const QByteArray &block, int timeoutMs,
                                           const QString &name)
{
    return deliver(message, wParam, dwData, block, timeoutMs, name).reply;
}
