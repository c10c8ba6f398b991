/*
 * Checks how PaneGate decides which of the two web panes may run. Each row of the main test writes
 * a machine registry file and a user registry file, loads the user's store and hands it to the
 * gate together with a real window. The test then looks at what followed: which views and error
 * panels are visible, the label texts, any message box, the emulation value on disk and the
 * banner's timer. The rows share the same paths on disk, so each one clears them before writing
 * its own files. A smaller table tests the version rule alone.
 */
#include "support/machinestore.h"
#include "webtestsupport.h"

#include "platform/common/stationaddresses.h"
#include "platform/settings/registrystore.h"
#include "web/panegate.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>

namespace {

const QByteArray kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";
const QByteArray kVersionKey = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Internet Explorer]\r\n";
const QByteArray kPolicyKey =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System]\r\n";

// Builds a registry export from ready-made value lines. A null argument leaves its whole section
// out, so machine(version) alone describes a machine with no EnableLUA value.
QByteArray machine(const QByteArray &version, const QByteArray &policy = QByteArray())
{
    QByteArray text = kHeader;
    if (!version.isNull())
        text += kVersionKey + version + "\r\n";
    if (!policy.isNull())
        text += kPolicyKey + policy + "\r\n";
    return text;
}

QString machinePath()
{
    return testMachineStorePath();
}

// Creates the parent folder first, since a row starts with the user store's folder removed, and
// replaces what the file held.
void writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// -1 when the value is missing.
qint64 storedEmulation()
{
    // A fresh store reads the file again, so the result is what reached the disk and not what the
    // gate's own store holds in memory.
    RegistryStore user(RegistryStore::userStorePath());
    user.load();
    // The name is spelt in another case than "Sorvane Player.exe" in the rows, so the value is
    // found only if the lookup ignores case.
    const auto value = user.value(QString::fromLatin1(PaneGate::kEmulationKey),
                                  QStringLiteral("sorvane player.EXE"));
    if (!value)
        return -1;
    // A value of another type gives -2, which no row expects, so it cannot pass for a missing
    // value or a right one.
    return value->type == RegistryType::DWord ? qint64(value->dword) : -2;
}

} // namespace

// Runs the version table first and then the gate against a real window. The profile is a member
// because the panes of several rows use it in turn, and each row's window is gone before the next
// begins.
class PaneGateTest : public QObject
{
    Q_OBJECT
private:
    // Outlives every pane that uses it.
    QWebEngineProfile m_profile{QStringLiteral("SorvanePlayer")};

private slots:

    void versionText_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("supported");
        QTest::newRow("11.0.9600") << "11.0.9600.19180" << true;
        // Only the number before the first point counts: the major here is 9, and the 11 after the
        // point must not let it through.
        QTest::newRow("9.11") << "9.11.19041.0" << false;
        QTest::newRow("10.0") << "10.0.9200.16384" << false;
        QTest::newRow("spaces around the major number") << " 11 .0" << true;
        QTest::newRow("control characters") << "\t11\r.0" << true;
        QTest::newRow("no point") << "11" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("not a number") << "eleven.0" << false;
        // Spaces are dropped around the major number but not within it: " 11 .0" is 11, while "1
        // 1.0" must not be joined into 11.
        QTest::newRow("space inside the number") << "1 1.0" << false;
        QTest::newRow("embedded engine")
            << QString::fromLatin1(qWebEngineChromiumVersion()) << true;
    }
    void versionText()
    {
        QFETCH(QString, version);
        QFETCH(bool, supported);
        QCOMPARE(PaneGate::isEngineVersionSupported(version), supported);
    }

    void gate_data()
    {
        QTest::addColumn<QByteArray>("machineFile"); // null: no file at all
        QTest::addColumn<QByteArray>("userFile");    // null: no file at all
        QTest::addColumn<bool>("userStoreBlocked");
        QTest::addColumn<bool>("adsOn");
        QTest::addColumn<bool>("chatOn");
        QTest::addColumn<QString>("adsText");
        QTest::addColumn<QString>("chatText");
        QTest::addColumn<qint64>("emulation");
        QTest::addColumn<QString>("message");

        const QString tooOldAds = QString::fromLatin1(PaneGate::kEngineTooOldAds);
        const QString tooOldChat = QString::fromLatin1(PaneGate::kEngineTooOldChat);
        const QString uac = QString::fromLatin1(PaneGate::kAccountControlOn);
        const QByteArray none;

        // Both version values are present and disagree. svcVersion (11) has to win over Version
        // (9), or both panes would be refused.
        QTest::newRow("11.0, EnableLUA 0")
            << machine("\"svcVersion\"=\"11.0.9600.19180\"\r\n\"Version\"=\"9.11.9600.19180\"",
                       "\"EnableLUA\"=dword:00000000")
            << none << false << true << true << ""
            << "" << qint64(11000) << "";
        // Account control holds back the chat alone: the banner still runs and the emulation value
        // is still written.
        QTest::newRow("11.0, EnableLUA 1")
            << machine("\"svcVersion\"=\"11.0.9600.19180\"", "\"EnableLUA\"=dword:00000001") << none
            << false << true << false << "" << uac << qint64(11000) << "";
        QTest::newRow("9.0") << machine("\"Version\"=\"9.0.8112.16421\"",
                                        "\"EnableLUA\"=dword:00000000")
                             << none << false << false << false << tooOldAds << tooOldChat
                             << qint64(-1) << "";
        QTest::newRow("spaces around 11")
            << machine("\"svcVersion\"=\" 11 .0\"") << none << false << true << true << ""
            << "" << qint64(11000) << "";
        QTest::newRow("11 without a point")
            << machine("\"svcVersion\"=\"11\"") << none << false << false << false << tooOldAds
            << tooOldChat << qint64(-1) << "";
        QTest::newRow("version missing") << machine("\"Other\"=\"11.0\"") << none << false << false
                                         << false << tooOldAds << tooOldChat << qint64(-1) << "";
        QTest::newRow("no machine file: embedded engine")
            << none << none << false << true << true << ""
            << "" << qint64(11000) << "";
        // The stored dword 00001b58 is 7000. It must survive, although the gate writes 11000 where
        // no value exists.
        QTest::newRow("existing emulation value kept")
            << none
            << QByteArray(kHeader +
                          "[HKEY_CURRENT_USER\\Software\\Microsoft\\Internet Explorer\\Main\\"
                          "FeatureControl\\FEATURE_BROWSER_EMULATION]\r\n"
                          "\"Sorvane Player.exe\"=dword:00001b58\r\n")
            << false << true << true << ""
            << "" << qint64(7000) << "";
        // The dword is 11, yet the type decides: neither pane runs, the labels stay empty and the
        // message box alone gives the reason.
        QTest::newRow("version not text")
            << machine("\"svcVersion\"=dword:0000000b") << none << false << false << false << ""
            << "" << qint64(-1) << "Invalid data type for 'svcVersion'.";
        // The version was accepted before this value is judged, so the banner runs and 11000 is
        // stored; only the chat stays off.
        QTest::newRow("EnableLUA not a number")
            << machine("\"svcVersion\"=\"11.0\"", "\"EnableLUA\"=\"0\"") << none << false << true
            << false << ""
            << "" << qint64(11000) << "Invalid data type for 'EnableLUA'.";
        // The store refuses a file over its size limit and writes nothing
        // into it this run; the value is left out without a word.
        QTest::newRow("user file over the size limit")
            << none
            << QByteArray(kHeader + QByteArray(int(RegistryStore::kMaxFileSize), ';') + "\r\n")
            << false << true << true << ""
            << "" << qint64(-1) << "";
        QTest::newRow("emulation value cannot be written")
            << none << none << true << false << false << ""
            << "" << qint64(-1) << "Failed to set data for 'Sorvane Player.exe'.";
    }

    void gate()
    {
        QFETCH(QByteArray, machineFile);
        QFETCH(QByteArray, userFile);
        QFETCH(bool, userStoreBlocked);
        QFETCH(bool, adsOn);
        QFETCH(bool, chatOn);
        QFETCH(QString, adsText);
        QFETCH(QString, chatText);
        QFETCH(qint64, emulation);
        QFETCH(QString, message);

        const QString userPath = RegistryStore::userStorePath();
        const QString userDir = QFileInfo(userPath).absolutePath();
        // An earlier row may have left a folder here, or a plain file if it was a blocked row that
        // failed before its last lines. Each of the two calls removes one of these.
        QDir(userDir).removeRecursively();
        QFile::remove(userDir);
        QFile::remove(machinePath());
        if (!machineFile.isNull())
            writeFile(machinePath(), machineFile);
        if (!userFile.isNull())
            writeFile(userPath, userFile);
        if (userStoreBlocked) {
            // A file where the store's folder should be: no save can work,
            // not even as root.
            writeFile(userDir, "in the way");
        }

        RegistryStore user(userPath);
        user.load();
        // Nothing may answer: the panes' pages are not what this test is
        // about.
        const StationAddresses station{QString(),
                                       QStringLiteral("http://127.0.0.1:9/app/ads-player.html"),
                                       QStringLiteral("http://127.0.0.1:9/sorvane")};
        webtest::PaneHost host;
        host.setWindowTitle(QStringLiteral("Sorvane Player v4.1"));
        auto *adsPanel = host.findChild<QWidget *>(QStringLiteral("pnlErrorAds"));
        auto *chatPanel = host.findChild<QWidget *>(QStringLiteral("pnlErrorChat"));
        auto *adsLabel = host.findChild<QLabel *>(QStringLiteral("lblErrorAds"));
        auto *chatLabel = host.findChild<QLabel *>(QStringLiteral("lblErrorChat"));
        auto *adsTimer = host.findChild<QTimer *>(QStringLiteral("TimerAds"));
        QVERIFY(adsPanel && chatPanel && adsLabel && chatLabel && adsTimer);
        host.show();
        // Both panels start visible with empty labels, so a hidden panel or a text found later is
        // the gate's doing.
        QVERIFY(adsPanel->isVisible());
        QVERIFY(chatPanel->isVisible());
        QVERIFY(adsLabel->text().isEmpty());
        QVERIFY(chatLabel->text().isEmpty());

        QString shown;
        // Queued before the gate is called, because a modal box would hold up the test: the box's
        // own event loop runs this, which notes the text and closes the box. Without a box, it
        // runs in processEvents() below and leaves the string empty.
        QTimer::singleShot(0, this, [&shown] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                shown = box->windowTitle() + QLatin1Char('|') + box->text();
                box->close();
            }
        });
        int profileAsked = 0;
        PaneGate::gate(
            *host.chat, *host.ads, user,
            [this, &profileAsked] {
                ++profileAsked;
                return &m_profile;
            },
            station, &host);
        QCoreApplication::processEvents();
        // An unexpected box fails the row too, as the string must then be empty. The part before
        // the bar checks that the box carries the window's title.
        QCOMPARE(shown,
                 message.isEmpty() ? QString() : QStringLiteral("Sorvane Player v4.1|") + message);

        // A pane that runs has its view on; one that does not has none, and
        // the web engine's profile is asked for only when a pane runs.
        QWebEngineView *adsView = host.ads->view();
        QWebEngineView *chatView = host.chat->view();
        // The panel is the opposite of the pane: it covers the place while no view runs and is
        // hidden once one does.
        QCOMPARE(!adsPanel->isVisible(), adsOn);
        QCOMPARE(adsView != nullptr, adsOn);
        QVERIFY(!adsView || (adsView->isEnabled() && adsView->isVisible()));
        QCOMPARE(!chatPanel->isVisible(), chatOn);
        QCOMPARE(chatView != nullptr, chatOn);
        QVERIFY(!chatView || (chatView->isEnabled() && chatView->isVisible()));
        QCOMPARE(profileAsked > 0, adsOn || chatOn);
        QCOMPARE(adsLabel->text(), adsText);
        QCOMPARE(chatLabel->text(), chatText);
        // On disk already, while the panes still run.
        QCOMPARE(storedEmulation(), emulation);
        // A file that holds the value already, or that the store refused,
        // is left as it was.
        if (!userFile.isNull()) {
            QFile file(userPath);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll() == userFile);
        }
        // A started banner probes its page, then waits a minute; a refused
        // one never does.
        if (adsOn) {
            QTRY_VERIFY_WITH_TIMEOUT(adsTimer->isActive(), 20000);
        } else {
            // The wait keeps events running, so a timer started late by a refused banner would
            // still be caught.
            QTest::qWait(200);
            QVERIFY(!adsTimer->isActive());
        }

        if (userStoreBlocked)
            QFile::remove(userDir);
    }
};

// The application object is made before the test object, which the profile member needs, and it is
// a full QApplication because the panes are widgets.
QTEST_MAIN(PaneGateTest)
#include "panegate_test.moc"
