#pragma once

#include "platform/channelfailure.h"
#include "platform/httpstream.h"
#include "platform/icydeframer.h"
#include "platform/oggchain.h"
#include "platform/playlist.h"

#include <QByteArray>

#include <deque>
#include <functional>

extern "C" {
#include <libavformat/avio.h>
}

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

// Reads one internet radio stream over HTTP and decodes its sound with
// libavformat and libavcodec: follows .pls and .m3u playlists given as the
// address, takes the in-band metadata out of the body in bulk and reports
// each new block.  An Ogg stream's tracks are read one by one, each with a
// demuxer and a decoder of its own, and the title in each track's comments
// is reported as metadata text, unless the server sends in-band metadata.
// The demuxer reads ahead of what it decodes, so each block is held back
// until the sound that came after it is decoded: it is reported just before
// that sound goes to the frame sink.  The first block of a body names what
// plays from its start.  Blocking; runs on a worker thread, and every wait
// ends when the interrupt callback says so.
class StreamReader
{
public:
    // Takes one decoded frame; true when it was sound that will be heard.
    using FrameSink = std::function<bool(const AVFrame *frame)>;
    // Takes metadata that names the sound from the next frame on.
    using MetadataSink = std::function<void(const QByteArray &metadata)>;

    StreamReader(AVIOInterruptCB interrupt, FrameSink frames, MetadataSink metadata);
    ~StreamReader();
    StreamReader(const StreamReader &) = delete;
    StreamReader &operator=(const StreamReader &) = delete;

    // Connects, following playlists, and reads until the first sound has
    // gone to the frame sink.  False when no address gave sound.
    bool open(const QByteArray &url);
    // Reads and decodes one packet: >0 sound came out, 0 none, <0 the stream
    // ended or failed (an AVERROR; AVERROR(EAGAIN) means try again).
    int readPacket();
    // The stream ended: hands out what the decoder still holds.
    void flush();
    // How the body is read once it plays (HttpStream::setPace()).
    void setPace(HttpStream::Pace pace) { m_http.setPace(std::move(pace)); }

    // Why open() gave no sound.
    const ChannelFailure &failure() const { return m_failure; }
    // Why readPacket() returned error.
    ChannelFailure readFailure(int error) const;

private:
    bool openAddress(const QByteArray &url, int depth);
    bool openPlaylist(Playlist::Kind kind, const QUrl &base, int depth);
    bool interrupted() const;
    bool openMedia();
    bool openLink();
    int nextLink();
    bool openDecoder(const AVStream *stream);
    void offerOggTitle(const QByteArray &metadata);
    void releaseOggTitle();
    void queueMetadata(qint64 offset, const QByteArray &metadata);
    void releaseMetadata(qint64 offset);
    bool awaitFirstSound();
    ChannelFailure mediaFailure(int error) const;
    void fail(const QString &reason, const QString &detail = QString());
    static int readSound(void *reader, uint8_t *data, int size);
    int readBody(uint8_t *data, int size);
    void closeLink();
    void close();

    AVIOInterruptCB m_interrupt;
    FrameSink m_frames;
    MetadataSink m_metadata;
    HttpStream m_http;
    IcyDeframer m_deframer;
    OggChain m_chain;
    // In-band metadata came on this connection: it names what plays.
    bool m_icyTitled = false;
    // An Ogg title held back until the server's first metadata block is due,
    // and where in the body its track begins.
    QByteArray m_oggTitle;
    qint64 m_oggTitleOffset = 0;
    // Bytes of sound the body has given so far; bytes handed to the
    // demuxers, and how many of them before the current one began.  An Ogg
    // body's pages may go on rebuilt or not at all: the chain tells where
    // in the body a handed-out byte came from.
    qint64 m_bodySound = 0;
    qint64 m_handedOut = 0;
    qint64 m_linkStart = 0;
    // Metadata not yet reported, with the offset in the body's sound where
    // the sound it names begins; in order.
    struct PendingMetadata
    {
        qint64 offset;
        QByteArray text;
    };
    std::deque<PendingMetadata> m_pending;
    // The body, metadata taken out, for the demuxer.
    AVIOContext *m_io = nullptr;
    AVFormatContext *m_format = nullptr;
    AVCodecContext *m_decoder = nullptr;
    AVPacket *m_packet = nullptr;
    AVFrame *m_frame = nullptr;
    int m_streamIndex = -1;
    ChannelFailure m_failure;
};
