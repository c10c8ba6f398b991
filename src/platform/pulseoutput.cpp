#include "platform/pulseoutput.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

namespace {

using Clock = std::chrono::steady_clock;

// The server holds two seconds and asks for a quarter of a second at a time.
// Of the two, the sink is asked to take (2 - 2 * 0.25) / 2 = 0.75 s ahead of
// what it plays; the rest waits in the stream's own buffer.
constexpr pa_usec_t kServerBufferUs = 2'000'000;
constexpr pa_usec_t kRequestUs = 250'000;
// Sound starts once this much is there: more than the sink takes ahead, so
// the sink never finds the stream empty as it starts.  A live stream
// arrives in real time, so what is queued at the start is all the lead the
// sound ever has.
constexpr pa_usec_t kStartUs = 1'000'000;
// A source faster than real time (a file, a burst) is read ahead this far.
constexpr pa_usec_t kMaxAheadUs = 10'000'000;
// How long a connection that is still being set up may take to finish
// before it is let go of anyway.
constexpr pa_usec_t kSettleUs = 1'000'000;
// Sound waited for is looked for again after this at the latest, and never
// sooner than the least: the server's clock is asked, not polled.
constexpr pa_usec_t kHeardCheckMaxUs = 2'000'000;
constexpr pa_usec_t kHeardCheckMinUs = 5'000;
constexpr pa_usec_t kHeardRetryUs = 100'000;

// The program's desktop entry id, which is also the name of the icon
// installed with it: mixers show the stream with that icon and group it
// with the entry.
constexpr const char *kDesktopId = "example.sorvane.Player";

// Locks the main loop for a scope; a loop that could not be made is no lock.
class LoopLock
{
public:
    explicit LoopLock(pa_threaded_mainloop *loop)
        : m_loop(loop)
    {
        if (m_loop)
            pa_threaded_mainloop_lock(m_loop);
    }
    ~LoopLock()
    {
        if (m_loop)
            pa_threaded_mainloop_unlock(m_loop);
    }
    LoopLock(const LoopLock &) = delete;
    LoopLock &operator=(const LoopLock &) = delete;

private:
    pa_threaded_mainloop *m_loop;
};

void release(pa_operation *operation)
{
    if (operation)
        pa_operation_unref(operation);
}

} // namespace

PulseOutput::PulseOutput(EventHandler handler)
    : m_handler(std::move(handler))
    , m_loop(pa_threaded_mainloop_new())
{}

PulseOutput::~PulseOutput()
{
    if (m_loop)
        pa_threaded_mainloop_free(m_loop);
}

bool PulseOutput::connect(Clock::time_point deadline)
{
    if (!m_loop) {
        noteFailure(QStringLiteral("no sound output"));
        return false;
    }
    bool ok = false;
    {
        LoopLock lock(m_loop);
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_loop);
        pa_proplist *props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Sorvane Player");
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, kDesktopId);
        pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, kDesktopId);
        m_context = pa_context_new_with_proplist(api, "Sorvane Player", props);
        pa_proplist_free(props);
        ok = m_context != nullptr;
        if (ok) {
            pa_context_set_state_callback(m_context, onContextState, this);
            // No sound server is an outage like any other: never spawn one.
            ok = pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
            if (!ok)
                noteFailure(QStringLiteral("no sound server"));
        }
        if (ok) {
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
            timeval when;
            pa_gettimeofday(&when);
            pa_timeval_add(&when, pa_usec_t(std::max<int64_t>(left.count(), 0)));
            m_connectTimer = api->time_new(api, &when, onDeadline, this);
        }
    }
    m_running = ok && pa_threaded_mainloop_start(m_loop) >= 0;
    return m_running;
}

bool PulseOutput::setFormat(const pa_sample_spec &spec)
{
    if (!pa_sample_spec_valid(&spec))
        return false;
    LoopLock lock(m_loop);
    m_spec = spec;
    m_frameBytes = pa_frame_size(&spec);
    m_startBytes = pa_usec_to_bytes(kStartUs, &spec);
    m_requestBytes = pa_usec_to_bytes(kRequestUs, &spec);
    m_maxAheadBytes = pa_usec_to_bytes(kMaxAheadUs, &spec);
    return true;
}

bool PulseOutput::open()
{
    if (!m_loop || !m_context)
        return false;
    LoopLock lock(m_loop);
    while (!ended() && !m_timedOut && pa_context_get_state(m_context) != PA_CONTEXT_READY)
        pa_threaded_mainloop_wait(m_loop);
    if (ended())
        return false;
    if (pa_context_get_state(m_context) != PA_CONTEXT_READY) {
        noteFailure(QStringLiteral("the sound server did not answer"));
        return false;
    }

    pa_channel_map map;
    pa_channel_map_init_extend(&map, m_spec.channels, PA_CHANNEL_MAP_WAVEEX);
    pa_proplist *props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, "Sorvane Radio");
    m_stream = pa_stream_new_with_proplist(m_context, "Sorvane Radio", &m_spec, &map, props);
    pa_proplist_free(props);
    if (!m_stream) {
        noteFailure(QStringLiteral("the sound server refused the stream"));
        return false;
    }

    pa_stream_set_state_callback(m_stream, onStreamState, this);
    pa_stream_set_write_callback(m_stream, onStreamWrite, this);
    pa_stream_set_underflow_callback(m_stream, onUnderflow, this);
    pa_stream_set_started_callback(m_stream, onStarted, this);
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(pa_usec_to_bytes(kServerBufferUs, &m_spec));
    attr.prebuf = uint32_t(m_startBytes);
    attr.minreq = uint32_t(m_requestBytes);
    attr.fragsize = uint32_t(-1);
    // The volume goes to the server with the stream, so it holds from the
    // first sample and a change later is heard at once.
    pa_cvolume levels;
    m_serverVolume = pa_sw_volume_from_linear(m_volume);
    pa_cvolume_set(&levels, m_spec.channels, m_serverVolume);
    updateReportedVolume();
    // Without ADJUST_LATENCY the server would ask the sink to run the whole
    // buffer less two requests (1.5 s) ahead: a sink that takes sound in
    // large blocks (a null sink, a sound card with timer-based scheduling)
    // then keeps the stream at the edge of empty, and it reports underflows
    // that only the server's rewinding keeps from being heard.
    auto flags = PA_STREAM_ADJUST_LATENCY;
    if (!m_playWanted)
        flags = pa_stream_flags_t(flags | PA_STREAM_START_CORKED);
    const char *sink = m_sink.isEmpty() ? nullptr : m_sink.constData();
    if (pa_stream_connect_playback(m_stream, sink, &attr, flags, &levels, nullptr) >= 0)
        return true;
    noteFailure(QStringLiteral("the sound server refused the stream"));
    return false;
}

void PulseOutput::write(const uint8_t *data, size_t bytes)
{
    LoopLock lock(m_loop);
    if (m_stopped)
        return;
    m_queue.push(data, bytes);
    m_written += bytes;
    pump();
    // Reading far ahead of the sound only costs memory.
    while (m_queue.size() > m_maxAheadBytes && m_ready && !ended())
        pa_threaded_mainloop_wait(m_loop);
}

void PulseOutput::whenHeard(std::function<void()> action)
{
    LoopLock lock(m_loop);
    if (m_stopped || !action)
        return;
    m_heardActions.push_back({m_written, std::move(action)});
    runHeardActions(false);
}

bool PulseOutput::isFarAhead() const
{
    LoopLock lock(m_loop);
    // What pump() leaves queued did not fit: the server's buffer is full.
    return m_ready && !ended() && m_writing && m_queue.size() >= m_requestBytes;
}

void PulseOutput::drain()
{
    if (!m_loop)
        return;
    LoopLock lock(m_loop);
    m_endOfStream = true;
    pump();
    while (!ended() && m_ready && m_playWanted && !m_drained) {
        if (m_queue.size() == 0 && !m_drainRequested) {
            m_drainRequested = true;
            pa_operation *operation = pa_stream_drain(m_stream, onDrained, this);
            if (!operation)
                break;
            pa_operation_unref(operation);
        }
        pa_threaded_mainloop_wait(m_loop);
    }
}

void PulseOutput::close()
{
    if (!m_loop)
        return;
    {
        LoopLock lock(m_loop);
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_loop);
        if (m_connectTimer) {
            api->time_free(m_connectTimer);
            m_connectTimer = nullptr;
        }
        if (m_heardTimer) {
            api->time_free(m_heardTimer);
            m_heardTimer = nullptr;
        }
        m_heardActions.clear();
        if (m_stream) {
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_set_write_callback(m_stream, nullptr, nullptr);
            pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
            pa_stream_set_started_callback(m_stream, nullptr, nullptr);
            if (pa_stream_get_state(m_stream) == PA_STREAM_READY)
                pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
            m_stream = nullptr;
        }
        if (m_context) {
            settleContext();
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
        }
        m_ready = false;
        m_sinkInput = PA_INVALID_INDEX;
        m_serverVolume = PA_VOLUME_INVALID;
        m_volumeQueries.clear();
        updateReportedVolume();
    }
    pa_threaded_mainloop_stop(m_loop);
}

// The client library keeps the shared memory and the event descriptors that
// the server hands over while the connection is set up when the context is
// disconnected half way: an attempt that fails early (the station's mount
// is gone) would leave them open, one outage at a time.  The set-up takes a
// few milliseconds; it ends first.
void PulseOutput::settleContext()
{
    auto settling = [this] {
        const pa_context_state_t state = pa_context_get_state(m_context);
        return state == PA_CONTEXT_CONNECTING || state == PA_CONTEXT_AUTHORIZING ||
               state == PA_CONTEXT_SETTING_NAME;
    };
    // Only the running loop moves the set-up on.
    if (!m_running || !settling())
        return;
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_loop);
    timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, kSettleUs);
    m_timedOut = false;
    pa_time_event *bound = api->time_new(api, &when, onDeadline, this);
    while (settling() && !m_timedOut)
        pa_threaded_mainloop_wait(m_loop);
    api->time_free(bound);
}

void PulseOutput::play()
{
    LoopLock lock(m_loop);
    m_playWanted = true;
    if (m_stream && m_ready && pa_stream_is_corked(m_stream) == 1)
        release(pa_stream_cork(m_stream, 0, nullptr, nullptr));
}

void PulseOutput::setVolume(float volume)
{
    LoopLock lock(m_loop);
    m_volume = volume;
    applyVolume();
    updateReportedVolume();
}

float PulseOutput::volume() const
{
    return m_reportedVolume;
}

void PulseOutput::silence()
{
    LoopLock lock(m_loop);
    m_stopped = true;
    m_queue.clear();
    m_heardActions.clear();
    if (m_stream && pa_stream_get_state(m_stream) == PA_STREAM_READY) {
        // Dropping the sink input makes the server take back what it had
        // already mixed, so nothing buffered is heard after this.
        release(pa_stream_flush(m_stream, nullptr, nullptr));
        pa_stream_disconnect(m_stream);
    }
    m_ready = false;
    m_serverVolume = PA_VOLUME_INVALID;
    updateReportedVolume();
    if (m_loop)
        pa_threaded_mainloop_signal(m_loop, 0);
}

void PulseOutput::abort()
{
    m_aborted = true;
    LoopLock lock(m_loop);
    if (m_loop)
        pa_threaded_mainloop_signal(m_loop, 0);
}

ChannelFailure PulseOutput::failure() const
{
    LoopLock lock(m_loop);
    return m_failure;
}

void PulseOutput::pump()
{
    if (!m_stream || !m_ready || m_stopped)
        return;
    const size_t writable = pa_stream_writable_size(m_stream);
    if (writable == size_t(-1) || writable == 0 || m_queue.size() == 0)
        return;
    // Every write wakes the server: hand over whole requests or large pieces,
    // never packet by packet.
    if (!m_endOfStream &&
        m_queue.size() < std::min(writable, m_writing ? m_requestBytes : m_startBytes))
        return;
    size_t left = std::min(writable, m_queue.size());
    left -= left % m_frameBytes;
    while (left > 0) {
        void *target = nullptr;
        size_t chunk = left;
        if (pa_stream_begin_write(m_stream, &target, &chunk) < 0 || !target || chunk == 0)
            break;
        chunk = std::min(chunk, left);
        chunk -= chunk % m_frameBytes;
        if (chunk == 0) {
            pa_stream_cancel_write(m_stream);
            break;
        }
        m_queue.pop(static_cast<uint8_t *>(target), chunk);
        if (pa_stream_write(m_stream, target, chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            break;
        left -= chunk;
    }
    m_writing = true;
}

// What has been heard comes from the server's timing of the stream, asked
// for when an action waits: once when it is queued, then when the sound it
// waits for is due to be heard.
void PulseOutput::requestTiming()
{
    if (m_timingAsked || !m_stream || !m_ready || m_stopped)
        return;
    pa_operation *operation = pa_stream_update_timing_info(m_stream, onTiming, this);
    if (!operation)
        return;
    pa_operation_unref(operation);
    m_timingAsked = true;
}

// With fresh timing the wait for the next action is timed; without it, what
// the last timing says has been heard surely has, and the server is asked.
void PulseOutput::runHeardActions(bool fresh)
{
    if (m_heardActions.empty())
        return;
    // Before the stream plays nothing is heard, and what is written first
    // is the first heard.
    uint64_t heard = 0;
    pa_usec_t time = 0;
    const bool timed = m_stream && m_ready && pa_stream_get_time(m_stream, &time) >= 0;
    if (timed)
        heard = pa_usec_to_bytes(time, &m_spec);
    while (!m_heardActions.empty() && m_heardActions.front().offset <= heard) {
        const std::function<void()> action = std::move(m_heardActions.front().action);
        m_heardActions.pop_front();
        action();
    }
    if (m_heardActions.empty() || !m_stream || !m_ready)
        return;
    if (!fresh || !timed) {
        requestTiming();
        return;
    }
    // Asked again when the sound is due, since the stream may stall or the
    // server's latency change meanwhile.
    const uint64_t ahead = m_heardActions.front().offset - heard;
    armHeardTimer(std::clamp(pa_bytes_to_usec(ahead, &m_spec), kHeardCheckMinUs, kHeardCheckMaxUs));
}

void PulseOutput::armHeardTimer(pa_usec_t wait)
{
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_loop);
    timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, wait);
    if (m_heardTimer)
        api->time_restart(m_heardTimer, &when);
    else
        m_heardTimer = api->time_new(api, &when, onHeardTimer, this);
}

void PulseOutput::applyVolume()
{
    if (!m_context || !m_ready || m_sinkInput == PA_INVALID_INDEX)
        return;
    const pa_volume_t wanted = pa_sw_volume_from_linear(m_volume);
    if (wanted == m_serverVolume)
        return;
    pa_cvolume levels;
    pa_cvolume_set(&levels, m_spec.channels, wanted);
    pa_operation *operation =
        pa_context_set_sink_input_volume(m_context, m_sinkInput, &levels, nullptr, nullptr);
    if (!operation)
        return;
    pa_operation_unref(operation);
    m_serverVolume = wanted;
    ++m_volumeChanges;
}

void PulseOutput::queryVolume()
{
    if (!m_context || m_sinkInput == PA_INVALID_INDEX)
        return;
    pa_operation *operation =
        pa_context_get_sink_input_info(m_context, m_sinkInput, onSinkInputInfo, this);
    if (!operation)
        return;
    pa_operation_unref(operation);
    m_volumeQueries.push_back(m_volumeChanges);
}

void PulseOutput::updateReportedVolume()
{
    float reported = m_volume;
    // The server's scale is not linear: a volume asked for comes back only
    // nearly the same, so it is reported as asked while the server holds it.
    if (m_serverVolume != PA_VOLUME_INVALID && m_serverVolume != pa_sw_volume_from_linear(m_volume))
        reported = std::clamp(float(pa_sw_volume_to_linear(m_serverVolume)), 0.0f, 1.0f);
    m_reportedVolume = reported;
}

// The first failure is the cause; one that silence() or abort() brought about
// is none.
void PulseOutput::noteFailure(const QString &reason)
{
    if (!m_failure.isEmpty() || m_stopped || m_aborted)
        return;
    const int error = m_context ? pa_context_errno(m_context) : PA_OK;
    m_failure = {reason, error == PA_OK ? QString() : QString::fromLocal8Bit(pa_strerror(error))};
}

void PulseOutput::fail(const QString &reason)
{
    noteFailure(reason);
    m_failed = true;
    m_ready = false;
    if (m_handler)
        m_handler(Event::Failed);
}

void PulseOutput::onContextState(pa_context *context, void *user)
{
    auto *self = static_cast<PulseOutput *>(user);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY)
        self->m_connected = true;
    if (!PA_CONTEXT_IS_GOOD(state))
        self->fail(self->m_connected ? QStringLiteral("the sound server went away")
                                     : QStringLiteral("no sound server"));
    pa_threaded_mainloop_signal(self->m_loop, 0);
}

void PulseOutput::onStreamState(pa_stream *stream, void *user)
{
    auto *self = static_cast<PulseOutput *>(user);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        if (self->m_stopped)
            break;
        self->m_ready = true;
        self->m_sinkInput = pa_stream_get_index(stream);
        // Changes made while the stream was being made, then what the server
        // settled on, and from then on what the user's mixer does to it.
        self->applyVolume();
        pa_context_set_subscribe_callback(self->m_context, onSubscription, self);
        release(pa_context_subscribe(self->m_context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr,
                                     nullptr));
        self->queryVolume();
        if (self->m_playWanted && pa_stream_is_corked(stream) == 1)
            release(pa_stream_cork(stream, 0, nullptr, nullptr));
        self->pump();
        if (!self->m_heardActions.empty())
            self->requestTiming();
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        self->fail(QStringLiteral("the sound server ended the stream"));
        break;
    default:
        break;
    }
    pa_threaded_mainloop_signal(self->m_loop, 0);
}

void PulseOutput::onStreamWrite(pa_stream *, size_t, void *user)
{
    auto *self = static_cast<PulseOutput *>(user);
    self->pump();
    pa_threaded_mainloop_signal(self->m_loop, 0);
}

void PulseOutput::onUnderflow(pa_stream *, void *user)
{
    auto *self = static_cast<PulseOutput *>(user);
    if (!self->m_endOfStream && !self->m_stopped && self->m_handler)
        self->m_handler(Event::Underflow);
}

void PulseOutput::onStarted(pa_stream *, void *user)
{
    auto *self = static_cast<PulseOutput *>(user);
    if (!self->m_stopped && self->m_handler)
        self->m_handler(Event::Started);
}

void PulseOutput::onDrained(pa_stream *, int, void *user)
{
    auto *self = static_cast<PulseOutput *>(user);
    self->m_drained = true;
    pa_threaded_mainloop_signal(self->m_loop, 0);
}

void PulseOutput::onTiming(pa_stream *, int success, void *user)
{
    auto *self = static_cast<PulseOutput *>(user);
    self->m_timingAsked = false;
    if (self->m_stopped || !self->m_ready)
        return;
    if (success)
        self->runHeardActions(true);
    else if (!self->m_heardActions.empty())
        self->armHeardTimer(kHeardRetryUs);
}

void PulseOutput::onHeardTimer(pa_mainloop_api *, pa_time_event *, const timeval *, void *user)
{
    auto *self = static_cast<PulseOutput *>(user);
    self->requestTiming();
}

void PulseOutput::onDeadline(pa_mainloop_api *, pa_time_event *, const timeval *, void *user)
{
    auto *self = static_cast<PulseOutput *>(user);
    self->m_timedOut = true;
    pa_threaded_mainloop_signal(self->m_loop, 0);
}

void PulseOutput::onSubscription(pa_context *, pa_subscription_event_type_t type, uint32_t index,
                                 void *user)
{
    auto *self = static_cast<PulseOutput *>(user);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT && kind == PA_SUBSCRIPTION_EVENT_CHANGE &&
        index == self->m_sinkInput && self->m_ready)
        self->queryVolume();
}

void PulseOutput::onSinkInputInfo(pa_context *, const pa_sink_input_info *info, int last,
                                  void *user)
{
    auto *self = static_cast<PulseOutput *>(user);
    if (self->m_volumeQueries.empty())
        return;
    if (last != 0) {
        self->m_volumeQueries.pop_front();
        return;
    }
    if (!info || !info->has_volume || info->index != self->m_sinkInput || !self->m_ready ||
        self->m_volumeQueries.front() != self->m_volumeChanges)
        return;
    self->m_serverVolume = pa_cvolume_max(&info->volume);
    self->updateReportedVolume();
}
