/*
 * Counts chosen minutes down against a fixed deadline, then lowers a level step by step and
 * signals the end. start() sets the deadline and calls tick(), which arms a single-shot timer
 * again for each change of the minute count. At zero it hands over to the repeating fade timer,
 * whose steps end in Off. State and level go through setters that signal real changes only.
 */
#include "player/sleeptimer.h"

#include <QtGlobal>

#include <algorithm>

using namespace std::chrono;

SleepTimer::Timing SleepTimer::timingFromEnvironment()
{
    Timing timing;
    bool ok = false;
    const double scale = qEnvironmentVariable(kScaleVariable).toDouble(&ok);
    // A scale of 60 gives a minute of 1000 ms. The floor of 1 ms matters because a zero minute
    // would count as no time left.
    if (ok && scale > 0.0)
        timing.minute = std::max(milliseconds(1), milliseconds(qRound64(60000.0 / scale)));
    return timing;
}

SleepTimer::SleepTimer(Timing timing, QObject *parent)
    : QObject(parent)
    , m_timing(timing)
{
    // At most once a minute, and the fade's steps: exact times cost nothing
    // at that rate, and a coarse timer may be late by seconds over an hour.
    m_minuteTimer.setSingleShot(true);
    m_minuteTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_minuteTimer, &QTimer::timeout, this, &SleepTimer::tick);
    m_fadeTimer.setTimerType(Qt::PreciseTimer);
    m_fadeTimer.setInterval(m_timing.fadeStep);
    connect(&m_fadeTimer, &QTimer::timeout, this, &SleepTimer::stepFade);
}

int SleepTimer::minutesLeft() const
{
    if (m_state != State::Counting)
        return 0;
    return minutesLeft(ceil<milliseconds>(m_deadline.remainingTimeAsDuration()), m_timing.minute);
}

QString SleepTimer::remainingText() const
{
    switch (m_state) {
    case State::Counting:
        return QStringLiteral("%1 min left").arg(minutesLeft());
    case State::Fading:
        return QStringLiteral("fading out");
    case State::Off:
        break;
    }
    return QString();
}

int SleepTimer::minutesLeft(milliseconds remaining, milliseconds minute)
{
    if (remaining <= milliseconds::zero() || minute <= milliseconds::zero())
        return 0;
    // With a minute of 60000 ms, 60001 ms left gives 2 and 60000 ms gives 1.
    return int((remaining.count() + minute.count() - 1) / minute.count());
}

float SleepTimer::levelAfter(int steps)
{
    // 50 steps leave 0.5, squared to 0.25; the clamp keeps counts outside the fade at 1 or 0.
    const float left = float(kFadeSteps - std::clamp(steps, 0, kFadeSteps)) / float(kFadeSteps);
    return left * left;
}

void SleepTimer::start(int minutes)
{
    if (minutes <= 0) {
        cancel();
        return;
    }
    // A fade still running would go on lowering the level during the new countdown.
    stopTimers();
    m_minutes = minutes;
    m_deadline = QDeadlineTimer(m_timing.minute * minutes, Qt::PreciseTimer);
    // No running count is 0, so tick() announces the minutes even when a restart picks the same
    // number.
    m_shownMinutes = 0;
    setLevel(1.0f);
    setState(State::Counting);
    tick();
}

void SleepTimer::cancel()
{
    stopTimers();
    if (m_state == State::Off)
        return;
    setLevel(1.0f);
    setState(State::Off);
    emit remainingChanged();
}

void SleepTimer::tick()
{
    // Rounded up, so a wake a fraction of a millisecond early waits once more instead of fading
    // too soon.
    const milliseconds remaining = ceil<milliseconds>(m_deadline.remainingTimeAsDuration());
    // 150000 ms of 60000 ms minutes gives 3, and the next wake comes after 30000 ms.
    const int left = minutesLeft(remaining, m_timing.minute);
    if (left == 0) {
        m_fadeStep = 0;
        setState(State::Fading);
        emit remainingChanged();
        m_fadeTimer.start();
        return;
    }
    if (left != m_shownMinutes) {
        m_shownMinutes = left;
        emit remainingChanged();
    }
    // The next wake is when the count drops by one, or the fade begins.
    m_minuteTimer.start(remaining - m_timing.minute * (left - 1));
}

void SleepTimer::stepFade()
{
    ++m_fadeStep;
    setLevel(levelAfter(m_fadeStep));
    if (m_fadeStep < kFadeSteps)
        return;
    // The timers are stopped and the state is Off before expired() goes out, so a slot may call
    // start() from there.
    stopTimers();
    setState(State::Off);
    emit remainingChanged();
    emit expired();
    setLevel(1.0f);
}

void SleepTimer::stopTimers()
{
    m_minuteTimer.stop();
    m_fadeTimer.stop();
}

void SleepTimer::setState(State state)
{
    if (m_state == state)
        return;
    // Stored before the signal, so slots that ask state() get the new one.
    m_state = state;
    emit stateChanged(state);
}

void SleepTimer::setLevel(float level)
{
    if (m_level == level)
        return;
    m_level = level;
    emit levelChanged(level);
}
