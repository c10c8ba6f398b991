#pragma once

#include "platform/icydeframer.h"
#include "platform/textcodec.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

// The comments of an Ogg stream, in the structure that Vorbis, Opus, FLAC
// and Speex share (a vendor string, then a count and that many NAME=value
// fields, each after its length), read a piece at a time as the packet
// arrives, however long it is.  Only what the program uses is kept, each
// within its bound: the vendor, the artists and the titles.  Several fields
// of one name are joined with ";", and fields without a value are left out,
// as libavformat reads them.
class OggComments
{
public:
    // A title is held to what an ICY block can carry.
    static constexpr qsizetype kMaxTitleBytes = IcyDeframer::kMaxBlockBytes;
    static constexpr qsizetype kMaxVendorBytes = 256;

    // A new structure begins.
    void reset() { *this = OggComments(); }
    // The next bytes of the structure; anything after its last field is
    // not looked at.
    void read(QByteArrayView bytes);
    // Fields begun so far.
    qint64 fieldCount() const { return m_fields; }

    // The structure again with only the vendor, one ARTIST and one TITLE
    // field, each cut to its bound.
    QByteArray stripped() const;
    // The artist and the title as in-band metadata text (titleMetadata()).
    QByteArray titleMetadata() const;

    // StreamTitle='Artist - Title'; with the artist or the title alone when
    // the other is empty, StreamTitle=''; when both are.  The text stays as
    // it is, cut to kMaxTitleBytes where a character ends; utf8 says whether
    // artist and title are both UTF-8.
    static QByteArray titleMetadata(QByteArrayView artist, QByteArrayView title, bool utf8);

private:
    enum class Part { VendorLength, Vendor, Count, FieldLength, Field, Done };

    // What is kept of a text, and whether all of it, kept or not, is UTF-8.
    struct Text
    {
        QByteArray kept;
        TextCodec::Utf8Scan scan;
        bool present = false;

        void add(QByteArrayView bytes, qsizetype bound);
        QByteArray left(qsizetype bound) const;
    };

    void readNumber(QByteArrayView &bytes);
    void readField(QByteArrayView bytes);
    void beginField();
    void endField();

    Part m_part = Part::VendorLength;
    uint32_t m_number = 0;
    int m_numberBytes = 0;
    // Bytes left of the vendor string or of the field under way.
    uint32_t m_left = 0;
    uint32_t m_fieldsLeft = 0;
    qint64 m_fields = 0;
    // The field under way: the start of its name, and where its value goes.
    QByteArray m_name;
    bool m_inValue = false;
    bool m_valueBegun = false;
    Text *m_target = nullptr;
    Text m_vendor;
    Text m_artist;
    Text m_title;
};
