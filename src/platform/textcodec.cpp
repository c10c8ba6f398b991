/*
 * Decodes bytes of uncertain encoding and shortens them without changing how they read. Decoding
 * tries UTF-8 and falls back to Windows-1252, which has a character for every byte. The UTF-8
 * check keeps its state in a struct the caller holds, so a text may come in pieces. Cutting uses
 * both: the check finds a piece that would be misread, the fallback rewrites it.
 */
#include "platform/textcodec.h"

#include <QStringDecoder>

#include <algorithm>

namespace {

// The bytes 0x80..0x9F of Windows-1252, where it differs from Latin-1.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

int TextCodec::hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QString TextCodec::fromWindows1252(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        // Byte 0x80 takes entry 0, U+20AC; 0xE9 lies outside the table and stays U+00E9.
        text.append(value >= 0x80 && value < 0xA0 ? QChar(kWindows1252High[value - 0x80])
                                                  : QChar(value));
    }
    return text;
}

QString TextCodec::fromUtf8OrWindows1252(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs when the result becomes a QString, so this must come before hasError()
    // is asked.
    QString text = utf8.decode(bytes);
    return utf8.hasError() ? fromWindows1252(bytes) : text;
}

void TextCodec::scanUtf8(Utf8Scan &scan, QByteArrayView bytes)
{
    for (const char c : bytes) {
        if (scan.broken)
            return;
        const auto byte = static_cast<uchar>(c);
        if (scan.needed > 0) {
            if (byte < scan.low || byte > scan.high) {
                scan.broken = true;
                return;
            }
            --scan.needed;
            // A narrowed range holds for the first continuation byte only.
            scan.low = 0x80;
            scan.high = 0xBF;
            continue;
        }
        if (byte < 0x80)
            continue;
        // The lead bytes of Unicode's table of well-formed sequences.
        if (byte >= 0xC2 && byte <= 0xDF) {
            scan.needed = 1;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            scan.needed = 2;
            // E0 9F BF would spell U+07FF, which fits two bytes; ED A0 80 would be a surrogate.
            if (byte == 0xE0)
                scan.low = 0xA0;
            else if (byte == 0xED)
                scan.high = 0x9F;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            scan.needed = 3;
            if (byte == 0xF0)
                scan.low = 0x90;
            else if (byte == 0xF4)
                scan.high = 0x8F;
        } else {
            scan.broken = true;
        }
    }
}

bool TextCodec::isUtf8(QByteArrayView bytes)
{
    Utf8Scan scan;
    scanUtf8(scan, bytes);
    return scan.isValid();
}

QByteArray TextCodec::leftText(QByteArrayView bytes, qsizetype maxBytes, bool utf8)
{
    if (maxBytes <= 0)
        return {};
    if (bytes.size() <= maxBytes)
        return bytes.toByteArray();
    if (utf8) {
        qsizetype end = maxBytes;
        // bytes[end] is the first byte dropped. Cutting 61 C3 A9 to 2 bytes steps back from A9 to
        // C3 and keeps 61.
        while (end > 0 && (static_cast<uchar>(bytes[end]) & 0xC0) == 0x80)
            --end;
        return bytes.first(end).toByteArray();
    }
    const QByteArrayView kept = bytes.first(maxBytes);
    const bool ascii =
        std::all_of(kept.begin(), kept.end(), [](char c) { return static_cast<uchar>(c) < 0x80; });
    if (ascii || !isUtf8(kept))
        return kept.toByteArray();
    // C3 A9 becomes C3 83 C2 A9, which can exceed maxBytes and is cut again, as UTF-8, so the
    // recursion ends there.
    return leftText(fromWindows1252(kept).toUtf8(), maxBytes, true);
}
