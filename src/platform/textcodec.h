#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Small text helpers shared by the parsers of outside input.
namespace TextCodec {

// Value of a hexadecimal digit (either case), -1 for anything else.
int hexDigitValue(char c);
// Windows-1252 bytes as text; the five bytes it leaves undefined map to the
// control character of the same value, as Windows itself reads them.
QString fromWindows1252(QByteArrayView bytes);
// Valid UTF-8 as UTF-8, anything else as Windows-1252, the encoding that
// texts of that age usually are in.
QString fromUtf8OrWindows1252(QByteArrayView bytes);

// How far a check of UTF-8 has come through the pieces of one text, so that
// a text too long to keep is judged whole without being held.
struct Utf8Scan
{
    // Continuation bytes that the character under way still needs.
    int needed = 0;
    // Where the next continuation byte must lie: narrower after some lead
    // bytes, which rules out overlong forms, surrogates and values beyond
    // U+10FFFF.
    uchar low = 0x80;
    uchar high = 0xBF;
    bool broken = false;

    // The text so far is whole, valid UTF-8.
    bool isValid() const { return !broken && needed == 0; }
};
void scanUtf8(Utf8Scan &scan, QByteArrayView bytes);
bool isUtf8(QByteArrayView bytes);

// At most maxBytes of a text, cut where a character ends, that read as the
// whole text reads in fromUtf8OrWindows1252(): utf8 says whether the whole
// text is UTF-8.  A text that is not is Windows-1252, one character a byte;
// when its first bytes happen to form UTF-8, they are kept as the UTF-8 of
// what they say in Windows-1252, so that they still read the same.
QByteArray leftText(QByteArrayView bytes, qsizetype maxBytes, bool utf8);

} // namespace TextCodec
