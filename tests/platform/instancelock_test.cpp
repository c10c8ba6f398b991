/*
 * Runs the single-instance lock against real files and real processes. init() points
 * XDG_RUNTIME_DIR at a temporary directory made anew for each test, and cleanup() removes it and
 * puts the old value back, so no test meets another's lock file. The tests work out the expected
 * file name in lockFile() and then look at that file from outside: its mode, what stands in its
 * place, and which process holds it. A timeout of 0 is used where the answer must come without
 * waiting.
 */
#include "platform/instancelock.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Result = InstanceLock::Result;

// lstat() reports a symlink as itself, not as its target. A path that cannot be read gives 0,
// which fails the checks made with it here.
mode_t modeOf(const QString &path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

} // namespace

class InstanceLockTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void onlyOneHolder();
    void lockFileIsPrivate();
    void onlyAPlainFileIsUsed_data();
    void onlyAPlainFileIsUsed();
    void crashedHolderLetsGo();
    void programsOfTheHolderDoNotKeepIt();

private:
    QString lockFile() const { return m_runtime->path() + QStringLiteral("/Sorvane.Player.lock"); }

    QTemporaryDir *m_runtime = nullptr;
    QByteArray m_oldRuntime;
};

void InstanceLockTest::init()
{
    m_oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    m_runtime = new QTemporaryDir;
    QVERIFY(QFile::setPermissions(m_runtime->path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime->path()));
}

void InstanceLockTest::cleanup()
{
    delete m_runtime;
    m_runtime = nullptr;
    qputenv("XDG_RUNTIME_DIR", m_oldRuntime);
}

void InstanceLockTest::onlyOneHolder()
{
    InstanceLock first;
    QCOMPARE(first.acquire(0), Result::Acquired);
    QVERIFY(first.isHeld());
    QCOMPARE(first.path(), lockFile());

    // Another start waits its time, then gives up.
    InstanceLock second;
    // Both objects live in one process. A lock bound to the open file, as flock() takes it, still
    // keeps them apart; an fcntl() record lock belongs to the process and would let the second in.
    QCOMPARE(second.acquire(200), Result::TimedOut);
    QVERIFY(!second.isHeld());
    // Its turn comes once the first lets go.
    first.release();
    QVERIFY(!first.isHeld());
    QCOMPARE(second.acquire(0), Result::Acquired);
    // A lock of another channel is another lock.
    InstanceLock other;
    QCOMPARE(other.acquire(0, QStringLiteral("Other.Channel")), Result::Acquired);
}

void InstanceLockTest::lockFileIsPrivate()
{
    {
        // The scope ends this lock, so that the next one can succeed without waiting. The file
        // stays behind for chmod().
        InstanceLock lock;
        QCOMPARE(lock.acquire(0), Result::Acquired);
        QVERIFY(S_ISREG(modeOf(lockFile())));
        QCOMPARE(modeOf(lockFile()) & 07777, mode_t(0600));
    }
    // Opened up by someone: closed again, as it is ours.
    QVERIFY(::chmod(QFile::encodeName(lockFile()).constData(), 0666) == 0);
    InstanceLock lock;
    QCOMPARE(lock.acquire(0), Result::Acquired);
    QCOMPARE(modeOf(lockFile()) & 07777, mode_t(0600));
}

void InstanceLockTest::onlyAPlainFileIsUsed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("symlink to a file") << "symlink";
    QTest::newRow("dangling symlink") << "dangling";
    QTest::newRow("directory") << "directory";
    QTest::newRow("fifo") << "fifo";
}

void InstanceLockTest::onlyAPlainFileIsUsed()
{
    QFETCH(QString, kind);
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath("target");
    const QByteArray native = QFile::encodeName(lockFile());
    if (kind == "symlink") {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Mode 0606 is one that a private lock file would not have, so a chmod() or fchmod() that
        // went through the link would show at the end.
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ReadOther | QFile::WriteOther));
        QVERIFY(QFile::link(target, lockFile()));
    } else if (kind == "dangling") {
        QVERIFY(QFile::link(target, lockFile()));
    } else if (kind == "directory") {
        QVERIFY(QDir().mkdir(lockFile()));
    } else {
        QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    }

    InstanceLock lock;
    QCOMPARE(lock.acquire(0), Result::Failed);
    QVERIFY(!lock.isHeld());
    QVERIFY(!lock.errorString().isEmpty());
    // Whatever a symlink points at is neither made nor changed.
    if (kind == "symlink")
        QCOMPARE(modeOf(target) & 07777, mode_t(0606));
    if (kind == "dangling")
        QVERIFY(!QFile::exists(target));
}

void InstanceLockTest::crashedHolderLetsGo()
{
    // A holder that is killed before it lets go, as a crash would end it.
    const QByteArray path = QFile::encodeName(lockFile());
    // The child writes a byte here once it has the lock. Without that signal the parent could try
    // first and acquire it.
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
            ::_exit(3);
        [[maybe_unused]] const ssize_t written = ::write(ready[1], "r", 1);
        for (;;)
            ::pause();
    }
    char byte = 0;
    QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));
    ::close(ready[0]);
    ::close(ready[1]);

    InstanceLock lock;
    QCOMPARE(lock.acquire(100), Result::TimedOut);
    ::kill(holder, SIGKILL);
    // kill() returns before the holder is gone. Its lock falls when exit closes its descriptors,
    // so acquire(0) must come after the wait.
    QCOMPARE(::waitpid(holder, nullptr, 0), holder);
    QCOMPARE(lock.acquire(0), Result::Acquired);
}

void InstanceLockTest::programsOfTheHolderDoNotKeepIt()
{
    // The window starts other programs (a browser for a link); none of them
    // may keep the lock once the holder has let go of it.
    InstanceLock lock;
    QCOMPARE(lock.acquire(0), Result::Acquired);
    QProcess child;
    child.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    // Until exec, the child has copies even of close-on-exec descriptors, so the release must not
    // come earlier.
    QVERIFY(child.waitForStarted());
    lock.release();
    InstanceLock next;
    const Result result = next.acquire(0);
    // The child ends before the comparison, as a failing QCOMPARE returns at once.
    child.kill();
    child.waitForFinished();
    QCOMPARE(result, Result::Acquired);
}

QTEST_GUILESS_MAIN(InstanceLockTest)
#include "instancelock_test.moc"
