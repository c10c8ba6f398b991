#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

// The sleep timer: once the minutes chosen have passed, the sound fades out
// over ten seconds and the timer reports that it has run out, for the
// player to stop.  It keeps time and the fade's level and nothing else:
// whoever owns it applies the level to the sound and stops the player.  It
// is not remembered from one run to the next.
class SleepTimer : public QObject
{
    Q_OBJECT
public:
    enum class State { Off, Counting, Fading };
    Q_ENUM(State)

    // How long a minute and one step of the fade last.
    struct Timing
    {
        std::chrono::milliseconds minute{60000};
        std::chrono::milliseconds fadeStep{100};
    };

    // Ten seconds of 100 ms steps.
    static constexpr int kFadeSteps = 100;
    // For tests only: SORVANE_SLEEP_TIMER_SCALE=N makes each minute last a
    // minute divided by N, so that "15 minutes" run in seconds.  The fade
    // keeps its ten seconds, so that what is heard is the real fade.
    static constexpr const char *kScaleVariable = "SORVANE_SLEEP_TIMER_SCALE";
    static Timing timingFromEnvironment();

    explicit SleepTimer(Timing timing = timingFromEnvironment(), QObject *parent = nullptr);

    State state() const { return m_state; }
    bool isActive() const { return m_state != State::Off; }
    // The minutes chosen; 0 while off.
    int minutes() const { return m_state == State::Off ? 0 : m_minutes; }
    // Whole minutes until the fade begins, rounded up; 0 once it fades or
    // while off.
    int minutesLeft() const;
    // The sound's level, 1.0 unless it fades.
    float level() const { return m_level; }
    // What the listener is told: "23 min left", "fading out", or empty
    // while off.
    QString remainingText() const;

    // Minutes left of a remaining time, each begun minute counted whole.
    static int minutesLeft(std::chrono::milliseconds remaining, std::chrono::milliseconds minute);
    // The level after a number of the fade's steps.  The square of the time
    // left: equal steps of amplitude would seem to drop away only at the
    // end, since the ear hears loudness on a ratio scale.
    static float levelAfter(int steps);

public slots:
    // Counts down anew from now; 0 (Off) cancels.  During a fade the level
    // comes back at once.
    void start(int minutes);
    void cancel();

signals:
    void stateChanged(SleepTimer::State state);
    // The minutes left or the state changed: remainingText() says it anew.
    void remainingChanged();
    void levelChanged(float level);
    // The fade has reached silence and the timer is off.  The level comes
    // back to 1.0 right after, so the owner stops the sound here.
    void expired();

private:
    void tick();
    void stepFade();
    void stopTimers();
    void setState(State state);
    void setLevel(float level);

    Timing m_timing;
    // Wakes when the minutes left change, so nothing runs in between.
    QTimer m_minuteTimer;
    QTimer m_fadeTimer;
    QDeadlineTimer m_deadline;
    State m_state = State::Off;
    int m_minutes = 0;
    int m_shownMinutes = 0;
    int m_fadeStep = 0;
    float m_level = 1.0f;
};
