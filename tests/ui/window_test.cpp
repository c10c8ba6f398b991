#include "support/nullaudio.h"
#include "ui/tfrmsorvane.h"

#include <QApplication>
#include <QFile>
#include <QTest>
#include <QWebEngineView>

class WindowTest : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        QFile::remove(RegistryStore::userStorePath());
        m_form = std::make_unique<TfrmSorvane>(m_audio, StationAddresses::fromEnvironment());
    }
    void cleanup() { m_form.reset(); }

    void window()
    {
        QCOMPARE(m_form->windowTitle(), QStringLiteral("Sorvane Player v4.1"));
        QCOMPARE(m_form->size(), QSize(900, 600));
        QCOMPARE(m_form->minimumSize(), m_form->maximumSize());
        QVERIFY(m_form->windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!(m_form->windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(m_form->TimerPlayer->interval(), 100);
        QCOMPARE(m_form->TimerAds->interval(), 60000);
        QVERIFY(!m_form->TimerPlayer->isActive());
        QVERIFY(!m_form->TimerAds->isActive());
        QCOMPARE(m_form->IdHTTP->transferTimeout(), 5000);
        QCOMPARE(m_form->IdHTTP->redirectPolicy(), QNetworkRequest::ManualRedirectPolicy);
    }

    void geometry_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("rect");
        auto row = [](const char *name, const char *parent, QRect rect) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(parent) << rect;
        };
        row("pnlTop", "frmSorvane", {0, 0, 900, 60});
        row("imgLeft", "pnlTop", {0, 0, 300, 60});
        row("lblStatus", "pnlTop", {312, 16, 187, 24});
        row("lblPlaying", "pnlTop", {504, 16, 384, 24});
        row("pnlLeft", "frmSorvane", {0, 60, 300, 540});
        row("pnlLeftTop", "pnlLeft", {0, 0, 300, 95});
        row("imgHome", "pnlLeftTop", {16, 18, 24, 24});
        row("btnHome", "pnlLeftTop", {44, 18, 48, 20});
        row("imgAbout", "pnlLeftTop", {16, 58, 26, 24});
        row("btnAbout", "pnlLeftTop", {44, 58, 49, 20});
        row("imgHelp", "pnlLeftTop", {136, 18, 24, 24});
        row("btnHelp", "pnlLeftTop", {160, 18, 38, 20});
        row("imgContactus", "pnlLeftTop", {136, 58, 24, 24});
        row("btnContactUs", "pnlLeftTop", {160, 58, 91, 20});
        row("WBChat", "pnlLeft", {0, 95, 300, 445});
        row("pnlErrorChat", "pnlLeft", {0, 95, 300, 445});
        row("pnlMain", "frmSorvane", {300, 60, 600, 540});
        row("WBAds", "pnlMain", {0, 0, 600, 125});
        row("pnlErrorAds", "pnlMain", {0, 0, 600, 125});
        row("pnlMainBottom", "pnlMain", {0, 500, 600, 40});
        row("btnPlay", "pnlMainBottom", {8, 8, 24, 24});
        row("imgPlay", "btnPlay", {4, 4, 16, 16});
        row("btnStop", "pnlMainBottom", {32, 8, 24, 24});
        row("imgStop", "btnStop", {4, 4, 16, 16});
        row("tbVolume", "pnlMainBottom", {64, 4, 497, 30});
        row("btnMute", "pnlMainBottom", {568, 8, 24, 24});
        row("imgMute", "btnMute", {4, 4, 16, 16});
        row("imgMain", "pnlMain", {0, 125, 600, 375});
    }

    void geometry()
    {
        QFETCH(QString, control);
        QFETCH(QString, parent);
        QFETCH(QRect, rect);
        auto *widget = m_form->findChild<QWidget *>(control);
        QVERIFY2(widget, qPrintable(control));
        QCOMPARE(widget->parentWidget()->objectName(), parent);
        QCOMPARE(widget->geometry(), rect);
    }

    void errorPanelsCoverThePanes()
    {
        // The error panels lie above the browsers from creation on.
        const auto order = m_form->pnlLeft->children();
        QVERIFY(order.indexOf(m_form->pnlErrorChat) > order.indexOf(m_form->WBChat));
        const auto mainOrder = m_form->pnlMain->children();
        QVERIFY(mainOrder.indexOf(m_form->pnlErrorAds) > mainOrder.indexOf(m_form->WBAds));
        QVERIFY(!m_form->pnlErrorChat->isHidden());
        QVERIFY(!m_form->pnlErrorAds->isHidden());
        QVERIFY(m_form->lblErrorChat->text().isEmpty());
        QVERIFY(m_form->lblErrorAds->text().isEmpty());
    }

    void volumeSlider()
    {
        QSlider *slider = m_form->tbVolume;
        QCOMPARE(slider->minimum(), 0);
        QCOMPARE(slider->maximum(), 100);
        QCOMPARE(slider->singleStep(), 1);
        QCOMPARE(slider->pageStep(), 2);
        QCOMPARE(slider->focusPolicy(), Qt::StrongFocus);
        QCOMPARE(slider->tickPosition(), QSlider::TicksBothSides);
        QCOMPARE(slider->tickInterval(), 100);
    }

    void tabOrder()
    {
        // Tab walks the controls that take the keyboard focus in the laid-out
        // order: the volume slider, the banner (when it takes input), the page
        // text.
        m_form->ShowPage(1);
        m_form->show();
        QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
        m_form->tbVolume->setFocus();
        auto focusedIn = [](QWidget *control) {
            QWidget *focus = QApplication::focusWidget();
            return focus && (focus == control || control->isAncestorOf(focus));
        };
        QTRY_VERIFY(focusedIn(m_form->tbVolume));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_VERIFY(focusedIn(m_form->WBAds) || focusedIn(m_form->reText));
        // Inside a web page Tab walks the page's links, so the step from the
        // banner is taken from the page text instead.
        m_form->reText->setFocus();
        QTRY_VERIFY(focusedIn(m_form->reText));
        QTest::keyClick(m_form->reText, Qt::Key_Tab);
        QTRY_VERIFY(focusedIn(m_form->WBChat) || focusedIn(m_form->tbVolume));
    }

    void shortcuts_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QKeySequence>("shortcut");
        auto row = [](const char *name, QKeyCombination key) {
            QTest::newRow(name) << QString::fromLatin1(name) << QKeySequence(key);
        };
        row("acHome", Qt::ALT | Qt::Key_H);
        row("acAbout", Qt::ALT | Qt::Key_A);
        row("acHelp", Qt::ALT | Qt::Key_E);
        row("acContactUs", Qt::ALT | Qt::Key_C);
        row("acPlay", Qt::ALT | Qt::Key_P);
        row("acStop", Qt::ALT | Qt::Key_S);
        row("acMute", Qt::ALT | Qt::Key_M);
        row("acVolM", Qt::AltModifier | Qt::KeypadModifier | Qt::Key_Minus);
        row("acVolP", Qt::AltModifier | Qt::KeypadModifier | Qt::Key_Plus);
    }

    void shortcuts()
    {
        QFETCH(QString, action);
        QFETCH(QKeySequence, shortcut);
        auto *a = m_form->findChild<QAction *>(action);
        QVERIFY(a);
        QCOMPARE(a->shortcut(), shortcut);
        QVERIFY(m_form->actions().contains(a));
    }

    void fontsAndColours()
    {
        QCOMPARE(m_form->lblStatus->font().pixelSize(), 21);
        QVERIFY(m_form->lblStatus->font().bold());
        QCOMPARE(m_form->lblPlaying->font().pixelSize(), 21);
        QCOMPARE(m_form->btnHome->font().pixelSize(), 16);
        QVERIFY(m_form->btnHome->font().bold());
        QCOMPARE(m_form->lblErrorChat->font().pixelSize(), 11);
        QCOMPARE(m_form->lblStatus->font().family(), QStringLiteral("Roboto"));
        QCOMPARE(m_form->pnlTop->palette().color(QPalette::Window), QColor(0x333333));
        QCOMPARE(m_form->pnlLeftTop->palette().color(QPalette::Window), QColor(0xEEEEEE));
        QCOMPARE(m_form->pnlMainBottom->palette().color(QPalette::Window), QColor(0xEEEEEE));
        QCOMPARE(m_form->lblPlaying->palette().color(QPalette::WindowText), QColor(0xEEEEEE));
        QCOMPARE(m_form->lblErrorAds->palette().color(QPalette::WindowText), QColor(0x333333));
        QCOMPARE(m_form->imgLeft->pixmap().size(), QSize(300, 60));
        // Titles arrive from the network: never read as markup.
        QCOMPARE(m_form->lblPlaying->textFormat(), Qt::PlainText);
        QCOMPARE(m_form->lblStatus->text(), QStringLiteral("You are listening to:"));
    }

    void pictures_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QSize>("size");
        QTest::newRow("imgHome") << "imgHome" << QSize(25, 22);
        QTest::newRow("imgAbout") << "imgAbout" << QSize(26, 20);
        QTest::newRow("imgHelp") << "imgHelp" << QSize(20, 20);
        QTest::newRow("imgContactus") << "imgContactus" << QSize(20, 16);
        QTest::newRow("imgPlay") << "imgPlay" << QSize(16, 16);
        QTest::newRow("imgStop") << "imgStop" << QSize(16, 16);
        QTest::newRow("imgMute") << "imgMute" << QSize(16, 16);
    }

    void pictures()
    {
        QFETCH(QString, control);
        QFETCH(QSize, size);
        auto *label = m_form->findChild<QLabel *>(control);
        QVERIFY(label);
        QCOMPARE(label->pixmap().size(), size);
        QVERIFY(label->pixmap().hasAlphaChannel());
    }

private:
    NullAudioFactory m_audio;
    std::unique_ptr<TfrmSorvane> m_form;
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
