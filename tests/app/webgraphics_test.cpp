#include "app/webgraphics.h"
#include "platform/instancechannel.h"
#include "web/httpfixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *const kOldEngine = "Windows Registry Editor Version 5.00\r\n\r\n"
                               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Internet Explorer]\r\n"
                               "\"Version\"=\"9.0.8112.16421\"\r\n";

// What the X11 platform and the web engine say when they find no OpenGL.
bool saysNoOpenGl(const QByteArray &output)
{
    return output.contains("Cannot create platform OpenGL context") ||
           output.contains("No suitable graphics backend");
}

// Parts of a graphics driver in a process: Mesa's, and the software
// rasteriser's compiler.
const char *const kDriverParts[] = {"libLLVM", "_dri.so", "libGLX_mesa", "libEGL_mesa"};

QByteArray readProc(qint64 pid, const char *what)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(what)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 candidate = entry.toLongLong(&number);
        if (!number)
            continue;
        // The parent is the second field after the command's parentheses.
        const QByteArray stat = readProc(candidate, "stat");
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == pid)
            children.append(candidate);
    }
    return children;
}

QList<qint64> descendantsOf(qint64 pid)
{
    QList<qint64> found = childrenOf(pid);
    for (qsizetype i = 0; i < found.size(); ++i)
        found += childrenOf(found[i]);
    return found;
}

// The web engine's processes of one type among a process's descendants.
QList<qint64> engineProcesses(qint64 pid, const QByteArray &type)
{
    QList<qint64> found;
    for (qint64 process : descendantsOf(pid)) {
        if (readProc(process, "cmdline").split('\0').contains("--type=" + type))
            found.append(process);
    }
    return found;
}

QByteArrayList driverPartsIn(qint64 pid)
{
    const QByteArray maps = readProc(pid, "maps");
    QByteArrayList found;
    for (const char *part : kDriverParts) {
        if (maps.contains(part))
            found.append(part);
    }
    return found;
}

// Whether a process shares memory with the X server for its window's
// pixels: a segment the server made (memfd) or a System V one.
bool sharesPixelsWithDisplay(qint64 pid)
{
    const QList<QByteArray> lines = readProc(pid, "maps").split('\n');
    return std::any_of(lines.cbegin(), lines.cend(), [](const QByteArray &line) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        return fields.size() > 5 && fields[1].endsWith('s') &&
               (fields[5].startsWith("/memfd:xorg") || fields[5].startsWith("/SYSV"));
    });
}

QByteArrayList environmentOf(qint64 pid)
{
    return readProc(pid, "environ").split('\0');
}

// Where the sanitizer's runtime writes this process's reports, a file name's
// start (tests/sanitizer-run sets it); empty when they go to standard error.
QString sanitizerReports()
{
    QString path;
    for (const QString &option : qEnvironmentVariable("ASAN_OPTIONS").split(QLatin1Char(':'))) {
        if (option.startsWith(QLatin1String("log_path=")))
            path = option.mid(int(qstrlen("log_path=")));
    }
    return path == QLatin1String("stderr") ? QString() : path;
}

} // namespace

// The real program on an X display: what of the web engine and of OpenGL it
// sets up, with its panes off and on.
class WebGraphicsTest : public QObject
{
    Q_OBJECT

    QString machineStorePath() const
    {
        return QDir(qEnvironmentVariable("XDG_CONFIG_DIRS").split(QLatin1Char(':')).first())
            .filePath(QStringLiteral("SorvanePlayer/machine.reg"));
    }

    // Starts the program; true once it answers other starts and has had a
    // moment to show its window and gate its panes.
    bool start(QProcess &program, const QByteArray &adsUrl, const QByteArray &chatUrl)
    {
        program.setProcessEnvironment(environment(adsUrl, chatUrl));
        program.start(qEnvironmentVariable("SORVANE_BINARY"), {});
        if (!program.waitForStarted(10000))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (!InstanceClient::findRunningInstance()) {
            if (clock.elapsed() > 30000 || program.state() == QProcess::NotRunning)
                return false;
            QTest::qWait(100);
        }
        QTest::qWait(1500);
        return true;
    }

    QProcessEnvironment environment(const QByteArray &adsUrl, const QByteArray &chatUrl)
    {
        // On the test's own X display.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("QT_XCB_GL_INTEGRATION"));
        env.remove(QStringLiteral("QT_XCB_NO_MITSHM"));
        env.remove(QStringLiteral("QT_QUICK_BACKEND"));
        // A sanitizer build's tests preload the GL driver into what they
        // start; here whether the program loads it is the question.
        QStringList preload =
            env.value(QStringLiteral("LD_PRELOAD")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        preload.removeIf([](const QString &part) { return part.endsWith("_dri.so"); });
        env.insert(QStringLiteral("LD_PRELOAD"), preload.join(QLatin1Char(' ')));
        env.insert(QStringLiteral("SORVANE_ADS_URL"), QString::fromLatin1(adsUrl));
        env.insert(QStringLiteral("SORVANE_CHAT_URL"), QString::fromLatin1(chatUrl));
        env.insert(QStringLiteral("SORVANE_STREAM_URL"),
                   QStringLiteral("http://127.0.0.1:9/sorvane"));
        return env;
    }

    void stop(QProcess &program)
    {
        ::kill(pid_t(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitCode(), 0);
    }

private slots:
    void rendererNames_data()
    {
        QTest::addColumn<QByteArray>("renderer");
        QTest::addColumn<bool>("software");
        QTest::newRow("llvmpipe") << QByteArray("llvmpipe (LLVM 15.0.6, 256 bits)") << true;
        QTest::newRow("softpipe") << QByteArray("softpipe") << true;
        QTest::newRow("swrast") << QByteArray("Mesa swrast") << true;
        QTest::newRow("old Mesa") << QByteArray("Software Rasterizer") << true;
        QTest::newRow("SwiftShader") << QByteArray("Google SwiftShader (Google Inc.)") << true;
        QTest::newRow("no context") << QByteArray() << true;
        QTest::newRow("Intel") << QByteArray("Mesa Intel(R) UHD Graphics 620 (KBL GT2)") << false;
        QTest::newRow("AMD") << QByteArray("AMD Radeon RX 6600 (navy_flounder, LLVM 15.0.6, DRM "
                                           "3.49, 6.1.0-13-amd64)")
                             << false;
        QTest::newRow("NVIDIA") << QByteArray("NVIDIA GeForce GTX 1660/PCIe/SSE2") << false;
        QTest::newRow("virgl") << QByteArray("virgl (Intel(R) Iris(R) Xe Graphics)") << false;
    }
    void rendererNames()
    {
        QFETCH(QByteArray, renderer);
        QFETCH(bool, software);
        QCOMPARE(WebGraphics::isSoftwareRenderer(renderer), software);
    }

    // With both panes refused the program never starts the web engine, and
    // makes no OpenGL context (nor says anything about that).
    void panesOff()
    {
        QDir().mkpath(QFileInfo(machineStorePath()).absolutePath());
        QFile store(machineStorePath());
        QVERIFY(store.open(QIODevice::WriteOnly | QIODevice::Truncate));
        store.write(kOldEngine);
        store.close();

        QProcess program;
        QVERIFY(start(program, "http://127.0.0.1:9/ads", "http://127.0.0.1:9/chat"));
        const qint64 pid = program.processId();
        QCOMPARE(childrenOf(pid), QList<qint64>());
        QCOMPARE(driverPartsIn(pid), QByteArrayList());
        // The window's pixels go over the connection: a step of the title
        // waits for no answer from the server.
        QVERIFY(!sharesPixelsWithDisplay(pid));
        stop(program);
        QFile::remove(machineStorePath());
        QVERIFY(!saysNoOpenGl(program.readAllStandardError()));
    }

    // Both panes run, in one page process between them, started directly
    // where there is no sandbox; without a graphics device no OpenGL driver
    // is loaded either.
    void panesOn()
    {
        QFile::remove(machineStorePath());
        HttpFixture pages;
        pages.setPages({{"/ads", "<html><body>banner</body></html>"},
                        {"/chat", "<html><body>chat room</body></html>"}});
        QVERIFY(pages.listen());

        QProcess program;
        QVERIFY(start(program, pages.url("/ads"), pages.url("/chat")));
        const qint64 pid = program.processId();
        QTRY_VERIFY_WITH_TIMEOUT(pages.count("GET", "/ads") > 0 && pages.count("GET", "/chat") > 0,
                                 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!engineProcesses(pid, "renderer").isEmpty(), 30000);
        QTest::qWait(1000);
        const QList<qint64> pageProcesses = engineProcesses(pid, "renderer");
        QCOMPARE(pageProcesses.size(), 1);
        // The test runs without the engine's sandbox, which alone needs the
        // processes the pages are forked from.
        QVERIFY(qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"));
        QCOMPARE(engineProcesses(pid, "zygote"), QList<qint64>());
        if (!WebGraphics::hasGraphicsDevice())
            QCOMPARE(driverPartsIn(pid), QByteArrayList());
        QVERIFY(!sharesPixelsWithDisplay(pid));
        // What the program chose for itself is not passed on to the
        // processes it starts.
        for (qint64 child : descendantsOf(pid)) {
            const QByteArrayList environment = environmentOf(child);
            QVERIFY(!environment.isEmpty());
            for (const QByteArray &variable : environment) {
                QVERIFY2(!variable.startsWith("QT_XCB_NO_MITSHM=") &&
                             !variable.startsWith("QT_XCB_GL_INTEGRATION="),
                         variable.constData());
            }
        }
        stop(program);
        QVERIFY(!saysNoOpenGl(program.readAllStandardError()));
    }

    // With the engine's sandbox the pages still run in it, forked from the
    // sandboxed zygote; the unsandboxed zygote, for helpers the engine never
    // starts here, is not made.  The engine refuses its sandbox as root:
    // there the program runs as nobody, from a copy of it and in folders of
    // its own.
    void sandboxedPanes()
    {
        QFile::remove(machineStorePath());
        HttpFixture pages;
        pages.setPages({{"/ads", "<html><body>banner</body></html>"},
                        {"/chat", "<html><body>chat room</body></html>"}});
        QVERIFY(pages.listen());

        QProcessEnvironment env = environment(pages.url("/ads"), pages.url("/chat"));
        env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
        // A sanitizer build's program links the sanitizer's runtime in.
        // Preloaded into the engine's page processes, the runtime dies there:
        // a sandboxed page process lowers its data limit to 16 GiB, far less
        // than the runtime's shadow memory already takes, and the runtime can
        // map nothing more.  They run without it, as in every test that is
        // not on an X display.
        QStringList preload =
            env.value(QStringLiteral("LD_PRELOAD")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        preload.removeIf([](const QString &part) {
            return QFileInfo(part).fileName().startsWith(QLatin1String("libasan.so"));
        });
        env.insert(QStringLiteral("LD_PRELOAD"), preload.join(QLatin1Char(' ')));
        // As another user the program cannot write its sanitizer's reports
        // where this test's go: it writes them in its own folder, and they
        // are handed on to this test's once it ends.
        const QString reports = ::geteuid() == 0 ? sanitizerReports() : QString();
        QString program = qEnvironmentVariable("SORVANE_BINARY");
        QStringList arguments;
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QTemporaryDir installed;
        QVERIFY(installed.isValid());
        if (::geteuid() == 0) {
            const passwd *nobody = ::getpwnam("nobody");
            if (!nobody)
                QSKIP("no user nobody to run the program as");
            // The engine's sandbox needs user namespaces of an ordinary user.
            const auto asNobody = [nobody](const QStringList &command) {
                QProcess probe;
                probe.start(QStringLiteral("setpriv"),
                            QStringList{QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                                        QStringLiteral("--regid=%1").arg(nobody->pw_gid),
                                        QStringLiteral("--clear-groups"), QStringLiteral("--")} +
                                command);
                return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit &&
                       probe.exitCode() == 0;
            };
            if (!asNobody(
                    {QStringLiteral("unshare"), QStringLiteral("--user"), QStringLiteral("true")}))
                QSKIP("an ordinary user cannot make user namespaces here: no sandbox to test");
            // A checkout under /root, as a fresh clone of CI's may be, is
            // closed to that user: it runs a copy of the program from a folder
            // it can reach.  The layers and resources are linked into the
            // program, so the copy is all it needs of the build.
            const QString copy = installed.filePath(QStringLiteral("sorvane-player"));
            QVERIFY(QFile::copy(program, copy));
            const auto readAndRun = QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                    QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                    QFileDevice::ReadOther | QFileDevice::ExeOther;
            QVERIFY(QFile::setPermissions(copy, readAndRun));
            QVERIFY(QFile::setPermissions(installed.path(), readAndRun | QFileDevice::WriteOwner));
            program = copy;
            QVERIFY2(asNobody({QStringLiteral("test"), QStringLiteral("-x"), program}),
                     qPrintable(QStringLiteral("the temporary folder %1 is closed to an ordinary "
                                               "user (TMPDIR)")
                                    .arg(QDir::tempPath())));
            for (const char *folder : {"", "/config", "/etc", "/data", "/cache", "/run"}) {
                const QString path = home.path() + QLatin1String(folder);
                QVERIFY(QDir().mkpath(path));
                QVERIFY(::chown(QFile::encodeName(path).constData(), nobody->pw_uid,
                                nobody->pw_gid) == 0);
            }
            // A runtime folder of its own, private as a session's is: the
            // program keeps its instance socket there, not in the shared
            // folder of the user that an earlier run may still hold.
            QVERIFY(::chmod(QFile::encodeName(home.path() + QStringLiteral("/run")).constData(),
                            0700) == 0);
            for (const auto &[variable, folder] :
                 {std::pair{"HOME", ""}, std::pair{"XDG_CONFIG_HOME", "/config"},
                  std::pair{"XDG_CONFIG_DIRS", "/etc"}, std::pair{"XDG_DATA_HOME", "/data"},
                  std::pair{"XDG_CACHE_HOME", "/cache"}, std::pair{"XDG_RUNTIME_DIR", "/run"}})
                env.insert(QLatin1String(variable), home.path() + QLatin1String(folder));
            // The display's cookie, readable by the user the program runs as.
            const QString cookie = env.value(QStringLiteral("XAUTHORITY"));
            if (!cookie.isEmpty()) {
                const QString copy = home.filePath(QStringLiteral("Xauthority"));
                QVERIFY(QFile::copy(cookie, copy));
                QVERIFY(::chown(QFile::encodeName(copy).constData(), nobody->pw_uid,
                                nobody->pw_gid) == 0);
                env.insert(QStringLiteral("XAUTHORITY"), copy);
            }
            if (!reports.isEmpty())
                env.insert(QStringLiteral("ASAN_OPTIONS"),
                           env.value(QStringLiteral("ASAN_OPTIONS")) +
                               QStringLiteral(":log_path=") +
                               home.filePath(QStringLiteral("report")));
            arguments =
                QStringList{QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                            QStringLiteral("--regid=%1").arg(nobody->pw_gid),
                            QStringLiteral("--clear-groups"), QStringLiteral("--"), program};
            program = QStringLiteral("setpriv");
        }

        QProcess player;
        player.setProcessEnvironment(env);
        player.start(program, arguments);
        QVERIFY(player.waitForStarted(10000));
        const qint64 pid = player.processId();
        QTRY_VERIFY2_WITH_TIMEOUT(pages.count("GET", "/ads") > 0 && pages.count("GET", "/chat") > 0,
                                  player.readAllStandardError().constData(), 30000);
        // A page process under the sandbox's system call filter.
        const auto sandboxed = [pid] {
            const QList<qint64> processes = descendantsOf(pid);
            return std::count_if(processes.cbegin(), processes.cend(), [](qint64 process) {
                return readProc(process, "status").contains("\nSeccomp:\t2\n");
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(sandboxed() > 0, 30000);
        QTest::qWait(1000);
        QCOMPARE(sandboxed(), 1);
        QVERIFY(!engineProcesses(pid, "zygote").isEmpty());
        for (qint64 process : descendantsOf(pid))
            QVERIFY(!readProc(process, "cmdline").split('\0').contains("--no-zygote-sandbox"));
        stop(player);
        if (!reports.isEmpty()) {
            const QFileInfoList written =
                QDir(home.path()).entryInfoList({QStringLiteral("report.*")}, QDir::Files);
            for (const QFileInfo &report : written)
                QVERIFY(QFile::copy(report.filePath(),
                                    reports + report.fileName().mid(int(qstrlen("report")))));
        }
    }
};

QTEST_GUILESS_MAIN(WebGraphicsTest)
#include "webgraphics_test.moc"
