#pragma once

#include "platform/settings/registrystore.h"

#include <QByteArray>
#include <QString>

// The pieces of the registry export format that the store reads and writes:
// quoted texts with \\ and \" escapes, comma-separated hex byte lists that
// may go on over lines ending in a backslash, and the typed data forms
// "text", dword:, hex: and hex(N):.
namespace RegistryFormat {

inline constexpr char kHeader[] = "Windows Registry Editor Version 5.00";
inline constexpr char kOldHeader[] = "REGEDIT4";

// Value types by their number in hex(N):.
enum RawType : int {
    kRegSz = 1,
    kRegExpandSz = 2,
    kRegBinary = 3,
    kRegDWord = 4,
};

// The file's bytes as UTF-8 text: a UTF-16LE file (with its byte order
// mark) is converted, a UTF-8 byte order mark dropped.  valid is false when
// the bytes are not valid text in that encoding: such text reads with
// replacement characters in place of what could not be decoded.
QByteArray decodeFile(const QByteArray &data, bool &valid);

// "HKCU" or "hkey_current_user" -> "HKEY_CURRENT_USER"; empty when the
// component names no hive.
QString canonicalHive(const QString &component);

// Reads a quoted text starting at text[pos] == '"'; pos ends after the
// closing quote.  False when the quote is not closed.
bool readQuoted(const QByteArray &text, qsizetype &pos, QString &result);

// The data of a value line, after the '='.
struct ValueData
{
    RegistryValue value;
    // A type the store does not model, kept as raw bytes; -1 when modelled.
    int rawType = -1;
    QByteArray rawBytes;
};
enum class DataForm { Value, Deletion, Unreadable };
DataForm readData(const QByteArray &data, ValueData &result);

// Text forms as a save writes them.
void appendQuoted(QByteArray &out, const QString &text);
void appendData(QByteArray &out, const RegistryValue &value);
void appendRawData(QByteArray &out, int rawType, const QByteArray &bytes);

} // namespace RegistryFormat
