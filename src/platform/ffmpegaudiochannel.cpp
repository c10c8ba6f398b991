#include "platform/ffmpegaudiochannel.h"

#include "platform/playlist.h"

#include <QMetaObject>
#include <QUrl>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A connection attempt, playlist included, must have given sound by then.
constexpr auto kConnectBound = std::chrono::seconds(10);
// No decodable sound for this long counts as a dropped stream.
constexpr auto kStallBound = std::chrono::seconds(10);
constexpr const char *kSocketTimeoutUs = "10000000";
constexpr const char *kProtocols = "http,https,tcp,tls";

// The sound server holds two seconds and asks for a quarter of a second at a
// time, so the worker and the server wake only a few times a second.
constexpr pa_usec_t kServerBufferUs = 2'000'000;
constexpr pa_usec_t kRequestUs = 250'000;
// Sound starts once this much is there: a live stream arrives in real time,
// so what is queued at the start is all the lead the sound ever has.
constexpr pa_usec_t kStartUs = 500'000;
// A source faster than real time (a file, a burst) is read ahead this far.
constexpr pa_usec_t kMaxAheadUs = 10'000'000;

constexpr int kMaxPlaylistDepth = 2;
constexpr int kMaxEntriesTried = 8;

// Decoded sound waiting for the sound server to ask for it.
class ByteFifo
{
public:
    size_t size() const { return m_size; }
    void clear() { m_head = m_size = 0; }

    void push(const uint8_t *data, size_t n)
    {
        if (m_size + n > m_buffer.size())
            grow(m_size + n);
        const size_t capacity = m_buffer.size();
        const size_t tail = (m_head + m_size) % capacity;
        const size_t first = std::min(n, capacity - tail);
        std::memcpy(m_buffer.data() + tail, data, first);
        std::memcpy(m_buffer.data(), data + first, n - first);
        m_size += n;
    }

    void pop(uint8_t *out, size_t n)
    {
        const size_t capacity = m_buffer.size();
        const size_t first = std::min(n, capacity - m_head);
        std::memcpy(out, m_buffer.data() + m_head, first);
        std::memcpy(out + first, m_buffer.data(), n - first);
        m_head = (m_head + n) % capacity;
        m_size -= n;
    }

private:
    void grow(size_t needed)
    {
        std::vector<uint8_t> bigger(std::max({needed, m_buffer.size() * 2, size_t(64 * 1024)}));
        const size_t kept = m_size;
        if (kept > 0)
            pop(bigger.data(), kept);
        m_buffer.swap(bigger);
        m_head = 0;
        m_size = kept;
    }

    std::vector<uint8_t> m_buffer;
    size_t m_head = 0;
    size_t m_size = 0;
};

} // namespace

// What a channel, its worker thread and the sound server's thread share.
// The owner and the worker each hold a reference, so the worker can finish
// on its own after the owner has gone.
struct ChannelCore
{
    ChannelCore()
        : loop(pa_threaded_mainloop_new())
    {}
    ~ChannelCore()
    {
        if (loop)
            pa_threaded_mainloop_free(loop);
    }
    ChannelCore(const ChannelCore &) = delete;
    ChannelCore &operator=(const ChannelCore &) = delete;

    // Reports to the owner's thread; dropped once the owner is gone.
    template<typename Report> void post(Report report)
    {
        std::lock_guard guard(ownerMutex);
        if (owner)
            QMetaObject::invokeMethod(
                owner, [o = owner, report] { report(o); }, Qt::QueuedConnection);
    }
    void postState(AudioChannel::State state)
    {
        post([state](FfmpegAudioChannel *channel) { channel->workerState(state); });
    }
    void postMetadata(const QByteArray &metadata)
    {
        post([metadata](FfmpegAudioChannel *channel) { channel->workerMetadata(metadata); });
    }

    void requestAbort()
    {
        abort = true;
        if (loop) {
            pa_threaded_mainloop_lock(loop);
            pa_threaded_mainloop_signal(loop, 0);
            pa_threaded_mainloop_unlock(loop);
        }
    }

    // The rest of the methods run with the mainloop locked.
    void pump();
    void applyVolume();
    void silence();

    std::mutex ownerMutex;
    FfmpegAudioChannel *owner = nullptr;

    QByteArray url;
    Clock::time_point deadline;
    std::atomic<bool> abort{false};
    std::atomic<bool> connecting{true};
    std::atomic<bool> done{false};

    pa_threaded_mainloop *loop = nullptr;
    // Guarded by the mainloop lock from here on.
    pa_context *context = nullptr;
    pa_stream *stream = nullptr;
    pa_time_event *connectTimer = nullptr;
    pa_sample_spec spec{};
    uint32_t sinkInput = PA_INVALID_INDEX;
    bool streamReady = false;
    bool timedOut = false;
    float volume = 1.0f;
    float streamVolume = -1.0f;
    bool playWanted = false;
    bool stopped = false;
    bool writing = false;
    bool endOfStream = false;
    bool drainRequested = false;
    bool drained = false;
    size_t frameBytes = 1;
    size_t bufferBytes = 0;
    size_t startBytes = 0;
    size_t requestBytes = 0;
    size_t maxAheadBytes = 0;
    ByteFifo fifo;
};

void ChannelCore::pump()
{
    if (!stream || !streamReady || stopped)
        return;
    size_t writable = pa_stream_writable_size(stream);
    if (writable == size_t(-1) || writable == 0 || fifo.size() == 0)
        return;
    // Every write wakes the server: hand over whole requests or large pieces,
    // never packet by packet.
    if (!endOfStream && fifo.size() < std::min(writable, writing ? requestBytes : startBytes))
        return;
    size_t left = std::min(writable, fifo.size());
    left -= left % frameBytes;
    while (left > 0) {
        void *target = nullptr;
        size_t chunk = left;
        if (pa_stream_begin_write(stream, &target, &chunk) < 0 || !target || chunk == 0)
            break;
        chunk = std::min(chunk, left);
        chunk -= chunk % frameBytes;
        if (chunk == 0) {
            pa_stream_cancel_write(stream);
            break;
        }
        fifo.pop(static_cast<uint8_t *>(target), chunk);
        if (pa_stream_write(stream, target, chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            break;
        left -= chunk;
    }
    writing = true;
}

void ChannelCore::applyVolume()
{
    if (!context || !streamReady || sinkInput == PA_INVALID_INDEX || volume == streamVolume)
        return;
    pa_cvolume levels;
    pa_cvolume_set(&levels, spec.channels, pa_sw_volume_from_linear(volume));
    if (pa_operation *op =
            pa_context_set_sink_input_volume(context, sinkInput, &levels, nullptr, nullptr))
        pa_operation_unref(op);
    streamVolume = volume;
}

void ChannelCore::silence()
{
    stopped = true;
    fifo.clear();
    if (stream && pa_stream_get_state(stream) == PA_STREAM_READY) {
        // Dropping the sink input makes the server take back what it had
        // already mixed, so nothing buffered is heard after this.
        if (pa_operation *op = pa_stream_flush(stream, nullptr, nullptr))
            pa_operation_unref(op);
        pa_stream_disconnect(stream);
    }
    streamReady = false;
}

namespace {

void onContextState(pa_context *context, void *user)
{
    auto *core = static_cast<ChannelCore *>(user);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        core->abort = true;
    pa_threaded_mainloop_signal(core->loop, 0);
}

void onStreamState(pa_stream *stream, void *user)
{
    auto *core = static_cast<ChannelCore *>(user);
    switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
        if (core->stopped)
            break;
        core->streamReady = true;
        core->sinkInput = pa_stream_get_index(stream);
        if (const pa_buffer_attr *granted = pa_stream_get_buffer_attr(stream))
            core->bufferBytes = granted->tlength;
        core->applyVolume();
        if (core->playWanted && pa_stream_is_corked(stream) == 1) {
            if (pa_operation *op = pa_stream_cork(stream, 0, nullptr, nullptr))
                pa_operation_unref(op);
        }
        core->pump();
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        core->streamReady = false;
        core->abort = true;
        break;
    default:
        break;
    }
    pa_threaded_mainloop_signal(core->loop, 0);
}

void onStreamWrite(pa_stream *, size_t, void *user)
{
    auto *core = static_cast<ChannelCore *>(user);
    core->pump();
    pa_threaded_mainloop_signal(core->loop, 0);
}

void onStreamUnderflow(pa_stream *, void *user)
{
    auto *core = static_cast<ChannelCore *>(user);
    if (!core->endOfStream && !core->stopped)
        core->postState(AudioChannel::State::Stalled);
}

void onStreamStarted(pa_stream *, void *user)
{
    auto *core = static_cast<ChannelCore *>(user);
    if (!core->stopped)
        core->postState(AudioChannel::State::Playing);
}

void onDrained(pa_stream *, int, void *user)
{
    auto *core = static_cast<ChannelCore *>(user);
    core->drained = true;
    pa_threaded_mainloop_signal(core->loop, 0);
}

void onConnectDeadline(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *user)
{
    auto *core = static_cast<ChannelCore *>(user);
    core->timedOut = true;
    pa_threaded_mainloop_signal(core->loop, 0);
}

int interrupted(void *user)
{
    auto *core = static_cast<ChannelCore *>(user);
    if (core->abort.load(std::memory_order_relaxed))
        return 1;
    return core->connecting.load(std::memory_order_relaxed) && Clock::now() > core->deadline;
}

QByteArray optionText(void *object, const char *name)
{
    uint8_t *text = nullptr;
    if (!object || av_opt_get(object, name, AV_OPT_SEARCH_CHILDREN, &text) < 0 || !text)
        return {};
    QByteArray result(reinterpret_cast<const char *>(text));
    av_free(text);
    return result;
}

bool isWebAddress(const QByteArray &url)
{
    const QUrl parsed = QUrl::fromEncoded(url, QUrl::StrictMode);
    return parsed.isValid() && (parsed.scheme() == u"http" || parsed.scheme() == u"https") &&
           !parsed.host().isEmpty();
}

pa_sample_format_t pulseFormat(AVSampleFormat format)
{
    switch (format) {
    case AV_SAMPLE_FMT_S16:
        return PA_SAMPLE_S16NE;
    case AV_SAMPLE_FMT_S32:
        return PA_SAMPLE_S32NE;
    default:
        return PA_SAMPLE_FLOAT32NE;
    }
}

// The packed format the sound server takes without conversion.
AVSampleFormat outputFormatFor(AVSampleFormat decoded)
{
    switch (av_get_packed_sample_fmt(decoded)) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_S16:
        return AV_SAMPLE_FMT_S16;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S64:
        return AV_SAMPLE_FMT_S32;
    default:
        return AV_SAMPLE_FMT_FLT;
    }
}

// Runs one connection on its own thread: network, decoding and the feed of
// the sound server.
class StreamWorker
{
public:
    explicit StreamWorker(std::shared_ptr<ChannelCore> core)
        : m_core(std::move(core))
    {
        m_interrupt.callback = interrupted;
        m_interrupt.opaque = m_core.get();
        m_packet = av_packet_alloc();
        m_frame = av_frame_alloc();
    }
    ~StreamWorker()
    {
        closeMedia();
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
        swr_free(&m_resampler);
        av_channel_layout_uninit(&m_outLayout);
        av_channel_layout_uninit(&m_resamplerLayout);
    }
    StreamWorker(const StreamWorker &) = delete;
    StreamWorker &operator=(const StreamWorker &) = delete;

    void run()
    {
        if (m_packet && m_frame && startPulse() && openAddress(m_core->url, 0)) {
            m_core->connecting = false;
            if (createStream())
                playLoop();
        }
        closeMedia();
        stopPulse();
        m_core->postState(AudioChannel::State::Stopped);
    }

private:
    bool startPulse()
    {
        ChannelCore &c = *m_core;
        if (!c.loop)
            return false;
        pa_threaded_mainloop_lock(c.loop);
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(c.loop);
        pa_proplist *props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Sorvane Player");
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "Sorvane.Player");
        c.context = pa_context_new_with_proplist(api, "Sorvane Player", props);
        pa_proplist_free(props);
        bool ok = c.context != nullptr;
        if (ok) {
            pa_context_set_state_callback(c.context, onContextState, &c);
            // No sound server is an outage like any other: never spawn one.
            ok = pa_context_connect(c.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
        }
        if (ok) {
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(c.deadline - Clock::now());
            struct timeval when;
            pa_gettimeofday(&when);
            pa_timeval_add(&when, pa_usec_t(std::max<int64_t>(left.count(), 0)));
            c.connectTimer = api->time_new(api, &when, onConnectDeadline, &c);
        }
        pa_threaded_mainloop_unlock(c.loop);
        return ok && pa_threaded_mainloop_start(c.loop) >= 0;
    }

    void stopPulse()
    {
        ChannelCore &c = *m_core;
        if (!c.loop)
            return;
        pa_threaded_mainloop_lock(c.loop);
        if (c.connectTimer) {
            pa_mainloop_api *api = pa_threaded_mainloop_get_api(c.loop);
            api->time_free(c.connectTimer);
            c.connectTimer = nullptr;
        }
        if (c.stream) {
            pa_stream_set_state_callback(c.stream, nullptr, nullptr);
            pa_stream_set_write_callback(c.stream, nullptr, nullptr);
            pa_stream_set_underflow_callback(c.stream, nullptr, nullptr);
            pa_stream_set_started_callback(c.stream, nullptr, nullptr);
            if (pa_stream_get_state(c.stream) == PA_STREAM_READY)
                pa_stream_disconnect(c.stream);
            pa_stream_unref(c.stream);
            c.stream = nullptr;
            c.streamReady = false;
        }
        if (c.context) {
            pa_context_set_state_callback(c.context, nullptr, nullptr);
            pa_context_disconnect(c.context);
            pa_context_unref(c.context);
            c.context = nullptr;
        }
        pa_threaded_mainloop_unlock(c.loop);
        pa_threaded_mainloop_stop(c.loop);
    }

    AVDictionary *networkOptions() const
    {
        AVDictionary *options = nullptr;
        av_dict_set(&options, "timeout", kSocketTimeoutUs, 0);
        av_dict_set(&options, "icy", "1", 0);
        av_dict_set(&options, "reconnect", "0", 0);
        av_dict_set(&options, "user_agent", "SorvanePlayer/4.1", 0);
        // Addresses come from outside (playlists, redirects): network only.
        av_dict_set(&options, "protocol_whitelist", kProtocols, 0);
        return options;
    }

    bool openAddress(const QByteArray &url, int depth)
    {
        if (m_core->abort || !isWebAddress(url))
            return false;
        AVIOContext *io = nullptr;
        AVDictionary *options = networkOptions();
        const int opened = avio_open2(&io, url.constData(), AVIO_FLAG_READ, &m_interrupt, &options);
        av_dict_free(&options);
        if (opened < 0 || !io)
            return false;

        QByteArray where = optionText(io, "location");
        if (!isWebAddress(where))
            where = url;
        const QUrl base = QUrl::fromEncoded(where);
        const Playlist::Kind kind = Playlist::kindOf(base, optionText(io, "mime_type"));
        if (kind == Playlist::Kind::None)
            return openMedia(io);

        QByteArray text(Playlist::kMaxBytes, Qt::Uninitialized);
        qsizetype got = 0;
        while (got < text.size()) {
            const int n = avio_read(io, reinterpret_cast<unsigned char *>(text.data()) + got,
                                    int(text.size() - got));
            if (n <= 0)
                break;
            got += n;
        }
        text.truncate(got);
        avio_closep(&io);
        if (depth >= kMaxPlaylistDepth)
            return false;
        int tried = 0;
        for (const QUrl &entry : Playlist::entries(kind, text, base)) {
            if (m_core->abort || ++tried > kMaxEntriesTried)
                break;
            if (openAddress(entry.toEncoded(), depth + 1))
                return true;
        }
        return false;
    }

    // Takes the connection; true once the first sound is decoded.
    bool openMedia(AVIOContext *io)
    {
        m_io = io;
        m_format = avformat_alloc_context();
        if (!m_format) {
            closeMedia();
            return false;
        }
        m_format->pb = m_io;
        m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
        m_format->interrupt_callback = m_interrupt;
        // Small probes: the defaults read seconds of a live stream first.
        AVDictionary *options = nullptr;
        av_dict_set(&options, "probesize", "32768", 0);
        av_dict_set(&options, "formatprobesize", "16384", 0);
        av_dict_set(&options, "fpsprobesize", "0", 0);
        av_dict_set(&options, "protocol_whitelist", kProtocols, 0);
        const int opened = avformat_open_input(&m_format, nullptr, nullptr, &options);
        av_dict_free(&options);
        if (opened < 0) {
            m_format = nullptr;
            closeMedia();
            return false;
        }
        for (unsigned i = 0; i < m_format->nb_streams; ++i) {
            AVStream *stream = m_format->streams[i];
            if (m_streamIndex < 0 && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                m_streamIndex = int(i);
            else
                stream->discard = AVDISCARD_ALL;
        }
        if (m_streamIndex < 0 || !openDecoder(m_format->streams[m_streamIndex])) {
            closeMedia();
            return false;
        }
        // A stream that never yields sound is no station.
        for (int packets = 0; !m_haveOutput && packets < 2000; ++packets) {
            const int step = readAndDecode();
            if (step < 0 && step != AVERROR(EAGAIN))
                break;
        }
        if (!m_haveOutput) {
            closeMedia();
            return false;
        }
        return true;
    }

    bool openDecoder(const AVStream *stream)
    {
        const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!codec)
            return false;
        m_decoder = avcodec_alloc_context3(codec);
        if (!m_decoder || avcodec_parameters_to_context(m_decoder, stream->codecpar) < 0)
            return false;
        m_decoder->pkt_timebase = stream->time_base;
        m_decoder->thread_count = 1;
        return avcodec_open2(m_decoder, codec, nullptr) >= 0;
    }

    void closeMedia()
    {
        avcodec_free_context(&m_decoder);
        avformat_close_input(&m_format);
        avio_closep(&m_io);
        m_streamIndex = -1;
    }

    // One packet: >0 sound came out, 0 none, <0 the stream ended or failed.
    int readAndDecode()
    {
        const int read = av_read_frame(m_format, m_packet);
        if (read < 0)
            return read;
        // New metadata can only have come with new bytes from the network.
        if (m_io && m_io->pos != m_metadataPosition) {
            m_metadataPosition = m_io->pos;
            checkMetadata();
        }
        int result = 0;
        if (m_packet->stream_index == m_streamIndex) {
            // A damaged packet costs its own sound only.
            avcodec_send_packet(m_decoder, m_packet);
            while (avcodec_receive_frame(m_decoder, m_frame) == 0) {
                if (deliver(m_frame))
                    result = 1;
                av_frame_unref(m_frame);
            }
        }
        av_packet_unref(m_packet);
        return result;
    }

    void checkMetadata()
    {
        // Icecast repeats the block every icy-metaint bytes: report changes.
        const QByteArray metadata = optionText(m_io, "icy_metadata_packet");
        if (metadata.isEmpty() || metadata == m_lastMetadata)
            return;
        m_lastMetadata = metadata;
        m_core->postMetadata(metadata);
    }

    static void normalisedLayout(const AVFrame *frame, AVChannelLayout *layout)
    {
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0)
            av_channel_layout_default(layout, std::max(frame->ch_layout.nb_channels, 1));
        else
            av_channel_layout_copy(layout, &frame->ch_layout);
    }

    bool setUpOutput(const AVFrame *frame)
    {
        m_outFormat = outputFormatFor(AVSampleFormat(frame->format));
        m_outRate = frame->sample_rate;
        normalisedLayout(frame, &m_outLayout);
        if (m_outLayout.nb_channels > 8) {
            av_channel_layout_uninit(&m_outLayout);
            m_outLayout = AV_CHANNEL_LAYOUT_STEREO;
        }
        pa_sample_spec spec;
        spec.format = pulseFormat(m_outFormat);
        spec.rate = uint32_t(std::max(m_outRate, 0));
        spec.channels = uint8_t(m_outLayout.nb_channels);
        if (!pa_sample_spec_valid(&spec))
            return false;
        ChannelCore &c = *m_core;
        pa_threaded_mainloop_lock(c.loop);
        c.spec = spec;
        c.frameBytes = pa_frame_size(&spec);
        c.bufferBytes = pa_usec_to_bytes(kServerBufferUs, &spec);
        c.startBytes = pa_usec_to_bytes(kStartUs, &spec);
        c.requestBytes = pa_usec_to_bytes(kRequestUs, &spec);
        c.maxAheadBytes = pa_usec_to_bytes(kMaxAheadUs, &spec);
        pa_threaded_mainloop_unlock(c.loop);
        m_frameBytes = pa_frame_size(&spec);
        m_haveOutput = true;
        return true;
    }

    // Converts to the sound server's format: a copy at most, unless the
    // stream changes its rate or layout midway.
    bool convert(const AVFrame *frame, const uint8_t **data, size_t *bytes)
    {
        AVChannelLayout layout{};
        normalisedLayout(frame, &layout);
        const bool sameShape = frame->sample_rate == m_outRate &&
                               av_channel_layout_compare(&layout, &m_outLayout) == 0;
        if (sameShape && frame->format == m_outFormat) {
            av_channel_layout_uninit(&layout);
            *data = frame->data[0];
            *bytes = size_t(frame->nb_samples) * m_frameBytes;
            return true;
        }
        if (!m_resampler || m_resamplerFormat != frame->format ||
            m_resamplerRate != frame->sample_rate ||
            av_channel_layout_compare(&layout, &m_resamplerLayout) != 0) {
            swr_free(&m_resampler);
            if (swr_alloc_set_opts2(&m_resampler, &m_outLayout, m_outFormat, m_outRate, &layout,
                                    AVSampleFormat(frame->format), frame->sample_rate, 0,
                                    nullptr) < 0 ||
                swr_init(m_resampler) < 0) {
                swr_free(&m_resampler);
                av_channel_layout_uninit(&layout);
                return false;
            }
            m_resamplerFormat = frame->format;
            m_resamplerRate = frame->sample_rate;
            av_channel_layout_uninit(&m_resamplerLayout);
            av_channel_layout_copy(&m_resamplerLayout, &layout);
        }
        av_channel_layout_uninit(&layout);
        const int room = swr_get_out_samples(m_resampler, frame->nb_samples);
        if (room <= 0)
            return false;
        m_scratch.resize(size_t(room) * m_frameBytes);
        uint8_t *out = m_scratch.data();
        const int made =
            swr_convert(m_resampler, &out, room, const_cast<const uint8_t **>(frame->extended_data),
                        frame->nb_samples);
        if (made <= 0)
            return false;
        *data = m_scratch.data();
        *bytes = size_t(made) * m_frameBytes;
        return true;
    }

    bool deliver(const AVFrame *frame)
    {
        if (frame->nb_samples <= 0 || frame->sample_rate <= 0)
            return false;
        if (!m_haveOutput && !setUpOutput(frame))
            return false;
        const uint8_t *data = nullptr;
        size_t bytes = 0;
        if (!convert(frame, &data, &bytes) || bytes == 0)
            return false;
        ChannelCore &c = *m_core;
        pa_threaded_mainloop_lock(c.loop);
        if (!c.stopped) {
            c.fifo.push(data, bytes);
            c.pump();
            // Reading far ahead of the sound only costs memory.
            while (c.fifo.size() > c.maxAheadBytes && c.streamReady && !c.stopped && !c.abort)
                pa_threaded_mainloop_wait(c.loop);
        }
        pa_threaded_mainloop_unlock(c.loop);
        return true;
    }

    bool createStream()
    {
        ChannelCore &c = *m_core;
        pa_threaded_mainloop_lock(c.loop);
        while (!c.abort && !c.timedOut && !c.stopped &&
               pa_context_get_state(c.context) != PA_CONTEXT_READY)
            pa_threaded_mainloop_wait(c.loop);
        bool ok = !c.abort && !c.stopped && pa_context_get_state(c.context) == PA_CONTEXT_READY;
        if (ok) {
            pa_channel_map map;
            pa_channel_map_init_extend(&map, c.spec.channels, PA_CHANNEL_MAP_WAVEEX);
            pa_proplist *props = pa_proplist_new();
            pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
            pa_proplist_sets(props, PA_PROP_MEDIA_NAME, "Sorvane Radio");
            c.stream =
                pa_stream_new_with_proplist(c.context, "Sorvane Radio", &c.spec, &map, props);
            pa_proplist_free(props);
            ok = c.stream != nullptr;
        }
        if (ok) {
            pa_stream_set_state_callback(c.stream, onStreamState, &c);
            pa_stream_set_write_callback(c.stream, onStreamWrite, &c);
            pa_stream_set_underflow_callback(c.stream, onStreamUnderflow, &c);
            pa_stream_set_started_callback(c.stream, onStreamStarted, &c);
            pa_buffer_attr attr;
            attr.maxlength = uint32_t(-1);
            attr.tlength = uint32_t(pa_usec_to_bytes(kServerBufferUs, &c.spec));
            attr.prebuf = uint32_t(c.startBytes);
            attr.minreq = uint32_t(pa_usec_to_bytes(kRequestUs, &c.spec));
            attr.fragsize = uint32_t(-1);
            // The volume goes to the server with the stream, so it holds from
            // the first sample and a change later is heard at once.
            pa_cvolume levels;
            pa_cvolume_set(&levels, c.spec.channels, pa_sw_volume_from_linear(c.volume));
            c.streamVolume = c.volume;
            const auto flags =
                pa_stream_flags_t(c.playWanted ? PA_STREAM_NOFLAGS : PA_STREAM_START_CORKED);
            ok = pa_stream_connect_playback(c.stream, nullptr, &attr, flags, &levels, nullptr) >= 0;
        }
        pa_threaded_mainloop_unlock(c.loop);
        return ok;
    }

    void playLoop()
    {
        auto lastSound = Clock::now();
        while (!m_core->abort) {
            const int step = readAndDecode();
            if (step == AVERROR(EAGAIN))
                continue;
            if (step < 0)
                break;
            if (step > 0)
                lastSound = Clock::now();
            else if (Clock::now() - lastSound > kStallBound)
                break;
        }
        if (!m_core->abort)
            drain();
    }

    // The stream ended: play out what is buffered, then report.
    void drain()
    {
        if (m_decoder && avcodec_send_packet(m_decoder, nullptr) >= 0) {
            while (avcodec_receive_frame(m_decoder, m_frame) == 0) {
                deliver(m_frame);
                av_frame_unref(m_frame);
            }
        }
        ChannelCore &c = *m_core;
        pa_threaded_mainloop_lock(c.loop);
        c.endOfStream = true;
        c.pump();
        while (!c.abort && !c.stopped && c.streamReady && c.playWanted && !c.drained) {
            if (c.fifo.size() == 0 && !c.drainRequested) {
                c.drainRequested = true;
                if (pa_operation *op = pa_stream_drain(c.stream, onDrained, &c))
                    pa_operation_unref(op);
                else
                    break;
            }
            pa_threaded_mainloop_wait(c.loop);
        }
        pa_threaded_mainloop_unlock(c.loop);
    }

    std::shared_ptr<ChannelCore> m_core;
    AVIOInterruptCB m_interrupt{};
    AVIOContext *m_io = nullptr;
    AVFormatContext *m_format = nullptr;
    AVCodecContext *m_decoder = nullptr;
    AVPacket *m_packet = nullptr;
    AVFrame *m_frame = nullptr;
    int m_streamIndex = -1;
    QByteArray m_lastMetadata;
    int64_t m_metadataPosition = -1;

    bool m_haveOutput = false;
    AVSampleFormat m_outFormat = AV_SAMPLE_FMT_FLT;
    int m_outRate = 0;
    AVChannelLayout m_outLayout{};
    size_t m_frameBytes = 1;
    SwrContext *m_resampler = nullptr;
    int m_resamplerFormat = -1;
    int m_resamplerRate = 0;
    AVChannelLayout m_resamplerLayout{};
    std::vector<uint8_t> m_scratch;
};

} // namespace

// The worker threads of all channels of one factory, so that none outlives
// the program's audio output.
class ChannelWorkers
{
public:
    ~ChannelWorkers() { releaseAll(); }

    void start(const std::shared_ptr<ChannelCore> &core)
    {
        std::lock_guard guard(m_mutex);
        reapFinished();
        std::thread thread([core] {
            StreamWorker(core).run();
            core->done = true;
        });
        m_workers.push_back({std::move(thread), core});
    }

    void releaseAll()
    {
        std::list<Worker> all;
        {
            std::lock_guard guard(m_mutex);
            all.swap(m_workers);
        }
        for (Worker &worker : all)
            worker.core->requestAbort();
        for (Worker &worker : all) {
            if (worker.thread.joinable())
                worker.thread.join();
        }
    }

private:
    struct Worker
    {
        std::thread thread;
        std::shared_ptr<ChannelCore> core;
    };

    void reapFinished()
    {
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            if (it->core->done) {
                it->thread.join();
                it = m_workers.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex m_mutex;
    std::list<Worker> m_workers;
};

FfmpegAudioChannel::FfmpegAudioChannel(std::shared_ptr<ChannelWorkers> workers, QObject *parent)
    : AudioChannel(parent)
    , m_workers(std::move(workers))
{}

FfmpegAudioChannel::~FfmpegAudioChannel()
{
    stop();
    if (m_core) {
        std::lock_guard guard(m_core->ownerMutex);
        m_core->owner = nullptr;
    }
}

void FfmpegAudioChannel::open(const QString &url)
{
    if (m_opened)
        return;
    m_opened = true;
    m_core = std::make_shared<ChannelCore>();
    m_core->owner = this;
    m_core->url = QUrl(url).toEncoded();
    m_core->deadline = Clock::now() + kConnectBound;
    m_core->volume = m_volume;
    m_core->playWanted = m_playWanted;
    m_state = State::Connecting;
    m_workers->start(m_core);
}

void FfmpegAudioChannel::setVolume(float volume)
{
    m_volume = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
    if (!m_core || !m_core->loop)
        return;
    pa_threaded_mainloop_lock(m_core->loop);
    m_core->volume = m_volume;
    m_core->applyVolume();
    pa_threaded_mainloop_unlock(m_core->loop);
}

float FfmpegAudioChannel::volume() const
{
    return m_volume;
}

void FfmpegAudioChannel::play()
{
    m_playWanted = true;
    if (!m_core || !m_core->loop)
        return;
    ChannelCore &c = *m_core;
    pa_threaded_mainloop_lock(c.loop);
    c.playWanted = true;
    if (c.stream && c.streamReady && pa_stream_is_corked(c.stream) == 1) {
        if (pa_operation *op = pa_stream_cork(c.stream, 0, nullptr, nullptr))
            pa_operation_unref(op);
    }
    pa_threaded_mainloop_unlock(c.loop);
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

void FfmpegAudioChannel::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_state = State::Stopped;
    if (!m_core)
        return;
    // Silence first, on this thread: the network may take a while to let go,
    // so the worker closes it on its own time.
    m_core->abort = true;
    if (m_core->loop) {
        pa_threaded_mainloop_lock(m_core->loop);
        m_core->silence();
        pa_threaded_mainloop_signal(m_core->loop, 0);
        pa_threaded_mainloop_unlock(m_core->loop);
    }
}

void FfmpegAudioChannel::workerState(State state)
{
    if (m_stopped || m_state == State::Stopped || m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

void FfmpegAudioChannel::workerMetadata(const QByteArray &metadata)
{
    if (m_stopped || m_state == State::Stopped || metadata == m_metadata)
        return;
    m_metadata = metadata;
    emit metadataChanged(metadata);
}

FfmpegAudioChannelFactory::FfmpegAudioChannelFactory()
    : m_workers(std::make_shared<ChannelWorkers>())
{
    // Damaged frames of a live stream are routine: keep the terminal quiet.
    av_log_set_level(AV_LOG_FATAL);
    avformat_network_init();
}

FfmpegAudioChannelFactory::~FfmpegAudioChannelFactory()
{
    release();
}

void FfmpegAudioChannelFactory::initialise() {}

void FfmpegAudioChannelFactory::release()
{
    m_workers->releaseAll();
}

AudioChannel *FfmpegAudioChannelFactory::create(QObject *parent)
{
    return new FfmpegAudioChannel(m_workers, parent);
}
