#pragma once

#include "platform/instanceprotocol.h"

#include <QString>

// Makes the decision of each start, to open its own window or to hand off,
// one at a time: an exclusive lock on a file beside the instance socket,
// taken before a start looks for a running instance and held until it
// listens itself or has handed off.  The system lets go of the lock when its
// holder ends, by a crash too, and no program a holder starts inherits it.
class InstanceLock
{
public:
    enum class Result {
        Acquired,
        // There is no private directory for a lock, nor for a socket.
        NoPlace,
        // Another start held it for the whole wait.
        TimedOut,
        // The lock file cannot be used; errorString() says why.
        Failed,
    };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // Waits at most timeoutMs for the lock.
    Result acquire(int timeoutMs,
                   const QString &name = QString::fromLatin1(InstanceProtocol::kChannelName));
    void release();
    bool isHeld() const { return m_fd >= 0; }
    // The lock file last asked for.
    QString path() const { return m_path; }
    QString errorString() const { return m_error; }

private:
    int m_fd = -1;
    QString m_path;
    QString m_error;
};
