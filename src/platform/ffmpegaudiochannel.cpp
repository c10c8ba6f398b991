/*
 * Runs one channel through a single life: open() builds a session and gives it to a worker thread,
 * and the session's news comes back through takeState(), takeMetadata() and takeStop(), which
 * update the members and emit signals. Nothing here clears m_opened or m_stopped, so a second
 * open() does nothing. Volume, sink and the wish to play may come before open(); they wait in
 * members until there is a session to take them.
 */
#include "platform/ffmpegaudiochannel.h"

#include "platform/channelsession.h"
#include "platform/channelworkers.h"

#include <QLoggingCategory>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

Q_LOGGING_CATEGORY(lcAudio, "sorvane.audio", QtInfoMsg)

// A connection attempt, playlist included, must have given sound by then.
constexpr auto kConnectBound = std::chrono::seconds(10);

} // namespace

FfmpegAudioChannel::FfmpegAudioChannel(std::shared_ptr<ChannelWorkers> workers, QObject *parent)
    : AudioChannel(parent)
    , m_workers(std::move(workers))
{}

FfmpegAudioChannel::~FfmpegAudioChannel()
{
    // The worker holds the session too and may outlive this object, so the session is detached as
    // well as stopped.
    stop();
    if (m_session)
        m_session->detach();
}

void FfmpegAudioChannel::open(const QString &url)
{
    if (m_opened)
        return;
    m_opened = true;
    m_url = url;
    m_session = std::make_shared<ChannelSession>(this, QUrl(url).toEncoded(),
                                                 ChannelSession::Clock::now() + kConnectBound);
    // The output is set up before the worker starts, so the thread finds sink, volume and play
    // request in place.
    m_session->output().setSink(m_sink);
    m_session->output().setVolume(m_volume);
    if (m_playWanted)
        m_session->output().play();
    // Must leave Stopped before the worker starts, because the take functions ignore everything in
    // that state. No signal is emitted for it.
    m_state = State::Connecting;
    m_workers->start(m_session);
}

void FfmpegAudioChannel::setVolume(float volume)
{
    // std::clamp would let NaN through, so it becomes 0 first; 1.5 becomes 1.
    m_volume = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
    if (m_session)
        m_session->output().setVolume(m_volume);
}

float FfmpegAudioChannel::volume() const
{
    return m_session ? m_session->output().volume() : m_volume;
}

void FfmpegAudioChannel::play()
{
    m_playWanted = true;
    if (m_session)
        m_session->output().play();
}

bool FfmpegAudioChannel::isActive() const
{
    return m_state != State::Stopped;
}

AudioChannel::State FfmpegAudioChannel::state() const
{
    return m_state;
}

QByteArray FfmpegAudioChannel::metadata() const
{
    return m_metadata;
}

QString FfmpegAudioChannel::errorString() const
{
    return m_errorString;
}

void FfmpegAudioChannel::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    // Set directly, so a stop asked for by the caller emits no stateChanged.
    m_state = State::Stopped;
    if (!m_session)
        return;
    // Silence first, on this thread: the network may take a while to let go,
    // so the worker closes it on its own time.
    m_session->requestAbort();
    m_session->output().silence();
}

void FfmpegAudioChannel::takeState(State state)
{
    // Stopped is final: a late report from the session cannot revive the channel.
    if (m_stopped || m_state == State::Stopped || m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

// What the system said goes to the log only; the player tells the listener
// the reason.
void FfmpegAudioChannel::takeStop(const ChannelFailure &failure)
{
    if (m_stopped || m_state == State::Stopped)
        return;
    // Stored before takeState() emits, so that a slot can already read errorString().
    m_errorString = failure.reason;
    if (failure.detail.isEmpty())
        qCDebug(lcAudio).noquote() << QStringLiteral("%1: %2").arg(m_url, failure.reason);
    else
        qCDebug(lcAudio).noquote()
            << QStringLiteral("%1: %2 (%3)").arg(m_url, failure.reason, failure.detail);
    takeState(State::Stopped);
}

void FfmpegAudioChannel::takeMetadata(const QByteArray &metadata)
{
    if (m_stopped || m_state == State::Stopped || metadata == m_metadata)
        return;
    m_metadata = metadata;
    emit metadataChanged(metadata);
}
