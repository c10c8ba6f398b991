/*
 * Tests the play, stop, mute and volume rules on the form directly, through its public widgets and
 * actions, with a scripted factory in place of real audio. Each test gets a new form and a new
 * factory, and the factory has to outlive the form that uses it. enterState brings the form into a
 * named state by triggering actions and setting the channel's state; tests then compare widgets,
 * player and the factory's counters. Changes of the channel's state are waited for, while the
 * effects of actions are checked at once.
 */
#include "player/scriptedaudio.h"
#include "player/streamplayer.h"
#include "ui/tfrmsorvane.h"
#include "ui/transportcontrols.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFile>
#include <QFontMetrics>
#include <QTest>

namespace {

// An enabled button at rest is kPale and turns kMid under the mouse; a disabled one is kLight
// wherever the mouse is.
const QColor kMid(0x777777);
const QColor kLight(0xBBBBBB);
const QColor kPale(0xEEEEEE);

QColor colourOf(const QWidget *button)
{
    // Reads the palette, not pixels, so it says what the button would be filled with; stateTable
    // checks apart that the fill is switched on.
    return button->palette().color(QPalette::Window);
}

void enter(QWidget *widget)
{
    const QPointF inside(widget->width() / 2.0, widget->height() / 2.0);
    QEnterEvent event(inside, widget->mapTo(widget->window(), inside), widget->mapToGlobal(inside));
    QApplication::sendEvent(widget, &event);
}

// Hidden windows get no moves from the window system: hand them over.
void moveOver(QWidget *widget, QPoint point)
{
    QMouseEvent event(QEvent::MouseMove, point, widget->mapToGlobal(point), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void leave(QWidget *widget)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(widget, &event);
}

} // namespace

class TransportControlsTest : public QObject
{
    Q_OBJECT

    ScriptedAudioFactory m_audio;
    // Declared after m_audio and so destroyed before it, as the form was built on that factory.
    std::unique_ptr<TfrmSorvane> m_form;

    StreamPlayer *player() const { return m_form->transport()->player(); }
    ScriptedAudioChannel *channel() const { return m_audio.last(); }

    void connectChannel(const QByteArray &metadata = {})
    {
        QVERIFY(channel());
        if (!metadata.isEmpty())
            channel()->setMetadata(metadata);
        // The state comes last: it makes the player Playing, and a title already set is then shown
        // without a further wait.
        channel()->setState(AudioChannel::State::Playing);
        QTRY_COMPARE(player()->phase(), StreamPlayer::Phase::Playing);
    }
    // Brings the window into one row of the controls' state table.
    void enterState(const QString &state)
    {
        if (state == QLatin1String("created"))
            return;
        // Every state but "created" starts with Play, even "stopped", which so differs from a form
        // that was never played. "connecting" ends here, as its channel is given no state.
        m_form->acPlay->trigger();
        if (state == QLatin1String("stopped"))
            m_form->acStop->trigger();
        if (state == QLatin1String("playing") || state == QLatin1String("muted") ||
            state == QLatin1String("retrying"))
            connectChannel();
        if (state == QLatin1String("muted"))
            m_form->acMute->trigger();
        // From Playing, a Stopped channel counts as a dropped stream. The 60-second delay from
        // init keeps the player in Retrying while the test looks at it.
        if (state == QLatin1String("retrying")) {
            channel()->setState(AudioChannel::State::Stopped);
            QTRY_COMPARE(player()->phase(), StreamPlayer::Phase::Retrying);
        }
    }

private slots:
    void init()
    {
        QFile::remove(RegistryStore::userStorePath());
        // A new factory sets the counters to zero and volumeStep to its default. No form refers to
        // the old one at this point, since cleanup destroyed it.
        m_audio = ScriptedAudioFactory();
        m_form = std::make_unique<TfrmSorvane>(m_audio, StationAddresses::fromEnvironment());
        player()->setRetryDelay(60000);
    }
    void cleanup()
    {
        m_form.reset();
        QCOMPARE(ScriptedAudioChannel::s_alive, 0);
    }

    void audioLifecycle()
    {
        QCOMPARE(m_audio.initialised, 1);
        m_form->acPlay->trigger();
        QCOMPARE(channel()->url(), m_form->station().streamUrl);
        // Destroying the form is what releases the output here. m_form is null from now on, and
        // cleanup's own reset() of it does nothing.
        m_form.reset();
        QCOMPARE(m_audio.released, 1);
    }

    void stateTable_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("slider");
        QTest::newRow("created") << "created" << false << true;
        QTest::newRow("stopped") << "stopped" << false << true;
        QTest::newRow("connecting") << "connecting" << true << true;
        QTest::newRow("playing") << "playing" << true << true;
        QTest::newRow("retrying") << "retrying" << true << true;
        // Muting is the only row that locks the slider; the buttons stay as they are while
        // playing.
        QTest::newRow("muted") << "muted" << true << false;
    }
    void stateTable()
    {
        QFETCH(QString, state);
        QFETCH(bool, running);
        QFETCH(bool, slider);
        enterState(state);
        QCOMPARE(m_form->btnPlay->isEnabled(), !running);
        QCOMPARE(m_form->btnStop->isEnabled(), running);
        QCOMPARE(m_form->btnMute->isEnabled(), running);
        QCOMPARE(colourOf(m_form->btnPlay), running ? kLight : kPale);
        QCOMPARE(colourOf(m_form->btnStop), running ? kPale : kLight);
        QCOMPARE(colourOf(m_form->btnMute), running ? kPale : kLight);
        QCOMPARE(m_form->tbVolume->isEnabled(), slider);
        for (QFrame *button : {m_form->btnPlay, m_form->btnStop, m_form->btnMute})
            QVERIFY(button->autoFillBackground());
    }

    void hover()
    {
        QFrame *play = m_form->btnPlay;
        QFrame *stop = m_form->btnStop;
        enter(play);
        QCOMPARE(colourOf(play), kMid);
        // Onto the glyph: still over the button.
        moveOver(m_form->imgPlay, QPoint(8, 8));
        QCOMPARE(colourOf(play), kMid);
        leave(play);
        QCOMPARE(colourOf(play), kPale);

        // A disabled button stays light grey under the mouse.
        enter(stop);
        moveOver(m_form->imgStop, QPoint(8, 8));
        QCOMPARE(colourOf(stop), kLight);
        leave(stop);
        QCOMPARE(colourOf(stop), kLight);

        // Pressed under the mouse: Play turns disabled and light grey, and
        // leaving it keeps that.
        enter(play);
        // The click sends no leave event, so the mouse still counts as over the button when Play
        // starts and disables it. The disabled colour has to win over the hover colour.
        QTest::mouseClick(play, Qt::LeftButton, {}, QPoint(12, 12));
        QVERIFY(!play->isEnabled());
        QCOMPARE(colourOf(play), kLight);
        leave(play);
        QCOMPARE(colourOf(play), kLight);

        // Enabled again while the mouse rests on it: the next move lights it.
        enter(play);
        m_form->acStop->trigger();
        QCOMPARE(colourOf(play), kPale);
        moveOver(play, QPoint(10, 10));
        QCOMPARE(colourOf(play), kMid);
    }

    // With the real window system: moving out of the window restores the colour.
    void hoverWithRealMouse()
    {
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        QFrame *play = m_form->btnPlay;
        // Positions are given in the form's coordinates, so the button's point is mapped by way of
        // the screen. The window system then produces enter and leave, and the colour is awaited.
        QTest::mouseMove(m_form.get(), m_form->mapFromGlobal(play->mapToGlobal(QPoint(12, 12))));
        QTRY_COMPARE(colourOf(play), kMid);
        QTest::mouseMove(m_form.get(), QPoint(450, 300));
        QTRY_COMPARE(colourOf(play), kPale);
        QTest::mouseMove(m_form.get(), m_form->mapFromGlobal(play->mapToGlobal(QPoint(12, 12))));
        QTRY_COMPARE(colourOf(play), kMid);
        QTest::mouseMove(m_form.get(), QPoint(-50, -50));
        QTRY_COMPARE(colourOf(play), kPale);
    }

    void clicks()
    {
        // Glyph and panel both act; a release off the control or another
        // button does not.
        QTest::mouseClick(m_form->imgPlay, Qt::LeftButton, {}, QPoint(8, 8));
        QCOMPARE(m_audio.createdCount, 1);
        connectChannel();
        QTest::mouseClick(m_form->imgMute, Qt::RightButton, {}, QPoint(8, 8));
        QVERIFY(!player()->FMuted);
        QTest::mouseClick(m_form->imgMute, Qt::LeftButton, {}, QPoint(8, 8));
        QVERIFY(player()->FMuted);
        QTest::mouseClick(m_form->btnMute, Qt::LeftButton, {}, QPoint(2, 2));
        QVERIFY(!player()->FMuted);
        // A double click (press, release, double click, release) is one click.
        QTest::mouseClick(m_form->imgMute, Qt::LeftButton, {}, QPoint(8, 8));
        QTest::mouseDClick(m_form->imgMute, Qt::LeftButton, {}, QPoint(8, 8));
        QTest::mouseRelease(m_form->imgMute, Qt::LeftButton, {}, QPoint(8, 8));
        // The mute was off before these events. One toggle leaves it on and two would leave it
        // off, so the double click has not counted as a second.
        QVERIFY(player()->FMuted);
        QTest::mouseClick(m_form->imgMute, Qt::LeftButton, {}, QPoint(8, 8));
        QVERIFY(!player()->FMuted);
        QTest::mousePress(m_form->btnStop, Qt::LeftButton, {}, QPoint(12, 12));
        QTest::mouseRelease(m_form->btnStop, Qt::LeftButton, {}, QPoint(40, 12));
        QCOMPARE(player()->phase(), StreamPlayer::Phase::Playing);
        QTest::mouseClick(m_form->btnStop, Qt::LeftButton, {}, QPoint(12, 12));
        QCOMPARE(player()->phase(), StreamPlayer::Phase::Stopped);
        // Disabled buttons take no clicks.
        QTest::mouseClick(m_form->imgStop, Qt::LeftButton, {}, QPoint(8, 8));
        QTest::mouseClick(m_form->btnMute, Qt::LeftButton, {}, QPoint(12, 12));
        QVERIFY(!player()->FMuted);
        QTest::mouseClick(m_form->btnPlay, Qt::LeftButton, {}, QPoint(12, 12));
        QCOMPARE(m_audio.createdCount, 2);
        QTest::mouseClick(m_form->btnPlay, Qt::LeftButton, {}, QPoint(12, 12));
        QCOMPARE(m_audio.createdCount, 2);
    }

    void actionConditions()
    {
        // Stopped: only Play acts.
        m_form->acStop->trigger();
        m_form->acMute->trigger();
        QCOMPARE(m_audio.createdCount, 0);
        QVERIFY(!player()->FMuted);
        m_form->acPlay->trigger();
        QCOMPARE(m_audio.createdCount, 1);
        m_form->acPlay->trigger();
        QCOMPARE(m_audio.createdCount, 1);
        connectChannel();
        m_form->acMute->trigger();
        QVERIFY(player()->FMuted);
        m_form->acMute->trigger();
        QVERIFY(!player()->FMuted);
        m_form->acStop->trigger();
        QCOMPARE(player()->phase(), StreamPlayer::Phase::Stopped);
    }

    void volumeActions_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<int>("afterMinus");
        QTest::addColumn<int>("afterPlus");
        // The first row moves by one each way, the next two stop at the ends of 0 and 100, and the
        // muted one does not move at all.
        QTest::newRow("middle") << 50 << false << 49 << 51;
        QTest::newRow("bottom") << 0 << false << 0 << 1;
        QTest::newRow("top") << 100 << false << 99 << 100;
        QTest::newRow("muted") << 50 << true << 50 << 50;
    }
    void volumeActions()
    {
        QFETCH(int, start);
        QFETCH(bool, muted);
        QFETCH(int, afterMinus);
        QFETCH(int, afterPlus);
        QSlider *slider = m_form->tbVolume;
        slider->setValue(start);
        if (muted) {
            enterState(QStringLiteral("muted"));
            // Entering the state runs Play, which can move the slider to the volume the channel
            // reports, so the start is set once more.
            slider->setValue(start);
        }
        m_form->acVolM->trigger();
        QCOMPARE(slider->value(), afterMinus);
        // Undoes the minus, so each action is tried from the same value; at the top, 100 falls to
        // 99, returns to 100 and stays there on plus.
        slider->setValue(start);
        m_form->acVolP->trigger();
        QCOMPARE(slider->value(), afterPlus);
    }

    void sliderHintAndVolume()
    {
        QSlider *slider = m_form->tbVolume;
        // Loading the stored volume moved the slider once already.
        QCOMPARE(slider->toolTip(), QStringLiteral("Volume: %1").arg(slider->value()));
        slider->setValue(57);
        QCOMPARE(slider->toolTip(), QStringLiteral("Volume: 57"));
        QCOMPARE(m_form->transport()->volume(), 0.57f);
        QCOMPARE(m_audio.createdCount, 0);
        // The next Play uses it, and a change while playing is heard.
        m_form->acPlay->trigger();
        QCOMPARE(channel()->setVolumes(), QList<float>{0.57f});
        m_form->acVolM->trigger();
        QCOMPARE(channel()->volume(), 0.56f);
        QCOMPARE(slider->toolTip(), QStringLiteral("Volume: 56"));
    }

    void readBackMovesSlider()
    {
        // The channel then works in steps of 0.25, so the 57 asked for comes back as 0.5. Slider,
        // hint and the transport's volume all take the value read back, not the one asked for.
        m_audio.volumeStep = 0.25f;
        m_form->tbVolume->setValue(57);
        m_form->acPlay->trigger();
        QCOMPARE(m_form->tbVolume->value(), 50);
        QCOMPARE(m_form->tbVolume->toolTip(), QStringLiteral("Volume: 50"));
        QCOMPARE(m_form->transport()->volume(), 0.5f);
    }

    void labelsAndMarquee()
    {
        QLabel *status = m_form->lblStatus;
        QLabel *playing = m_form->lblPlaying;
        m_form->acPlay->trigger();
        QCOMPARE(status->text(), QStringLiteral("You are listening to:"));
        QCOMPARE(playing->text(), QString());
        connectChannel("StreamTitle='Caf\xc3\xa9 \xf0\x9f\x8e\xb5';StreamUrl='';");
        const QString quoted = QStringLiteral("\"Caf\u00e9 \U0001F3B5\"");
        const QString start = playing->text();
        QVERIFY(start.startsWith(quoted + QLatin1Char(' ')));
        // Filled in the label's own font to the label's width, no further.
        const QFontMetrics metrics(playing->font());
        const QString fill = start.mid(quoted.size() + 1);
        // The fill is as short as can be: with its last character the text reaches the label's
        // width, without it the text falls short.
        QVERIFY(metrics.horizontalAdvance(quoted + fill) >= playing->width());
        QVERIFY(metrics.horizontalAdvance(quoted + fill.chopped(1)) < playing->width());
        QVERIFY(m_form->TimerPlayer->isActive());

        // The band turns by whole characters on the label's own timer.
        QString seen = start;
        // Waits for each change rather than sleeping, so a slow timer does no harm. A split
        // surrogate pair would make the text invalid, a lost character would make it shorter.
        for (int tick = 0; tick < 8; ++tick) {
            QTRY_VERIFY(playing->text() != seen);
            seen = playing->text();
            QVERIFY(QStringView(seen).isValidUtf16());
            QCOMPARE(seen.size(), start.size());
        }

        m_form->acMute->trigger();
        QCOMPARE(status->text(), QStringLiteral("Muted!"));
        QVERIFY(!m_form->TimerPlayer->isActive());
        QVERIFY(!m_form->tbVolume->isEnabled());
        const QString frozen = playing->text();
        // The timer is already known to be inactive; the wait shows that nothing else moves the
        // text either.
        QTest::qWait(300);
        QCOMPARE(playing->text(), frozen);
        m_form->acMute->trigger();
        QCOMPARE(status->text(), QStringLiteral("You are listening to:"));
        // After the mute the band starts over from its first text, not from the frozen one.
        QCOMPARE(playing->text(), start);
        QVERIFY(m_form->TimerPlayer->isActive());

        channel()->setState(AudioChannel::State::Stopped);
        QTRY_COMPARE(status->text(), QStringLiteral("Retrying..."));
        QCOMPARE(playing->text(), QString());
        QVERIFY(!m_form->TimerPlayer->isActive());
        // Retrying still counts as running, so the attempts can be ended with Stop.
        QVERIFY(m_form->btnStop->isEnabled());
    }

    void closeDuringPlayback()
    {
        m_form->acPlay->trigger();
        connectChannel("StreamTitle='On air';");
        QPointer<ScriptedAudioChannel> ch = channel();
        const QString status = m_form->lblStatus->text();
        const QString playing = m_form->lblPlaying->text();
        m_form->close();
        // Closing stops the channel but does not free it: the QPointer is still set. It goes with
        // the form in cleanup, where s_alive has to reach 0.
        QVERIFY(ch && ch->stopped());
        QCOMPARE(m_form->lblStatus->text(), status);
        QCOMPARE(m_form->lblPlaying->text(), playing);
        QVERIFY(!m_form->TimerPlayer->isActive());
    }
};

QTEST_MAIN(TransportControlsTest)
#include "transportcontrols_test.moc"
