#include "platform/instancechannel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <future>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace InstanceProtocol;

// One call of the handler as makeServer() records it; the tests compare it with what was sent.
struct Received
{
    quint32 message = 0;
    quint32 wParam = 0;
    quint32 dwData = 0;
    QByteArray block;
};

// Builds frames byte by byte, independent of the client's own code: le32(100) is 64 00 00 00 in
// hex.
QByteArray le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// A blocking call of the sending side, run beside the event loop that the
// receiving side needs.
template<typename F> auto offThread(F &&function)
{
    auto future = std::async(std::launch::async, std::forward<F>(function));
    // A wait of zero only asks whether the call is done, so the event loop keeps running between
    // the checks.
    const bool ready = QTest::qWaitFor(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        20000);
    // Returning is no way out here: the destructor of a future from std::async waits for its
    // thread, so a stuck call would hang the test.
    if (!ready)
        qFatal("the sending side did not return");
    return future.get();
}

// The path must be shorter than sun_path, as nothing checks it here. The zeroed structure supplies
// the terminating null.
sockaddr_un addressOf(const QString &path)
{
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    memcpy(addr.sun_path, native.constData(), size_t(native.size()));
    return addr;
}

// Plain system calls only, so a forked child can use it too.
int rawConnect(const sockaddr_un &addr)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// For use in the test process itself; a forked child takes the other overload with an address made
// before the fork.
int rawConnect(const QString &path)
{
    return rawConnect(addressOf(path));
}

// Collects what the peer sends until it closes, while the event loop (and so
// the receiving side) runs; the bytes and whether the peer closed in time.
std::pair<QByteArray, bool> readToEnd(int fd, int timeoutMs)
{
    QByteArray data;
    const bool closed = QTest::qWaitFor(
        [&] {
            char buffer[256];
            for (;;) {
                // Does not block, so control returns to the event loop as soon as the socket is
                // drained. Zero means the peer closed, EAGAIN that more may come and the wait goes
                // on; other errors, such as a reset, count as closed.
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0)
                    data.append(buffer, n);
                else
                    return n == 0 || errno != EAGAIN;
            }
        },
        timeoutMs);
    return {data, closed};
}

// The server has closed the peer: the end of the stream, or an error, where
// nothing is left to read.
bool isClosed(int fd)
{
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN);
}

// Stands in for a server without using InstanceServer. With listening set, the descriptor stays
// open, so the kernel goes on completing connects that nobody accepts.
bool bindSocketFile(const QString &path, bool listening)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    memcpy(addr.sun_path, native.constData(), size_t(native.size()));
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
                    (!listening || ::listen(fd, 4) == 0);
    if (!listening)
        ::close(fd); // the file stays behind, as after a crash
    return ok;
}

// Uses lstat, so a symlink is reported as itself and not as its target. Gives 0 when there is
// nothing at the path.
mode_t modeOf(const QString &path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

} // namespace

class InstanceChannelTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void socketPathIsPrivate();
    void framesAndReplies_data();
    void framesAndReplies();
    void unknownMessageIsRefused();
    void oversizeBlockIsRefusedUnread();
    void truncatedFrameIsDroppedWithoutStall();
    void silentPeerIsDroppedFirst();
    void fullServerDropsTheStalestPeer_data();
    void fullServerDropsTheStalestPeer();
    void peerInItsHandlerKeepsItsPlace();
    void modalHandlerKeepsServing();
    void clientTimesOutOnSilentListener();
    void noInstance();
    void staleSocketIsReplaced();
    void liveInstanceIsNotReplaced();
    void peersOfOtherUsersAreIgnored();

private:
    InstanceServer *makeServer(qint32 reply = 1);

    QTemporaryDir *m_runtime = nullptr;
    // A null value means the variable was not set, which cleanup() must tell from set but empty.
    QByteArray m_oldRuntime;
    QList<Received> m_received;
    std::unique_ptr<InstanceServer> m_server;
    const QString m_name = QStringLiteral("Test.Channel");
};

void InstanceChannelTest::init()
{
    m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    m_runtime = new QTemporaryDir;
    // Owner access only, as socketPath() passes over a runtime directory that others can enter.
    QVERIFY(QFile::setPermissions(m_runtime->path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime->path()));
    m_received.clear();
}

void InstanceChannelTest::cleanup()
{
    // The server goes first, since closing it removes its socket file from the directory deleted
    // next.
    m_server.reset();
    delete m_runtime;
    m_runtime = nullptr;
    if (m_oldRuntime.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
}

// Starts a server that gives the same reply to every message it hands on. A reply that differs
// from this one must therefore come from the server itself or from another listener. A failed
// listen() only warns; the checks of the test then fail.
InstanceServer *InstanceChannelTest::makeServer(qint32 reply)
{
    m_server = std::make_unique<InstanceServer>(
        [this, reply](quint32 message, quint32 wParam, quint32 dwData, const QByteArray &block) {
            m_received.append({message, wParam, dwData, block});
            return reply;
        });
    if (!m_server->listen(m_name))
        qWarning("listen failed");
    return m_server.get();
}

void InstanceChannelTest::socketPathIsPrivate()
{
    QCOMPARE(socketPath(), m_runtime->path() + "/Sorvane.Player");
    QCOMPARE(socketPath("x"), m_runtime->path() + "/x");
    // A name that would lead out of the directory gives an empty path.
    QCOMPARE(socketPath("../escape"), QString());

    // Without a usable runtime directory: a private directory of our own.
    QTemporaryDir tmp;
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    const QString privateDir = tmp.path() + QStringLiteral("/sorvane-%1").arg(::geteuid());
    // Three runtime directories that do not qualify: unset or empty, a relative path, and one that
    // others may read. Each must lead to the same fallback below TMPDIR.
    for (const QByteArray &runtime : {QByteArray(), QByteArray("relative"),
                                      QFile::encodeName(tmp.path()) /* 0755: not private */}) {
        QVERIFY(QFile::setPermissions(tmp.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ExeOwner | QFile::ReadOther |
                                                      QFile::ExeOther));
        qputenv("XDG_RUNTIME_DIR", runtime);
        QCOMPARE(socketPath(), privateDir + "/Sorvane.Player");
        // The mask keeps the permission bits and drops the file type, which the next check looks
        // at.
        QCOMPARE(modeOf(privateDir) & 07777, mode_t(0700));
        QVERIFY(S_ISDIR(modeOf(privateDir)));
    }
    // Opened up by someone: closed again, as it is ours.
    ::chmod(QFile::encodeName(privateDir).constData(), 0777);
    QCOMPARE(socketPath(), privateDir + "/Sorvane.Player");
    QCOMPARE(modeOf(privateDir) & 07777, mode_t(0700));
    // A symlink in its place is never followed.
    QVERIFY(QDir(privateDir).removeRecursively());
    QDir(tmp.path()).mkdir("elsewhere");
    // The link points to a directory of the same owner, so a check that followed it would find
    // nothing wrong with the owner.
    QVERIFY(QFile::link(tmp.path() + "/elsewhere", privateDir));
    QCOMPARE(socketPath(), QString());
    // The server then does not listen, and the client finds nobody.
    InstanceServer server([](quint32, quint32, quint32, const QByteArray &) { return 1; });
    QVERIFY(!server.listen());
    QVERIFY(!InstanceClient::findRunningInstance());
    // Still empty: neither the server nor the client made anything through the link.
    QVERIFY(QDir(tmp.path() + "/elsewhere").isEmpty());
    qputenv("TMPDIR", oldTmp);

    // The socket itself is open to its owner only.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime->path()));
    makeServer();
    QCOMPARE(m_server->socketPath(), m_runtime->path() + "/Test.Channel");
    QVERIFY(S_ISSOCK(modeOf(m_server->socketPath())));
    // No bits for group or others; the owner's bits are left open.
    QCOMPARE(modeOf(m_server->socketPath()) & 077, mode_t(0));
    // Closing the server removes it.
    m_server.reset();
    QVERIFY(!QFile::exists(m_runtime->path() + "/Test.Channel"));
}

void InstanceChannelTest::framesAndReplies_data()
{
    QTest::addColumn<quint32>("message");
    QTest::addColumn<quint32>("wParam");
    QTest::addColumn<quint32>("dwData");
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<qint32>("reply");

    QTest::newRow("activate") << kWmActivateInstance << 0u << 0u << QByteArray() << 0;
    QTest::newRow("activate, wParam kept") << kWmActivateInstance << 7u << 0u << QByteArray() << 1;
    // The length is given because the text holds null bytes: a, 0, b, 0, 0 are 5 bytes, while a
    // plain conversion would stop after "a".
    QTest::newRow("arguments a b")
        << kWmCopyData << 0u << kCopyDataArgsMagic << QByteArray("a\0b\0\0", 5) << 1;
    // The channel does not judge dwData; the value reaches the handler, whose reply of 0 comes
    // back like any other.
    QTest::newRow("foreign dwData")
        << kWmCopyData << 0u << 0x12345678u << QByteArray("x\0\0", 3) << 0;
    QTest::newRow("empty block") << kWmCopyData << 0u << kCopyDataArgsMagic << QByteArray() << 1;
    // The reply is signed and must keep its sign on the way back.
    QTest::newRow("negative reply") << kWmActivateInstance << 0u << 0u << QByteArray() << -2;
    // The limit itself is still allowed; one byte more is refused, as
    // oversizeBlockIsRefusedUnread() shows.
    QTest::newRow("block at the limit")
        << kWmCopyData << 0u << kCopyDataArgsMagic << QByteArray(int(kMaxBlockSize), 'z') << 1;
}

void InstanceChannelTest::framesAndReplies()
{
    QFETCH(quint32, message);
    QFETCH(quint32, wParam);
    QFETCH(quint32, dwData);
    QFETCH(QByteArray, block);
    QFETCH(qint32, reply);

    makeServer(reply);
    // Looking for an instance must not count as a message: the handler is expected to have run
    // once after the send below.
    QVERIFY(offThread([&] { return InstanceClient::findRunningInstance(m_name); }));
    const auto answer = offThread(
        [&] { return InstanceClient::send(message, wParam, dwData, block, 5000, m_name); });
    // An empty optional means no answer came, which is different from an answer of 0.
    QCOMPARE(answer, std::optional<qint32>(reply));
    QCOMPARE(m_received.size(), 1);
    QCOMPARE(m_received[0].message, message);
    QCOMPARE(m_received[0].wParam, wParam);
    // Only kWmCopyData carries dwData and a block. For other messages the handler gets 0 and an
    // empty block, whatever the caller passed.
    QCOMPARE(m_received[0].dwData, message == kWmCopyData ? dwData : 0u);
    QCOMPARE(m_received[0].block, message == kWmCopyData ? block : QByteArray());
}

void InstanceChannelTest::unknownMessageIsRefused()
{
    makeServer(1);
    const auto answer =
        offThread([&] { return InstanceClient::send(0x0010, 0, 0, {}, 5000, m_name); });
    // The handler would have said 1, so this 0 is the server's own refusal.
    QCOMPARE(answer, std::optional<qint32>(0));
    QVERIFY(m_received.isEmpty());
}

void InstanceChannelTest::oversizeBlockIsRefusedUnread()
{
    makeServer(1);
    // Only the header of a block of 1 GiB: the reply comes without the block.
    const int fd = rawConnect(m_runtime->path() + "/Test.Channel");
    QVERIFY(fd >= 0);
    // Four words of 4 bytes: message, wParam, dwData and block size. The size of 1073741824 is
    // announced but no byte of it follows.
    const QByteArray header =
        le32(kWmCopyData) + le32(0) + le32(kCopyDataArgsMagic) + le32(1u << 30);
    QCOMPARE(::send(fd, header.constData(), size_t(header.size()), MSG_NOSIGNAL),
             ssize_t(header.size()));
    // The server must answer and then close without waiting for the announced block.
    const auto [reply, closed] = readToEnd(fd, 5000);
    QVERIFY(closed);
    QCOMPARE(reply, le32(0));
    ::close(fd);

    // The program's own client sending too much gets the same answer.
    const QByteArray big(int(kMaxBlockSize) + 1, 'x');
    const auto answer = offThread([&] {
        return InstanceClient::send(kWmCopyData, 0, kCopyDataArgsMagic, big, 5000, m_name);
    });
    QCOMPARE(answer, std::optional<qint32>(0));
    QVERIFY(m_received.isEmpty());
}

void InstanceChannelTest::truncatedFrameIsDroppedWithoutStall()
{
    // Short, so that the test soon sees the unfinished frames dropped, yet it has to leave both
    // senders time to send their parts.
    makeServer(1)->setFrameTimeout(300);
    // Half a header, half a block: both kept open by their senders.
    const int half = rawConnect(m_runtime->path() + "/Test.Channel");
    QVERIFY(half >= 0);
    // Three bytes do not even complete the first word of the header.
    QCOMPARE(::send(half, "\x01\x04\x00", 3, MSG_NOSIGNAL), ssize_t(3));
    const int shortBlock = rawConnect(m_runtime->path() + "/Test.Channel");
    // The header announces 100 bytes and 3 follow, so the server keeps waiting for 97.
    const QByteArray partial =
        le32(kWmCopyData) + le32(0) + le32(kCopyDataArgsMagic) + le32(100) + "abc";
    QCOMPARE(::send(shortBlock, partial.constData(), size_t(partial.size()), MSG_NOSIGNAL),
             ssize_t(partial.size()));

    // Meanwhile other senders are answered.
    const auto answer = offThread(
        [&] { return InstanceClient::send(kWmActivateInstance, 0, 0, {}, 5000, m_name); });
    QCOMPARE(answer, std::optional<qint32>(1));

    // Then both are closed without an answer, and nothing was handed on.
    for (int fd : {half, shortBlock}) {
        // An empty reply tells this case from a refusal, which would send four zero bytes before
        // closing.
        const auto [reply, closed] = readToEnd(fd, 5000);
        QVERIFY(closed);
        QCOMPARE(reply, QByteArray());
        ::close(fd);
    }
    QCOMPARE(m_received.size(), 1);
    QCOMPARE(m_received[0].message, kWmActivateInstance);
}

void InstanceChannelTest::silentPeerIsDroppedFirst()
{
    makeServer(1)->setFrameTimeout(60000);
    m_server->setSilentTimeout(300);
    const QString path = m_server->socketPath();
    // A peer that has begun its frame, then one that sends nothing at all.
    const int begun = rawConnect(path);
    QVERIFY(begun >= 0);
    const QByteArray frame = le32(kWmActivateInstance) + le32(0);
    QCOMPARE(::send(begun, frame.constData(), 3, MSG_NOSIGNAL), ssize_t(3));
    const int silent = rawConnect(path);
    QVERIFY(silent >= 0);

    const auto [nothing, closed] = readToEnd(silent, 10000);
    QVERIFY(closed);
    QCOMPARE(nothing, QByteArray());
    // The one that has begun has the frame's time: still open after the
    // silent one, which came later, has gone, and answered in the end.
    QVERIFY(!isClosed(begun));
    QCOMPARE(::send(begun, frame.constData() + 3, size_t(frame.size() - 3), MSG_NOSIGNAL),
             ssize_t(frame.size() - 3));
    const auto [reply, answered] = readToEnd(begun, 5000);
    QVERIFY(answered);
    QCOMPARE(reply, le32(1));
    ::close(begun);
    ::close(silent);
    QCOMPARE(m_received.size(), 1);
}

void InstanceChannelTest::fullServerDropsTheStalestPeer_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("peers that send nothing") << QByteArray();
    QTest::newRow("half a header") << QByteArray("\x4a\x00\x00", 3);
    QTest::newRow("half a block") << le32(kWmCopyData) + le32(0) + le32(kCopyDataArgsMagic) +
                                         le32(100) + "abc";
}

void InstanceChannelTest::fullServerDropsTheStalestPeer()
{
    QFETCH(QByteArray, sent);
    InstanceServer *server = makeServer(1);
    server->setFrameTimeout(60000);
    server->setSilentTimeout(60000);
    const QString path = server->socketPath();
    // Idle peers hold every place.
    std::vector<int> idle;
    for (int i = 0; i < kMaxPeers; ++i) {
        idle.push_back(rawConnect(path));
        QVERIFY(idle.back() >= 0);
        if (!sent.isEmpty())
            QCOMPARE(::send(idle.back(), sent.constData(), size_t(sent.size()), MSG_NOSIGNAL),
                     ssize_t(sent.size()));
        // Taken one by one: a full backlog would block the next connect.
        QCoreApplication::processEvents();
    }
    QTRY_COMPARE(server->peerCount(), kMaxPeers);

    // A start sent in full is served all the same: the peer that has been
    // stuck the longest makes room, closed unanswered.
    const auto answer = offThread(
        [&] { return InstanceClient::send(kWmActivateInstance, 0, 0, {}, 5000, m_name); });
    QCOMPARE(answer, std::optional<qint32>(1));
    QCOMPARE(m_received.size(), 1);
    const auto [reply, closed] = readToEnd(idle.front(), 5000);
    QVERIFY(closed);
    QCOMPARE(reply, QByteArray());
    // Only that one: the others keep their places, and the bound holds.
    for (size_t i = 1; i < idle.size(); ++i)
        QVERIFY2(!isClosed(idle[i]), qPrintable(QStringLiteral("peer %1 was closed").arg(i)));
    QVERIFY(server->peerCount() <= kMaxPeers);
    for (int fd : idle)
        ::close(fd);
}

void InstanceChannelTest::peerInItsHandlerKeepsItsPlace()
{
    // The oldest peer of all is in its handler, in a modal loop as a message
    // box runs one, while idle peers take every other place and one more
    // comes: an idle peer makes room, never the one being answered.
    QString path;
    std::vector<int> idle;
    bool idleDropped = false;
    InstanceServer server([&](quint32 message, quint32, quint32, const QByteArray &) -> qint32 {
        if (message != kWmCopyData)
            return 1;
        for (int i = 0; i < kMaxPeers; ++i) {
            idle.push_back(rawConnect(path));
            QCoreApplication::processEvents();
        }
        idleDropped = QTest::qWaitFor([&] { return isClosed(idle.front()); }, 5000);
        return 7;
    });
    server.setFrameTimeout(60000);
    server.setSilentTimeout(60000);
    QVERIFY(server.listen(m_name));
    path = server.socketPath();

    const auto first = offThread([&] {
        return InstanceClient::send(kWmCopyData, 0, 1, QByteArray("\0", 1), 15000, m_name);
    });
    QCOMPARE(first, std::optional<qint32>(7));
    QVERIFY(idleDropped);
    QVERIFY(std::all_of(idle.begin(), idle.end(), [](int fd) { return fd >= 0; }));
    QVERIFY(!isClosed(idle[1]));
    for (int fd : idle)
        ::close(fd);
}

void InstanceChannelTest::modalHandlerKeepsServing()
{
    // The first message opens a modal loop, as a message box does; a second
    // sender started from inside it must be answered before the loop ends.
    std::future<std::optional<qint32>> second;
    // Handlers open at the moment. The activate message replies with it, so an answer of 1 proves
    // that it was handled inside the first one.
    int depth = 0;
    InstanceServer server([&](quint32 message, quint32, quint32, const QByteArray &) -> qint32 {
        if (message != kWmCopyData)
            return depth;
        ++depth;
        // Needs a thread of its own, as send() blocks and this thread has to run the modal loop
        // that serves it.
        second = std::async(std::launch::async, [this] {
            return InstanceClient::send(kWmActivateInstance, 0, 0, {}, 5000, m_name);
        });
        QEventLoop modal;
        QTimer check;
        // Ends the loop once the second sender is done, answered or not, so a failure cannot keep
        // the loop open for good.
        QObject::connect(&check, &QTimer::timeout, &modal, [&] {
            if (second.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
                modal.quit();
        });
        check.start(5);
        modal.exec();
        --depth;
        return 7;
    });
    QVERIFY(server.listen(m_name));

    const auto first = offThread([&] {
        // Waits longer than the 5 seconds of the inner sender: should that one time out, the first
        // still gets its 7 and the failure shows in the second answer.
        return InstanceClient::send(kWmCopyData, 0, 1, QByteArray("\0", 1), 15000, m_name);
    });
    QCOMPARE(first, std::optional<qint32>(7));
    QVERIFY(second.valid());
    QCOMPARE(second.get(), std::optional<qint32>(1)); // answered while the first was open
}

void InstanceChannelTest::clientTimesOutOnSilentListener()
{
    // Accepts into the backlog and never answers.
    QVERIFY(bindSocketFile(m_runtime->path() + "/Test.Channel", true));
    // A connection that the kernel completes is enough to count as an instance; no reply is asked
    // for.
    QVERIFY(InstanceClient::findRunningInstance(m_name));
    QElapsedTimer timer;
    timer.start();
    // Called directly, as no server in this process needs the event loop. The bound below is loose
    // so that a slow machine does not fail the test.
    const auto answer = InstanceClient::send(kWmActivateInstance, 0, 0, {}, 300, m_name);
    QCOMPARE(answer, std::nullopt);
    QVERIFY2(timer.elapsed() < 5000, "the client waited far beyond its time-out");
}

void InstanceChannelTest::noInstance()
{
    // Nothing has bound the name, so both calls are expected to fail without a listener to wait
    // for.
    QVERIFY(!InstanceClient::findRunningInstance(m_name));
    QCOMPARE(InstanceClient::send(kWmActivateInstance, 0, 0, {}, 3000, m_name), std::nullopt);
}

void InstanceChannelTest::staleSocketIsReplaced()
{
    QVERIFY(bindSocketFile(m_runtime->path() + "/Test.Channel", false));
    QVERIFY(S_ISSOCK(modeOf(m_runtime->path() + "/Test.Channel")));
    // The file exists but refuses connections, which is how a dead instance differs from a live
    // one.
    QVERIFY(!InstanceClient::findRunningInstance(m_name));

    makeServer(1);
    QCOMPARE(m_server->socketPath(), m_runtime->path() + "/Test.Channel");
    const auto answer = offThread(
        [&] { return InstanceClient::send(kWmActivateInstance, 0, 0, {}, 5000, m_name); });
    QCOMPARE(answer, std::optional<qint32>(1));

    // Something that is not a socket is left alone.
    QFile file(m_runtime->path() + "/Plain.File");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    InstanceServer other([](quint32, quint32, quint32, const QByteArray &) { return 1; });
    // The name is taken by a plain file. listen() must fail rather than delete it to make room.
    QVERIFY(!other.listen("Plain.File"));
    QVERIFY(QFile::exists(m_runtime->path() + "/Plain.File"));
}

void InstanceChannelTest::liveInstanceIsNotReplaced()
{
    makeServer(3);
    InstanceServer second([](quint32, quint32, quint32, const QByteArray &) { return 9; });
    QVERIFY(!second.listen(m_name));
    // The path stays empty after a failed listen().
    QCOMPARE(second.socketPath(), QString());
    const auto answer = offThread(
        [&] { return InstanceClient::send(kWmActivateInstance, 0, 0, {}, 5000, m_name); });
    // 3 is the first server's reply; a 9 would mean that the second had taken over the name.
    QCOMPARE(answer, std::optional<qint32>(3));
}

void InstanceChannelTest::peersOfOtherUsersAreIgnored()
{
    // Only root can change to another user id in the forked children.
    if (::geteuid() != 0)
        QSKIP("needs root to run a peer as another user");
    const uid_t nobody = 65534;

    // A sender of another user, let in by opened permissions, is dropped.
    makeServer(1);
    const QString path = m_server->socketPath();
    ::chmod(QFile::encodeName(m_runtime->path()).constData(), 0755);
    ::chmod(QFile::encodeName(path).constData(), 0777);
    const QByteArray frame = le32(kWmActivateInstance) + le32(0);
    // Frame and address are made before the fork, so the child gets by with plain system calls and
    // does not touch Qt.
    const sockaddr_un address = addressOf(path);
    const pid_t sender = ::fork();
    if (sender == 0) {
        // The group goes first: once the user id is given up, the process may no longer change its
        // group. The exit codes tell the failures apart: 3 for changing ids, 4 for connecting, 5
        // for getting a reply.
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(3);
        const int fd = rawConnect(address);
        if (fd < 0)
            ::_exit(4);
        ::send(fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL);
        char reply[4];
        ::_exit(::recv(fd, reply, 4, 0) <= 0 ? 0 : 5); // closed without a reply
    }
    int status = 0;
    // Polls with WNOHANG, because the server runs in this thread's event loop and has to take and
    // drop the child's connection meanwhile.
    QVERIFY(QTest::qWaitFor([&] { return ::waitpid(sender, &status, WNOHANG) == sender; }, 5000));
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QVERIFY(m_received.isEmpty());
    m_server.reset();

    // A listener of another user is never sent to.
    const QString foreignPath = m_runtime->path() + "/Foreign";
    // The child writes a byte once it listens, so the client is not tried before there is
    // something to find.
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const sockaddr_un foreign = addressOf(foreignPath);
    const QByteArray one = le32(1);
    const pid_t listener = ::fork();
    if (listener == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // Binds while still root, since the directory is writable to its owner only. It listens
        // after the change of user, because the kernel records the listener's credentials, as
        // shown to connecting peers, at listen().
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&foreign), sizeof foreign) != 0 ||
            ::setgid(nobody) != 0 || ::setuid(nobody) != 0 || ::listen(fd, 4) != 0)
            ::_exit(3);
        ::write(ready[1], "r", 1);
        // Answers 1 to whoever connects, so a client that did not check the owner would get a
        // reply instead of nothing. The loop runs until the parent kills the child.
        for (;;) {
            const int peer = ::accept(fd, nullptr, nullptr);
            char buffer[64];
            ::recv(peer, buffer, sizeof buffer, 0);
            ::send(peer, one.constData(), 4, MSG_NOSIGNAL);
            ::close(peer);
        }
    }
    char byte;
    // Blocks until the child reports that it is listening.
    QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));
    QVERIFY(!InstanceClient::findRunningInstance("Foreign"));
    // No answer is expected although the listener would give one: the client has to turn away from
    // a listener of another user.
    QCOMPARE(InstanceClient::send(kWmActivateInstance, 0, 0, {}, 2000, "Foreign"), std::nullopt);
    ::kill(listener, SIGKILL);
    ::waitpid(listener, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

QTEST_GUILESS_MAIN(InstanceChannelTest)
#include "instancechannel_test.moc"
