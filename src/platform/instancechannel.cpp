/*
 * Carries short messages between processes of one user over a Unix socket and brings back a 32-bit
 * answer. InstanceClient::send() writes a little-endian frame; InstanceServer gives each accepted
 * peer an InstanceConnection, which gathers the frame, calls the handler, replies and deletes
 * itself. Both ends derive the path from socketPath() and check the other's user id. The client
 * blocks up to a deadline, while connections on the server are driven by Qt's events.
 */
#include "platform/instancechannel.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kHeaderSize = 8;      // message, wParam
constexpr int kCopyHeaderSize = 16; // + dwData, cbData

// A directory that only this user can reach: ours, a real directory (not a
// symlink) and closed to group and others.
bool isPrivateDir(const QByteArray &path, bool fixMode)
{
    struct stat st = {};
    // lstat() looks at the path itself, so a symlink put in the directory's place fails S_ISDIR
    // even when its target would pass.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 077) == 0)
        return true;
    // Mode 0755 leaves 055 under the mask and is closed to 0700 only if the caller allows the
    // change.
    return fixMode && ::chmod(path.constData(), 0700) == 0;
}

bool peerIsSameUser(int fd)
{
    // The kernel fills these in; the peer has no say in them.
    ucred cred = {};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred &&
           cred.uid == ::geteuid();
}

int remainingMs(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // 0 makes poll() look once and return; a negative number would make it wait without limit.
    return left > 0 ? int(left) : 0;
}

bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p = {fd, events, 0};
        const int n = ::poll(&p, 1, remainingMs(deadline));
        // Also true for a hang-up or an error, which the caller's next send() or recv() then
        // reports.
        if (n > 0)
            return true;
        // After a signal the wait goes on with the time that remains, not with the full time
        // again.
        if (n == 0 || errno != EINTR)
            return false;
    }
}

// Owns a descriptor and closes it when it goes or is given another; a copy would close the same
// number twice.
class Fd
{
public:
    explicit Fd(int fd = -1)
        : m_fd(fd)
    {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

enum class ConnectResult { Connected, Refused, Failed };

// Connects to a listening socket before the deadline and checks who listens.
ConnectResult connectTo(const QString &path, Clock::time_point deadline, Fd &out)
{
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // The path must leave one byte of sun_path free: addr is zeroed, and that byte ends the
    // string.
    if (native.isEmpty() || size_t(native.size()) >= sizeof addr.sun_path)
        return ConnectResult::Failed;
    std::memcpy(addr.sun_path, native.constData(), size_t(native.size()));

    // Non-blocking, so that each wait goes through code that knows the deadline.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return ConnectResult::Failed;
    // From here on the caller's Fd closes the socket, whatever is returned.
    out.reset(fd);
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0)
            break;
        if (errno == EINTR)
            continue;
        // Nobody listens: the file is gone or was left behind. listen() removes a socket file on
        // this result only, so other errors must not be reported as Refused.
        if (errno == ECONNREFUSED || errno == ENOENT)
            return ConnectResult::Refused;
        // A full backlog gives no event to wait for; try again shortly.
        if (errno == EAGAIN && remainingMs(deadline) > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        return ConnectResult::Failed;
    }
    return peerIsSameUser(fd) ? ConnectResult::Connected : ConnectResult::Failed;
}

bool sendAll(int fd, const QByteArray &data, Clock::time_point deadline)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; SIGPIPE would by default end
        // the process.
        const ssize_t n =
            ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && waitFor(fd, POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

bool receiveAll(int fd, char *data, size_t size, Clock::time_point deadline)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd, data + got, size - got, 0);
        if (n > 0) {
            got += size_t(n);
            continue;
        }
        // The peer closed before all bytes had come; a part of the data counts as failure.
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN && waitFor(fd, POLLIN, deadline))
            continue;
        return false;
    }
    return true;
}

void appendLe32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// One accepted peer: collects its frame, asks the handler, replies, closes.
class InstanceConnection : public QObject
{
public:
    InstanceConnection(QLocalSocket *socket, const InstanceServer::Handler &handler, int timeoutMs,
                       QObject *parent)
        : QObject(parent)
        , m_socket(socket)
        , m_handler(handler)
    {
        // As a child the socket is freed together with this object.
        m_socket->setParent(this);
        // Keeps Qt from buffering more than the header before its fields have been judged.
        m_socket->setReadBufferSize(kHeaderSize);
        m_timer.setSingleShot(true);
        // One timer for the whole frame, so a peer that sends a byte now and then gains no time.
        connect(&m_timer, &QTimer::timeout, this, [this] { drop(); });
        connect(m_socket, &QLocalSocket::readyRead, this, [this] { readFrame(); });
        connect(m_socket, &QLocalSocket::disconnected, this, [this] {
            // While the handler runs, deletion is left to the reply() that follows it.
            if (!m_inHandler)
                deleteLater();
        });
        m_timer.start(timeoutMs);
        // Bytes may have arrived before readyRead was connected, and no signal would come for
        // them. The timer is already running, since a frame complete by now stops it.
        readFrame();
    }

private:
    // Grows with what has arrived: 8 bytes at first, 16 once the message is kWmCopyData, then 16
    // plus the block's length from field 3, so 36 for a block of 20.
    qsizetype needed() const
    {
        if (m_frame.size() < kHeaderSize)
            return kHeaderSize;
        if (message() != InstanceProtocol::kWmCopyData)
            return kHeaderSize;
        if (m_frame.size() < kCopyHeaderSize)
            return kCopyHeaderSize;
        return kCopyHeaderSize + qsizetype(field(3));
    }

    quint32 field(int index) const
    {
        const qsizetype offset = 4 * qsizetype(index);
        // A field that has not fully arrived reads as 0.
        if (m_frame.size() < offset + 4)
            return 0;
        quint32 value = 0;
        // From the highest byte down: 2C 01 00 00 gives 0x12C, which is 300.
        for (qsizetype i = offset + 3; i >= offset; --i)
            value = value << 8 | uchar(m_frame.at(i));
        return value;
    }
    quint32 message() const { return field(0); }

    void readFrame()
    {
        // A modal loop in the handler can deliver readyRead again; without this the same frame
        // would be dispatched twice.
        if (m_done || m_inHandler)
            return;
        for (;;) {
            const qsizetype want = needed();
            // Other messages get 0 as soon as their header is in.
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
            if (m_frame.size() >= want)
                break;
            // Qt buffers no more than the frame still lacks.
            m_socket->setReadBufferSize(want - m_frame.size());
            const QByteArray chunk = m_socket->read(want - m_frame.size());
            // Nothing more for now; the next readyRead goes on from m_frame.
            if (chunk.isEmpty())
                return;
            m_frame.append(chunk);
        }
        dispatch();
    }

    void dispatch()
    {
        // The time limit covers the arrival of the frame, not the handler's work.
        m_timer.stop();
        const quint32 msg = message();
        const quint32 wParam = field(1);
        const bool copyData = msg == InstanceProtocol::kWmCopyData;
        const quint32 dwData = copyData ? field(2) : 0;
        const QByteArray block = copyData ? m_frame.mid(kCopyHeaderSize) : QByteArray();

        // The handler may run a modal loop in which this object's peer goes
        // away or its owner is destroyed.
        QPointer<InstanceConnection> self(this);
        // A copy on the stack, because m_handler dies with this object if that is destroyed while
        // the handler runs.
        const InstanceServer::Handler handler = m_handler;
        m_inHandler = true;
        const qint32 result = handler ? handler(msg, wParam, dwData, block) : 0;
        // The object is gone, so no member may be touched any more, not even m_inHandler.
        if (!self)
            return;
        m_inHandler = false;
        reply(result);
    }

    void reply(qint32 value)
    {
        m_done = true;
        m_timer.stop();
        // The peer left while the handler ran, when the disconnected slot held back the deletion;
        // it is made up for here.
        if (m_socket->state() != QLocalSocket::ConnectedState) {
            deleteLater();
            return;
        }
        QByteArray answer;
        appendLe32(answer, quint32(value));
        m_socket->write(answer);
        // Still sends what was written before it closes. If that takes time, the disconnected slot
        // deletes this object later; if it is closed at once, the lines below do. Asking twice
        // does no harm.
        m_socket->disconnectFromServer();
        if (m_socket->state() == QLocalSocket::UnconnectedState)
            deleteLater();
    }

    void drop()
    {
        m_done = true;
        m_socket->abort();
        deleteLater();
    }

    QLocalSocket *m_socket;
    InstanceServer::Handler m_handler;
    QTimer m_timer;
    QByteArray m_frame;
    bool m_inHandler = false;
    bool m_done = false;
};

} // namespace

QList<QByteArray> InstanceProtocol::splitArgumentBlock(const QByteArray &block)
{
    QList<QByteArray> arguments;
    qsizetype position = 0;
    while (position < block.size()) {
        const qsizetype end = block.indexOf('\0', position);
        // An empty string or a missing NUL ends the list: "a\0bc\0\0" gives "a" and "bc", while an
        // unterminated rest is dropped.
        if (end < 0 || end == position)
            break;
        arguments.append(block.mid(position, end - position));
        position = end + 1;
    }
    return arguments;
}

QString InstanceProtocol::socketPath(const QString &name)
{
    // A slash would let the name lead out of the directory chosen below.
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The runtime directory is taken only as it is found, its mode never changed; one that is not
    // private leads to the fallback below.
    if (QDir::isAbsolutePath(runtime) && isPrivateDir(QFile::encodeName(runtime), false))
        return runtime + QLatin1Char('/') + name;

    const QString dir = QDir::tempPath() + QStringLiteral("/sorvane-%1").arg(::geteuid());
    const QByteArray native = QFile::encodeName(dir);
    // The temporary directory is shared, so the name may already be taken by another user's
    // directory or a link. An existing one is accepted here and then has to pass the check of
    // owner, type and mode below.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    if (!isPrivateDir(native, true))
        return {};
    return dir + QLatin1Char('/') + name;
}

InstanceServer::InstanceServer(Handler handler, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{}

InstanceServer::~InstanceServer()
{
    if (m_server)
        m_server->close();
}

bool InstanceServer::listen(const QString &name)
{
    if (m_server && m_server->isListening())
        return true;
    const QString path = InstanceProtocol::socketPath(name);
    if (path.isEmpty())
        return false;

    const QByteArray native = QFile::encodeName(path);
    struct stat st = {};
    // A leftover socket file would make listening fail, so whatever holds the path is examined
    // first; a file that is no socket is left alone.
    if (::lstat(native.constData(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return false;
        Fd probe;
        const auto deadline = Clock::now() + std::chrono::milliseconds(500);
        switch (connectTo(path, deadline, probe)) {
        case ConnectResult::Connected:
        // Failed counts as taken too: a listener that is slow or belongs to another user must not
        // lose its socket file.
        case ConnectResult::Failed:
            return false;
        case ConnectResult::Refused:
            // Left behind by an instance that crashed.
            if (::unlink(native.constData()) != 0 && errno != ENOENT)
                return false;
            break;
        }
    }

    // Made once and kept when listening fails, so that a later try does not connect the signal a
    // second time.
    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &InstanceServer::acceptConnections);
    }
    return m_server->listen(path);
}

QString InstanceServer::socketPath() const
{
    return m_server && m_server->isListening() ? m_server->fullServerName() : QString();
}

void InstanceServer::acceptConnections()
{
    // One signal can stand for several waiting peers, so the queue is emptied.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (!peerIsSameUser(int(socket->socketDescriptor()))) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Owned by the server as its parent, but it normally deletes itself once it has replied,
        // timed out or lost its peer.
        new InstanceConnection(socket, m_handler, m_frameTimeoutMs, this);
    }
}

bool InstanceClient::findRunningInstance(const QString &name, int timeoutMs)
{
    const QString path = InstanceProtocol::socketPath(name);
    if (path.isEmpty())
        return false;
    // Connecting is proof enough; no frame is sent, and the other side drops the connection when
    // this descriptor closes.
    Fd fd;
    return connectTo(path, Clock::now() + std::chrono::milliseconds(timeoutMs), fd) ==
           ConnectResult::Connected;
}

std::optional<qint32> InstanceClient::send(quint32 message, quint32 wParam, quint32 dwData,
                                           const QByteArray &block, int timeoutMs,
                                           const QString &name)
{
    // A single deadline for connecting, sending and receiving together, so the call does not take
    // timeoutMs three times over.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const QString path = InstanceProtocol::socketPath(name);
    if (path.isEmpty())
        return std::nullopt;
    Fd fd;
    if (connectTo(path, deadline, fd) != ConnectResult::Connected)
        return std::nullopt;

    QByteArray frame;
    appendLe32(frame, message);
    appendLe32(frame, wParam);
    // Other messages are the 8-byte header alone; dwData and block are then ignored.
    if (message == InstanceProtocol::kWmCopyData) {
        appendLe32(frame, dwData);
        appendLe32(frame, quint32(block.size()));
        frame.append(block);
    }
    // A refused frame is answered before it is read to the end, so the reply
    // is looked for even when the rest could not be sent.
    sendAll(fd.get(), frame, deadline);
    char answer[4];
    // No value means that no full answer came, which differs from an answer of 0.
    if (!receiveAll(fd.get(), answer, sizeof answer, deadline))
        return std::nullopt;
    // Back to signed: four bytes of FF are -1.
    return qint32(qFromLittleEndian<quint32>(answer));
}
