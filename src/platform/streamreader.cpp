#include "platform/streamreader.h"

#include <QUrl>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace {

constexpr const char *kSocketTimeoutUs = "10000000";
// Addresses come from outside (playlists, redirects): network only.
constexpr const char *kProtocols = "http,https,tcp,tls";
constexpr int kMaxPlaylistDepth = 2;
constexpr int kMaxEntriesTried = 8;
// A stream that has given no sound after this many packets is no station.
constexpr int kMaxPacketsBeforeSound = 2000;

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

AVDictionary *networkOptions()
{
    AVDictionary *options = nullptr;
    av_dict_set(&options, "timeout", kSocketTimeoutUs, 0);
    av_dict_set(&options, "icy", "1", 0);
    av_dict_set(&options, "reconnect", "0", 0);
    av_dict_set(&options, "user_agent", "SorvanePlayer/4.1", 0);
    av_dict_set(&options, "protocol_whitelist", kProtocols, 0);
    return options;
}

} // namespace

StreamReader::StreamReader(AVIOInterruptCB interrupt, FrameSink frames, MetadataSink metadata)
    : m_interrupt(interrupt)
    , m_frames(std::move(frames))
    , m_metadata(std::move(metadata))
    , m_packet(av_packet_alloc())
    , m_frame(av_frame_alloc())
{}

StreamReader::~StreamReader()
{
    close();
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
}

bool StreamReader::open(const QByteArray &url)
{
    return m_packet && m_frame && openAddress(url, 0);
}

bool StreamReader::interrupted() const
{
    return m_interrupt.callback && m_interrupt.callback(m_interrupt.opaque);
}

bool StreamReader::openAddress(const QByteArray &url, int depth)
{
    if (interrupted() || !isWebAddress(url))
        return false;
    AVIOContext *io = nullptr;
    AVDictionary *options = networkOptions();
    const int opened = avio_open2(&io, url.constData(), AVIO_FLAG_READ, &m_interrupt, &options);
    av_dict_free(&options);
    if (opened < 0 || !io)
        return false;

    // Relative playlist entries resolve against where a redirect led.
    QByteArray where = optionText(io, "location");
    if (!isWebAddress(where))
        where = url;
    const QUrl base = QUrl::fromEncoded(where);
    const Playlist::Kind kind = Playlist::kindOf(base, optionText(io, "mime_type"));
    if (kind == Playlist::Kind::None)
        return openMedia(io);
    return openPlaylist(io, kind, base, depth);
}

bool StreamReader::openPlaylist(AVIOContext *io, Playlist::Kind kind, const QUrl &base, int depth)
{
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
        if (interrupted() || ++tried > kMaxEntriesTried)
            break;
        if (openAddress(entry.toEncoded(), depth + 1))
            return true;
    }
    return false;
}

bool StreamReader::openMedia(AVIOContext *io)
{
    m_io = io;
    m_format = avformat_alloc_context();
    if (!m_format) {
        close();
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
        // A failed open has freed the context already.
        m_format = nullptr;
        close();
        return false;
    }
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        AVStream *stream = m_format->streams[i];
        if (m_streamIndex < 0 && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            m_streamIndex = int(i);
        else
            stream->discard = AVDISCARD_ALL;
    }
    if (m_streamIndex < 0 || !openDecoder(m_format->streams[m_streamIndex]) || !awaitFirstSound()) {
        close();
        return false;
    }
    return true;
}

bool StreamReader::openDecoder(const AVStream *stream)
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

bool StreamReader::awaitFirstSound()
{
    for (int packets = 0; packets < kMaxPacketsBeforeSound; ++packets) {
        const int step = readPacket();
        if (step > 0)
            return true;
        if (step < 0 && step != AVERROR(EAGAIN))
            return false;
    }
    return false;
}

int StreamReader::readPacket()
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
            if (m_frames(m_frame))
                result = 1;
            av_frame_unref(m_frame);
        }
    }
    av_packet_unref(m_packet);
    return result;
}

void StreamReader::flush()
{
    if (!m_decoder || avcodec_send_packet(m_decoder, nullptr) < 0)
        return;
    while (avcodec_receive_frame(m_decoder, m_frame) == 0) {
        m_frames(m_frame);
        av_frame_unref(m_frame);
    }
}

void StreamReader::checkMetadata()
{
    // Icecast repeats the block every icy-metaint bytes: report changes.
    const QByteArray metadata = optionText(m_io, "icy_metadata_packet");
    if (metadata.isEmpty() || metadata == m_lastMetadata)
        return;
    m_lastMetadata = metadata;
    m_metadata(metadata);
}

void StreamReader::close()
{
    avcodec_free_context(&m_decoder);
    avformat_close_input(&m_format);
    avio_closep(&m_io);
    m_streamIndex = -1;
}
