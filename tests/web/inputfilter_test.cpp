#include "support/machinestore.h"
#include "support/nullaudio.h"
#include "ui/tfrmsorvane.h"
#include "web/chatmenu.h"
#include "web/ukeymouseproc.h"
#include "web/webpanes.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

#include <memory>

namespace {

// Records the key presses that reach it.
class KeyRecorder : public QLineEdit
{
public:
    using QLineEdit::QLineEdit;
    QList<int> pressed;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        pressed.append(event->key());
        QLineEdit::keyPressEvent(event);
    }
};

} // namespace

class KeyMouseFilterTest : public QObject
{
    Q_OBJECT
private:
    NullAudioFactory m_audio;
    std::unique_ptr<TfrmSorvane> m_form;
    KeyRecorder *m_recorder = nullptr;

    bool reaches(int key, Qt::KeyboardModifiers modifiers, const QString &text = QString())
    {
        m_recorder->pressed.clear();
        QTest::sendKeyEvent(QTest::Press, m_recorder, Qt::Key(key), text, modifiers);
        QTest::sendKeyEvent(QTest::Release, m_recorder, Qt::Key(key), text, modifiers);
        return m_recorder->pressed.contains(key);
    }

private slots:
    void initTestCase()
    {
        qputenv("SORVANE_ADS_URL", "http://127.0.0.1:9/app/ads-player.html");
        qputenv("SORVANE_CHAT_URL", "http://127.0.0.1:9/sorvane");
        // The account check leaves the chat pane off.
        QVERIFY(writeTestMachineStore(
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\"
            "System]\r\n\"EnableLUA\"=dword:00000001\r\n"));

        m_form = std::make_unique<TfrmSorvane>(m_audio, StationAddresses::fromEnvironment());
        m_recorder = new KeyRecorder(m_form->pnlMainBottom);
        m_recorder->setGeometry(0, 0, 10, 10);
        m_form->move(0, 0);
        m_form->show();
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        QVERIFY(!m_form->WBChat->isEnabled());
    }
    void cleanupTestCase() { m_form.reset(); }
    void init()
    {
        m_recorder->setFocus();
        QTRY_VERIFY(m_recorder->hasFocus());
    }

    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("passes");
        const Qt::KeyboardModifiers none;
        const Qt::KeyboardModifiers control = Qt::ControlModifier;
        const Qt::KeyboardModifiers altGr = Qt::ControlModifier | Qt::AltModifier;
        QTest::newRow("Control+P") << int(Qt::Key_P) << control << "" << false;
        QTest::newRow("Control+N") << int(Qt::Key_N) << control << "" << false;
        QTest::newRow("Control+F") << int(Qt::Key_F) << control << "" << false;
        QTest::newRow("Control+Shift+P")
            << int(Qt::Key_P) << (control | Qt::ShiftModifier) << "" << false;
        QTest::newRow("Control alone") << int(Qt::Key_Control) << control << "" << false;
        QTest::newRow("Control+Enter") << int(Qt::Key_Return) << control << "" << false;
        QTest::newRow("Control+A") << int(Qt::Key_A) << control << "" << true;
        QTest::newRow("Control+C") << int(Qt::Key_C) << control << "" << true;
        QTest::newRow("Control+V") << int(Qt::Key_V) << control << "" << true;
        QTest::newRow("Control+X") << int(Qt::Key_X) << control << "" << true;
        QTest::newRow("Control+Z") << int(Qt::Key_Z) << control << "" << true;
        QTest::newRow("AltGr+Q (@)") << int(Qt::Key_Q) << altGr << "@" << false;
        QTest::newRow("AltGr+E") << int(Qt::Key_E) << altGr << QStringLiteral("\u20ac") << false;
        QTest::newRow("AltGr+C") << int(Qt::Key_C) << altGr << "" << true;
        QTest::newRow("Alt+X") << int(Qt::Key_X) << Qt::KeyboardModifiers(Qt::AltModifier) << ""
                               << true;
        QTest::newRow("Alt+F4") << int(Qt::Key_F4) << Qt::KeyboardModifiers(Qt::AltModifier) << ""
                                << true;
        QTest::newRow("F1") << int(Qt::Key_F1) << none << "" << false;
        QTest::newRow("F11") << int(Qt::Key_F11) << none << "" << false;
        QTest::newRow("F12") << int(Qt::Key_F12) << none << "" << false;
        QTest::newRow("F5") << int(Qt::Key_F5) << none << "" << true;
        QTest::newRow("plain letter") << int(Qt::Key_Q) << none << "q" << true;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << none << "" << true;
    }
    void keys()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QString, text);
        QFETCH(bool, passes);
        QCOMPARE(reaches(key, modifiers, text), passes);
        // Nothing stays held after a full press and release.
        QVERIFY(reaches(Qt::Key_Q, {}, QStringLiteral("q")));
    }

    void heldKeys_data()
    {
        QTest::addColumn<int>("held");
        QTest::addColumn<bool>("blocks");
        QTest::newRow("F1") << int(Qt::Key_F1) << true;
        QTest::newRow("F11") << int(Qt::Key_F11) << true;
        QTest::newRow("F5") << int(Qt::Key_F5) << false;
        QTest::newRow("AltGr") << int(Qt::Key_AltGr) << true;
    }
    void heldKeys()
    {
        QFETCH(int, held);
        QFETCH(bool, blocks);
        QTest::sendKeyEvent(QTest::Press, m_recorder, Qt::Key(held), QString(), {});
        const bool letter = reaches(Qt::Key_Q, {}, QStringLiteral("q"));
        const bool at = reaches(Qt::Key_At, {}, QStringLiteral("@"));
        QTest::sendKeyEvent(QTest::Release, m_recorder, Qt::Key(held), QString(), {});
        QCOMPARE(letter, !blocks);
        QCOMPARE(at, !blocks);
        QVERIFY(reaches(Qt::Key_Q, {}, QStringLiteral("q")));
    }

    void shortcuts()
    {
        // Alt shortcuts of the window still work...
        QSignalSpy home(m_form->acHome, &QAction::triggered);
        QTest::keyClick(m_recorder, Qt::Key_H, Qt::AltModifier);
        QCOMPARE(home.count(), 1);
        // ...and a Control shortcut never fires.
        QAction print;
        print.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
        m_form->addAction(&print);
        QSignalSpy printed(&print, &QAction::triggered);
        QTest::keyClick(m_recorder, Qt::Key_P, Qt::ControlModifier);
        QCOMPARE(printed.count(), 0);
        // Nor one on a function key that is swallowed.
        print.setShortcut(QKeySequence(Qt::Key_F1));
        QTest::keyClick(m_recorder, Qt::Key_F1);
        QCOMPARE(printed.count(), 0);
        m_form->removeAction(&print);
    }

    void menuKeyWithChatOff()
    {
        QTest::keyClick(m_recorder, Qt::Key_Menu);
        QTRY_COMPARE(QApplication::activePopupWidget(), m_form->PMChat);
        QCOMPARE(m_form->PMChat->pos(), m_form->WBChat->mapToGlobal(QPoint(0, 30)));
        QVERIFY(!m_recorder->pressed.contains(Qt::Key_Menu));
        ChatMenu *menu = m_form->webPanes()->chatMenu();
        const QList<QAction *> items = m_form->PMChat->actions();
        QCOMPARE(items.size(), 9);
        QStringList captions;
        for (QAction *item : items) {
            captions << (item->isSeparator() ? QStringLiteral("-") : item->text());
            QVERIFY2(!item->isEnabled() || item->isSeparator(), qPrintable(item->text()));
        }
        QCOMPARE(captions, QStringList({"&Undo", "-", "Cu&t", "&Copy", "Copy shortcut", "&Paste",
                                        "&Delete", "-", "Select &all"}));
        QCOMPARE(items.at(4), menu->PMChatCopyshortcut);
        m_form->PMChat->hide();
        QTRY_VERIFY(!QApplication::activePopupWidget());
    }

    void removedFilterPassesEverything()
    {
        KeyMouseFilter filter(*m_form);
        filter.Install();
        filter.Remove();
        QVERIFY(!filter.isInstalled());
        // The window's own filter still swallows.
        QVERIFY(!reaches(Qt::Key_P, Qt::ControlModifier));
    }
};

QTEST_MAIN(KeyMouseFilterTest)
#include "keymousefilter_test.moc"
