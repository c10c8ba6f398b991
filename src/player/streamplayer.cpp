#include "player/streamplayer.h"

#include "player/nowplaying.h"

#include <QLoggingCategory>

#include <algorithm>

namespace {

Q_LOGGING_CATEGORY(lcPlayer, "sorvane.player", QtInfoMsg)

const QString kListening = QStringLiteral("You are listening to:");
const QString kRetrying = QStringLiteral("Retrying...");
const QString kMuted = QStringLiteral("Muted!");
const QString kUntitled = QStringLiteral("Untitled");

} // namespace

StreamPlayer::StreamPlayer(AudioChannelFactory &audio, const QString &streamUrl, QObject *parent)
    : QObject(parent)
    , m_audio(audio)
    , m_streamUrl(streamUrl)
    , m_statusText(kListening)
{
    m_retryTimer.setSingleShot(true);
    // The pause is never cut short by timer coalescing.
    m_retryTimer.setTimerType(Qt::PreciseTimer);
    m_retryTimer.setInterval(kRetryDelay);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        if (!m_stopRequested)
            startStream(Start::Reconnect);
    });
    m_audio.initialise();
}

StreamPlayer::~StreamPlayer()
{
    shutdown();
}

void StreamPlayer::play()
{
    if (m_shutDown)
        return;
    m_stopRequested = false;
    startStream(Start::Play);
}

void StreamPlayer::stop()
{
    m_stopRequested = true;
    stopStream();
}

void StreamPlayer::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_stopRequested = true;
    stopStream();
    // Channels already let go of may still wait for deletion; none may
    // outlive the output they play through.
    qDeleteAll(findChildren<AudioChannel *>(Qt::FindDirectChildrenOnly));
    m_audio.release();
}

void StreamPlayer::prepareForSleep()
{
    if (m_phase != Phase::Connecting && m_phase != Phase::Playing)
        return;
    // Stopped here, so that nothing of it is heard while it goes.
    releaseChannel(true);
    startRetry(QStringLiteral("the computer is going to sleep"));
}

void StreamPlayer::resumeAfterSleep()
{
    if (m_shutDown || m_phase == Phase::Stopped)
        return;
    startStream(Start::Reconnect);
}

void StreamPlayer::retryNow()
{
    if (m_phase == Phase::Retrying)
        startStream(Start::Reconnect);
}

void StreamPlayer::startStream(Start start)
{
    m_retryTimer.stop();
    releaseChannel(true);
    m_currentTitle.clear();
    setStatusText(kListening);
    setTitle(QString());

    const quint64 attempt = ++m_attempt;
    m_channel = m_audio.create(this);
    m_channelState = AudioChannel::State::Connecting;
    setPhase(Phase::Connecting);
    if (m_channel) {
        // Queued, so that a channel reporting from inside its own calls
        // never finds the player half way through a step.
        auto notified = [this, attempt] {
            if (attempt == m_attempt)
                updateFromChannel();
        };
        connect(m_channel, &AudioChannel::stateChanged, this, notified, Qt::QueuedConnection);
        connect(m_channel, &AudioChannel::metadataChanged, this, notified, Qt::QueuedConnection);
        m_channel->open(m_streamUrl);
    }
    // Play starts unmuted; a reconnect after a drop keeps the listener's
    // mute, so the stream that comes back is not suddenly loud.
    if (start == Start::Play)
        setMutedFlag(false);
    if (m_channel) {
        takeVolumeOfOutput();
        if (m_muted || m_fadeLevel != 1.0f)
            m_channel->setVolume(heardVolume());
        m_channel->play();
    }
    updateFromChannel();
}

void StreamPlayer::stopStream()
{
    if (!m_shutDown) {
        m_currentTitle.clear();
        setStatusText(kListening);
        setTitle(QString());
    }
    m_retryTimer.stop();
    releaseChannel(true);
    setFailureReason(QString());
    setPhase(Phase::Stopped);
}

// Follows what the channel reports: a failure starts the pause before the
// next attempt, the first sound ends the connecting, and the status and the
// title follow the stream.
void StreamPlayer::updateFromChannel()
{
    if (m_phase != Phase::Connecting && m_phase != Phase::Playing)
        return;
    if (!m_channel) {
        startRetry(QStringLiteral("no audio channel could be made"));
        return;
    }
    if (!m_channel->isActive()) {
        // A channel that gives no reason is judged by how far it got.
        const QString reason = m_channel->errorString();
        if (!reason.isEmpty())
            startRetry(reason);
        else if (m_phase == Phase::Connecting)
            startRetry(QStringLiteral("the stream could not be opened"));
        else if (m_channelState == AudioChannel::State::Stalled)
            startRetry(QStringLiteral("the stream stalled"));
        else
            startRetry(QStringLiteral("the stream ended"));
        return;
    }
    m_channelState = m_channel->state();
    if (m_phase == Phase::Connecting) {
        if (m_channelState == AudioChannel::State::Connecting)
            return;
        setFailureReason(QString());
        setPhase(Phase::Playing);
    }
    showNowPlaying();
}

void StreamPlayer::showNowPlaying()
{
    if (m_muted) {
        m_currentTitle.clear();
        setStatusText(kMuted);
        return;
    }
    updateTitle();
}

void StreamPlayer::updateTitle()
{
    const QByteArray title = NowPlaying::streamTitle(m_channel->metadata());
    if (title.isEmpty()) {
        m_currentTitle.clear();
        setStatusText(kListening);
        setTitle(kUntitled);
        return;
    }
    const QString quoted =
        QLatin1Char('"') + NowPlaying::printable(NowPlaying::decodeTitle(title)) + QLatin1Char('"');
    // The same title again leaves the moving band where it is.
    if (!m_currentTitle.isEmpty() && m_currentTitle == quoted)
        return;
    m_currentTitle = quoted;
    setStatusText(kListening);
    setTitle(quoted);
}

void StreamPlayer::startRetry(const QString &reason)
{
    qCWarning(lcPlayer).noquote() << QStringLiteral("%1: %2; trying again in %3 s")
                                         .arg(m_streamUrl, reason)
                                         .arg(m_retryTimer.interval() / 1000.0);
    setFailureReason(reason);
    m_currentTitle.clear();
    setStatusText(kRetrying);
    setTitle(QString());
    releaseChannel(false);
    setPhase(Phase::Retrying);
    m_retryTimer.start();
}

void StreamPlayer::releaseChannel(bool stopFirst)
{
    ++m_attempt;
    if (!m_channel)
        return;
    AudioChannel *channel = m_channel;
    m_channel = nullptr;
    channel->disconnect(this);
    if (stopFirst)
        channel->stop();
    // The channel may be the one reporting right now.
    channel->deleteLater();
}

// The output may keep volumes on a coarser scale than asked for: what it
// really has becomes the listener's volume.
void StreamPlayer::takeVolumeOfOutput()
{
    m_channel->setVolume(m_volume);
    const float heard = m_channel->volume();
    if (heard == m_volume)
        return;
    m_volume = heard;
    emit volumeChanged(m_volume);
}

void StreamPlayer::setMuted(bool muted)
{
    if (m_muted == muted)
        return;
    setMutedFlag(muted);
    if (!m_channel)
        return;
    m_channel->setVolume(heardVolume());
    if (m_phase == Phase::Playing)
        showNowPlaying();
}

void StreamPlayer::setVolume(float volume)
{
    const bool changed = volume != m_volume;
    m_volume = volume;
    if (m_channel && !m_muted)
        m_channel->setVolume(heardVolume());
    if (changed)
        emit volumeChanged(volume);
}

void StreamPlayer::setFadeLevel(float level)
{
    level = std::clamp(level, 0.0f, 1.0f);
    if (m_fadeLevel == level)
        return;
    m_fadeLevel = level;
    if (m_channel && !m_muted)
        m_channel->setVolume(heardVolume());
}

float StreamPlayer::heardVolume() const
{
    return m_muted ? 0.0f : m_volume * m_fadeLevel;
}

void StreamPlayer::setPhase(Phase phase)
{
    if (m_phase == phase)
        return;
    m_phase = phase;
    emit phaseChanged(phase);
}

void StreamPlayer::setStatusText(const QString &text)
{
    if (m_statusText == text)
        return;
    m_statusText = text;
    emit statusTextChanged(text);
}

void StreamPlayer::setTitle(const QString &title)
{
    if (m_title == title)
        return;
    m_title = title;
    emit titleChanged(title);
}

void StreamPlayer::setFailureReason(const QString &reason)
{
    if (m_failureReason == reason)
        return;
    m_failureReason = reason;
    emit failureReasonChanged(reason);
}

void StreamPlayer::setMutedFlag(bool muted)
{
    if (m_muted == muted)
        return;
    m_muted = muted;
    emit mutedChanged(muted);
}
