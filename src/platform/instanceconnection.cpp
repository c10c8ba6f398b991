/*
 * Collects one request frame from a local socket, passes it to the handler and sends back a
 * four-byte result. start() arms the timer, and each readyRead enters readFrame(), which gathers
 * bytes until needed() is met; dispatch() and reply() then finish the exchange. The m_inHandler
 * and m_done flags keep readFrame() from running again during the handler or after the answer.
 */
#include "platform/instanceconnection.h"

#include <QLocalSocket>
#include <QPointer>

#include <algorithm>
#include <sys/socket.h>

using InstanceProtocol::kCopyHeaderSize;
using InstanceProtocol::kHeaderSize;

InstanceConnection::InstanceConnection(QLocalSocket *socket, const InstanceServer::Handler &handler,
                                       int silentTimeoutMs, int frameTimeoutMs, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_handler(handler)
    , m_silentTimeoutMs(silentTimeoutMs)
    , m_frameTimeoutMs(frameTimeoutMs)
{
    m_socket->setParent(this);
    m_socket->setReadBufferSize(kHeaderSize);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { checkDeadline(); });
    connect(m_socket, &QLocalSocket::readyRead, this, [this] { readFrame(); });
    connect(m_socket, &QLocalSocket::disconnected, this, [this] {
        // While the handler runs, dispatch() still needs this object; reply() then sees the closed
        // socket and deletes it.
        if (!m_inHandler)
            deleteLater();
    });
}

void InstanceConnection::start()
{
    m_age.start();
    m_lastProgress = Clock::now();
    // With 500 ms for silence and 2000 for the frame, the first check comes at 500 and the next
    // about 1500 later.
    m_timer.start(std::min(m_silentTimeoutMs, m_frameTimeoutMs));
    readFrame();
}

bool InstanceConnection::hasUnreadBytes() const
{
    if (m_socket->bytesAvailable() > 0)
        return true;
    char byte;
    // Peeking leaves the byte for Qt to read, and a closed peer gives 0, which counts as nothing
    // unread.
    return ::recv(int(m_socket->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

void InstanceConnection::checkDeadline()
{
    const qint64 left = m_frameTimeoutMs - m_age.elapsed();
    // Bytes that came while the loop was busy elsewhere are not silence.
    if (left <= 0 || (m_frame.isEmpty() && !hasUnreadBytes())) {
        drop();
        return;
    }
    m_timer.start(int(left));
}

qsizetype InstanceConnection::needed() const
{
    // The length becomes known in steps: the header tells the message, the copy header tells the
    // block size.
    if (m_frame.size() < kHeaderSize)
        return kHeaderSize;
    if (message() != InstanceProtocol::kWmCopyData)
        return kHeaderSize;
    if (m_frame.size() < kCopyHeaderSize)
        return kCopyHeaderSize;
    return kCopyHeaderSize + qsizetype(field(3));
}

quint32 InstanceConnection::field(int index) const
{
    const qsizetype offset = 4 * qsizetype(index);
    if (m_frame.size() < offset + 4)
        return 0;
    quint32 value = 0;
    // The lowest byte comes first, so the loop runs backwards: 01 02 00 00 gives 0x0201, or 513.
    for (qsizetype i = offset + 3; i >= offset; --i)
        value = value << 8 | uchar(m_frame.at(i));
    return value;
}

void InstanceConnection::readFrame()
{
    if (m_done || m_inHandler)
        return;
    for (;;) {
        const qsizetype want = needed();
        if (m_frame.size() >= kHeaderSize && message() != InstanceProtocol::kWmCopyData &&
            message() != InstanceProtocol::kWmActivateInstance) {
            reply(0);
            return;
        }
        // Refused before a byte of the block is read.
        if (m_frame.size() >= kCopyHeaderSize && field(3) > InstanceProtocol::kMaxBlockSize) {
            reply(0);
            return;
        }
        // needed() is asked anew on each round, since the bytes just added may have raised it.
        if (m_frame.size() >= want)
            break;
        // Qt buffers no more than the frame still lacks.
        m_socket->setReadBufferSize(want - m_frame.size());
        const QByteArray chunk = m_socket->read(want - m_frame.size());
        // The partial frame stays in m_frame until the next readyRead.
        if (chunk.isEmpty())
            return;
        m_frame.append(chunk);
        m_lastProgress = Clock::now();
    }
    dispatch();
}

void InstanceConnection::dispatch()
{
    // Otherwise the deadline could drop the peer while the handler runs an event loop.
    m_timer.stop();
    const quint32 msg = message();
    const quint32 wParam = field(1);
    const bool copyData = msg == InstanceProtocol::kWmCopyData;
    const quint32 dwData = copyData ? field(2) : 0;
    const QByteArray block = copyData ? m_frame.mid(kCopyHeaderSize) : QByteArray();

    // The handler may run a modal loop in which this object's peer goes
    // away or its owner is destroyed.
    QPointer<InstanceConnection> self(this);
    // A copy on the stack, because m_handler would go with this object in the middle of the call.
    const InstanceServer::Handler handler = m_handler;
    m_inHandler = true;
    const qint32 result = handler ? handler(msg, wParam, dwData, block) : 0;
    if (!self)
        return;
    // Cleared before reply(), so that a disconnect from there on deletes the object.
    m_inHandler = false;
    reply(result);
}

void InstanceConnection::reply(qint32 value)
{
    m_done = true;
    m_timer.stop();
    if (m_socket->state() != QLocalSocket::ConnectedState) {
        deleteLater();
        return;
    }
    m_socket->write(InstanceProtocol::encodeNumber(quint32(value)));
    // Closes only once the reply is written; the disconnected signal then deletes the object, or
    // the check below does if the socket closed at once.
    m_socket->disconnectFromServer();
    if (m_socket->state() == QLocalSocket::UnconnectedState)
        deleteLater();
}

void InstanceConnection::drop()
{
    m_done = true;
    m_timer.stop();
    m_socket->abort();
    deleteLater();
}
