/*
 * Translates between the text of a registry export and the values a store holds. On loading, the
 * whole file first passes through decodeFile, so the other readers see UTF-8 whatever the encoding
 * on disk; readData then picks a reader by the prefix of a value's data. On saving, the append
 * functions add to the end of the caller's buffer, and what they write reads back as the same
 * type. The functions share no state: results come back through reference parameters, and damaged
 * input is reported by the return value.
 */
#include "platform/settings/registryformat.h"

#include "platform/common/textcodec.h"

#include <QByteArrayView>
#include <QStringDecoder>

#include <algorithm>

namespace {

// Hex lists break so that no line is much longer than 80 columns.
constexpr int kHexLineWidth = 76;
// Keeps a raw type a small positive int: hex(ffffffff) would otherwise become -1, which marks a
// modelled value.
constexpr int kMaxRawType = 0xffff;

// Low byte first, with a two-byte terminator that fromUtf16Bytes takes off again: "A" gives 41 00
// 00 00, and an empty text gives 00 00.
QByteArray utf16Bytes(const QString &text)
{
    QByteArray bytes;
    bytes.reserve((text.size() + 1) * 2);
    for (QChar c : text) {
        const char16_t u = c.unicode();
        bytes.append(char(u & 0xff));
        bytes.append(char(u >> 8));
    }
    bytes.append('\0');
    bytes.append('\0');
    return bytes;
}

QString fromUtf16Bytes(const QByteArray &bytes)
{
    QString text;
    // An odd last byte is half a unit and is dropped.
    const qsizetype units = bytes.size() / 2;
    text.reserve(units);
    for (qsizetype i = 0; i < units; ++i) {
        const char16_t u = char16_t(uchar(bytes[2 * i])) | char16_t(uchar(bytes[2 * i + 1]) << 8);
        text.append(QChar(u));
    }
    // One terminator belongs to the format, not to the text.
    if (text.endsWith(QChar(0)))
        text.chop(1);
    return text;
}

// Steps over a high surrogate together with the low one after it, so any surrogate met on its own
// has no partner.
bool hasUnpairedSurrogate(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return true;
    }
    return false;
}

// "de,ad, be" -> bytes; false when anything but two-digit hex bytes appears.
bool readHexList(QByteArrayView text, QByteArray &bytes)
{
    bytes.clear();
    text = text.trimmed();
    if (text.isEmpty())
        return true;
    // n bytes take at least 3n - 1 characters: "de,ad" has 5, and 5 / 3 + 1 = 2.
    bytes.reserve(text.size() / 3 + 1);
    qsizetype start = 0;
    while (true) {
        const qsizetype comma = text.indexOf(',', start);
        const qsizetype end = comma < 0 ? text.size() : comma;
        const QByteArrayView item = text.sliced(start, end - start).trimmed();
        // An empty item fails here too, so "de,,ad" and a trailing comma make the list unreadable,
        // while a wholly empty list was accepted above.
        if (item.size() != 2)
            return false;
        const int high = TextCodec::hexDigitValue(item[0]);
        const int low = TextCodec::hexDigitValue(item[1]);
        if (high < 0 || low < 0)
            return false;
        bytes.append(char(high << 4 | low));
        if (comma < 0)
            return true;
        start = comma + 1;
    }
}

// Takes no blanks, sign or prefix. maxDigits may be at most 8, or the shift would push the leading
// digits out of the 32 bits. On false, value may hold a part of the number.
bool readHexNumber(QByteArrayView text, int maxDigits, quint32 &value)
{
    if (text.isEmpty() || text.size() > maxDigits)
        return false;
    value = 0;
    for (char c : text) {
        const int digit = TextCodec::hexDigitValue(c);
        if (digit < 0)
            return false;
        value = value << 4 | quint32(digit);
    }
    return true;
}

// hex(N): data, whose N says how to read the bytes.
RegistryFormat::DataForm readTypedHex(const QByteArray &data, RegistryFormat::ValueData &result)
{
    using namespace RegistryFormat;
    const qsizetype close = data.indexOf("):");
    quint32 type = 0;
    QByteArray bytes;
    // "hex(" fills indexes 0 to 3, so a close of 4 means no number and -1 means no "):" at all.
    // This test has to come first, since sliced() needs a valid range. In "hex(7):00" close is 5,
    // the type is "7" and the list starts at 7.
    if (close <= 4 || !readHexNumber(QByteArrayView(data).sliced(4, close - 4), 8, type) ||
        !readHexList(QByteArrayView(data).sliced(close + 2), bytes))
        return DataForm::Unreadable;
    switch (type) {
    case kRegSz:
        result.value = RegistryValue::fromString(fromUtf16Bytes(bytes));
        return DataForm::Value;
    case kRegExpandSz:
        result.value = RegistryValue::fromExpandString(fromUtf16Bytes(bytes));
        return DataForm::Value;
    case kRegBinary:
        result.value = RegistryValue::fromBinary(bytes);
        return DataForm::Value;
    case kRegDWord:
        // Least significant byte first: 01,02,00,00 is 0x0201, or 513. With any other length the
        // value falls through to the raw form, so a save writes its bytes back unchanged as
        // hex(4):.
        if (bytes.size() == 4) {
            result.value = RegistryValue::fromDWord(
                quint32(uchar(bytes[0])) | quint32(uchar(bytes[1])) << 8 |
                quint32(uchar(bytes[2])) << 16 | quint32(uchar(bytes[3])) << 24);
            return DataForm::Value;
        }
        break;
    default:
        break;
    }
    if (type > kMaxRawType)
        return DataForm::Unreadable;
    result.rawType = int(type);
    result.rawBytes = bytes;
    return DataForm::Value;
}

// Expects the start of the value line to be in out already, since the name and the type prefix
// count towards the width.
void appendHex(QByteArray &out, const QByteArray &bytes)
{
    static const char digits[] = "0123456789abcdef";
    qsizetype lineStart = out.lastIndexOf('\n') + 1;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uchar b = uchar(bytes[i]);
        out.append(digits[b >> 4]);
        out.append(digits[b & 0xf]);
        if (i + 1 < bytes.size()) {
            out.append(',');
            // Breaks come after a comma and never after the last byte, so a backslash always has
            // more bytes following it. A continuation line holds 25 bytes: 2 + 25 * 3 = 77 passes
            // 76.
            if (out.size() - lineStart > kHexLineWidth) {
                out.append("\\\n  ");
                // The two blanks of the indent belong to the new line's width.
                lineStart = out.size() - 2;
            }
        }
    }
}

} // namespace

QByteArray RegistryFormat::decodeFile(const QByteArray &data, bool &valid)
{
    // Exports of the registry editor are UTF-16LE with a byte order mark.
    if (data.startsWith("\xff\xfe")) {
        auto decoder = QStringDecoder(QStringDecoder::Utf16LE);
        const QString text = decoder(QByteArrayView(data).sliced(2));
        // Qt's decoder lets a cut last byte and unpaired surrogates pass.
        valid = data.size() % 2 == 0 && !hasUnpairedSurrogate(text);
        return text.toUtf8();
    }
    const QByteArray text = data.startsWith("\xef\xbb\xbf") ? data.mid(3) : data;
    // Stateless makes a sequence cut off at the end an error; otherwise the decoder would hold it
    // back for a next call.
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder decodes when its result becomes a string.
    const QString decoded = decoder(text);
    valid = !decoder.hasError();
    // The decoding above serves the check alone: the bytes are returned as they came, even when
    // valid is false.
    return text;
}

QString RegistryFormat::canonicalHive(const QString &component)
{
    static const struct
    {
        const char *shortName;
        const char *longName;
    } hives[] = {
        {"HKCU", "HKEY_CURRENT_USER"},   {"HKLM", "HKEY_LOCAL_MACHINE"},
        {"HKCR", "HKEY_CLASSES_ROOT"},   {"HKU", "HKEY_USERS"},
        {"HKCC", "HKEY_CURRENT_CONFIG"},
    };
    for (const auto &hive : hives) {
        if (component.compare(QLatin1String(hive.shortName), Qt::CaseInsensitive) == 0 ||
            component.compare(QLatin1String(hive.longName), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(hive.longName);
    }
    // A hive missing from the table is still taken as one, in capitals. Other names, such as
    // "Software", give an empty result, and readKeyLine then puts the store's own root in front.
    if (component.startsWith(QLatin1String("HKEY_"), Qt::CaseInsensitive))
        return component.toUpper();
    return {};
}

// Gathers bytes and decodes them at the closing quote, because a UTF-8 character may span several.
// On false, result is untouched and pos is at the end of text.
bool RegistryFormat::readQuoted(const QByteArray &text, qsizetype &pos, QString &result)
{
    QByteArray raw;
    ++pos;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '"') {
            ++pos;
            result = QString::fromUtf8(raw);
            return true;
        }
        // A backslash before any other character stands for itself: a\\b reads as a\b, but a\nb
        // keeps all four characters.
        if (c == '\\' && pos + 1 < text.size() && (text[pos + 1] == '\\' || text[pos + 1] == '"')) {
            raw.append(text[pos + 1]);
            pos += 2;
            continue;
        }
        raw.append(c);
        ++pos;
    }
    return false;
}

// Expects data without leading blanks and a fresh result: the modelled forms don't reset rawType,
// so a number left from an earlier call would make the value look raw. Prefixes are
// case-sensitive.
RegistryFormat::DataForm RegistryFormat::readData(const QByteArray &data, ValueData &result)
{
    if (data.startsWith('"')) {
        qsizetype end = 0;
        QString text;
        // Only blanks may follow the closing quote.
        if (!readQuoted(data, end, text) || !QByteArrayView(data).sliced(end).trimmed().isEmpty())
            return DataForm::Unreadable;
        result.value = RegistryValue::fromString(text);
        return DataForm::Value;
    }
    if (data.startsWith("dword:")) {
        quint32 number = 0;
        // One to eight digits, so "dword:ff" reads as 255 although saves pad to eight.
        if (!readHexNumber(QByteArrayView(data).sliced(6).trimmed(), 8, number))
            return DataForm::Unreadable;
        result.value = RegistryValue::fromDWord(number);
        return DataForm::Value;
    }
    if (data.startsWith("hex:")) {
        QByteArray bytes;
        if (!readHexList(QByteArrayView(data).sliced(4), bytes))
            return DataForm::Unreadable;
        result.value = RegistryValue::fromBinary(bytes);
        return DataForm::Value;
    }
    if (data.startsWith("hex("))
        return readTypedHex(data, result);
    // Deletes the value on import: a store has nothing to delete.
    if (data == "-")
        return DataForm::Deletion;
    return DataForm::Unreadable;
}

// Line breaks are not escaped here: appendData sends such texts another way, and
// RegistryStore::setValue refuses such names.
void RegistryFormat::appendQuoted(QByteArray &out, const QString &text)
{
    out.append('"');
    const QByteArray utf8 = text.toUtf8();
    for (char c : utf8) {
        if (c == '\\' || c == '"')
            out.append('\\');
        out.append(c);
    }
    out.append('"');
}

void RegistryFormat::appendData(QByteArray &out, const RegistryValue &value)
{
    switch (value.type) {
    case RegistryType::String:
        // A line break inside the quotes would end the line, so such texts
        // travel as UTF-16, which the registry editor reads too.
        if (std::any_of(value.text.cbegin(), value.text.cend(),
                        [](QChar c) { return c.unicode() < 0x20; })) {
            out.append("hex(1):");
            appendHex(out, utf16Bytes(value.text));
        } else {
            appendQuoted(out, value.text);
        }
        break;
    case RegistryType::ExpandString:
        out.append("hex(2):");
        appendHex(out, utf16Bytes(value.text));
        break;
    case RegistryType::Binary:
        out.append("hex:");
        appendHex(out, value.bytes);
        break;
    case RegistryType::DWord:
        out.append("dword:");
        // Padded to eight digits: 255 becomes 000000ff.
        out.append(QByteArray::number(value.dword, 16).rightJustified(8, '0'));
        break;
    }
}

// The type is written in base 16, as readTypedHex reads it: 11 becomes hex(b):.
void RegistryFormat::appendRawData(QByteArray &out, int rawType, const QByteArray &bytes)
{
    out.append("hex(");
    out.append(QByteArray::number(rawType, 16));
    out.append("):");
    appendHex(out, bytes);
}
