/*
 * Drives the real main window's Play, Stop, Mute and volume controls while a scripted audio output
 * stands in for sound and network. init() builds a fresh window, player and audio factory for each
 * test, and cleanup() destroys them and checks that no channel is left. The tests act through
 * actions, clicks or keys, then set the state or metadata on the scripted channel as a stream
 * would, and wait for the player to follow. What they compare is the player's phase and mute, the
 * number of channels created, and what the widgets show. The accessors all reach through the one
 * object init() makes, so they hold only between init() and cleanup().
 */
#include "player/scriptedaudio.h"
#include "support/testwindow.h"
#include "ui/nowplayinglabel.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QEnterEvent>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>

namespace {

using Phase = StreamPlayer::Phase;

// As the tests below use them: kMid is an enabled button under the mouse, kLight a disabled one,
// and kPale an enabled one at rest.
const QColor kMid(0x777777);
const QColor kLight(0xBBBBBB);
const QColor kPale(0xEEEEEE);

// The colour the button shows inside its bevel, beside the glyph.
QColor shownColour(QWidget *button)
{
    // grab() draws the widget into a pixmap, so this works on a window that was never shown. The
    // point counts in the image's own pixels from its top left corner.
    return button->grab().toImage().pixelColor(2, 2);
}

// sendEvent() delivers before it returns, so a caller can read the new colour on its next line.
// The real pointer is not moved, and no leave follows unless leave() sends it.
void enter(QWidget *widget)
{
    const QPointF inside(widget->width() / 2.0, widget->height() / 2.0);
    QEnterEvent event(inside, widget->mapTo(widget->window(), inside), widget->mapToGlobal(inside));
    QApplication::sendEvent(widget, &event);
}

// Hidden windows get no moves from the window system: hand them over.
void moveOver(QWidget *widget, QPoint point)
{
    // No button is down, which makes this a hover and not a drag. Qt hands such a move only to
    // widgets that track the mouse.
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

// Play, Stop, Mute and the volume of the real window, on a scripted stream.
class TransportBarTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestWindow<ScriptedAudioFactory>> m_test;

    MainWindow &window() const { return m_test->window; }
    StreamPlayer &player() const { return m_test->player; }
    ScriptedAudioFactory &audio() const { return m_test->audio; }
    // Asked for anew at each use: a retry creates another channel, so a pointer kept from before
    // it would not be the one in use.
    ScriptedAudioChannel *channel() const { return audio().last(); }
    template<class T = QWidget> T *find(const char *name) const { return m_test->find<T>(name); }
    // Triggers the action itself with no key event, so the window need be neither shown nor
    // active. The key bindings are tested in keys().
    void trigger(const char *action) const { find<QAction>(action)->trigger(); }

    // Metadata is set before the state, so that a title is already there when the channel reports
    // Playing. A failed check in this helper returns from the helper alone: the test is marked
    // failed, but its caller runs on.
    void connectChannel(const QByteArray &metadata = {})
    {
        QVERIFY(channel());
        if (!metadata.isEmpty())
            channel()->setMetadata(metadata);
        channel()->setState(AudioChannel::State::Playing);
        QTRY_COMPARE(player().phase(), Phase::Playing);
    }
    // The channel stops by itself, without acStop, so the player takes it for a lost stream and
    // goes to Retrying, not Stopped. With the delay set in init() it stays there until a test
    // shortens it.
    void drop()
    {
        channel()->setState(AudioChannel::State::Stopped);
        QTRY_COMPARE(player().phase(), Phase::Retrying);
    }
    // Brings the window into one row of the state table, as a listener would.
    void enterState(const QString &state)
    {
        // States are matched by the row names in stateTable_data(), letter for letter. No branch
        // names "playing": it falls through them all after connecting, and so would a misspelt
        // name.
        const auto is = [&state](const char *name) { return state == QLatin1String(name); };
        if (is("created"))
            return;
        trigger("acPlay");
        if (is("stopped")) {
            trigger("acStop");
            return;
        }
        if (is("connecting"))
            return;
        if (is("muted while connecting")) {
            trigger("acMute");
            return;
        }
        connectChannel();
        // In these two rows the mute comes before the drop, so it has to be carried over the pause
        // into the new attempt.
        const bool reconnectMuted = is("reconnecting while muted") || is("reconnected while muted");
        if (is("muted") || is("dropped while muted") || is("stopped while muted") || reconnectMuted)
            trigger("acMute");
        // The order of mute and drop is what tells the rows apart: "dropped while muted" is play,
        // connect, mute, drop, while "muted during the pause" is play, connect, drop, mute. The
        // first expects the volume locked, the second free.
        if (is("retrying") || is("dropped while muted") || is("muted during the pause") ||
            reconnectMuted)
            drop();
        if (is("muted during the pause"))
            trigger("acMute");
        if (is("stopped while muted"))
            trigger("acStop");
        if (is("reconnecting while muted") || is("reconnected while muted") ||
            is("reconnecting after a mute in the pause")) {
            if (is("reconnecting after a mute in the pause")) {
                drop();
                trigger("acMute");
            }
            // The count is taken before the delay changes, as the retry may follow at once. The
            // pause began with 60000 ms, far beyond what QTRY_COMPARE waits by default, so this
            // passes only if the new delay also reaches a pause already running.
            const int attempts = audio().createdCount;
            player().setRetryDelay(0);
            QTRY_COMPARE(audio().createdCount, attempts + 1);
            // The new channel is left unconnected for the "reconnecting" rows, which expect
            // Connecting. Only this row goes on to Playing.
            if (is("reconnected while muted"))
                connectChannel();
        }
    }

private slots:
    void init()
    {
        // Removed before the window is built, because the window loads the stored volume as it
        // starts. A value left by an earlier test would otherwise move the slider.
        QFile::remove(RegistryStore::userStorePath());
        m_test = std::make_unique<TestWindow<ScriptedAudioFactory>>();
        // A minute keeps a pause from ending in the middle of a test. Tests that want the retry
        // set the delay to 0 themselves.
        player().setRetryDelay(60000);
    }
    void cleanup()
    {
        // The window, player and audio go first; only then does a channel still alive count as a
        // leak.
        m_test.reset();
        QCOMPARE(ScriptedAudioChannel::s_alive, 0);
        // No channel is ever freed while it could still be heard.
        const int freedActive = ScriptedAudioChannel::s_freedActive;
        // Put back to zero before the comparison, since a failing QCOMPARE returns at once and the
        // static count would then fail the following tests too.
        ScriptedAudioChannel::s_freedActive = 0;
        QCOMPARE(freedActive, 0);
    }

    void playsTheStationAndClosingReleasesOutput()
    {
        // The output is initialised once with the window, before any Play.
        QCOMPARE(audio().initialised, 1);
        trigger("acPlay");
        QCOMPARE(channel()->url(), StationAddresses::fromEnvironment().streamUrl);
        connectChannel();
        // The QPointer turns null when the channel is destroyed. No event loop runs between
        // close() and the check, so the channel has to be gone when close() returns; a deferred
        // delete would fail here.
        QPointer<ScriptedAudioChannel> ch = channel();
        window().close();
        QVERIFY(!ch);
        QCOMPARE(audio().released, 1);
        QCOMPARE(ScriptedAudioChannel::s_freedActive, 0);
    }

    // The one table of what the player and the bar show in each state.
    void stateTable_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<bool>("volumeFree");
        auto row = [](const char *state, Phase phase, bool muted, bool volumeFree) {
            // The name goes in twice: as the row's tag in the test log, and as the data that
            // enterState() reads.
            QTest::newRow(state) << QString::fromLatin1(state) << phase << muted << volumeFree;
        };
        row("created", Phase::Stopped, false, true);
        row("stopped", Phase::Stopped, false, true);
        row("connecting", Phase::Connecting, false, true);
        row("playing", Phase::Playing, false, true);
        row("retrying", Phase::Retrying, false, true);
        row("muted", Phase::Playing, true, false);
        row("muted while connecting", Phase::Connecting, true, false);
        // The volume stays locked through the pause after a muted drop ...
        row("dropped while muted", Phase::Retrying, true, false);
        // ... and a mute pressed in the pause does not lock it.
        row("muted during the pause", Phase::Retrying, true, true);
        // Stop frees the volume but leaves the player muted, so mute and volume lock are two
        // separate states.
        row("stopped while muted", Phase::Stopped, true, true);
        // The player's own reconnect keeps the mute, and the volume locked.
        row("reconnecting while muted", Phase::Connecting, true, false);
        row("reconnected while muted", Phase::Playing, true, false);
        // Follows on from "muted during the pause": the volume that stayed free there is locked
        // once the next attempt starts.
        row("reconnecting after a mute in the pause", Phase::Connecting, true, false);
    }
    void stateTable()
    {
        QFETCH(QString, state);
        QFETCH(Phase, phase);
        QFETCH(bool, muted);
        QFETCH(bool, volumeFree);
        enterState(state);
        QCOMPARE(player().phase(), phase);
        QCOMPARE(player().isMuted(), muted);
        // Connecting and Retrying count as running too, so Stop and Mute can be used while no
        // sound is heard, and Play cannot.
        const bool running = phase != Phase::Stopped;
        auto *play = find<QAbstractButton>("btnPlay");
        auto *stop = find<QAbstractButton>("btnStop");
        auto *mute = find<QAbstractButton>("btnMute");
        QCOMPARE(play->isEnabled(), !running);
        QCOMPARE(stop->isEnabled(), running);
        QCOMPARE(mute->isEnabled(), running);
        // Play is enabled exactly when the other two are not, so its colours are swapped against
        // theirs.
        QCOMPARE(shownColour(play), running ? kLight : kPale);
        QCOMPARE(shownColour(stop), running ? kPale : kLight);
        QCOMPARE(shownColour(mute), running ? kPale : kLight);
        QCOMPARE(find("tbVolume")->isEnabled(), volumeFree);
    }

    void buttonsAreButtons()
    {
        for (const char *name : {"btnPlay", "btnStop", "btnMute"}) {
            QAccessibleInterface *button = QAccessible::queryAccessibleInterface(find(name));
            QVERIFY(button);
            // The role is what assistive programs are told, whatever class the widget has.
            QCOMPARE(button->role(), QAccessible::Button);
        }
    }

    void hover()
    {
        QWidget *play = find("btnPlay");
        QWidget *stop = find("btnStop");
        enter(play);
        QCOMPARE(shownColour(play), kMid);
        // Onto the glyph: still over the button.
        moveOver(find("imgPlay"), QPoint(8, 8));
        QCOMPARE(shownColour(play), kMid);
        leave(play);
        QCOMPARE(shownColour(play), kPale);

        // A disabled button stays light grey under the mouse.
        enter(stop);
        moveOver(find("imgStop"), QPoint(8, 8));
        QCOMPARE(shownColour(stop), kLight);
        leave(stop);
        QCOMPARE(shownColour(stop), kLight);

        // Pressed under the mouse: Play turns disabled and light grey, and
        // leaving it keeps that.
        enter(play);
        QTest::mouseClick(play, Qt::LeftButton, {}, QPoint(12, 12));
        QVERIFY(!play->isEnabled());
        QCOMPARE(shownColour(play), kLight);
        leave(play);
        QCOMPARE(shownColour(play), kLight);

        // Enabled again while the mouse rests on it: the next move lights it.
        enter(play);
        trigger("acStop");
        QCOMPARE(shownColour(play), kPale);
        moveOver(play, QPoint(10, 10));
        QCOMPARE(shownColour(play), kMid);

        // A new attempt lets a lit button rest again.
        trigger("acPlay");
        connectChannel();
        QWidget *mute = find("btnMute");
        enter(mute);
        QCOMPARE(shownColour(mute), kMid);
        drop();
        // Mute stays enabled through the pause, so the drop alone leaves it lit.
        QCOMPARE(shownColour(mute), kMid);
        const int attempts = audio().createdCount;
        player().setRetryDelay(0);
        QTRY_COMPARE(audio().createdCount, attempts + 1);
        // No leave event was sent: the new attempt itself has put the colour back.
        QCOMPARE(shownColour(mute), kPale);
    }

    // With the real window system: moving out of the window restores the colour.
    void hoverWithRealMouse()
    {
        window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&window()));
        QWidget *play = find("btnPlay");
        // The moves are sent to the window, so the point on Play is mapped into the window's
        // coordinates.
        const QPoint onPlay = window().mapFromGlobal(play->mapToGlobal(QPoint(12, 12)));
        QTest::mouseMove(&window(), onPlay);
        QTRY_COMPARE(shownColour(play), kMid);
        // Still inside the window, off the button. The later move to (-50, -50) leaves the window
        // altogether, and Play is lit again in between so that there is a change to see.
        QTest::mouseMove(&window(), QPoint(450, 300));
        QTRY_COMPARE(shownColour(play), kPale);
        QTest::mouseMove(&window(), onPlay);
        QTRY_COMPARE(shownColour(play), kMid);
        QTest::mouseMove(&window(), QPoint(-50, -50));
        QTRY_COMPARE(shownColour(play), kPale);
    }

    void clicks()
    {
        // Glyph and panel both act; a release off the control, another
        // button or a disabled button does not.
        QTest::mouseClick(find("imgPlay"), Qt::LeftButton, {}, QPoint(8, 8));
        QCOMPARE(audio().createdCount, 1);
        connectChannel();
        QWidget *muteGlyph = find("imgMute");
        QTest::mouseClick(muteGlyph, Qt::RightButton, {}, QPoint(8, 8));
        QVERIFY(!player().isMuted());
        QTest::mouseClick(muteGlyph, Qt::LeftButton, {}, QPoint(8, 8));
        QVERIFY(player().isMuted());
        QTest::mouseClick(find("btnMute"), Qt::LeftButton, {}, QPoint(2, 2));
        QVERIFY(!player().isMuted());
        // A double click (press, release, double click, release) is one click.
        QTest::mouseClick(muteGlyph, Qt::LeftButton, {}, QPoint(8, 8));
        QTest::mouseDClick(muteGlyph, Qt::LeftButton, {}, QPoint(8, 8));
        QTest::mouseRelease(muteGlyph, Qt::LeftButton, {}, QPoint(8, 8));
        // Mute was off before these events, so true means a single toggle; two toggles would have
        // ended at false.
        QVERIFY(player().isMuted());
        QTest::mouseClick(muteGlyph, Qt::LeftButton, {}, QPoint(8, 8));
        QVERIFY(!player().isMuted());
        QWidget *stop = find("btnStop");
        QTest::mousePress(stop, Qt::LeftButton, {}, QPoint(12, 12));
        // The release goes to Stop although its point lies beside it, as it does for a real mouse,
        // which stays with the widget that was pressed.
        QTest::mouseRelease(stop, Qt::LeftButton, {}, QPoint(40, 12));
        QCOMPARE(player().phase(), Phase::Playing);
        QTest::mouseClick(stop, Qt::LeftButton, {}, QPoint(12, 12));
        QCOMPARE(player().phase(), Phase::Stopped);
        QTest::mouseClick(find("imgStop"), Qt::LeftButton, {}, QPoint(8, 8));
        QTest::mouseClick(find("btnMute"), Qt::LeftButton, {}, QPoint(12, 12));
        // Stop and Mute are disabled by now, so neither click did anything, and the player is as
        // unmuted as before.
        QVERIFY(!player().isMuted());
        QWidget *play = find("btnPlay");
        QTest::mouseClick(play, Qt::LeftButton, {}, QPoint(12, 12));
        QCOMPARE(audio().createdCount, 2);
        QTest::mouseClick(play, Qt::LeftButton, {}, QPoint(12, 12));
        // The second click met a disabled Play: the count stays at 2 and no second stream is
        // started beside the first.
        QCOMPARE(audio().createdCount, 2);
    }

    void shortcutsActOnEnabledButtonsOnly()
    {
        // Stopped: only Play acts.
        trigger("acStop");
        trigger("acMute");
        QCOMPARE(audio().createdCount, 0);
        QVERIFY(!player().isMuted());
        trigger("acPlay");
        QCOMPARE(audio().createdCount, 1);
        trigger("acPlay");
        // The first attempt is still connecting here, and that is enough to keep Play from acting
        // again.
        QCOMPARE(audio().createdCount, 1);
        connectChannel();
        trigger("acMute");
        QVERIFY(player().isMuted());
        trigger("acMute");
        QVERIFY(!player().isMuted());
        trigger("acStop");
        QCOMPARE(player().phase(), Phase::Stopped);
    }

    // The keys themselves, as the listener presses them.
    void keys()
    {
        window().show();
        // Shortcuts work only in the active window, so being exposed would not be enough.
        QVERIFY(QTest::qWaitForWindowActive(&window()));
        auto *slider = find<QSlider>("tbVolume");
        QTest::keyClick(&window(), Qt::Key_P, Qt::AltModifier);
        QCOMPARE(audio().createdCount, 1);
        connectChannel();
        QTest::keyClick(&window(), Qt::Key_M, Qt::AltModifier);
        QVERIFY(player().isMuted());
        QTest::keyClick(&window(), Qt::Key_M, Qt::AltModifier);
        QVERIFY(!player().isMuted());
        slider->setValue(50);
        // KeypadModifier marks the key as the number pad's. The slider goes from 50 to 49 here,
        // then with two presses of plus to 51.
        QTest::keyClick(&window(), Qt::Key_Minus, Qt::AltModifier | Qt::KeypadModifier);
        QCOMPARE(slider->value(), 49);
        QTest::keyClick(&window(), Qt::Key_Plus, Qt::AltModifier | Qt::KeypadModifier);
        QTest::keyClick(&window(), Qt::Key_Plus, Qt::AltModifier | Qt::KeypadModifier);
        QCOMPARE(slider->value(), 51);
        QCOMPARE(channel()->volume(), 0.51f);
        // Minus and plus of the main keys are no volume keys.
        QTest::keyClick(&window(), Qt::Key_Minus, Qt::AltModifier);
        QCOMPARE(slider->value(), 51);
        QTest::keyClick(&window(), Qt::Key_S, Qt::AltModifier);
        QCOMPARE(player().phase(), Phase::Stopped);
    }

    void volumeShortcuts_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<int>("afterMinus");
        QTest::addColumn<int>("afterPlus");
        QTest::newRow("middle") << 50 << false << 49 << 51;
        // At the ends a step is cut off: minus at 0 stays 0, plus at 100 stays 100.
        QTest::newRow("bottom") << 0 << false << 0 << 1;
        QTest::newRow("top") << 100 << false << 99 << 100;
        // While muted both actions leave the value alone, in line with the locked slider.
        QTest::newRow("muted") << 50 << true << 50 << 50;
    }
    void volumeShortcuts()
    {
        QFETCH(int, start);
        QFETCH(bool, muted);
        QFETCH(int, afterMinus);
        QFETCH(int, afterPlus);
        auto *slider = find<QSlider>("tbVolume");
        slider->setValue(start);
        if (muted) {
            enterState(QStringLiteral("muted"));
            // Set again after Play and Mute have run, so the start value is certain. setValue()
            // works on a disabled slider too; disabling keeps out only the user's input.
            slider->setValue(start);
        }
        trigger("acVolM");
        QCOMPARE(slider->value(), afterMinus);
        // Back to the start, so that plus is measured from there and not from the result of minus.
        slider->setValue(start);
        trigger("acVolP");
        QCOMPARE(slider->value(), afterPlus);
    }

    void sliderHintAndVolume()
    {
        auto *slider = find<QSlider>("tbVolume");
        // Loading the stored volume moved the slider once already.
        QCOMPARE(slider->toolTip(), QStringLiteral("Volume: %1").arg(slider->value()));
        slider->setValue(57);
        QCOMPARE(slider->toolTip(), QStringLiteral("Volume: 57"));
        // The slider counts in hundredths of the player's volume: 57 is 0.57.
        QCOMPARE(player().volume(), 0.57f);
        QCOMPARE(audio().createdCount, 0);
        // The next Play uses it, and a change while playing is heard.
        trigger("acPlay");
        // Compares the whole list of volumes set on the channel: one entry means it was never set
        // to another level first.
        QCOMPARE(channel()->setVolumes(), QList<float>{0.57f});
        trigger("acVolM");
        QCOMPARE(channel()->volume(), 0.56f);
        QCOMPARE(slider->toolTip(), QStringLiteral("Volume: 56"));
    }

    void readBackMovesSlider()
    {
        // Set before Play, so the channel made there uses it. The 0.57 asked for comes back as
        // 0.5, and the slider, its hint and the player all follow to what the output really has.
        audio().volumeStep = 0.25f;
        auto *slider = find<QSlider>("tbVolume");
        slider->setValue(57);
        trigger("acPlay");
        QCOMPARE(slider->value(), 50);
        QCOMPARE(slider->toolTip(), QStringLiteral("Volume: 50"));
        QCOMPARE(player().volume(), 0.5f);
    }

    void labelsAndMarquee()
    {
        auto *status = find<QLabel>("lblStatus");
        auto *playing = find<NowPlayingLabel>("lblPlaying");
        auto *marquee = find<QTimer>("TimerPlayer");
        QCOMPARE(marquee->interval(), 100);
        QVERIFY(!marquee->isActive());
        trigger("acPlay");
        QCOMPARE(status->text(), QStringLiteral("You are listening to:"));
        QCOMPARE(playing->text(), QString());
        // The title arrives as UTF-8 bytes. Its last character takes four bytes, and two UTF-16
        // units in a QString.
        connectChannel("StreamTitle='Caf\xc3\xa9 \xf0\x9f\x8e\xb5';StreamUrl='';");
        const QString quoted = QStringLiteral("\"Caf\u00e9 \U0001F3B5\"");
        const QString start = playing->text();
        QVERIFY(start.startsWith(quoted + QLatin1Char(' ')));
        // Filled in the label's own font to the label's width, no further.
        const QFontMetrics metrics(playing->font());
        // Skips the quoted title and the one space after it, which is checked above; the rest is
        // the filling.
        const QString fill = start.mid(quoted.size() + 1);
        QVERIFY(metrics.horizontalAdvance(quoted + fill) >= playing->width());
        // One character less would fall short of the label's width, so the filling is as short as
        // it can be.
        QVERIFY(metrics.horizontalAdvance(quoted + fill.chopped(1)) < playing->width());
        QVERIFY(marquee->isActive());

        // The band turns by whole characters on the label's own timer.
        QString seen = start;
        for (int tick = 0; tick < 8; ++tick) {
            QTRY_VERIFY(playing->text() != seen);
            seen = playing->text();
            // The emoji is a surrogate pair. A band turned by single units would part the two
            // halves at its ends, and the text would not be valid UTF-16. The size stays the same
            // because characters only change places.
            QVERIFY(QStringView(seen).isValidUtf16());
            QCOMPARE(seen.size(), start.size());
        }
        trigger("acMute");
        QCOMPARE(status->text(), QStringLiteral("Muted!"));
        QVERIFY(!marquee->isActive());
        QVERIFY(!find("tbVolume")->isEnabled());
        const QString frozen = playing->text();
        // A timer of two of the band's periods, started now, fires after any
        // turn the band would have taken in them.
        QTimer later;
        later.setSingleShot(true);
        // Qt's default coarse timer may fire up to 5% early, here 10 ms of the 200, and so before
        // the turn it should outlast.
        later.setTimerType(Qt::PreciseTimer);
        QSignalSpy fired(&later, &QTimer::timeout);
        later.start(2 * marquee->interval());
        QTRY_VERIFY(!fired.isEmpty());
        QCOMPARE(playing->text(), frozen);
        trigger("acMute");
        QCOMPARE(status->text(), QStringLiteral("You are listening to:"));
        // Unmuting starts the band from its beginning again, not from where it was frozen.
        QCOMPARE(playing->text(), start);
        QVERIFY(marquee->isActive());

        // No title: "Untitled", which stands still.
        channel()->setMetadata("StreamTitle='';");
        QTRY_COMPARE(playing->text(), QStringLiteral("Untitled"));
        QVERIFY(!marquee->isActive());
        channel()->setMetadata("StreamTitle='Next';");
        QTRY_VERIFY(playing->text().startsWith(QStringLiteral("\"Next\" ")));
        QVERIFY(marquee->isActive());

        channel()->setState(AudioChannel::State::Stopped);
        QTRY_COMPARE(status->text(), QStringLiteral("Retrying..."));
        // The title is cleared as soon as the stream drops, while Stop stays enabled to end the
        // retries.
        QCOMPARE(playing->text(), QString());
        QVERIFY(!marquee->isActive());
        QVERIFY(find("btnStop")->isEnabled());
    }

    void controlCharactersShowAsSpaces()
    {
        auto *playing = find<NowPlayingLabel>("lblPlaying");
        trigger("acPlay");
        // Each control character gives one space: two for the carriage return and line feed, one
        // for the tab, and two for the last pair before the closing quote.
        connectChannel("StreamTitle='One\r\nTwo\tThree\x1b\x7f';");
        const QString text = playing->text();
        QVERIFY2(text.startsWith(QStringLiteral("\"One  Two Three  \" ")), qPrintable(text));
        for (QChar c : text)
            QVERIFY2(c.isPrint(), qPrintable(QString::number(c.unicode(), 16)));
        // One line: as tall as a label of one character in the same font.
        QLabel oneLine(QStringLiteral("x"));
        oneLine.setFont(playing->font());
        // A line break left in the text would make the label ask for more height than this.
        QCOMPARE(playing->sizeHint().height(), oneLine.sizeHint().height());
    }

    void closeDuringPlayback()
    {
        trigger("acPlay");
        connectChannel("StreamTitle='On air';");
        QPointer<ScriptedAudioChannel> ch = channel();
        // Read before closing, to compare with afterwards. The window is only closed, not
        // destroyed, so its widgets can still be found below.
        const QString status = find<QLabel>("lblStatus")->text();
        const QString playing = find<NowPlayingLabel>("lblPlaying")->text();
        QVERIFY(ch->isActive());
        window().close();
        // Silenced at once, and gone.
        QVERIFY(!ch);
        QCOMPARE(ScriptedAudioChannel::s_freedActive, 0);
        // Closing silences the stream without going through the display of a stop: both labels
        // keep their text, and only the band's timer ends.
        QCOMPARE(find<QLabel>("lblStatus")->text(), status);
        QCOMPARE(find<NowPlayingLabel>("lblPlaying")->text(), playing);
        QVERIFY(!find<QTimer>("TimerPlayer")->isActive());
    }
};

// The test class is declared in a source file, not a header, so its generated meta-object code has
// to be included after it.
QTEST_MAIN(TransportBarTest)
#include "transportbar_test.moc"
