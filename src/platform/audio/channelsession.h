#pragma once

#include "platform/audio/audiochannel.h"
#include "platform/audio/channelfailure.h"
#include "platform/audio/pulseoutput.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class FfmpegAudioChannel;

// What a channel, its worker thread and the sound server's thread share for
// one connection.  The channel and the worker each hold a reference, so the
// worker can finish on its own after the channel has gone.
class ChannelSession
{
public:
    using Clock = std::chrono::steady_clock;

    ChannelSession(FfmpegAudioChannel *owner, const QByteArray &url, Clock::time_point deadline);
    ChannelSession(const ChannelSession &) = delete;
    ChannelSession &operator=(const ChannelSession &) = delete;

    const QByteArray &url() const { return m_url; }
    Clock::time_point deadline() const { return m_deadline; }
    PulseOutput &output() { return m_output; }

    // The owner is going: reports from now on are dropped.
    void detach();
    // Queued to the owner's thread.
    void reportState(AudioChannel::State state);
    void reportMetadata(const QByteArray &metadata);
    // The connection is over; the owner takes the reason before the state.
    void reportStopped(const ChannelFailure &failure);

    // Ends the connection: every wait of the worker returns soon.
    void requestAbort();
    bool isAborted() const { return m_aborted; }
    // Sleeps until then, or until the connection ends; false when it has.
    bool waitUntil(Clock::time_point until);
    // The connection attempt is over; its deadline no longer applies.
    void setConnected() { m_connecting = false; }
    // For libavformat's interrupt callback: aborted, or connecting too long.
    bool shouldInterrupt() const;

    void setFinished() { m_finished = true; }
    bool isFinished() const { return m_finished; }

private:
    template<typename Report> void post(Report report);
    void abortWaits();

    const QByteArray m_url;
    const Clock::time_point m_deadline;
    std::atomic<bool> m_aborted{false};
    std::atomic<bool> m_connecting{true};
    std::atomic<bool> m_finished{false};
    std::mutex m_waitMutex;
    std::condition_variable m_waitCondition;
    std::mutex m_ownerMutex;
    FfmpegAudioChannel *m_owner;
    PulseOutput m_output;
};
