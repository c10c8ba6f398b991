#include "platform/instancelock.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// flock cannot wait with a time-out; a start waits its turn this often.
constexpr auto kPollInterval = std::chrono::milliseconds(20);

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

InstanceLock::~InstanceLock()
{
    release();
}

void InstanceLock::release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

InstanceLock::Result InstanceLock::acquire(int timeoutMs, const QString &name)
{
    release();
    m_error.clear();
    const QString socket = InstanceProtocol::socketPath(name);
    if (socket.isEmpty()) {
        m_path.clear();
        m_error = QStringLiteral("no private runtime directory");
        return Result::NoPlace;
    }
    m_path = socket + QLatin1String(InstanceProtocol::kLockSuffix);

    // The directory is the user's own and private; a symlink in it is still
    // never followed, and nothing but a plain file of the user's is used.
    // Not blocking on open: something else put there (a FIFO) cannot hold
    // the start up.
    const QByteArray native = QFile::encodeName(m_path);
    const int fd = ::open(native.constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0) {
        m_error = systemError(errno);
        return Result::Failed;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        m_error = QStringLiteral("not a plain file of this user");
        return Result::Failed;
    }
    if ((st.st_mode & 077) != 0)
        ::fchmod(fd, 0600);

    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_fd = fd;
            return Result::Acquired;
        }
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error != EWOULDBLOCK) {
            ::close(fd);
            m_error = systemError(error);
            return Result::Failed;
        }
        if (Clock::now() >= deadline) {
            ::close(fd);
            m_error = QStringLiteral("held by another start");
            return Result::TimedOut;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}
