/*
 * Takes in a comment structure in pieces of whatever size the packet brings. read() runs a state
 * machine whose whole position, half-read numbers included, lives in the members, so a call may
 * stop at any byte and the next one goes on from there. The values of the wanted names go through
 * Text::add(), which bounds what is stored but not what is checked. stripped() and titleMetadata()
 * build their results from that bounded store.
 */
#include "platform/oggcomments.h"

#include <QList>

#include <algorithm>
#include <cstring>

namespace {

// The longest field name that is looked for.
constexpr qsizetype kLongestName = 6;

bool sameName(const QByteArray &name, const char *wanted)
{
    return name.compare(wanted, Qt::CaseInsensitive) == 0;
}

void appendLe32(QByteArray &out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.append(char(uint8_t(value >> (8 * i))));
}

void appendField(QByteArray &out, const QByteArray &field)
{
    appendLe32(out, uint32_t(field.size()));
    out.append(field);
}

} // namespace

void OggComments::Text::add(QByteArrayView bytes, qsizetype bound)
{
    // The scan sees all bytes, also those dropped below, because isValid() has to speak for the
    // whole text and not just for its kept start.
    TextCodec::scanUtf8(scan, bytes);
    // One byte beyond the bound tells whether the cut falls inside a
    // character.
    const qsizetype room = std::max<qsizetype>(bound + 1 - kept.size(), 0);
    kept.append(bytes.first(std::min(room, bytes.size())));
}

QByteArray OggComments::Text::left(qsizetype bound) const
{
    return TextCodec::leftText(kept, bound, scan.isValid());
}

void OggComments::read(QByteArrayView bytes)
{
    // Parts of length zero are passed over in readNumber(), so each round here takes at least one
    // byte and the loop must end.
    while (!bytes.isEmpty() && m_part != Part::Done) {
        switch (m_part) {
        case Part::VendorLength:
        case Part::Count:
        case Part::FieldLength:
            readNumber(bytes);
            break;
        case Part::Vendor: {
            const qsizetype piece = std::min<qsizetype>(m_left, bytes.size());
            m_vendor.add(bytes.first(piece), kMaxVendorBytes);
            bytes = bytes.sliced(piece);
            // The piece is never longer than m_left, so this cannot wrap below zero.
            m_left -= uint32_t(piece);
            if (m_left == 0)
                m_part = Part::Count;
            break;
        }
        case Part::Field: {
            const qsizetype piece = std::min<qsizetype>(m_left, bytes.size());
            readField(bytes.first(piece));
            bytes = bytes.sliced(piece);
            m_left -= uint32_t(piece);
            if (m_left == 0)
                endField();
            break;
        }
        case Part::Done:
            break;
        }
    }
}

// The 32-bit little-endian numbers of the structure, which a packet may
// split anywhere.
void OggComments::readNumber(QByteArrayView &bytes)
{
    while (m_numberBytes < 4 && !bytes.isEmpty()) {
        // The lowest byte comes first: 2C 01 00 00 gives 44 + 256 = 300.
        m_number |= uint32_t(static_cast<uchar>(bytes.front())) << (8 * m_numberBytes++);
        bytes = bytes.sliced(1);
    }
    // The bytes so far stay in m_number and m_numberBytes until the next piece completes them.
    if (m_numberBytes < 4)
        return;
    const uint32_t value = m_number;
    m_number = 0;
    m_numberBytes = 0;
    switch (m_part) {
    case Part::VendorLength:
        m_left = value;
        m_part = value > 0 ? Part::Vendor : Part::Count;
        break;
    case Part::Count:
        m_fieldsLeft = value;
        m_part = value > 0 ? Part::FieldLength : Part::Done;
        break;
    case Part::FieldLength:
        m_left = value;
        beginField();
        // A field of length zero gets no bytes that could end it, so it is closed here; otherwise
        // a packet ending at this point would never reach Done.
        if (value == 0)
            endField();
        break;
    default:
        break;
    }
}

void OggComments::beginField()
{
    ++m_fields;
    m_name.clear();
    m_inValue = false;
    m_valueBegun = false;
    m_target = nullptr;
    m_part = Part::Field;
}

void OggComments::readField(QByteArrayView bytes)
{
    if (!m_inValue) {
        const qsizetype equals = bytes.indexOf('=');
        const QByteArrayView name = equals < 0 ? bytes : bytes.first(equals);
        // One byte more than the longest wanted name is kept. ARTISTSORT is held as ARTISTS and
        // matches nothing; cut to six bytes it would pass for ARTIST.
        const qsizetype room = std::max<qsizetype>(kLongestName + 1 - m_name.size(), 0);
        m_name.append(name.first(std::min(room, name.size())));
        if (equals < 0)
            return;
        m_inValue = true;
        if (sameName(m_name, "ARTIST"))
            m_target = &m_artist;
        else if (sameName(m_name, "TITLE"))
            m_target = &m_title;
        bytes = bytes.sliced(equals + 1);
    }
    // An empty value never marks its target present, so "TITLE=" adds neither a field nor a
    // separator.
    if (!m_target || bytes.isEmpty())
        return;
    if (!m_valueBegun) {
        m_valueBegun = true;
        // m_valueBegun lets the separator in once per field, not once per piece: values A and B
        // become "A;B" however they are split.
        if (m_target->present)
            m_target->add(";", kMaxTitleBytes);
        m_target->present = true;
    }
    m_target->add(bytes, kMaxTitleBytes);
}

void OggComments::endField()
{
    m_target = nullptr;
    // The count is at least 1 here, since a count of zero goes straight to Done.
    m_part = --m_fieldsLeft > 0 ? Part::FieldLength : Part::Done;
}

QByteArray OggComments::stripped() const
{
    QByteArray out;
    const QByteArray vendor = m_vendor.left(kMaxVendorBytes);
    appendLe32(out, uint32_t(vendor.size()));
    out.append(vendor);
    QList<QByteArray> fields;
    if (m_artist.present)
        fields.append("ARTIST=" + m_artist.left(kMaxTitleBytes));
    if (m_title.present)
        fields.append("TITLE=" + m_title.left(kMaxTitleBytes));
    // Taken from the list, so it agrees with what follows: 0, 1 or 2. It is written even when it
    // is zero, as the structure needs it.
    appendLe32(out, uint32_t(fields.size()));
    for (const QByteArray &field : fields)
        appendField(out, field);
    return out;
}

QByteArray OggComments::titleMetadata() const
{
    // Each kept text may be one byte over the bound; the cut is made on the joined text.
    return titleMetadata(m_artist.kept, m_title.kept,
                         m_artist.scan.isValid() && m_title.scan.isValid());
}

QByteArray OggComments::titleMetadata(QByteArrayView artist, QByteArrayView title, bool utf8)
{
    QByteArray text = artist.toByteArray();
    if (!artist.isEmpty() && !title.isEmpty())
        text += " - ";
    text += title;
    // Only the text inside the quotes is cut, so the closing mark survives a long title.
    return "StreamTitle='" + TextCodec::leftText(text, kMaxTitleBytes, utf8) + "';";
}
