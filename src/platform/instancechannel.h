#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QLocalServer;

// Hand-off messages between two starts of the program, over a local stream
// socket named after the window class in the user's private runtime
// directory.  One frame per message; the reply is a 32-bit integer.
namespace InstanceProtocol {
// Asks the running instance to show its window.
inline constexpr quint32 kWmActivateInstance = 1025;
// Carries a block of bytes, tagged by dwData.
inline constexpr quint32 kWmCopyData = 0x004A;
// The tag of a block that holds a start's command-line arguments.
inline constexpr quint32 kCopyDataArgsMagic = 0xDE1F1DAB;
inline constexpr const char *kChannelName = "Sorvane.Player";
// Argument blocks above this size are refused unread (reply 0).
inline constexpr quint32 kMaxBlockSize = 64 * 1024;
// A peer that has not sent its whole frame by then is dropped.
inline constexpr int kFrameTimeoutMs = 5000;

// Path of the socket for a channel name: $XDG_RUNTIME_DIR/<name>, or a
// private 0700 directory of the user when there is no runtime directory
// (created when missing).  Empty when no safe directory is available.
QString socketPath(const QString &name = QString::fromLatin1(kChannelName));

// The arguments of a block as the receiving window reads it: 0-terminated
// strings up to the first empty one.  A string without its 0 byte is not
// passed on.
QList<QByteArray> splitArgumentBlock(const QByteArray &block);
} // namespace InstanceProtocol

// Receiving side, owned by the main window.  Each message is handed to the
// handler on the owner's thread; its return value is the reply.  Only peers
// running as the same user are answered; frames are read without blocking,
// and the handler may run a modal loop before it returns.
class InstanceServer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<qint32(quint32 message, quint32 wParam, quint32 dwData,
                                         const QByteArray &block)>;

    explicit InstanceServer(Handler handler, QObject *parent = nullptr);
    ~InstanceServer() override;

    // Starts listening; a socket left behind by a crashed instance is
    // replaced.  False when another live instance already listens.
    bool listen(const QString &name = QString::fromLatin1(InstanceProtocol::kChannelName));
    QString socketPath() const;
    void setFrameTimeout(int ms) { m_frameTimeoutMs = ms; }

private:
    void acceptConnections();

    Handler m_handler;
    QLocalServer *m_server = nullptr;
    int m_frameTimeoutMs = InstanceProtocol::kFrameTimeoutMs;
};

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
