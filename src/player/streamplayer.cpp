#include "player/streamplayer.h"

#include "ui/settings.h"

namespace {

const QString kListening = QStringLiteral("You are listening to:");
const QString kRetrying = QStringLiteral("Retrying...");
const QString kMuted = QStringLiteral("Muted!");
const QString kUntitled = QStringLiteral("Untitled");

quint16 activityOf(const AudioChannel *channel)
{
    if (!channel || !channel->isActive())
        return 0;
    return channel->state() == AudioChannel::State::Playing ? 1 : 2;
}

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
        if (!FStopRequested)
            PlayStream();
    });
}

StreamPlayer::~StreamPlayer() = default;

void StreamPlayer::InitAudio()
{
    m_audio.initialise();
}

void StreamPlayer::FreeAudio()
{
    m_retryTimer.stop();
    releaseStream(true);
    // Channels already let go of may still wait for deletion; none may
    // outlive the output they play through.
    qDeleteAll(findChildren<AudioChannel *>(Qt::FindDirectChildrenOnly));
    m_audio.release();
}

void StreamPlayer::btnPlayClick()
{
    FStopRequested = false;
    PlayStream();
}

void StreamPlayer::btnStopClick()
{
    FStopRequested = true;
    StopStream();
}

void StreamPlayer::FormClose()
{
    FStopRequested = true;
    FClosing = true;
    StopStream();
}

void StreamPlayer::PlayStream()
{
    // A new playback replaces whatever attempt or pause is still running.
    m_retryTimer.stop();
    releaseStream(true);

    SetPlayerControls(true);
    if (FStopRequested)
        return;
    FCurrentTitle.clear();
    setStatusText(kListening);
    setPlayingText(QString());

    const quint64 attempt = ++m_attempt;
    FStream = m_audio.create(this);
    setPhase(Phase::Connecting);
    if (FStream) {
        // Queued, so that a channel reporting from inside its own calls
        // never finds the player half way through a step.
        auto notified = [this, attempt] {
            if (attempt == m_attempt)
                pollChannel();
        };
        connect(FStream, &AudioChannel::stateChanged, this, notified, Qt::QueuedConnection);
        connect(FStream, &AudioChannel::metadataChanged, this, notified, Qt::QueuedConnection);
        FStream->open(m_streamUrl);
    }

    FMuted = false;
    if (FStream) {
        FStream->setVolume(FVolume);
        FVolume = FStream->volume();
    }
    emit sliderPositionRequested(Settings::VolumeToPosition(FVolume));
    if (FStream)
        FStream->play();

    pollChannel();
}

void StreamPlayer::StopStream()
{
    SetPlayerControls(false);
    if (!FClosing) {
        FCurrentTitle.clear();
        setStatusText(kListening);
        setPlayingText(QString());
    }
    m_retryTimer.stop();
    releaseStream(true);
    FChannelState = 0;
    setMarqueeEnabled(false);
    setPhase(Phase::Stopped);
}

// One look at the channel, as each pass of the playback loop takes.
void StreamPlayer::pollChannel()
{
    if (m_phase != Phase::Connecting && m_phase != Phase::Playing)
        return;
    FChannelState = activityOf(FStream);
    if (FChannelState == 0) {
        startRetry();
        return;
    }
    if (m_phase == Phase::Connecting) {
        if (FStream->state() == AudioChannel::State::Connecting)
            return;
        setPhase(Phase::Playing);
    }
    runPass();
}

void StreamPlayer::runPass()
{
    if (FMuted) {
        setMarqueeEnabled(false);
        FCurrentTitle.clear();
        setStatusText(kMuted);
        return;
    }
    UpdateNowPlaying();
    // Without a title the timer has nothing to turn and would only wake the
    // window.
    setMarqueeEnabled(!FCurrentTitle.isEmpty());
}

void StreamPlayer::startRetry()
{
    setMarqueeEnabled(false);
    FCurrentTitle.clear();
    setStatusText(kRetrying);
    setPlayingText(QString());
    releaseStream(false);
    setPhase(Phase::Retrying);
    m_retryTimer.start();
}

void StreamPlayer::releaseStream(bool stopFirst)
{
    ++m_attempt;
    if (!FStream)
        return;
    AudioChannel *channel = FStream;
    FStream = nullptr;
    channel->disconnect(this);
    if (stopFirst)
        channel->stop();
    // The channel may be the one reporting right now.
    channel->deleteLater();
}

void StreamPlayer::SetPlayerControls(bool playing)
{
    m_controlsPlaying = playing;
    m_sliderEnabled = true;
    emit playerControlsChanged(playing);
}

void StreamPlayer::ToggleMute()
{
    FMuted = !FMuted;
    if (!FStream)
        return;
    SetStreamVolume(FMuted ? 0.0f : FVolume);
    m_sliderEnabled = !FMuted;
    emit sliderEnabledChanged(m_sliderEnabled);
    if (m_phase == Phase::Playing)
        runPass();
}

void StreamPlayer::ApplyVolume(int position)
{
    FVolume = static_cast<float>(position) / 100.0f;
    if (FStream)
        SetStreamVolume(FVolume);
}

void StreamPlayer::SetStreamVolume(float volume)
{
    if (FStream)
        FStream->setVolume(volume);
}

QByteArray StreamPlayer::ReadStreamMetadata() const
{
    return FStream ? FStream->metadata() : QByteArray();
}

QByteArray StreamPlayer::GetStreamTitle() const
{
    return NowPlaying::GetStreamTitle(ReadStreamMetadata());
}

QString StreamPlayer::GetTitleFill() const
{
    if (!m_measure)
        return {};
    return NowPlaying::GetTitleFill(FCurrentTitle, m_measure, m_titleWidth);
}

void StreamPlayer::UpdateNowPlaying()
{
    const QByteArray title = GetStreamTitle();
    if (title.isEmpty()) {
        FCurrentTitle.clear();
        setStatusText(kListening);
        setPlayingText(kUntitled);
        return;
    }
    const QString quoted = QLatin1Char('"') + NowPlaying::DecodeTitle(title) + QLatin1Char('"');
    if (!FCurrentTitle.isEmpty() && FCurrentTitle == quoted)
        return;
    FCurrentTitle = quoted;
    setStatusText(kListening);
    setPlayingText(FCurrentTitle + QLatin1Char(' ') + GetTitleFill());
}

void StreamPlayer::TimerPlayerTimer()
{
    if (FCurrentTitle.isEmpty())
        return;
    setPlayingText(NowPlaying::RotateText(m_playingText));
}

void StreamPlayer::setTitleMeasure(NowPlaying::MeasureText measure, int width)
{
    m_measure = std::move(measure);
    m_titleWidth = width;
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

void StreamPlayer::setPlayingText(const QString &text)
{
    if (m_playingText == text)
        return;
    m_playingText = text;
    emit playingTextChanged(text);
}

void StreamPlayer::setMarqueeEnabled(bool enabled)
{
    if (m_marqueeEnabled == enabled)
        return;
    m_marqueeEnabled = enabled;
    emit marqueeEnabledChanged(enabled);
}
