#pragma once

#include <QByteArray>

#include <cstdint>
#include <functional>

struct AVDictionary;

// The pages of an Ogg stream body, one link of a chained stream at a time.
// A station that relays a playlist of Ogg files starts a new logical stream,
// headers and all, at every track, and the tracks may differ in codec, rate
// and channels.  Each link is handed out as a file of its own: read() ends
// where the next link's first page begins, so the demuxer and the decoder
// are made anew for it on the same connection.  Only whole pages with a
// good checksum are handed out.  A body that does not begin with an Ogg page
// passes through as it is.
class OggChain
{
public:
    // Bytes of the body: >0, 0 at its end, <0 an AVERROR.
    using Source = std::function<int(uint8_t *data, int size)>;

    explicit OggChain(Source source);

    // A new body begins.
    void reset();

    // >0 bytes of the current link, 0 at the end of the link or of the
    // body, <0 an AVERROR of the source.
    int read(uint8_t *data, int size);
    // Whether read() ended because the next link begins.
    bool atLinkEnd() const { return m_linkEnded; }
    // read() goes on with the next link, from its first page.
    void startNextLink();
    // The body is Ogg; false before the first read.
    bool isOgg() const { return m_mode == Mode::Ogg; }

    // A link's comments as in-band metadata text: StreamTitle='Artist -
    // Title'; with the artist or the title alone when the other is missing,
    // StreamTitle=''; when both are.  The text stays as the comments have it.
    static QByteArray titleMetadata(const AVDictionary *comments);

private:
    enum class Mode { Unknown, Ogg, Plain };
    enum class Page { Whole, Partial, Invalid };

    int fill();
    int handOut(uint8_t *data, int size, qsizetype available);
    Page examinePage(qsizetype *length, bool *beginsStream) const;
    void skipToNextCapture();
    void compact();

    Source m_source;
    Mode m_mode = Mode::Unknown;
    // Body bytes read and not yet handed out or dropped, from m_pos on.
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    // Bytes of the checked page at m_pos still to hand out.
    qsizetype m_pageLeft = 0;
    // A page that is not a stream's first has gone out in this link.
    bool m_linkHasData = false;
    bool m_linkEnded = false;
};
