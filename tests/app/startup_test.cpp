/*
 * Checks what a starting program decides before it has a window: open one, hand its arguments to a
 * running instance, or give up. Table-driven tests pin the text side first: splitting a command
 * line, rebuilding one from argv, and packing arguments into a block. The decision tests then play
 * the running instance in the same process, on a second thread, while the blocking decision runs
 * on the test's thread. What that instance received is recorded under a mutex and compared
 * afterwards. Every test and data row gets its own runtime directory, set in the environment
 * before its body runs.
 */
#include "app/startup.h"
#include "platform/instancechannel.h"

#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <vector>

namespace {

using Args = QList<QByteArray>;

using Startup::Decision;

// A receiving side on its own thread, so that the blocking sending side can
// run on the test's thread as it does before any window exists.  One that
// does not answer holds every message until it is destroyed.
class ThreadedInstance
{
public:
    struct Message
    {
        quint32 message;
        quint32 dwData;
        QByteArray block;
    };

    // Returns only after the lambda has run on the other thread, so listening() is settled and the
    // server can take messages as soon as the object exists.
    explicit ThreadedInstance(qint32 copyDataReply, bool answer = true)
        : m_copyDataReply(copyDataReply)
        , m_answer(answer)
    {
        // The anchor has to leave this thread before the blocking call below: a blocking queued
        // call to an object of the calling thread would deadlock.
        m_anchor.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_anchor,
            [this] {
                m_server = new InstanceServer([this](quint32 message, quint32, quint32 dwData,
                                                     const QByteArray &block) -> qint32 {
                    {
                        // The lock covers only the recording and is let go before the wait below.
                        // Held any longer, it would block messages() while a handler is kept
                        // waiting, which is just when the unanswered rows read the list.
                        QMutexLocker lock(&m_mutex);
                        m_messages.push_back({message, dwData, block});
                    }
                    if (!m_answer) {
                        // The semaphore starts empty, so this waits until the destructor adds a
                        // permit. Giving the permit back lets further held handlers through, so
                        // one release there is enough for however many there are.
                        m_held.acquire();
                        m_held.release();
                    }
                    return message == InstanceProtocol::kWmCopyData ? m_copyDataReply : 0;
                });
                m_listening = m_server->listen();
            },
            Qt::BlockingQueuedConnection);
    }
    ~ThreadedInstance()
    {
        // Must come first: a held handler occupies the thread, and the blocking call below could
        // not run until it returned.
        m_held.release();
        QThread *home = QThread::currentThread();
        QMetaObject::invokeMethod(
            &m_anchor,
            [this, home] {
                delete m_server;
                // An object can only be pushed to another thread from the one it lives in, so the
                // anchor is sent home here, while its thread still runs events. It is then
                // destroyed on the thread that owns it.
                m_anchor.moveToThread(home);
            },
            Qt::BlockingQueuedConnection);
        // The thread has to be finished before its member is destroyed, because destroying a
        // running QThread aborts the program.
        m_thread.quit();
        m_thread.wait();
    }
    bool listening() const { return m_listening; }
    // Hands out a copy made under the lock, so the caller can walk it while the other thread still
    // appends.
    std::vector<Message> messages()
    {
        QMutexLocker lock(&m_mutex);
        return m_messages;
    }

private:
    QThread m_thread;
    // Has no behaviour of its own; it only selects the thread on which invoked lambdas run.
    QObject m_anchor;
    InstanceServer *m_server = nullptr;
    std::atomic<bool> m_listening = false;
    const qint32 m_copyDataReply;
    const bool m_answer;
    QSemaphore m_held;
    QMutex m_mutex;
    std::vector<Message> m_messages;
};

} // namespace

class StartupTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void splitCommandLine_data();
    void splitCommandLine();
    void argumentBlock_data();
    void argumentBlock();
    void commandLineFromArgv_data();
    void commandLineFromArgv();

    void firstStartOpensWindow();
    void handOff_data();
    void handOff();
    void lockHeldByAnotherStart();

private:
    QTemporaryDir *m_runtime = nullptr;
};

void StartupTest::init()
{
    // Qt Test calls init() before each data row as well, so nothing left in the directory by one
    // row can reach the next.
    m_runtime = new QTemporaryDir;
    // Owner-only access, as the XDG rules demand of a runtime directory.
    QFile::setPermissions(m_runtime->path(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime->path()));
}

void StartupTest::cleanup()
{
    // Deleting the object also removes the directory and whatever the row left in it.
    delete m_runtime;
    m_runtime = nullptr;
}

void StartupTest::splitCommandLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<Args>("expected");

    QTest::newRow("empty") << QByteArray() << Args{};
    QTest::newRow("blanks only") << QByteArray(" \t  ") << Args{};
    QTest::newRow("a b") << QByteArray("a b") << Args{"a", "b"};
    QTest::newRow("runs of blanks") << QByteArray("  a \t\t b  ") << Args{"a", "b"};
    QTest::newRow("quoted blanks") << QByteArray("\"a b\" c") << Args{"a b", "c"};
    // A quote switches quoting on or off without ending the argument: x, then the quoted "a b",
    // then y join into "xa by", and only the blank after y separates.
    QTest::newRow("quotes inside a run") << QByteArray("x\"a b\"y z") << Args{"xa by", "z"};
    QTest::newRow("quotes glue parts") << QByteArray("\"a\"b\"c d\"") << Args{"abc d"};
    QTest::newRow("empty quotes skipped") << QByteArray("\"\" a \"\" b \"\"") << Args{"a", "b"};
    QTest::newRow("only empty quotes") << QByteArray("\"\"\"\" \"\"") << Args{};
    QTest::newRow("empty quotes inside a run") << QByteArray("a\"\"b") << Args{"ab"};
    QTest::newRow("quoted blank") << QByteArray("\" \"") << Args{" "};
    QTest::newRow("unclosed quote") << QByteArray("a \"b c") << Args{"a", "b c"};
    QTest::newRow("lone quote at the end") << QByteArray("a \"") << Args{"a"};
    // A backslash escapes neither a blank nor a quote. The one before the blank stays and the
    // argument ends there; the one before the quote stays too, while the quote opens a quoted part
    // and disappears, giving x\y z.
    QTest::newRow("backslash ordinary")
        << QByteArray("C:\\dir\\ x\\\"y z\"") << Args{"C:\\dir\\", "x\\y z"};
    // The literal is cut after each hex escape because such an escape swallows every hex digit
    // that follows, and b and c are hex digits.
    QTest::newRow("control chars separate") << QByteArray("a\x01"
                                                          "b\x1f"
                                                          "c\nd\re")
                                            << Args{"a", "b", "c", "d", "e"};
    QTest::newRow("control chars kept in quotes") << QByteArray("\"a\nb\"") << Args{"a\nb"};
    // The length is given because the constructor would otherwise stop at the NUL and the row
    // would test just "a".
    QTest::newRow("NUL separates") << QByteArray("a\0b", 3) << Args{"a", "b"};
    QTest::newRow("bytes above 127 kept") << QByteArray("caf\xc3\xa9 \xff") << Args{"café", "\xff"};
    QTest::newRow("DEL is not a blank") << QByteArray("a\x7f"
                                                      "b")
                                        << Args{"a\x7f"
                                                "b"};
}

void StartupTest::splitCommandLine()
{
    QFETCH(QByteArray, line);
    QFETCH(Args, expected);
    QCOMPARE(Startup::splitCommandLine(line), expected);
}

void StartupTest::argumentBlock_data()
{
    QTest::addColumn<Args>("arguments");
    QTest::addColumn<QByteArray>("block");

    // Each argument is followed by a NUL and one more NUL closes the block: a, NUL, b, NUL, NUL
    // makes 5 bytes. With no arguments the closing NUL stands alone.
    QTest::newRow("a b") << Args{"a", "b"} << QByteArray("a\0b\0\0", 5);
    QTest::newRow("one with blanks") << Args{"x y"} << QByteArray("x y\0\0", 5);
    QTest::newRow("none") << Args{} << QByteArray("\0", 1);
}

void StartupTest::argumentBlock()
{
    QFETCH(Args, arguments);
    QFETCH(QByteArray, block);
    QCOMPARE(Startup::buildArgumentBlock(arguments), block);
}

void StartupTest::commandLineFromArgv_data()
{
    QTest::addColumn<Args>("argv");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<Args>("expected");

    QTest::newRow("no arguments") << Args{} << QByteArray() << Args{};
    QTest::newRow("plain") << Args{"a", "b"} << QByteArray("a b") << Args{"a", "b"};
    QTest::newRow("blank inside") << Args{"a b", "c"} << QByteArray("\"a b\" c")
                                  << Args{"a b", "c"};
    QTest::newRow("tab and newline inside")
        << Args{"a\tb\nc"} << QByteArray("\"a\tb\nc\"") << Args{"a\tb\nc"};
    QTest::newRow("empty dropped") << Args{"", "x", ""} << QByteArray("x") << Args{"x"};
    // The backslash before the closing quote needs no doubling, since the splitter does not treat
    // it as an escape.
    QTest::newRow("backslashes") << Args{"C:\\a b\\", "\\"} << QByteArray("\"C:\\a b\\\" \\")
                                 << Args{"C:\\a b\\", "\\"};
    // A quote cannot be written into such a command line; it is left out and
    // the argument still comes back whole.
    QTest::newRow("quotes left out")
        << Args{"say \"hi there", "x\"y"} << QByteArray("\"say hi there\" xy")
        << Args{"say hi there", "xy"};
    // Without its quote this argument is empty, and is dropped like any other empty one.
    QTest::newRow("only a quote") << Args{"\"", "a"} << QByteArray("a") << Args{"a"};
    QTest::newRow("UTF-8") << Args{"Grüße dir"} << QByteArray("\"Grüße dir\"") << Args{"Grüße dir"};
}

void StartupTest::commandLineFromArgv()
{
    QFETCH(Args, argv);
    QFETCH(QByteArray, line);
    QFETCH(Args, expected);

    std::vector<char *> pointers;
    QByteArray program("sorvane-player");
    pointers.push_back(program.data());
    // Taken by reference, so the pointers lead into the list's own elements, which outlive the
    // call; a copy per turn would leave them dangling.
    for (QByteArray &argument : argv)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    // The closing null pointer is not counted, as in main(): for a and b there are four pointers
    // and the count is 3. The expected line shows that the program name is left out.
    const QByteArray built =
        Startup::commandLineFromArgv(int(pointers.size() - 1), pointers.data());
    QCOMPARE(built, line);
    QCOMPARE(Startup::splitCommandLine(built), expected);
}

void StartupTest::firstStartOpensWindow()
{
    InstanceLock lock;
    QCOMPARE(Startup::decide({}, lock), Decision::OpenWindow);
    // Asked again with the lock already held by this start, the answer stays the same.
    QCOMPARE(Startup::decide({"a", "b"}, lock), Decision::OpenWindow);
    // Held until this start listens, so that another one waits meanwhile.
    QVERIFY(lock.isHeld());
    InstanceLock other;
    // A wait of 0 makes the second lock report at once instead of waiting for the first.
    QCOMPARE(other.acquire(0), InstanceLock::Result::TimedOut);
}

void StartupTest::handOff_data()
{
    QTest::addColumn<Args>("arguments");
    QTest::addColumn<qint32>("copyDataReply");
    QTest::addColumn<bool>("answers");
    QTest::addColumn<Decision>("decision");
    QTest::addColumn<QList<quint32>>("messages");

    const quint32 copy = InstanceProtocol::kWmCopyData;
    const quint32 activate = InstanceProtocol::kWmActivateInstance;
    QTest::newRow("no arguments: activate only")
        << Args{} << 1 << true << Decision::HandedOff << QList<quint32>{activate};
    QTest::newRow("acknowledged: arguments, then activate")
        << Args{"a", "b"} << 1 << true << Decision::HandedOff << QList<quint32>{copy, activate};
    QTest::newRow("refused: own window, no activation")
        << Args{"a"} << 0 << true << Decision::OpenWindow << QList<quint32>{copy};
    // Only a reply of exactly 1 counts as accepted, so another non-zero value leads to an own
    // window too.
    QTest::newRow("reply 2 is not 1")
        << Args{"a"} << 2 << true << Decision::OpenWindow << QList<quint32>{copy};
    // A running instance that never answers is not a reason for a second
    // window.
    QTest::newRow("no answer in time: no window")
        << Args{"a"} << 1 << false << Decision::GiveUp << QList<quint32>{copy};
    QTest::newRow("activation unanswered: no window")
        << Args{} << 1 << false << Decision::GiveUp << QList<quint32>{activate};
}

void StartupTest::handOff()
{
    QFETCH(Args, arguments);
    QFETCH(qint32, copyDataReply);
    QFETCH(bool, answers);
    QFETCH(Decision, decision);
    QFETCH(QList<quint32>, messages);

    ThreadedInstance instance(copyDataReply, answers);
    QVERIFY(instance.listening());
    InstanceLock lock;
    Startup::Limits limits;
    // Keeps the rows short in which the instance never answers.
    limits.handOffMs = 1500;
    QCOMPARE(Startup::decide(arguments, lock, limits), decision);
    // Kept only by a start that opens its window.
    QCOMPARE(lock.isHeld(), decision == Decision::OpenWindow);

    const auto received = instance.messages();
    QList<quint32> numbers;
    for (const auto &m : received)
        numbers.append(m.message);
    QCOMPARE(numbers, messages);
    // The comparison above leaves the function on a mismatch, and each row with arguments expects
    // the copy-data message first, so the first element exists here.
    if (!arguments.isEmpty()) {
        QCOMPARE(received[0].dwData, InstanceProtocol::kCopyDataArgsMagic);
        QCOMPARE(received[0].block, Startup::buildArgumentBlock(arguments));
    }
}

void StartupTest::lockHeldByAnotherStart()
{
    // Another start is deciding: this one waits its time, says why and
    // gives up, and sends nothing to the running instance.
    ThreadedInstance instance(1);
    QVERIFY(instance.listening());
    InstanceLock deciding;
    QCOMPARE(deciding.acquire(0), InstanceLock::Result::Acquired);
    InstanceLock lock;
    Startup::Limits limits;
    limits.lockWaitMs = 300;
    // Also makes the test fail if the warning never comes.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("another start of Sorvane Player has held .*"
                                            "Sorvane\\.Player\\.lock"));
    QCOMPARE(Startup::decide({"a"}, lock, limits), Decision::GiveUp);
    QVERIFY(!lock.isHeld());
    QVERIFY(instance.messages().empty());

    // Once the other start is done, this one hands off.
    deciding.release();
    QCOMPARE(Startup::decide({"a"}, lock, limits), Decision::HandedOff);
    // The argument block and the activation, both from the second attempt, as the first one sent
    // nothing.
    QCOMPARE(instance.messages().size(), size_t(2));
}

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(StartupTest)
#include "startup_test.moc"
