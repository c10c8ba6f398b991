#pragma once

#include <QString>

#include <chrono>
#include <cstddef>

class QByteArray;

// A blocking local stream socket whose every call ends by a deadline, and
// that talks only to a peer running as the same user.  No event loop needed.
class LocalSocket
{
public:
    using Clock = std::chrono::steady_clock;
    enum class ConnectResult { Connected, Refused, Busy, Failed };

    LocalSocket() = default;
    ~LocalSocket();
    LocalSocket(const LocalSocket &) = delete;
    LocalSocket &operator=(const LocalSocket &) = delete;

    // Refused: nothing listens there (or a socket left by a dead listener).
    // Busy: a listener is there, but its backlog stayed full until the
    // deadline.
    ConnectResult connectTo(const QString &path, Clock::time_point deadline);
    bool sendAll(const QByteArray &data, Clock::time_point deadline);
    bool receiveAll(char *data, size_t size, Clock::time_point deadline);

    static bool peerIsSameUser(int fd);

private:
    void reset(int fd);

    int m_fd = -1;
};
