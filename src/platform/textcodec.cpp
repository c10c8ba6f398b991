/*
 * Turns raw bytes into digit values or text, and reports no failure: a character that is no hex
 * digit gives -1, and bytes that are not valid UTF-8 are read again, all of them, as Windows-1252.
 */
#include "platform/textcodec.h"

#include <QStringDecoder>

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
        // Where char is signed, 0x80 would be negative without this cast and miss the table.
        const auto value = static_cast<unsigned char>(byte);
        text.append(value >= 0x80 && value < 0xA0 ? QChar(kWindows1252High[value - 0x80])
                                                  : QChar(value));
    }
    return text;
}

QString TextCodec::fromUtf8OrWindows1252(QByteArrayView bytes)
{
    // Stateless makes a sequence cut off at the end count as an error.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    return utf8.hasError() ? fromWindows1252(bytes) : text;
}
