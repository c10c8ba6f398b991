#include "player/scriptedaudio.h"
#include "support/machinestore.h"
#include "support/testwindow.h"
#include "ui/nowplayinglabel.h"
#include "ui/pageview.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFocusFrame>
#include <QImage>
#include <QRegularExpression>
#include <QSlider>
#include <QTest>
#include <QTextEdit>
#include <QXmlStreamReader>

namespace {

// Pixels that differ between two grabs of the same size.
QRegion difference(const QImage &before, const QImage &after)
{
    QRegion changed;
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x)
            if (before.pixel(x, y) != after.pixel(x, y))
                changed += QRect(x, y, 1, 1);
    return changed;
}

// The words of a text, in lower case.
QSet<QString> wordsOf(const QString &text)
{
    QSet<QString> words;
    static const QRegularExpression wordPattern(QStringLiteral("[\\p{L}\\p{N}]+"));
    for (const QRegularExpressionMatch &match : wordPattern.globalMatch(text))
        words.insert(match.captured().toLower());
    return words;
}

// The words a picture of the program's art writes, from its drawing.
QSet<QString> wordsInArt(const QString &file)
{
    QFile art(qEnvironmentVariable("SORVANE_SOURCE_DIR") + QStringLiteral("/resources/art/") +
              file);
    if (!art.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader drawing(&art);
    QString written;
    int insideText = 0;
    while (!drawing.atEnd()) {
        drawing.readNext();
        if (drawing.isStartElement() && drawing.name() == QLatin1String("text"))
            ++insideText;
        else if (drawing.isEndElement() && drawing.name() == QLatin1String("text"))
            --insideText;
        else if (drawing.isCharacters() && insideText > 0)
            written += drawing.text().toString() + QLatin1Char(' ');
    }
    return wordsOf(written);
}

QRegion edge(const QRect &rect)
{
    return QRegion(rect) - QRegion(rect.adjusted(1, 1, -1, -1));
}

// The share of a rectangle's edge in the given colour.
double shareOnEdge(const QImage &image, const QRect &rect, const QColor &colour)
{
    int total = 0;
    int matching = 0;
    for (const QRect &run : edge(rect))
        for (int y = run.top(); y <= run.bottom(); ++y)
            for (int x = run.left(); x <= run.right(); ++x) {
                ++total;
                matching += image.pixelColor(x, y) == colour;
            }
    return total ? double(matching) / total : 0.0;
}

} // namespace

// What a screen reader is told, and what shows the keyboard focus, on the
// real window with a scripted stream.
class AccessibilityTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestWindow<ScriptedAudioFactory>> m_test;

    MainWindow &window() const { return m_test->window; }
    StreamPlayer &player() const { return m_test->player; }
    template<class T = QWidget> T *find(const char *name) const { return m_test->find<T>(name); }
    void trigger(const char *action) const { find<QAction>(action)->trigger(); }
    QAccessible::State stateOf(const char *name) const
    {
        return QAccessible::queryAccessibleInterface(find(name))->state();
    }
    QFocusFrame *focusFrame() const { return window().findChild<QFocusFrame *>(); }

private slots:
    void initTestCase()
    {
        // The panes stay off, as on an old engine: nothing loads while the
        // window's pixels are compared.
        QVERIFY(writeTestMachineStore("Windows Registry Editor Version 5.00\r\n\r\n"
                                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Internet "
                                      "Explorer]\r\n\"Version\"=\"9.0.8112.16421\"\r\n"));
    }
    void init()
    {
        QFile::remove(RegistryStore::userStorePath());
        m_test = std::make_unique<TestWindow<ScriptedAudioFactory>>();
        player().setRetryDelay(60000);
    }
    void cleanup() { m_test.reset(); }

    // How many change events a screen reader gets is seen on the real
    // platform (tests/e2e/atspi_test.py); here, the name itself.
    void titleIsNamedAsAWhole()
    {
        NowPlayingLabel label;
        label.resize(384, 24);
        label.setMoving(true);
        auto name = [&label] {
            return QAccessible::queryAccessibleInterface(&label)->text(QAccessible::Name);
        };
        label.setTitle(QStringLiteral("\"Artist - Song\""));
        QCOMPARE(name(), QStringLiteral("Artist - Song"));
        const QString start = label.text();
        QTRY_VERIFY(label.text() != start);
        QCOMPARE(name(), QStringLiteral("Artist - Song"));
        label.setTitle(QStringLiteral("Untitled"));
        QCOMPARE(name(), QStringLiteral("Untitled"));
        label.setTitle(QString());
        QCOMPARE(name(), QString());
    }

    void muteIsCheckedWhileMuted()
    {
        QVERIFY(stateOf("btnMute").checkable);
        QVERIFY(!stateOf("btnPlay").checkable);
        trigger("acPlay");
        m_test->audio.last()->setState(AudioChannel::State::Playing);
        QTRY_COMPARE(player().phase(), StreamPlayer::Phase::Playing);
        QVERIFY(!stateOf("btnMute").checked);
        // A press through the screen reader mutes as a click does.
        QAccessibleInterface *mute = QAccessible::queryAccessibleInterface(find("btnMute"));
        mute->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QVERIFY(player().isMuted());
        QVERIFY(stateOf("btnMute").checked);
        trigger("acMute");
        QVERIFY(!player().isMuted());
        QVERIFY(!stateOf("btnMute").checked);
        // Disabled, the button offers nothing to press.
        trigger("acStop");
        QVERIFY(mute->actionInterface()->actionNames().isEmpty());
        mute->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QVERIFY(!player().isMuted());
    }

    // A picture that writes words tells them: the logo as an image, the
    // Home page as the panel of the page.
    void picturesTellTheirWords_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("art");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("name");
        QTest::newRow("logo") << "imgLeft"
                              << "logo.svg" << int(QAccessible::Graphic)
                              << "Sorvane Internet Radio";
        QTest::newRow("Home page") << ""
                                   << "home.svg" << int(QAccessible::Pane) << "Home page";
    }
    void picturesTellTheirWords()
    {
        QFETCH(QString, control);
        QFETCH(QString, art);
        QFETCH(int, role);
        QFETCH(QString, name);
        QObject *object = control.isEmpty()
                              ? static_cast<QObject *>(window().findChild<PageView *>())
                              : find(control.toLatin1().constData());
        QAccessibleInterface *picture = QAccessible::queryAccessibleInterface(object);
        QCOMPARE(int(picture->role()), role);
        QCOMPARE(picture->text(QAccessible::Name), name);
        const QSet<QString> written = wordsInArt(art);
        QVERIFY(written.size() > 3);
        const QSet<QString> told = wordsOf(picture->text(QAccessible::Name) + QLatin1Char(' ') +
                                           picture->text(QAccessible::Description));
        QSet<QString> untold = written - told;
        QVERIFY2(untold.isEmpty(),
                 qPrintable(QStringList(untold.cbegin(), untold.cend()).join(u' ')));
    }

    // The page's panel names the page shown and holds its text, not its
    // picture: on Home, the description is the picture.
    void pageIsNamed_data()
    {
        QTest::addColumn<Page>("page");
        QTest::addColumn<QString>("name");
        QTest::newRow("Home") << Page::Home << "Home page";
        QTest::newRow("About") << Page::About << "About page";
        QTest::newRow("Help") << Page::Help << "Help page";
        QTest::newRow("Contact Us") << Page::ContactUs << "Contact Us page";
    }
    void pageIsNamed()
    {
        QFETCH(Page, page);
        QFETCH(QString, name);
        window().showPage(page);
        QAccessibleInterface *view =
            QAccessible::queryAccessibleInterface(window().findChild<PageView *>());
        QCOMPARE(view->text(QAccessible::Name), name);
        QCOMPARE(view->text(QAccessible::Description).isEmpty(), page != Page::Home);
        QCOMPARE(view->childCount(), 1);
        QAccessibleInterface *text = QAccessible::queryAccessibleInterface(find("reText"));
        QCOMPARE(view->child(0), text);
        QCOMPARE(view->indexOfChild(text), 0);
        QCOMPARE(text->parent(), view);
        QCOMPARE(view->indexOfChild(QAccessible::queryAccessibleInterface(find("imgMain"))), -1);
    }

    // Wherever the keyboard is, one object says it has the focus: the
    // control, not also a part of it such as the page text's viewport.
    void oneObjectHasTheFocus_data()
    {
        QTest::addColumn<QString>("control");
        for (const char *name : {"tbVolume", "btnPlay", "btnHome", "reText"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void oneObjectHasTheFocus()
    {
        QFETCH(QString, control);
        window().showPage(Page::About);
        window().show();
        window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window()));
        QWidget *target = find(control.toLatin1().constData());
        target->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(target->hasFocus());
        QList<QAccessibleInterface *> focused;
        QList<QAccessibleInterface *> pending{QAccessible::queryAccessibleInterface(&window())};
        while (!pending.isEmpty()) {
            QAccessibleInterface *node = pending.takeLast();
            if (node->state().focused)
                focused.append(node);
            for (int i = 0; i < node->childCount(); ++i) {
                if (QAccessibleInterface *child = node->child(i))
                    pending.append(child);
            }
        }
        QCOMPARE(focused,
                 QList<QAccessibleInterface *>{QAccessible::queryAccessibleInterface(target)});
    }

    void currentEntryIsChecked()
    {
        const char *entries[] = {"btnHome", "btnAbout", "btnHelp", "btnContactUs"};
        auto checked = [&] {
            QStringList names;
            for (const char *entry : entries)
                if (stateOf(entry).checked)
                    names << QLatin1String(entry);
            return names;
        };
        QCOMPARE(checked(), QStringList{QStringLiteral("btnHome")});
        QAccessible::queryAccessibleInterface(find("btnHelp"))
            ->actionInterface()
            ->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(checked(), QStringList{QStringLiteral("btnHelp")});
        // A click on the current entry asks for nothing and leaves it checked.
        find<QAbstractButton>("btnHelp")->click();
        QCOMPARE(checked(), QStringList{QStringLiteral("btnHelp")});
        trigger("acAbout");
        QCOMPARE(checked(), QStringList{QStringLiteral("btnAbout")});
    }

    void focusShowsAlongTheStop()
    {
        window().showPage(Page::About);
        window().show();
        window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window()));
        auto *slider = find<QSlider>("tbVolume");
        auto *text = find<QTextEdit>("reText");
        // The window's own colour, without a caret that blinks.
        QApplication::setCursorFlashTime(0);
        const QRect sliderArea(slider->mapTo(&window(), QPoint()), slider->size());
        const QRect textArea(text->mapTo(&window(), QPoint()), text->size());

        QVERIFY(focusFrame());
        // Focus on nothing that takes Tab: no frame.
        window().setFocus();
        QTRY_VERIFY(!focusFrame()->isVisible());
        // The slider the window opens with keeps its focused look for a
        // moment after it lost the focus: the window as it settles.
        QImage unfocused = window().grab().toImage();
        auto settled = [this, &unfocused] {
            const QImage again = window().grab().toImage();
            const bool same = again == unfocused;
            unfocused = again;
            return same;
        };
        QTRY_VERIFY(settled());

        slider->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(focusFrame()->isVisible());
        QCOMPARE(focusFrame()->geometry(), sliderArea);
        // The frame covers the slider's edge and nothing else, in dark dots;
        // the rest of the window is as it was.
        QCOMPARE(focusFrame()->mask(), edge(QRect(QPoint(), sliderArea.size())));
        const QImage onSlider = window().grab().toImage();
        QVERIFY(shareOnEdge(onSlider, sliderArea, Theme::kDarkGrey) > 0.4);
        QVERIFY(shareOnEdge(unfocused, sliderArea, Theme::kDarkGrey) < 0.1);
        QVERIFY(difference(unfocused, onSlider).subtracted(QRegion(sliderArea)).isEmpty());

        text->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(focusFrame()->geometry(), textArea);
        const QImage onText = window().grab().toImage();
        // The frame along the text, and the caret inside it; nothing else.
        QVERIFY(difference(unfocused, onText).subtracted(QRegion(textArea)).isEmpty());
        QVERIFY(!(difference(unfocused, onText) & edge(textArea)).isEmpty());
        QVERIFY(!(difference(unfocused, onText) - edge(textArea)).isEmpty());

        // A button shows it along its own edge, the page entries as the
        // transport buttons.
        for (const char *name : {"btnPlay", "btnHome"}) {
            auto *button = find<QAbstractButton>(name);
            const QRect buttonArea(button->mapTo(&window(), QPoint()), button->size());
            button->setFocus(Qt::TabFocusReason);
            QTRY_COMPARE(focusFrame()->geometry(), buttonArea);
            QCOMPARE(focusFrame()->mask(), edge(QRect(QPoint(), buttonArea.size())));
            const QImage onButton = window().grab().toImage();
            QVERIFY2(shareOnEdge(onButton, buttonArea, Theme::kDarkGrey) > 0.4, name);
            QVERIFY(difference(unfocused, onButton).subtracted(edge(buttonArea)).isEmpty());
        }

        // A page that hides its text sends the focus on along the tab order,
        // and the frame with it: to the Home entry, the first stop where the
        // panes do not run.  Without the focus the window is as it was.
        text->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(focusFrame()->geometry(), textArea);
        window().showPage(Page::Home);
        auto *home = find<QAbstractButton>("btnHome");
        QTRY_COMPARE(QApplication::focusWidget(), home);
        QTRY_COMPARE(focusFrame()->geometry(),
                     QRect(home->mapTo(&window(), QPoint()), home->size()));
        window().setFocus();
        QTRY_VERIFY(!focusFrame()->isVisible());
        window().showPage(Page::About);
        QCOMPARE(difference(unfocused, window().grab().toImage()), QRegion());
        QApplication::setCursorFlashTime(1000);
    }
};

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
