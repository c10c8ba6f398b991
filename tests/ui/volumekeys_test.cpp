#include "support/nullaudio.h"
#include "support/testwindow.h"
#include "support/xdisplay.h"
#include "ui/settings.h"

#include <QApplication>
#include <QFile>
#include <QSlider>
#include <QTest>

#include <memory>

// Alt+Numpad- and Alt+Numpad+ as the X server delivers them, pressed on a
// real keyboard (XTEST through xdotool), wherever the keyboard focus is.
class VolumeKeysTest : public QObject
{
    Q_OBJECT
public:
    explicit VolumeKeysTest(const XDisplay &display)
        : m_display(display)
    {}

private:
    const XDisplay &m_display;
    std::unique_ptr<TestWindow<NullAudioFactory>> m_test;

    template<class T = QWidget> T *find(const char *name) const { return m_test->find<T>(name); }
    void press(const QString &keys) const
    {
        QVERIFY(m_display.run(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}));
    }
    static bool focusedIn(const QWidget *control)
    {
        const QWidget *focus = QApplication::focusWidget();
        return focus && (focus == control || control->isAncestorOf(focus));
    }

private slots:
    void init()
    {
        QFile::remove(RegistryStore::userStorePath());
        m_test = std::make_unique<TestWindow<NullAudioFactory>>();
    }
    void cleanup() { m_test.reset(); }

    void keysChangeTheVolume_data()
    {
        QTest::addColumn<QString>("focus");
        // As the window starts: the keyboard on the slider.
        QTest::newRow("slider") << "tbVolume";
        QTest::newRow("chat") << "WBChat";
        QTest::newRow("banner") << "WBAds";
        QTest::newRow("page text") << "reText";
        QTest::newRow("nothing") << "";
    }
    void keysChangeTheVolume()
    {
        QFETCH(QString, focus);
        MainWindow &window = m_test->window;
        window.showPage(Page::About);
        window.show();
        // No window manager here to give the window the keyboard.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto *slider = find<QSlider>("tbVolume");
        if (focus.isEmpty()) {
            if (QWidget *focused = QApplication::focusWidget())
                focused->clearFocus();
            QTRY_VERIFY(!QApplication::focusWidget());
        } else {
            QWidget *target = find(focus.toLatin1().constData());
            // A web view takes the keys in the page's own widget, there once
            // the page is.
            if (focus.startsWith(QLatin1String("WB")))
                QTRY_VERIFY_WITH_TIMEOUT(target->focusProxy(), 20000);
            target->setFocus(Qt::OtherFocusReason);
            QTRY_VERIFY(focusedIn(target));
        }
        slider->setValue(50);

        press(QStringLiteral("alt+KP_Subtract"));
        press(QStringLiteral("alt+KP_Subtract"));
        press(QStringLiteral("alt+KP_Subtract"));
        QTRY_COMPARE(slider->value(), 47);
        // The minus and plus of the main keys are no volume keys: the keypad
        // plus that follows them is the only step seen.
        press(QStringLiteral("alt+minus"));
        press(QStringLiteral("alt+shift+equal"));
        press(QStringLiteral("alt+KP_Add"));
        QTRY_COMPARE(slider->value(), 48);
        // A later key's step comes after whatever those keys did: a late
        // step of theirs would leave the slider off by one.
        press(QStringLiteral("alt+KP_Subtract"));
        QTRY_COMPARE(slider->value(), 47);
        press(QStringLiteral("alt+KP_Add"));
        QTRY_COMPARE(slider->value(), 48);
        QCOMPARE(slider->value(), 48);
        QCOMPARE(m_test->player.volume(), 0.48f);
        if (!focus.isEmpty())
            QVERIFY(focusedIn(find(focus.toLatin1().constData())));

        // What the program keeps when it closes.
        window.close();
        m_test.reset();
        RegistryStore stored(RegistryStore::userStorePath());
        QVERIFY(stored.load());
        QCOMPARE(Settings::readVolume(stored), 0.48f);
    }
};

SORVANE_TEST_MAIN_ON_X(VolumeKeysTest)
#include "volumekeys_test.moc"
