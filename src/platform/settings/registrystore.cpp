#include "platform/settings/registrystore.h"

#include "platform/settings/registryformat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kStoreDir[] = "SorvanePlayer";
// A damaged file can produce one complaint per line; a few tell enough.
constexpr int kMaxErrors = 8;

QString foldKey(const QString &text)
{
    return text.toCaseFolded();
}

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

void skipBlanks(const QByteArray &line, qsizetype &pos)
{
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
        ++pos;
}

bool makePrivateDir(const QString &dir)
{
    QFileInfo info(dir);
    if (info.isDir())
        return true;
    if (info.exists() || info.isSymLink())
        return false;
    const QString parent = info.absolutePath();
    if (parent != info.absoluteFilePath() && !makePrivateDir(parent))
        return false;
    const QByteArray native = QFile::encodeName(info.absoluteFilePath());
    return ::mkdir(native.constData(), 0700) == 0 || errno == EEXIST;
}

QString errnoText(const QString &what, const QString &path)
{
    return QStringLiteral("%1 %2: %3").arg(what, path, qt_error_string(errno));
}

// Where a save of the file at path writes.  Dotfile managers keep settings
// as links into a repository, so a link to a regular file of this user is
// written through: the file beside its target replaces the target and the
// link stays.  Any other link (dangling, or to a file of another user or to
// no regular file) is replaced by a file of the store's own, so a save
// never creates or replaces a file that the user did not own there.
QString writeTarget(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st = {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    const std::unique_ptr<char, decltype(&std::free)> resolved(
        ::realpath(native.constData(), nullptr), &std::free);
    if (!resolved || ::stat(resolved.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid())
        return path;
    return QFile::decodeName(resolved.get());
}

// A regular file that the user made read-only is not replaced behind the
// user's back, though its folder would let a rename do it.
bool isWriteProtected(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st = {};
    return ::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(native.constData(), W_OK) != 0;
}

bool writeAll(int fd, const QByteArray &text)
{
    const char *data = text.constData();
    qsizetype left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

// Writes text to a new file beside path and renames it over path, so that
// path holds the old text or the new, never a part; a link at path is
// replaced, not followed.  The rename reaches the disk with its directory.
bool writeAtomically(const QString &path, const QByteArray &text, QString &error)
{
    const QFileInfo info(path);
    const QByteArray native = QFile::encodeName(info.absoluteFilePath());
    const QByteArray dir = QFile::encodeName(info.absolutePath());
    QByteArray temp = dir + "/." + QFile::encodeName(info.fileName()) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = errnoText(QStringLiteral("Cannot create a file in"), info.absolutePath());
        return false;
    }
    // A file that is replaced keeps its permissions; a new one is the
    // user's alone, as mkostemp made it.
    struct stat old = {};
    if (::lstat(native.constData(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fd, old.st_mode & 0777);
    bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    if (!written)
        error = errnoText(QStringLiteral("Cannot write"), path);
    if (::close(fd) != 0 && written) {
        written = false;
        error = errnoText(QStringLiteral("Cannot write"), path);
    }
    if (written && ::rename(temp.constData(), native.constData()) != 0) {
        written = false;
        error = errnoText(QStringLiteral("Cannot replace"), path);
    }
    if (!written) {
        ::unlink(temp.constData());
        return false;
    }
    const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

} // namespace

// The lines of a file's text one at a time, without a list of all of them.
class RegistryStore::LineCursor
{
public:
    explicit LineCursor(const QByteArray &text)
        : m_text(text)
    {}

    // The next line without its line break; false after the last.
    bool next(QByteArray &line)
    {
        if (m_pos > m_text.size())
            return false;
        const qsizetype newline = m_text.indexOf('\n', m_pos);
        const qsizetype end = newline < 0 ? m_text.size() : newline;
        line = m_text.mid(m_pos, end - m_pos);
        if (line.endsWith('\r'))
            line.chop(1);
        m_pos = end + 1;
        ++m_number;
        return true;
    }
    qsizetype number() const { return m_number; }

    // A hex list may go on over lines that end in a backslash.
    void joinContinued(QByteArray &data)
    {
        QByteArray line;
        while (data.endsWith('\\') && next(line)) {
            data.chop(1);
            data.append(line.trimmed());
        }
        if (data.endsWith('\\'))
            data.chop(1);
    }

private:
    const QByteArray &m_text;
    qsizetype m_pos = 0;
    qsizetype m_number = 0;
};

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

QString RegistryStore::userStorePath()
{
    // Relative XDG paths are invalid and must be ignored.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QLatin1String("/.config");
    return base + QLatin1Char('/') + QLatin1String(kStoreDir) + QLatin1String("/user.reg");
}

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

bool RegistryStore::load()
{
    clear();
    m_fileKept = false;
    m_unparsedText.clear();
    if (m_path.isEmpty() || !QFileInfo::exists(m_path))
        return true;
    return readFile();
}

bool RegistryStore::readFile()
{
    const QFileInfo info(m_path);
    // A special file may block or never end, and no settings file is large:
    // reading either would cost the start-up its time or its memory.
    if (!info.isFile()) {
        keepFile(QStringLiteral("%1 is not a regular file").arg(m_path));
        return false;
    }
    const QString tooLarge =
        QStringLiteral("%1 is larger than %2 bytes").arg(m_path).arg(kMaxFileSize);
    if (info.size() > kMaxFileSize) {
        keepFile(tooLarge);
        return false;
    }
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        keepFile(file.errorString());
        return false;
    }
    // It may have grown since it was looked at.
    const QByteArray data = file.read(kMaxFileSize + 1);
    if (file.error() != QFileDevice::NoError) {
        keepFile(file.errorString());
        return false;
    }
    if (data.size() > kMaxFileSize) {
        keepFile(tooLarge);
        return false;
    }
    parse(data);
    // Replacing it would lose what it holds; the first save keeps it aside.
    if (m_unparsable)
        m_unparsedText = data;
    return true;
}

void RegistryStore::keepFile(const QString &reason)
{
    m_fileKept = true;
    addError(reason);
}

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
    if (m_fileKept) {
        m_error = QStringLiteral("%1 was not read, so it is not replaced").arg(m_path);
        return false;
    }
    const QFileInfo info(m_path);
    if (!makePrivateDir(info.absolutePath())) {
        m_error = QStringLiteral("Cannot create the directory %1").arg(info.absolutePath());
        return false;
    }
    const QString target = writeTarget(m_path);
    if (isWriteProtected(target)) {
        m_error = QStringLiteral("%1 is not writable").arg(target);
        return false;
    }
    if (!m_unparsedText.isEmpty() && !writeAtomically(badCopyPath(), m_unparsedText, m_error))
        return false;
    if (!writeAtomically(target, serialize(), m_error))
        return false;
    // Kept once: later saves replace a file this store wrote itself.
    m_unparsedText.clear();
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
    const QString prefix = foldKey(fullPath(normalized)) + QLatin1Char('\\');
    for (auto it = m_keyIndex.cbegin(); it != m_keyIndex.cend(); ++it) {
        if (it.key().startsWith(prefix))
            return true;
    }
    return false;
}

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

bool RegistryStore::setValue(const QString &key, const QString &name, const RegistryValue &value)
{
    if (isReadOnly() || holdsLineBreak(name) || holdsLineBreak(key))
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
    if (isReadOnly())
        return false;
    Key *k = findKey(key);
    if (!k)
        return false;
    const auto it = k->index.constFind(foldKey(name));
    if (it == k->index.cend())
        return false;
    k->entries.removeAt(*it);
    k->index.clear();
    for (qsizetype i = 0; i < k->entries.size(); ++i)
        k->index.insert(foldKey(k->entries[i].name), i);
    return true;
}

bool RegistryStore::createKey(const QString &key)
{
    if (isReadOnly() || holdsLineBreak(key))
        return false;
    const QString normalized = normalizeKeyPath(key);
    if (normalized.isEmpty())
        return false;
    keyForFullPath(fullPath(normalized));
    return true;
}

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

QByteArray RegistryStore::serialize() const
{
    QByteArray out;
    out.append(RegistryFormat::kHeader);
    out.append("\n\n");
    for (const Key &k : m_keys) {
        out.append('[');
        out.append(k.path.toUtf8());
        out.append("]\n");
        for (const Entry &entry : k.entries) {
            if (entry.name.isEmpty())
                out.append('@');
            else
                RegistryFormat::appendQuoted(out, entry.name);
            out.append('=');
            if (entry.rawType >= 0)
                RegistryFormat::appendRawData(out, entry.rawType, entry.rawBytes);
            else
                RegistryFormat::appendData(out, entry.value);
            out.append('\n');
        }
        out.append('\n');
    }
    return out;
}

bool RegistryStore::parse(const QByteArray &input)
{
    clear();
    bool validText = true;
    const QByteArray text = RegistryFormat::decodeFile(input, validText);
    if (!validText) {
        m_unparsable = true;
        addError(QStringLiteral("not valid text in its encoding"));
    }
    LineCursor lines(text);
    Key *current = nullptr;
    bool seenHeader = false;
    QByteArray line;
    while (lines.next(line)) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(';'))
            continue;
        if (!seenHeader) {
            seenHeader = true;
            if (trimmed == RegistryFormat::kHeader || trimmed == RegistryFormat::kOldHeader)
                continue;
            m_unparsable = true;
            addError(QStringLiteral("line %1: not a registry file header").arg(lines.number()));
        }
        if (trimmed.startsWith('['))
            current = readKeyLine(trimmed, lines.number());
        else if (!current)
            addError(QStringLiteral("line %1: value outside a key").arg(lines.number()));
        else
            readValueLine(trimmed, lines, *current);
    }
    return m_errorCount == 0;
}

// "[HKEY_CURRENT_USER\\Software\\SorvanePlayer]": the key that the values
// below it belong to; none when the line names no key of a hive.
RegistryStore::Key *RegistryStore::readKeyLine(const QByteArray &line, qsizetype lineNumber)
{
    const qsizetype close = line.lastIndexOf(']');
    if (close < 0) {
        addError(QStringLiteral("line %1: unterminated key").arg(lineNumber));
        return nullptr;
    }
    const QString path = QString::fromUtf8(line.mid(1, close - 1));
    // "[-KEY]" deletes a key on import; a store has nothing to delete.
    if (path.startsWith(QLatin1Char('-')))
        return nullptr;
    QStringList parts = path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (parts.isEmpty() || holdsLineBreak(path)) {
        addError(QStringLiteral("line %1: empty key").arg(lineNumber));
        return nullptr;
    }
    const QString hive = RegistryFormat::canonicalHive(parts.first());
    if (hive.isEmpty())
        parts.prepend(rootName());
    else
        parts.first() = hive;
    if (parts.size() < 2) {
        addError(QStringLiteral("line %1: values of a hive itself").arg(lineNumber));
        return nullptr;
    }
    return &keyForFullPath(parts.join(QLatin1Char('\\')));
}

// '"name"=data' or "@=data" (the key's default value).
void RegistryStore::readValueLine(const QByteArray &line, LineCursor &lines, Key &key)
{
    const qsizetype lineNumber = lines.number();
    Entry entry;
    qsizetype pos = 0;
    if (line.startsWith('@')) {
        pos = 1;
    } else if (!line.startsWith('"')) {
        addError(QStringLiteral("line %1: not a value").arg(lineNumber));
        return;
    } else if (!RegistryFormat::readQuoted(line, pos, entry.name)) {
        addError(QStringLiteral("line %1: unterminated value name").arg(lineNumber));
        return;
    }
    skipBlanks(line, pos);
    if (pos >= line.size() || line[pos] != '=') {
        addError(QStringLiteral("line %1: value without data").arg(lineNumber));
        return;
    }
    ++pos;
    skipBlanks(line, pos);
    QByteArray text = line.mid(pos);
    if (text.startsWith("hex"))
        lines.joinContinued(text);

    RegistryFormat::ValueData data;
    switch (RegistryFormat::readData(text, data)) {
    case RegistryFormat::DataForm::Deletion:
        return;
    case RegistryFormat::DataForm::Unreadable:
        addError(
            QStringLiteral("line %1: unreadable data of \"%2\"").arg(lineNumber).arg(entry.name));
        return;
    case RegistryFormat::DataForm::Value:
        break;
    }
    entry.value = data.value;
    entry.rawType = data.rawType;
    entry.rawBytes = data.rawBytes;
    putEntry(key, std::move(entry));
}

QString RegistryStore::fullPath(const QString &key) const
{
    return rootName() + QLatin1Char('\\') + normalizeKeyPath(key);
}

RegistryStore::Key *RegistryStore::findKey(const QString &key)
{
    return const_cast<Key *>(std::as_const(*this).findKey(key));
}

const RegistryStore::Key *RegistryStore::findKey(const QString &key) const
{
    const QString normalized = normalizeKeyPath(key);
    if (normalized.isEmpty())
        return nullptr;
    const auto it = m_keyIndex.constFind(foldKey(fullPath(normalized)));
    return it == m_keyIndex.cend() ? nullptr : &m_keys[*it];
}

RegistryStore::Key &RegistryStore::keyForFullPath(const QString &path)
{
    const QString folded = foldKey(path);
    const auto it = m_keyIndex.constFind(folded);
    if (it != m_keyIndex.cend())
        return m_keys[*it];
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

void RegistryStore::addError(const QString &message)
{
    ++m_errorCount;
    if (m_errorCount > kMaxErrors)
        return;
    if (!m_error.isEmpty())
        m_error += QLatin1String("; ");
    m_error += m_errorCount == kMaxErrors ? QStringLiteral("more skipped") : message;
}

void RegistryStore::clear()
{
    m_keys.clear();
    m_keyIndex.clear();
    m_error.clear();
    m_errorCount = 0;
    m_unparsable = false;
}
