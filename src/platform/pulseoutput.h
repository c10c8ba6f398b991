#pragma once

#include "platform/channelfailure.h"
#include "platform/soundqueue.h"

#include <QByteArray>

#include <pulse/def.h>
#include <pulse/sample.h>
#include <pulse/volume.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>

struct pa_context;
struct pa_mainloop_api;
struct pa_sink_input_info;
struct pa_stream;
struct pa_threaded_mainloop;
struct pa_time_event;
struct timeval;

// Plays decoded sound through one PulseAudio playback stream, on a threaded
// main loop of its own.  The server holds two seconds and asks for a quarter
// of a second at a time, so the writer and the server wake only a few times a
// second; volume and silence act on the server's side and are heard at once.
//
// The decoding worker calls connect(), setFormat(), open(), write(), drain()
// and close(), in that order, and whenHeard() at any time before close().
// The channel's owner calls play(), setVolume(), volume(), silence() and
// abort() at any time.  Events and the actions of whenHeard() reach the
// main loop's thread.
class PulseOutput
{
public:
    enum class Event { Started, Underflow, Failed };
    using EventHandler = std::function<void(Event)>;

    explicit PulseOutput(EventHandler handler);
    ~PulseOutput();
    PulseOutput(const PulseOutput &) = delete;
    PulseOutput &operator=(const PulseOutput &) = delete;

    // The sink the stream plays to, by its name; the server's choice when
    // empty.  Set before connect().
    void setSink(const QByteArray &sink) { m_sink = sink; }

    // Starts connecting to the sound server, which must answer by deadline.
    bool connect(std::chrono::steady_clock::time_point deadline);
    // The format of everything written; false when no server can play it.
    bool setFormat(const pa_sample_spec &spec);
    // Waits for the server and makes the stream, paused unless play() came.
    bool open();
    // Queues sound.  Returns at once, unless the queue is far ahead of what
    // plays (a source faster than real time), then when it has caught up.
    void write(const uint8_t *data, size_t bytes);
    // Runs action once the sound written after this call begins to be heard
    // (at once while nothing has been written); the server's own latency
    // counted.  Actions run in order, with the main loop locked; silence()
    // and close() drop those still waiting.
    void whenHeard(std::function<void()> action);
    // Whether the server holds all it takes and a request's worth or more
    // waits here besides: what plays lasts well over a second without
    // another write.
    bool isFarAhead() const;
    // The source ended: plays out what is queued, when playing.
    void drain();
    // Lets go of the sound server and ends the main loop's thread.
    void close();

    // Starts sound output, or lets it start once the stream is there.
    void play();
    // 0.0 (silent) .. 1.0 (full).
    void setVolume(float volume);
    // The volume the server has for the stream: the one asked for while the
    // server holds it, else the server's own (the user's mixer changed it).
    // Without a stream, the one the stream will start with.
    float volume() const;
    // Nothing queued here or buffered on the server is heard after this.
    void silence();
    // Ends every wait of the writer.
    void abort();
    // Why the output failed by itself (no sound server, the server went
    // away); empty when it did not, or when silence() or abort() ended it.
    ChannelFailure failure() const;

private:
    // These run with the main loop locked.
    bool ended() const { return m_aborted || m_failed || m_stopped; }
    void pump();
    void settleContext();
    void requestTiming();
    void runHeardActions(bool fresh);
    void armHeardTimer(pa_usec_t wait);
    void applyVolume();
    void queryVolume();
    void updateReportedVolume();
    void noteFailure(const QString &reason);
    void fail(const QString &reason);

    static void onContextState(pa_context *context, void *user);
    static void onStreamState(pa_stream *stream, void *user);
    static void onStreamWrite(pa_stream *stream, size_t bytes, void *user);
    static void onUnderflow(pa_stream *stream, void *user);
    static void onStarted(pa_stream *stream, void *user);
    static void onDrained(pa_stream *stream, int success, void *user);
    static void onDeadline(pa_mainloop_api *api, pa_time_event *event, const timeval *when,
                           void *user);
    static void onTiming(pa_stream *stream, int success, void *user);
    static void onHeardTimer(pa_mainloop_api *api, pa_time_event *event, const timeval *when,
                             void *user);
    static void onSubscription(pa_context *context, pa_subscription_event_type_t type,
                               uint32_t index, void *user);
    static void onSinkInputInfo(pa_context *context, const pa_sink_input_info *info, int last,
                                void *user);

    EventHandler m_handler;
    QByteArray m_sink;
    pa_threaded_mainloop *m_loop = nullptr;
    std::atomic<bool> m_aborted{false};
    std::atomic<float> m_reportedVolume{1.0f};
    bool m_running = false;

    // Guarded by the main loop's lock from here on.
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    pa_time_event *m_connectTimer = nullptr;
    pa_sample_spec m_spec{};
    uint32_t m_sinkInput = PA_INVALID_INDEX;
    bool m_ready = false;
    bool m_connected = false;
    bool m_timedOut = false;
    bool m_failed = false;
    bool m_playWanted = false;
    bool m_stopped = false;
    bool m_writing = false;
    bool m_endOfStream = false;
    bool m_drainRequested = false;
    bool m_drained = false;

    float m_volume = 1.0f;
    // What the server holds for the stream, as far as it has said.
    pa_volume_t m_serverVolume = PA_VOLUME_INVALID;
    // Counts the changes sent, so that an answer to an older question does
    // not undo a newer change.
    unsigned m_volumeChanges = 0;
    std::deque<unsigned> m_volumeQueries;

    struct HeardAction
    {
        uint64_t offset;
        std::function<void()> action;
    };
    // Bytes written so far, and what waits for them to be heard.
    uint64_t m_written = 0;
    std::deque<HeardAction> m_heardActions;
    pa_time_event *m_heardTimer = nullptr;
    bool m_timingAsked = false;

    size_t m_frameBytes = 1;
    size_t m_startBytes = 0;
    size_t m_requestBytes = 0;
    size_t m_maxAheadBytes = 0;
    SoundQueue m_queue;
    ChannelFailure m_failure;
};
