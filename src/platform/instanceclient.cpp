/*
 * With a usable path, each call opens its own connection, which the socket's destructor closes on
 * return. send writes one frame and reads a four-byte reply, while findRunningInstance connects
 * and sends nothing. A single deadline spans connecting, sending and receiving, so a slow step
 * leaves less time for the next.
 */
#include "platform/instanceclient.h"

#include "platform/localsocket.h"

#include <QtEndian>

#include <chrono>

bool InstanceClient::findRunningInstance(const QString &name, int timeoutMs)
{
    const QString path = InstanceProtocol::socketPath(name);
    if (path.isEmpty())
        return false;
    LocalSocket socket;
    return socket.connectTo(path,
                            LocalSocket::Clock::now() + std::chrono::milliseconds(timeoutMs)) ==
           LocalSocket::ConnectResult::Connected;
}

std::optional<qint32> InstanceClient::send(quint32 message, quint32 wParam, quint32 dwData,
                                           const QByteArray &block, int timeoutMs,
                                           const QString &name)
{
    const auto deadline = LocalSocket::Clock::now() + std::chrono::milliseconds(timeoutMs);
    const QString path = InstanceProtocol::socketPath(name);
    if (path.isEmpty())
        return std::nullopt;
    LocalSocket socket;
    if (socket.connectTo(path, deadline) != LocalSocket::ConnectResult::Connected)
        return std::nullopt;

    using InstanceProtocol::encodeNumber;
    // An activation with wParam 0 is just 8 bytes, 01 04 00 00 00 00 00 00; a copy message with a
    // 5-byte block is 16 + 5 = 21.
    QByteArray frame = encodeNumber(message) + encodeNumber(wParam);
    if (message == InstanceProtocol::kWmCopyData)
        frame += encodeNumber(dwData) + encodeNumber(quint32(block.size())) + block;
    // A refused frame is answered before it is read to the end, so the reply
    // is looked for even when the rest could not be sent.
    socket.sendAll(frame, deadline);
    char answer[4];
    if (!socket.receiveAll(answer, sizeof answer, deadline))
        return std::nullopt;
    return qint32(qFromLittleEndian<quint32>(answer));
}
