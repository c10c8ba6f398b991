/*
 * Gives blocking calls with a deadline on top of a non-blocking Unix stream socket. Each operation
 * tries the system call first and waits only when the kernel reports that it would block, so bytes
 * that can move at once still move after the deadline. The deadline is a point in time, so a
 * caller can pass the same one to a connect, a send and a receive to bound the whole exchange.
 * Sending and receiving use the descriptor that a successful connect left behind.
 */
#include "platform/localsocket.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = LocalSocket::Clock;

// Never negative, because poll takes a negative time-out as "wait for ever". Part milliseconds are
// cut off: 0.9 ms left gives 0.
int remainingMs(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// True also on an error or hang-up event; the send or recv that follows then reports it. The time
// left is worked out anew after a signal, so signals cannot stretch the wait.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd p = {fd, events, 0};
        const int n = ::poll(&p, 1, remainingMs(deadline));
        if (n > 0)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

LocalSocket::~LocalSocket()
{
    reset(-1);
}

void LocalSocket::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

bool LocalSocket::peerIsSameUser(int fd)
{
    ucred cred = {};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred &&
           cred.uid == ::geteuid();
}

LocalSocket::ConnectResult LocalSocket::connectTo(const QString &path, Clock::time_point deadline)
{
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // Leaves room for the terminating zero, which the zeroed address supplies.
    if (native.isEmpty() || size_t(native.size()) >= sizeof addr.sun_path)
        return ConnectResult::Failed;
    std::memcpy(addr.sun_path, native.constData(), size_t(native.size()));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return ConnectResult::Failed;
    // Owned from here on, so the early returns below need no close.
    reset(fd);
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno == ECONNREFUSED || errno == ENOENT)
            return ConnectResult::Refused;
        // A full backlog gives no event to wait for; try again shortly.
        if (errno == EAGAIN) {
            if (remainingMs(deadline) <= 0)
                return ConnectResult::Busy;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        return ConnectResult::Failed;
    }
    return peerIsSameUser(fd) ? ConnectResult::Connected : ConnectResult::Failed;
}

bool LocalSocket::sendAll(const QByteArray &data, Clock::time_point deadline)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE, which by
        // default ends the process.
        const ssize_t n =
            ::send(m_fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && waitFor(m_fd, POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

bool LocalSocket::receiveAll(char *data, size_t size, Clock::time_point deadline)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(m_fd, data + got, size - got, 0);
        if (n > 0) {
            got += size_t(n);
            continue;
        }
        // The peer closed before all bytes came; the part already in data is incomplete.
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN && waitFor(m_fd, POLLIN, deadline))
            continue;
        return false;
    }
    return true;
}
