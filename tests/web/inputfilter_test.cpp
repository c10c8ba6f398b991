/*
 * Sends key events to a recording line edit inside a PaneHost and checks which of them get past
 * the host's input filter. One host, with its chat pane switched off, serves all the tests, and
 * the recorder is given the focus again before each row. The table tests cover single presses and
 * keys held down during others; the rest cover window shortcuts, the chat menu opened by key, and
 * a second filter put in and taken out. Because the host is shared, a test must leave no key held
 * and no popup open.
 */
#include "webtestsupport.h"

#include "web/inputfilter.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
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
        // Noted before the line edit sees it, so a key counts even if the edit does nothing with
        // it.
        pressed.append(event->key());
        QLineEdit::keyPressEvent(event);
    }
};

} // namespace

class InputFilterTest : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<webtest::PaneHost> m_host;
    // Owned by the host, as m_home is; both pointers dangle once the host is reset.
    KeyRecorder *m_recorder = nullptr;
    QAction *m_home = nullptr;

    QMenu *menu() const { return m_host->findChild<QMenu *>(QStringLiteral("PMChat")); }

    // Sends a full press and release and tells whether the press arrived. Clearing first keeps
    // earlier keys out of the result. Only the key code is compared, not the text or the
    // modifiers.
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
        m_host = std::make_unique<webtest::PaneHost>();
        // The gating left the chat pane off.
        m_host->chat->showError(QStringLiteral("off"));
        m_recorder = new KeyRecorder(m_host.get());
        m_recorder->setGeometry(400, 300, 10, 10);
        // A window shortcut on Alt, as the window's own are.
        m_home = new QAction(m_host.get());
        m_home->setShortcut(QKeySequence(Qt::ALT | Qt::Key_H));
        m_home->setShortcutContext(Qt::WindowShortcut);
        m_host->addAction(m_home);
        m_host->move(0, 0);
        m_host->show();
        QVERIFY(QTest::qWaitForWindowActive(m_host.get()));
        // Refused, the chat pane made no view.
        QVERIFY(!m_host->chat->view());
    }
    void cleanupTestCase() { m_host.reset(); }
    void init()
    {
        // Runs before each data row as well as each test, since a menu or an earlier test may have
        // moved the focus.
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
        const Qt::KeyboardModifiers controlAlt = Qt::ControlModifier | Qt::AltModifier;
        // AltGr as X11 reports it: the level-three shift.
        const Qt::KeyboardModifiers altGr = Qt::GroupSwitchModifier;
        // With Control down, keys are swallowed unless they are among the editing ones listed
        // further down: A, C, V, X and Z.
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
        // Control and Alt together stay a Control combination ...
        QTest::newRow("Control+Alt+Q") << int(Qt::Key_Q) << controlAlt << "@" << false;
        // The event carries a euro sign and is still swallowed: the modifiers decide, not whether
        // there is text.
        QTest::newRow("Control+Alt+E")
            << int(Qt::Key_E) << controlAlt << QStringLiteral("\u20ac") << false;
        // Alt does not take an editing key off the list of those let through.
        QTest::newRow("Control+Alt+C") << int(Qt::Key_C) << controlAlt << "" << true;
        // ... while what AltGr types is text.
        QTest::newRow("AltGr+Q (@)") << int(Qt::Key_At) << altGr << "@" << true;
        // Qt names a letter key by its upper-case code: 0x104 is the capital of the U+0105 that is
        // typed.
        QTest::newRow("AltGr+A (\u0105)") << 0x104 << altGr << QStringLiteral("\u0105") << true;
        QTest::newRow("AltGr alone") << int(Qt::Key_AltGr) << altGr << "" << true;
        // The same key and text as AltGr+Q, but a real Control on top makes it a Control
        // combination again.
        QTest::newRow("Control+AltGr+Q (@)")
            << int(Qt::Key_At) << (altGr | Qt::ControlModifier) << "@" << false;
        QTest::newRow("Alt+X") << int(Qt::Key_X) << Qt::KeyboardModifiers(Qt::AltModifier) << ""
                               << true;
        QTest::newRow("Alt+F4") << int(Qt::Key_F4) << Qt::KeyboardModifiers(Qt::AltModifier) << ""
                                << true;
        // Of the function keys tried without modifiers, F1, F11 and F12 are swallowed while F5
        // passes.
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
        // True when the held key keeps other, plain keys from arriving until it is released.
        QTest::addColumn<bool>("blocks");
        QTest::newRow("F1") << int(Qt::Key_F1) << true;
        QTest::newRow("F11") << int(Qt::Key_F11) << true;
        QTest::newRow("F5") << int(Qt::Key_F5) << false;
        // A level shift, not a held Control.
        QTest::newRow("AltGr") << int(Qt::Key_AltGr) << false;
    }
    void heldKeys()
    {
        QFETCH(int, held);
        QFETCH(bool, blocks);
        // Only the press is sent, so the key counts as down while the two full presses below are
        // tried.
        QTest::sendKeyEvent(QTest::Press, m_recorder, Qt::Key(held), QString(), {});
        const bool letter = reaches(Qt::Key_Q, {}, QStringLiteral("q"));
        const bool at = reaches(Qt::Key_At, {}, QStringLiteral("@"));
        // Released before anything is compared: a failed QCOMPARE leaves the function at once, and
        // the key would stay held for the rows that follow.
        QTest::sendKeyEvent(QTest::Release, m_recorder, Qt::Key(held), QString(), {});
        QCOMPARE(letter, !blocks);
        QCOMPARE(at, !blocks);
        QVERIFY(reaches(Qt::Key_Q, {}, QStringLiteral("q")));
    }

    void shortcuts()
    {
        // Alt shortcuts of the window still work...
        QSignalSpy home(m_home, &QAction::triggered);
        // This also shows that keyClick does set off window shortcuts, which gives the zero counts
        // below their meaning.
        QTest::keyClick(m_recorder, Qt::Key_H, Qt::AltModifier);
        QCOMPARE(home.count(), 1);
        // ...and a Control shortcut never fires.
        QAction print;
        print.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
        // Added to the window itself, so the shortcut is live and only the filter stands between
        // the key and the action.
        m_host->addAction(&print);
        QSignalSpy printed(&print, &QAction::triggered);
        QTest::keyClick(m_recorder, Qt::Key_P, Qt::ControlModifier);
        QCOMPARE(printed.count(), 0);
        // Nor one on a function key that is swallowed.
        print.setShortcut(QKeySequence(Qt::Key_F1));
        // The spy is the one used for Control+P, so its count has to stay at 0 over both keys.
        QTest::keyClick(m_recorder, Qt::Key_F1);
        QCOMPARE(printed.count(), 0);
        // The action is local to this test and must not stay on the shared host.
        m_host->removeAction(&print);
    }

    void menuKeyWithChatOff()
    {
        QTest::keyClick(m_recorder, Qt::Key_Menu);
        QTRY_COMPARE(QApplication::activePopupWidget(), menu());
        // Where the chat view's corner would be: the view fills the pane.
        QCOMPARE(menu()->pos(), m_host->chat->mapToGlobal(QPoint(0, 30)));
        // The key that opens the menu is used up by it and does not also reach the focused widget.
        QVERIFY(!m_recorder->pressed.contains(Qt::Key_Menu));
        QStringList captions;
        QStringList names;
        for (QAction *item : menu()->actions()) {
            captions << (item->isSeparator() ? QStringLiteral("-") : item->text());
            names << item->objectName();
            // With no chat view there is nothing to edit, so each entry is shown but disabled.
            // Separators are left out of the check.
            QVERIFY2(!item->isEnabled() || item->isSeparator(), qPrintable(item->text()));
        }
        // Whole lists are compared, so an entry added, renamed or moved fails. Captions and names
        // run in step, nine of each, the separators included.
        QCOMPARE(captions, QStringList({"&Undo", "-", "Cu&t", "&Copy", "Copy shortcut", "&Paste",
                                        "&Delete", "-", "Select &all"}));
        QCOMPARE(names,
                 QStringList({"PMChatUndo", "N1", "PMChatCut", "PMChatCopy", "PMChatCopyshortcut",
                              "PMChatPaste", "PMChatDelete", "N2", "PMChatSelectall"}));
        // An open popup takes the keyboard, and the next test needs the recorder to have it.
        menu()->hide();
        QTRY_VERIFY(!QApplication::activePopupWidget());
    }

    void removedFilterPassesEverything()
    {
        // A second filter over the same panes. Taking it out must undo only its own work, which
        // the last check shows with Control+P.
        InputFilter filter(m_host->chat, m_host->ads);
        filter.install();
        QVERIFY(filter.isInstalled());
        filter.remove();
        QVERIFY(!filter.isInstalled());
        // The host's own filter still swallows.
        QVERIFY(!reaches(Qt::Key_P, Qt::ControlModifier));
    }
};

QTEST_MAIN(InputFilterTest)
#include "inputfilter_test.moc"
