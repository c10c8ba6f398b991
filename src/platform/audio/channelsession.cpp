/*
 * Carries reports from a connection's threads to the channel that owns it, and carries the wish to
 * stop the other way. Reports go through post(), which queues them on the owner's thread while
 * there is an owner; detach() ends that. Stopping sets m_aborted and wakes waitUntil(), while
 * shouldInterrupt() is polled by blocking network calls. Two mutexes keep the owner and the
 * waiting apart.
 */
#include "platform/audio/channelsession.h"

#include "platform/audio/ffmpegaudiochannel.h"

#include <QMetaObject>

ChannelSession::ChannelSession(FfmpegAudioChannel *owner, const QByteArray &url,
                               Clock::time_point deadline)
    : m_url(url)
    , m_deadline(deadline)
    , m_owner(owner)
    , m_output([this](PulseOutput::Event event) {
        switch (event) {
        case PulseOutput::Event::Started:
            reportState(AudioChannel::State::Playing);
            break;
        case PulseOutput::Event::Underflow:
            reportState(AudioChannel::State::Stalled);
            break;
        case PulseOutput::Event::Failed:
            // Only the waits end here; the output is not aborted from inside its own event
            // callback, as requestAbort() would do.
            abortWaits();
            break;
        }
    })
{}

void ChannelSession::detach()
{
    std::lock_guard guard(m_ownerMutex);
    m_owner = nullptr;
}

template<typename Report> void ChannelSession::post(Report report)
{
    std::lock_guard guard(m_ownerMutex);
    // Checked and queued under one lock, so detach() cannot come in between. The lambda keeps its
    // own copy of the pointer because m_owner may be null by the time it runs; Qt discards queued
    // calls whose receiver has been destroyed.
    if (m_owner)
        QMetaObject::invokeMethod(
            m_owner, [owner = m_owner, report] { report(owner); }, Qt::QueuedConnection);
}

void ChannelSession::reportState(AudioChannel::State state)
{
    post([state](FfmpegAudioChannel *channel) { channel->takeState(state); });
}

void ChannelSession::reportMetadata(const QByteArray &metadata)
{
    post([metadata](FfmpegAudioChannel *channel) { channel->takeMetadata(metadata); });
}

void ChannelSession::reportStopped(const ChannelFailure &failure)
{
    post([failure](FfmpegAudioChannel *channel) { channel->takeStop(failure); });
}

void ChannelSession::requestAbort()
{
    abortWaits();
    m_output.abort();
}

void ChannelSession::abortWaits()
{
    {
        // Set under the lock, so a wait that has just looked cannot miss it.
        std::lock_guard guard(m_waitMutex);
        m_aborted = true;
    }
    m_waitCondition.notify_all();
}

bool ChannelSession::waitUntil(Clock::time_point until)
{
    std::unique_lock lock(m_waitMutex);
    // The predicate is tested before sleeping and after each wake-up, so an earlier abort returns
    // false at once and a spurious wake-up does not cut the wait short.
    return !m_waitCondition.wait_until(lock, until, [this] { return m_aborted.load(); });
}

bool ChannelSession::shouldInterrupt() const
{
    if (m_aborted.load(std::memory_order_relaxed))
        return true;
    return m_connecting.load(std::memory_order_relaxed) && Clock::now() > m_deadline;
}
