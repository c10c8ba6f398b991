/*
 * Converts saved positions and the volume between registry values and numbers. Positions are
 * written as decimal text and parsed by textToInt(); the volume is eight bytes holding a
 * little-endian double. Reads replace missing or mistyped values with -1 or 1.0 but pass an
 * out-of-range volume on; writing bounds it to 0 to 1.
 */
#include "ui/settings.h"

#include "player/transport.h"

#include <QtEndian>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

int digitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    int d = -1;
    if (u >= '0' && u <= '9')
        d = u - '0';
    else if (u >= 'a' && u <= 'f')
        d = u - 'a' + 10;
    else if (u >= 'A' && u <= 'F')
        d = u - 'A' + 10;
    // In base 10 the letter 'a' yields 10 and is refused here.
    return d < base ? d : -1;
}

} // namespace

// Takes leading spaces, one sign, then an optional hex prefix, so "-$10" gives -16. Anything else
// after the digits, even a trailing space, gives the fallback.
qint32 Settings::textToInt(const QString &text, qint32 fallback)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i < n && text[i] == QLatin1Char('$')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == QLatin1Char('0') &&
               (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    // Empty text, a lone sign or a bare prefix such as "0x" has no digits.
    if (i >= n)
        return fallback;

    // Decimal text must fit a signed 32-bit integer; hexadecimal text may use
    // all 32 bits, so "$FFFFFFFF" is -1.
    const quint64 limit = base == 16 ? 0xffffffffull : (negative ? 0x80000000ull : 0x7fffffffull);
    quint64 magnitude = 0;
    for (; i < n; ++i) {
        const int d = digitValue(text[i], base);
        if (d < 0)
            return fallback;
        magnitude = magnitude * quint64(base) + quint64(d);
        // Checked after each digit, so magnitude fits 32 bits before the next multiplication and
        // the 64-bit arithmetic cannot overflow, however long the text.
        if (magnitude > limit)
            return fallback;
    }
    const quint32 bits = quint32(magnitude);
    // Negating as unsigned avoids signed overflow: "-2147483648" has the bits 0x80000000, which
    // negate to themselves and convert to the smallest qint32.
    return negative ? qint32(0u - bits) : qint32(bits);
}

qint32 Settings::readPosition(const RegistryStore &store, const char *name)
{
    const auto value = store.value(QLatin1String(kKey), QLatin1String(name));
    if (!value)
        return -1;
    // A value of another type reads as absent rather than as an error.
    if (value->type != RegistryType::String && value->type != RegistryType::ExpandString)
        return -1;
    return textToInt(value->text, -1);
}

float Settings::readVolume(const RegistryStore &store)
{
    const auto value = store.value(QLatin1String(kKey), QLatin1String(kVolume));
    // The size has to be checked before the decoding below, which reads eight bytes.
    if (!value || value->type != RegistryType::Binary || value->bytes.size() != 8)
        return 1.0f;
    const double stored =
        std::bit_cast<double>(qFromLittleEndian<quint64>(value->bytes.constData()));
    if (std::isnan(stored))
        return 1.0f;
    // Narrowing a double beyond the float range is undefined; such a volume is
    // as loud as it gets and the slider clamps it.
    if (std::fabs(stored) > double(std::numeric_limits<float>::max()))
        return stored > 0 ? std::numeric_limits<float>::infinity()
                          : -std::numeric_limits<float>::infinity();
    return static_cast<float>(stored);
}

void Settings::writePosition(RegistryStore &store, const char *name, qint32 value)
{
    store.setValue(QLatin1String(kKey), QLatin1String(name),
                   RegistryValue::fromString(QString::number(value)));
}

void Settings::writeVolume(RegistryStore &store, float volume)
{
    QByteArray bytes(8, Qt::Uninitialized);
    // Widening a float to double is exact, so a bounded volume reads back unchanged.
    qToLittleEndian(std::bit_cast<quint64>(static_cast<double>(boundedVolume(volume))),
                    bytes.data());
    store.setValue(QLatin1String(kKey), QLatin1String(kVolume), RegistryValue::fromBinary(bytes));
}

float Settings::boundedVolume(float volume)
{
    if (std::isnan(volume))
        return 1.0f;
    // Negative zero too: what is written is plain 0.0.
    if (volume <= 0.0f)
        return 0.0f;
    return volume < 1.0f ? volume : 1.0f;
}

int Settings::volumeToPosition(float volume)
{
    return Transport::positionFor(volume);
}
