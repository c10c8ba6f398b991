#include "platform/instance/instancechannel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtEndian>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Any same-user peer can write any bytes to the instance socket.  Each input
// is what one peer sends before it closes its side; the server must hand
// exactly the frame it holds to the handler, answer what it has to answer,
// and let go of the peer either way.
namespace {

struct Call
{
    bool made = false;
    quint32 message = 0;
    quint32 wParam = 0;
    quint32 dwData = 0;
    QByteArray block;
};

Call g_call;
InstanceServer *g_server = nullptr;
QByteArray g_path;
char g_dir[] = "/tmp/sorvane-fuzz-XXXXXX";

qint32 answerFor(quint32 message, quint32 wParam, const QByteArray &block)
{
    return qint32(message * 31u + wParam + quint32(block.size()) * 7u);
}

quint32 le32(const uint8_t *p)
{
    return qFromLittleEndian<quint32>(p);
}

int connectPeer()
{
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (size_t(g_path.size()) >= sizeof addr.sun_path)
        abort();
    std::memcpy(addr.sun_path, g_path.constData(), size_t(g_path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0)
        abort();
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // A runtime directory of this run only, so the socket is private.
    if (!::mkdtemp(g_dir))
        abort();
    qputenv("XDG_RUNTIME_DIR", g_dir);
    static QCoreApplication application(*argc, *argv);
    static InstanceServer server(
        [](quint32 message, quint32 wParam, quint32 dwData, const QByteArray &block) {
            if (g_call.made)
                __builtin_trap(); // one frame per peer
            g_call = {true, message, wParam, dwData, block};
            return answerFor(message, wParam, block);
        });
    if (!server.listen(QStringLiteral("fuzz")))
        abort();
    g_server = &server;
    g_path = server.socketPath().toLocal8Bit();
    std::atexit([] {
        ::unlink(g_path.constData());
        ::rmdir(g_dir);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // What the peer's bytes call for.
    bool answered = false;
    bool handled = false;
    qint32 reply = 0;
    Call expected;
    if (size >= 8) {
        const quint32 message = le32(data);
        const quint32 wParam = le32(data + 4);
        if (message == InstanceProtocol::kWmActivateInstance) {
            answered = handled = true;
            expected = {true, message, wParam, 0, {}};
        } else if (message != InstanceProtocol::kWmCopyData) {
            answered = true;
        } else if (size >= 16) {
            const quint32 length = le32(data + 12);
            if (length > InstanceProtocol::kMaxBlockSize) {
                answered = true;
            } else if (size - 16 >= length) {
                answered = handled = true;
                expected = {
                    true, message, wParam, le32(data + 8),
                    QByteArray(reinterpret_cast<const char *>(data) + 16, qsizetype(length))};
            }
        }
        if (handled)
            reply = answerFor(expected.message, expected.wParam, expected.block);
    }

    g_call = {};
    const int fd = connectPeer();
    size_t sent = 0;
    while (sent < size) {
        // The server answers a refused frame without reading the rest.
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            QCoreApplication::processEvents();
        } else {
            break;
        }
    }
    ::shutdown(fd, SHUT_WR);

    // The peer has said all it will: the server answers or lets go.
    QByteArray received;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        QCoreApplication::processEvents();
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) {
            char buffer[64];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                break;
            if (n > 0)
                received.append(buffer, n);
        }
        if (waited.elapsed() > 3000)
            __builtin_trap(); // a finished peer is never held
    }
    ::close(fd);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    if (g_call.made != handled)
        __builtin_trap();
    if (handled && (g_call.message != expected.message || g_call.wParam != expected.wParam ||
                    g_call.dwData != expected.dwData || g_call.block != expected.block))
        __builtin_trap();
    if (!answered) {
        if (!received.isEmpty())
            __builtin_trap();
    } else if (received.size() != 4 || qFromLittleEndian<qint32>(received.constData()) != reply) {
        __builtin_trap();
    }
    // Nothing of the peer stays behind: the listening socket is all.
    if (g_server->findChildren<QObject *>(Qt::FindDirectChildrenOnly).size() != 1)
        __builtin_trap();
    return 0;
}
