#include "platform/streamreader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// The demuxer may open nothing but the network (an HLS list names URLs).
constexpr const char *kProtocols = "http,https,tcp,tls";
constexpr int kMaxPlaylistDepth = 2;
constexpr int kMaxEntriesTried = 8;
// A stream that has given no sound after this many packets is no station.
constexpr int kMaxPacketsBeforeSound = 2000;
constexpr int kIoBufferSize = 32 * 1024;

QString errorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

} // namespace

StreamReader::StreamReader(AVIOInterruptCB interrupt, FrameSink frames, MetadataSink metadata)
    : m_interrupt(interrupt)
    , m_frames(std::move(frames))
    , m_metadata(std::move(metadata))
    , m_http(interrupt)
    , m_chain([this](uint8_t *data, int size) { return readBody(data, size); })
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
    if (interrupted()) {
        fail(QStringLiteral("no sound arrived in time"));
        return false;
    }
    if (!m_http.open(url)) {
        m_failure = m_http.failure();
        return false;
    }
    m_deframer = IcyDeframer(m_http.metadataInterval());
    m_chain.reset();
    m_icyTitled = false;
    m_oggTitle.clear();
    m_bodySound = m_handedOut = m_linkStart = 0;
    m_pending.clear();
    // Relative playlist entries resolve against where a redirect led.
    const QUrl base = m_http.location();
    const Playlist::Kind kind = Playlist::kindOf(base, m_http.contentType());
    if (kind == Playlist::Kind::None)
        return openMedia();
    return openPlaylist(kind, base, depth);
}

bool StreamReader::openPlaylist(Playlist::Kind kind, const QUrl &base, int depth)
{
    QByteArray text(Playlist::kMaxBytes, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < text.size()) {
        const int n =
            readBody(reinterpret_cast<uint8_t *>(text.data()) + got, int(text.size() - got));
        if (n <= 0)
            break;
        got += n;
    }
    text.truncate(got);
    m_http.close();
    if (depth >= kMaxPlaylistDepth) {
        fail(QStringLiteral("playlists nested too deep"), base.toDisplayString());
        return false;
    }
    const QList<QUrl> entries = Playlist::entries(kind, text, base);
    if (entries.isEmpty()) {
        fail(QStringLiteral("the playlist names no stream"), base.toDisplayString());
        return false;
    }
    // Each entry that fails says why; the last one's reason is the answer.
    int tried = 0;
    for (const QUrl &entry : entries) {
        if (interrupted()) {
            fail(QStringLiteral("no sound arrived in time"));
            break;
        }
        if (++tried > kMaxEntriesTried)
            break;
        if (openAddress(entry.toEncoded(), depth + 1))
            return true;
        m_failure.detail = m_failure.detail.isEmpty()
                               ? entry.toDisplayString()
                               : entry.toDisplayString() + QStringLiteral(": ") + m_failure.detail;
    }
    return false;
}

bool StreamReader::openMedia()
{
    if (!openLink() || !awaitFirstSound()) {
        close();
        return false;
    }
    return true;
}

// One file of the body: all of it, or one track of a chained Ogg stream.
bool StreamReader::openLink()
{
    auto *buffer = static_cast<unsigned char *>(av_malloc(kIoBufferSize));
    m_io = buffer ? avio_alloc_context(buffer, kIoBufferSize, 0, this, readSound, nullptr, nullptr)
                  : nullptr;
    if (!m_io)
        av_free(buffer);
    m_format = m_io ? avformat_alloc_context() : nullptr;
    if (!m_format) {
        fail(QStringLiteral("out of memory"));
        return false;
    }
    m_format->pb = m_io;
    m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    m_linkStart = m_handedOut;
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
        m_failure = mediaFailure(opened);
        return false;
    }
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        AVStream *stream = m_format->streams[i];
        if (m_streamIndex < 0 && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            m_streamIndex = int(i);
        else
            stream->discard = AVDISCARD_ALL;
    }
    if (m_streamIndex < 0)
        fail(mediaFailure(AVERROR_INVALIDDATA).reason,
             QStringLiteral("%1 holds no sound").arg(QString::fromLatin1(m_format->iformat->name)));
    if (m_streamIndex < 0 || !openDecoder(m_format->streams[m_streamIndex]))
        return false;
    if (m_chain.isOgg()) {
        // The comments were read on their way to the demuxer; where the
        // codec is not one whose comments are read there, the demuxer's
        // reading of them serves.
        QByteArray title = m_chain.linkTitle();
        if (title.isEmpty()) {
            const AVDictionary *comments = m_format->streams[m_streamIndex]->metadata;
            title = OggChain::titleMetadata(comments ? comments : m_format->metadata);
        }
        offerOggTitle(title);
    }
    return true;
}

// The current track of a chained stream has ended and the next begins: what
// the decoder still holds plays first, then the next track's own demuxer and
// decoder take over, on the same connection.
int StreamReader::nextLink()
{
    int result = 0;
    if (avcodec_send_packet(m_decoder, nullptr) >= 0) {
        while (avcodec_receive_frame(m_decoder, m_frame) == 0) {
            if (m_frames(m_frame))
                result = 1;
            av_frame_unref(m_frame);
        }
    }
    closeLink();
    m_chain.startNextLink();
    return openLink() ? result : AVERROR_EOF;
}

// The server's in-band metadata, where it sends any, wins over the comments:
// until its first block is due it is not known whether it will.
void StreamReader::offerOggTitle(const QByteArray &metadata)
{
    if (m_icyTitled)
        return;
    m_oggTitle = metadata;
    // A track's comments name it from its first sound.
    m_oggTitleOffset = m_chain.sourceOffset(m_linkStart);
    releaseOggTitle();
}

void StreamReader::releaseOggTitle()
{
    if (m_oggTitle.isEmpty() || (m_http.metadataInterval() > 0 && !m_deframer.hasPassedBlock()))
        return;
    queueMetadata(m_oggTitleOffset, m_oggTitle);
    m_oggTitle.clear();
}

void StreamReader::queueMetadata(qint64 offset, const QByteArray &metadata)
{
    m_pending.push_back({offset, metadata});
}

// Reports what names the sound from offset on.
void StreamReader::releaseMetadata(qint64 offset)
{
    while (!m_pending.empty() && m_pending.front().offset <= offset) {
        const QByteArray text = std::move(m_pending.front().text);
        m_pending.pop_front();
        m_metadata(text);
    }
}

bool StreamReader::openDecoder(const AVStream *stream)
{
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    m_decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (m_decoder && avcodec_parameters_to_context(m_decoder, stream->codecpar) >= 0) {
        m_decoder->pkt_timebase = stream->time_base;
        m_decoder->thread_count = 1;
        if (avcodec_open2(m_decoder, codec, nullptr) >= 0)
            return true;
    }
    fail(QStringLiteral("the stream's sound format is not supported"),
         QString::fromLatin1(avcodec_get_name(stream->codecpar->codec_id)));
    return false;
}

bool StreamReader::awaitFirstSound()
{
    for (int packets = 0; packets < kMaxPacketsBeforeSound; ++packets) {
        const int step = readPacket();
        if (step > 0)
            return true;
        if (step < 0 && step != AVERROR(EAGAIN)) {
            m_failure = mediaFailure(step);
            return false;
        }
    }
    fail(mediaFailure(AVERROR_INVALIDDATA).reason,
         QStringLiteral("no sound in %1 packets").arg(kMaxPacketsBeforeSound));
    return false;
}

// While the stream opens: the network's own failure, else the page
// reader's, else the demuxer's.
ChannelFailure StreamReader::mediaFailure(int error) const
{
    if (!m_http.failure().isEmpty())
        return m_http.failure();
    if (!m_chain.failure().isEmpty())
        return m_chain.failure();
    if (error == AVERROR_EXIT)
        return {QStringLiteral("no sound arrived in time"), QString()};
    if (error == AVERROR_EOF)
        return {QStringLiteral("the stream ended before any sound"), QString()};
    // What the server calls it tells a web page from a stream.
    QByteArray type = m_http.contentType().split(';').first().trimmed().left(64);
    for (char &c : type) {
        if (uchar(c) < 0x20 || uchar(c) >= 0x7f)
            c = '?';
    }
    return {type.isEmpty()
                ? QStringLiteral("not an audio stream")
                : QStringLiteral("not an audio stream (%1)").arg(QString::fromLatin1(type)),
            errorText(error)};
}

ChannelFailure StreamReader::readFailure(int error) const
{
    if (!m_http.failure().isEmpty())
        return m_http.failure();
    if (!m_chain.failure().isEmpty())
        return m_chain.failure();
    if (error == AVERROR_EOF)
        return {QStringLiteral("the stream ended"), QString()};
    return {QStringLiteral("the stream broke off"), errorText(error)};
}

void StreamReader::fail(const QString &reason, const QString &detail)
{
    m_failure = {reason, detail};
}

int StreamReader::readPacket()
{
    const int read = av_read_frame(m_format, m_packet);
    if (read < 0 && read != AVERROR(EAGAIN) && m_chain.atLinkEnd())
        return nextLink();
    if (read < 0)
        return read;
    int result = 0;
    if (m_packet->stream_index == m_streamIndex) {
        // Where the demuxer does not say where the packet came from, what
        // has been read is as near as it gets.  The demuxer counts what it
        // was handed; the metadata's places are in the body as it came.
        releaseMetadata(
            m_chain.sourceOffset(m_packet->pos >= 0 ? m_linkStart + m_packet->pos : m_handedOut));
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
    if (m_decoder && avcodec_send_packet(m_decoder, nullptr) >= 0) {
        while (avcodec_receive_frame(m_decoder, m_frame) == 0) {
            m_frames(m_frame);
            av_frame_unref(m_frame);
        }
    }
    releaseMetadata(m_bodySound);
}

int StreamReader::readSound(void *opaque, uint8_t *data, int size)
{
    auto *reader = static_cast<StreamReader *>(opaque);
    const int got = reader->m_chain.read(data, size);
    if (got > 0)
        reader->m_handedOut += got;
    return got == 0 ? AVERROR_EOF : got;
}

// Sound of the body as it arrives; a piece that held metadata only is not
// handed out as an empty read.
int StreamReader::readBody(uint8_t *data, int size)
{
    // However fast the body comes, a long run of pages that are read and
    // not handed on (a huge comment packet) still ends at once when asked.
    if (interrupted())
        return AVERROR_EXIT;
    for (;;) {
        const int got = m_http.read(data, size);
        if (got <= 0)
            return got;
        const size_t sound = m_deframer.split(data, size_t(got));
        const qint64 pieceStart = m_bodySound;
        m_bodySound += qint64(sound);
        const QByteArray change = m_deframer.takeChange();
        if (!change.isEmpty()) {
            m_icyTitled = true;
            m_oggTitle.clear();
            // The sound from the block on; the first block names all of it.
            queueMetadata(
                m_deframer.changeIsFirst() ? 0 : pieceStart + qint64(m_deframer.changeOffset()),
                change);
        } else if (!m_oggTitle.isEmpty()) {
            releaseOggTitle();
        }
        if (sound > 0)
            return int(sound);
    }
}

void StreamReader::closeLink()
{
    avcodec_free_context(&m_decoder);
    avformat_close_input(&m_format);
    if (m_io) {
        // The demuxer may have replaced the buffer given to the context.
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    m_streamIndex = -1;
}

void StreamReader::close()
{
    closeLink();
    m_http.close();
}
