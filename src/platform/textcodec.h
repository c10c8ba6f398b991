#pragma once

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

} // namespace TextCodec
