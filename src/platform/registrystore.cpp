/*
 * Keeps registry keys and values in memory and reads and writes them as .reg text, one file per
 * store. load() hands the file's bytes to parse(), which fills the same list of keys that the
 * setters change; save() writes that list back through serialize(). Keys and values stay in the
 * order they were first seen, beside hash indexes from case-folded names to positions, so list and
 * index must change together. Changes live only in memory until save() is called. Callers name
 * keys relative to the store's root, while the list holds full paths that begin with a hive.
 */
#include "platform/registrystore.h"

#include "platform/textcodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char kHeader[] = "Windows Registry Editor Version 5.00";
// Accepted when reading only; serialize() writes the longer header above.
constexpr const char kHeader4[] = "REGEDIT4";
constexpr const char kStoreDir[] = "SorvanePlayer";
// A damaged file can produce one complaint per line; a few tell enough.
constexpr int kMaxErrors = 8;
// regedit breaks hex lists so that no line is much longer than 80 columns.
constexpr int kHexLineWidth = 76;

// Type numbers as they stand between the parentheses of "hex(n):". parse() turns 1 to 4 into typed
// values; other numbers, and a 4 without exactly four bytes, are kept as raw bytes.
enum RawType : int {
    kRegNone = 0,
    kRegSz = 1,
    kRegExpandSz = 2,
    kRegBinary = 3,
    kRegDWord = 4,
};

// Registry names ignore case, so both indexes are filled and searched with folded text only. A
// lookup with unfolded text would miss; the written spelling lives in the key's path and the
// entry's name.
QString foldKey(const QString &text)
{
    return text.toCaseFolded();
}

// Names and key paths are written on a single line with no escape for these characters. A line
// feed would split the line when parse() reads it back, so the setters refuse such text.
bool holdsLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) ||
           text.contains(QChar(0));
}

// "a\\b\\\\c\\" -> "a\b\c": empty components have no meaning in a key path.
QString normalizeKeyPath(const QString &key)
{
    return key.split(QLatin1Char('\\'), Qt::SkipEmptyParts).join(QLatin1Char('\\'));
}

// Gives the long upper-case name of a hive, or an empty string when the component is not a hive:
// "hkcu" becomes "HKEY_CURRENT_USER", while "Software" gives nothing and parse() then puts the
// store's own root before it.
QString canonicalHive(const QString &component)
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
    // An unlisted hive is still taken as one, so its keys are not filed under the store's own
    // root.
    if (component.startsWith(QLatin1String("HKEY_"), Qt::CaseInsensitive))
        return component.toUpper();
    return {};
}

// Low byte first, with a two-byte terminator, as the hex forms of strings need: "A" gives 41 00 00
// 00.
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

// The reverse of utf16Bytes(). Whole two-byte units are read, so an odd last byte is dropped, and
// data without a terminator is accepted too.
QString fromUtf16Bytes(const QByteArray &bytes)
{
    QString text;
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

// Escaping byte by byte works on UTF-8, because the bytes of a multi-byte character are never
// equal to a backslash or a quote.
void appendQuoted(QByteArray &out, const QString &text)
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

void appendHex(QByteArray &out, const QByteArray &bytes)
{
    static const char digits[] = "0123456789abcdef";
    // Counts from the start of the current line, so the value's name and the "hex:" before the
    // list use up part of the width.
    qsizetype lineStart = out.lastIndexOf('\n') + 1;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uchar b = uchar(bytes[i]);
        out.append(digits[b >> 4]);
        out.append(digits[b & 0xf]);
        if (i + 1 < bytes.size()) {
            out.append(',');
            // Breaks only after a comma, so no byte is split. A continuation line starts with two
            // spaces and takes three columns a byte: after 25 bytes it is 77 wide, which is over
            // 76, and the backslash makes it 78.
            if (out.size() - lineStart > kHexLineWidth) {
                out.append("\\\n  ");
                lineStart = out.size() - 2;
            }
        }
    }
}

// "de,ad, be" -> bytes; false when anything but two-digit hex bytes appears.
bool parseHexList(const QByteArray &text, QByteArray &bytes)
{
    bytes.clear();
    const QByteArray trimmed = text.trimmed();
    // An empty list is valid and means a value of zero bytes.
    if (trimmed.isEmpty())
        return true;
    for (const QByteArray &part : trimmed.split(',')) {
        const QByteArray item = part.trimmed();
        // A comma at the end leaves an empty last item, which fails here. One at a line break does
        // not, since parse() joins the lines first.
        if (item.size() != 2)
            return false;
        const int hi = TextCodec::hexDigitValue(item[0]);
        const int lo = TextCodec::hexDigitValue(item[1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes.append(char(hi << 4 | lo));
    }
    return true;
}

// At most maxDigits hex digits, without sign or prefix; fewer will do, so "1f" gives 31. Callers
// pass 8, the most that fits 32 bits, so the shift below loses nothing.
bool parseHexNumber(const QByteArray &text, int maxDigits, quint32 &value)
{
    if (text.isEmpty() || text.size() > maxDigits)
        return false;
    value = 0;
    for (char c : text) {
        const int d = TextCodec::hexDigitValue(c);
        if (d < 0)
            return false;
        value = value << 4 | quint32(d);
    }
    return true;
}

// Reads a quoted text with \\ and \" escapes starting at text[pos] == '"';
// pos ends after the closing quote.  False when the quote is not closed.
bool parseQuoted(const QByteArray &text, qsizetype &pos, QString &result)
{
    // Bytes are gathered first and decoded once at the closing quote, so that characters of
    // several bytes stay whole. When the quote is never closed, result is left as it was.
    QByteArray raw;
    ++pos;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '"') {
            ++pos;
            result = QString::fromUtf8(raw);
            return true;
        }
        // Only a backslash or a quote can be escaped. Before another character the backslash is
        // ordinary text, so \n stays two characters.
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

// Brings the input to UTF-8 before it is split into lines; in UTF-16 a line feed takes two bytes,
// and a split at one byte would tear the units apart. Data without a mark is taken as it is.
QByteArray decodeFile(const QByteArray &data)
{
    // regedit itself writes UTF-16LE with a byte order mark.
    if (data.startsWith("\xff\xfe")) {
        auto decoder = QStringDecoder(QStringDecoder::Utf16LE);
        return QString(decoder(data.mid(2))).toUtf8();
    }
    if (data.startsWith("\xef\xbb\xbf"))
        return data.mid(3);
    return data;
}

// Climbs to the nearest directory that exists, then creates the missing ones on the way back down,
// open to the user alone. Directories already there keep their permissions.
bool makePrivateDir(const QString &dir)
{
    QFileInfo info(dir);
    if (info.isDir())
        return true;
    // Something other than a directory has the name, or a link that leads to none; mkdir could not
    // help. A link to a directory has already passed above.
    if (info.exists() || info.isSymLink())
        return false;
    const QString parent = info.absolutePath();
    // The root directory is its own parent; the comparison ends the recursion there.
    if (parent != info.absoluteFilePath() && !makePrivateDir(parent))
        return false;
    const QByteArray native = QFile::encodeName(info.absoluteFilePath());
    // EEXIST counts as success, because another process may have created the directory since the
    // check above.
    return ::mkdir(native.constData(), 0700) == 0 || errno == EEXIST;
}

} // namespace

// Each of these factories sets the type and the one member that goes with it; both string types
// share text. serialize() picks the member by type, so the two must agree.
RegistryValue RegistryValue::fromString(const QString &text)
{
    RegistryValue v;
    v.type = RegistryType::String;
    v.text = text;
    return v;
}

RegistryValue RegistryValue::fromExpandString(const QString &text)
{
    RegistryValue v;
    v.type = RegistryType::ExpandString;
    v.text = text;
    return v;
}

RegistryValue RegistryValue::fromBinary(const QByteArray &bytes)
{
    RegistryValue v;
    v.type = RegistryType::Binary;
    v.bytes = bytes;
    return v;
}

RegistryValue RegistryValue::fromDWord(quint32 value)
{
    RegistryValue v;
    v.type = RegistryType::DWord;
    v.dword = value;
    return v;
}

// The file need not exist: load() takes a missing one as an empty store, and save() creates the
// directories.
QString RegistryStore::userStorePath()
{
    // Relative XDG paths are invalid and must be ignored.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QLatin1String("/.config");
    return base + QLatin1Char('/') + QLatin1String(kStoreDir) + QLatin1String("/user.reg");
}

// The first directory in the list that has the file wins, and files further on are not merged in.
// With none the path is empty, which load() takes as an empty store and save() refuses.
QString RegistryStore::machineStorePath()
{
    QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/etc/xdg");
    for (const QString &dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (!QDir::isAbsolutePath(dir))
            continue;
        const QString candidate =
            dir + QLatin1Char('/') + QLatin1String(kStoreDir) + QLatin1String("/machine.reg");
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return {};
}

// Without an explicit root, a read-only store stands for the machine's hive and a writable one for
// the user's.
RegistryStore::RegistryStore(const QString &path, bool readOnly)
    : RegistryStore(path, readOnly ? RegistryRoot::LocalMachine : RegistryRoot::CurrentUser,
                    readOnly)
{}

RegistryStore::RegistryStore(const QString &path, RegistryRoot root, bool readOnly)
    : m_path(path)
    , m_root(root)
    , m_readOnly(readOnly)
{}

QString RegistryStore::rootName() const
{
    return m_root == RegistryRoot::LocalMachine ? QStringLiteral("HKEY_LOCAL_MACHINE")
                                                : QStringLiteral("HKEY_CURRENT_USER");
}

// False means the file could not be opened or read. Damaged lines do not count as failure: parse()
// skips them, the rest is loaded, and the complaints are left in m_error.
bool RegistryStore::load()
{
    clear();
    if (m_path.isEmpty())
        return true;
    QFile file(m_path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        addError(file.errorString());
        return false;
    }
    const QByteArray data = file.readAll();
    // readAll() returns what it got before an error, so only this check tells a cut-off read from
    // a whole file.
    if (file.error() != QFileDevice::NoError) {
        addError(file.errorString());
        return false;
    }
    parse(data);
    return true;
}

// Writes to a temporary file that commit() renames over the old one, so a failure before that
// leaves the old file untouched.
bool RegistryStore::save()
{
    if (m_readOnly) {
        m_error = QStringLiteral("The store is read-only");
        return false;
    }
    if (m_path.isEmpty()) {
        m_error = QStringLiteral("The store has no file");
        return false;
    }
    const QFileInfo info(m_path);
    if (!makePrivateDir(info.absolutePath())) {
        m_error = QStringLiteral("Cannot create the directory %1").arg(info.absolutePath());
        return false;
    }
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = file.errorString();
        return false;
    }
    const QByteArray text = serialize();
    // The order matters: flush() hands Qt's buffer to the system, and fsync() can only bring to
    // disk what the system already has. Both come before the rename, so the new name does not
    // point to unwritten data.
    if (file.write(text) != text.size() || !file.flush() || ::fsync(file.handle()) != 0) {
        m_error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        m_error = file.errorString();
        return false;
    }
    // The rename is durable only once the directory itself reaches the disk.
    const QByteArray dir = QFile::encodeName(info.absolutePath());
    const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failing to open or sync the directory does not fail the save, as the new file is already in
    // place.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    m_error.clear();
    return true;
}

bool RegistryStore::hasKey(const QString &key) const
{
    if (findKey(key))
        return true;
    // A key exists when any key below it does.
    const QString normalized = normalizeKeyPath(key);
    if (normalized.isEmpty())
        return false;
    // The backslash at the end keeps "Soft" from matching a key under "Software".
    const QString prefix = foldKey(fullPath(normalized)) + QLatin1Char('\\');
    for (auto it = m_keyIndex.cbegin(); it != m_keyIndex.cend(); ++it) {
        if (it.key().startsWith(prefix))
            return true;
    }
    return false;
}

// An empty name asks for the key's default value, the one written as @. A missing key, a missing
// name and a value of a raw type all give nullopt, though valueNames() lists the raw ones too.
std::optional<RegistryValue> RegistryStore::value(const QString &key, const QString &name) const
{
    const Key *k = findKey(key);
    if (!k)
        return std::nullopt;
    const auto it = k->index.constFind(foldKey(name));
    if (it == k->index.cend())
        return std::nullopt;
    const Entry &entry = k->entries[*it];
    if (entry.rawType >= 0)
        return std::nullopt;
    return entry.value;
}

// Creates the key when needed and replaces a value of the same name, whatever its type. Line
// breaks are refused in the names only; serialize() has a hex form for texts that hold them.
bool RegistryStore::setValue(const QString &key, const QString &name, const RegistryValue &value)
{
    if (m_readOnly || holdsLineBreak(name) || holdsLineBreak(key))
        return false;
    const QString normalized = normalizeKeyPath(key);
    if (normalized.isEmpty())
        return false;
    Entry entry;
    entry.name = name;
    entry.value = value;
    putEntry(keyForFullPath(fullPath(normalized)), std::move(entry));
    return true;
}

bool RegistryStore::removeValue(const QString &key, const QString &name)
{
    if (m_readOnly)
        return false;
    Key *k = findKey(key);
    if (!k)
        return false;
    const auto it = k->index.constFind(foldKey(name));
    if (it == k->index.cend())
        return false;
    k->entries.removeAt(*it);
    // Removal moves later entries down by one: with A, B, C, removing A puts B at 0 and C at 1.
    // The index is rebuilt so that it does not point to the old places. The key stays, even
    // without values.
    k->index.clear();
    for (qsizetype i = 0; i < k->entries.size(); ++i)
        k->index.insert(foldKey(k->entries[i].name), i);
    return true;
}

// Also true when the key already exists, which is then left unchanged.
bool RegistryStore::createKey(const QString &key)
{
    if (m_readOnly || holdsLineBreak(key))
        return false;
    const QString normalized = normalizeKeyPath(key);
    if (normalized.isEmpty())
        return false;
    keyForFullPath(fullPath(normalized));
    return true;
}

// Paths come without the root, ready to pass back to the other methods. Keys a file holds under
// other hives are left out here, but serialize() still writes them.
QList<QString> RegistryStore::keys() const
{
    QList<QString> result;
    const QString prefix = rootName() + QLatin1Char('\\');
    for (const Key &k : m_keys) {
        if (k.path.startsWith(prefix, Qt::CaseInsensitive))
            result.append(k.path.mid(prefix.size()));
    }
    return result;
}

QList<QString> RegistryStore::valueNames(const QString &key) const
{
    QList<QString> result;
    if (const Key *k = findKey(key)) {
        for (const Entry &entry : k->entries)
            result.append(entry.name);
    }
    return result;
}

// The result is UTF-8 without a byte order mark, which parse() reads back as it is.
QByteArray RegistryStore::serialize() const
{
    QByteArray out;
    out.append(kHeader);
    out.append("\n\n");
    for (const Key &k : m_keys) {
        out.append('[');
        out.append(k.path.toUtf8());
        out.append("]\n");
        for (const Entry &entry : k.entries) {
            if (entry.name.isEmpty())
                out.append('@');
            else
                appendQuoted(out, entry.name);
            out.append('=');
            if (entry.rawType >= 0) {
                out.append("hex(");
                // The type is written in hex, as parse() reads it: type 11 becomes "hex(b):".
                out.append(QByteArray::number(entry.rawType, 16));
                out.append("):");
                appendHex(out, entry.rawBytes);
            } else {
                const RegistryValue &v = entry.value;
                switch (v.type) {
                case RegistryType::String:
                    // A line break inside the quotes would end the line, so
                    // such texts travel as UTF-16, which regedit reads too.
                    if (std::any_of(v.text.cbegin(), v.text.cend(),
                                    [](QChar c) { return c.unicode() < 0x20; })) {
                        out.append("hex(1):");
                        appendHex(out, utf16Bytes(v.text));
                    } else {
                        appendQuoted(out, v.text);
                    }
                    break;
                case RegistryType::ExpandString:
                    // Quoted data reads back as a plain string, so this type needs the hex form
                    // even for simple text.
                    out.append("hex(2):");
                    appendHex(out, utf16Bytes(v.text));
                    break;
                case RegistryType::Binary:
                    out.append("hex:");
                    appendHex(out, v.bytes);
                    break;
                case RegistryType::DWord:
                    out.append("dword:");
                    // Padded to eight digits: 31 becomes "dword:0000001f".
                    out.append(QByteArray::number(v.dword, 16).rightJustified(8, '0'));
                    break;
                }
            }
            out.append('\n');
        }
        out.append('\n');
    }
    return out;
}

// Replaces the store's contents with the input. A line that cannot be read is noted and skipped,
// and the rest is kept; the result is true only when there was no complaint.
bool RegistryStore::parse(const QByteArray &input)
{
    clear();
    const QByteArray data = decodeFile(input);
    const QList<QByteArray> lines = data.split('\n');

    Key *current = nullptr;
    bool seenHeader = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const qsizetype lineNo = i + 1;
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(';'))
            continue;
        // Only the first line that is neither blank nor a comment is tested. When it is not a
        // header it is still read as content below, so a file that lacks one keeps its first key.
        if (!seenHeader) {
            seenHeader = true;
            if (trimmed == kHeader || trimmed == kHeader4)
                continue;
            addError(QStringLiteral("line %1: not a registry file header").arg(lineNo));
        }

        if (trimmed.startsWith('[')) {
            // Cleared before the header is checked, so that values after a bad header are refused
            // rather than put into the previous key.
            current = nullptr;
            // The last bracket closes the key, so a name may hold one itself: "[A]B]" names "A]B".
            const qsizetype close = trimmed.lastIndexOf(']');
            if (close < 0) {
                addError(QStringLiteral("line %1: unterminated key").arg(lineNo));
                continue;
            }
            const QString path = QString::fromUtf8(trimmed.mid(1, close - 1));
            // "[-KEY]" deletes a key on import; a store has nothing to delete.
            if (path.startsWith(QLatin1Char('-')))
                continue;
            QStringList parts = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
            if (parts.isEmpty() || holdsLineBreak(path)) {
                addError(QStringLiteral("line %1: empty key").arg(lineNo));
                continue;
            }
            const QString hive = canonicalHive(parts.first());
            if (hive.isEmpty())
                parts.prepend(rootName());
            else
                parts.first() = hive;
            // A hive alone is refused, as the setters refuse an empty key. "[Software]" passes,
            // because the root put before it makes two parts.
            if (parts.size() < 2) {
                addError(QStringLiteral("line %1: values of a hive itself").arg(lineNo));
                continue;
            }
            // A key that appears twice in the file gets the values of both sections. The pointer
            // is used only until the next section header, the one place in this loop where keys
            // are added.
            current = &keyForFullPath(parts.join(QLatin1Char('\\')));
            continue;
        }

        line = line.trimmed();
        if (!current) {
            addError(QStringLiteral("line %1: value outside a key").arg(lineNo));
            continue;
        }

        Entry entry;
        qsizetype pos = 0;
        if (line.startsWith('@')) {
            pos = 1;
        } else if (line.startsWith('"')) {
            if (!parseQuoted(line, pos, entry.name)) {
                addError(QStringLiteral("line %1: unterminated value name").arg(lineNo));
                continue;
            }
        } else {
            addError(QStringLiteral("line %1: not a value").arg(lineNo));
            continue;
        }
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
            ++pos;
        if (pos >= line.size() || line[pos] != '=') {
            addError(QStringLiteral("line %1: value without data").arg(lineNo));
            continue;
        }
        ++pos;
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
            ++pos;
        QByteArray data = line.mid(pos);
        // A hex list may go on over lines that end in a backslash.
        if (data.startsWith("hex")) {
            // Moving i on here keeps the outer loop from reading the continuation lines as values,
            // while lineNo still names the line where the value began. "hex:aa,\" followed by "
            // bb" becomes "hex:aa,bb".
            while (data.endsWith('\\') && i + 1 < lines.size()) {
                data.chop(1);
                data.append(lines[++i].trimmed());
            }
            // Still there only when the input ended right after it.
            if (data.endsWith('\\'))
                data.chop(1);
        }

        bool ok = true;
        if (data.startsWith('"')) {
            qsizetype p = 0;
            QString text;
            // Only blanks may follow the closing quote.
            ok = parseQuoted(data, p, text) && data.mid(p).trimmed().isEmpty();
            entry.value = RegistryValue::fromString(text);
        } else if (data.startsWith("dword:")) {
            quint32 number = 0;
            ok = parseHexNumber(data.mid(6).trimmed(), 8, number);
            entry.value = RegistryValue::fromDWord(number);
        } else if (data.startsWith("hex:")) {
            QByteArray bytes;
            ok = parseHexList(data.mid(4), bytes);
            entry.value = RegistryValue::fromBinary(bytes);
        } else if (data.startsWith("hex(")) {
            const qsizetype close = data.indexOf("):");
            quint32 type = 0;
            QByteArray bytes;
            // "hex(" is four characters long, so the closing mark must lie beyond index 4 to leave
            // a digit between: in "hex(b):" it is at 5. A missing mark gives -1 and fails as well.
            ok = close > 4 && parseHexNumber(data.mid(4, close - 4), 8, type) &&
                 parseHexList(data.mid(close + 2), bytes);
            if (ok) {
                if (type == kRegSz) {
                    entry.value = RegistryValue::fromString(fromUtf16Bytes(bytes));
                } else if (type == kRegExpandSz) {
                    entry.value = RegistryValue::fromExpandString(fromUtf16Bytes(bytes));
                } else if (type == kRegBinary) {
                    entry.value = RegistryValue::fromBinary(bytes);
                } else if (type == kRegDWord && bytes.size() == 4) {
                    // The lowest byte comes first: 1f,00,00,00 gives 31.
                    entry.value = RegistryValue::fromDWord(
                        quint32(uchar(bytes[0])) | quint32(uchar(bytes[1])) << 8 |
                        quint32(uchar(bytes[2])) << 16 | quint32(uchar(bytes[3])) << 24);
                } else if (type <= 0xffff) {
                    // Kept unread so that save() writes the value back with its type and bytes
                    // intact. The limit above keeps the number positive as an int, since a rawType
                    // of zero or more is what marks an entry as raw.
                    entry.rawType = int(type);
                    entry.rawBytes = bytes;
                } else {
                    ok = false;
                }
            }
        } else if (data == "-") {
            // Deletes the value on import; nothing to keep.
            continue;
        } else {
            ok = false;
        }
        if (!ok) {
            addError(
                QStringLiteral("line %1: unreadable data of \"%2\"").arg(lineNo).arg(entry.name));
            continue;
        }
        // When a name appears twice in a key, the later data wins.
        putEntry(*current, std::move(entry));
    }
    return m_errorCount == 0;
}

QString RegistryStore::fullPath(const QString &key) const
{
    return rootName() + QLatin1Char('\\') + normalizeKeyPath(key);
}

// Shares the const lookup; dropping const is allowed because this object itself is not const.
RegistryStore::Key *RegistryStore::findKey(const QString &key)
{
    return const_cast<Key *>(std::as_const(*this).findKey(key));
}

// Looks up without creating; null for an unknown or empty path. A key that exists only through
// keys below it is not found here, which is why hasKey() searches further.
const RegistryStore::Key *RegistryStore::findKey(const QString &key) const
{
    const QString normalized = normalizeKeyPath(key);
    if (normalized.isEmpty())
        return nullptr;
    const auto it = m_keyIndex.constFind(foldKey(fullPath(normalized)));
    return it == m_keyIndex.cend() ? nullptr : &m_keys[*it];
}

// Finds the key or appends an empty one, so callers check read-only and empty paths beforehand. An
// existing key keeps the spelling of its path.
RegistryStore::Key &RegistryStore::keyForFullPath(const QString &path)
{
    const QString folded = foldKey(path);
    const auto it = m_keyIndex.constFind(folded);
    if (it != m_keyIndex.cend())
        return m_keys[*it];
    // The size before the append is the position the new key will get, so this line must come
    // first. Keys are not removed one by one, so positions hold until clear().
    m_keyIndex.insert(folded, m_keys.size());
    m_keys.append(Key{path, {}, {}});
    return m_keys.last();
}

void RegistryStore::putEntry(Key &key, Entry entry)
{
    const QString folded = foldKey(entry.name);
    const auto it = key.index.constFind(folded);
    if (it != key.index.cend()) {
        // The spelling first written stays.
        entry.name = key.entries[*it].name;
        key.entries[*it] = std::move(entry);
        return;
    }
    key.index.insert(folded, key.entries.size());
    key.entries.append(std::move(entry));
}

// Joins complaints with "; ". The eighth is replaced by "more skipped" and later ones add no text,
// but counting goes on, since parse() judges by the count.
void RegistryStore::addError(const QString &message)
{
    ++m_errorCount;
    if (m_errorCount > kMaxErrors)
        return;
    if (!m_error.isEmpty())
        m_error += QLatin1String("; ");
    m_error += m_errorCount == kMaxErrors ? QStringLiteral("more skipped") : message;
}

// Empties the contents and the complaints together; the path, the root and the read-only flag
// stay, so the store can be loaded again.
void RegistryStore::clear()
{
    m_keys.clear();
    m_keyIndex.clear();
    m_error.clear();
    m_errorCount = 0;
}
