/*
 * Works on UTF-8 bytes and converts once at the end, so that escapes forming one character are
 * joined first.
 */
#include "web/urldecode.h"

#include "platform/common/textcodec.h"

#include <QByteArray>

std::optional<QString> UrlDecode(const QString &text)
{
    const QByteArray in = text.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in.at(i);
        if (c == '+') {
            out.append(' ');
        } else if (c != '%') {
            out.append(c);
        } else if (i + 1 < in.size() && in.at(i + 1) == '%') {
            out.append('%');
            ++i;
        } else {
            // For "a%4", i is 1 and i + 2 equals the size 3, so decoding fails.
            if (i + 2 >= in.size())
                return std::nullopt;
            const int high = TextCodec::hexDigitValue(in.at(i + 1));
            const int low = TextCodec::hexDigitValue(in.at(i + 2));
            if (high < 0 || low < 0)
                return std::nullopt;
            // "%C3" gives 12 * 16 + 3 = 195.
            out.append(char(high * 16 + low));
            i += 2;
        }
    }
    return QString::fromUtf8(out);
}
