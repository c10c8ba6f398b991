#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// A typed key/value store with the value types of the Windows registry, kept
// as text in the registry export format ("Windows Registry Editor Version
// 5.00", [KEY] sections, "name"="text", "name"=hex:.., "name"=dword:..).
// Key paths and value names compare without regard to case, as the registry
// does; the spelling first written is kept.
enum class RegistryType { String, ExpandString, Binary, DWord };

// The hive a store's keys belong to; files name it in every section header.
enum class RegistryRoot { CurrentUser, LocalMachine };

struct RegistryValue
{
    RegistryType type = RegistryType::String;
    QString text;      // String, ExpandString
    QByteArray bytes;  // Binary
    quint32 dword = 0; // DWord

    static RegistryValue fromString(const QString &text);
    static RegistryValue fromExpandString(const QString &text);
    static RegistryValue fromBinary(const QByteArray &bytes);
    static RegistryValue fromDWord(quint32 value);
    bool operator==(const RegistryValue &other) const = default;
};

class RegistryStore
{
public:
    // The current user's store: $XDG_CONFIG_HOME/SorvanePlayer/user.reg
    // (default ~/.config).
    static QString userStorePath();
    // The machine store: SorvanePlayer/machine.reg in the first directory of
    // $XDG_CONFIG_DIRS (default /etc/xdg) that has one; empty when none does.
    static QString machineStorePath();

    // A settings file larger than this is not read, and not replaced.
    static constexpr qint64 kMaxFileSize = 1024 * 1024;

    RegistryStore() = default;
    // A writable store holds HKEY_CURRENT_USER keys, a read-only one
    // HKEY_LOCAL_MACHINE keys.
    explicit RegistryStore(const QString &path, bool readOnly = false);
    RegistryStore(const QString &path, RegistryRoot root, bool readOnly);

    // Reads the file.  A missing file is an empty store.  A damaged file
    // yields every key and value that could still be read; error() then says
    // what was skipped.  Returns false only when the file exists and cannot be
    // read at all: it is not a regular file, it is larger than kMaxFileSize,
    // or it cannot be opened.  The store is then empty and read-only until
    // the next load(): changes are refused, and save() leaves that file as
    // it is.
    bool load();
    // Writes the whole store atomically (temporary file, fsync, rename), so a
    // crash or a full disk never leaves a damaged or empty file.  Keys and
    // values that were read and not changed are written back as they were.
    // Refused (false) when load() could not read the file there.  When the
    // path is a link to a regular file of this user, that file is replaced
    // and the link stays; any other link is replaced by a file.  A file that
    // load() found unparsable is first kept as badCopyPath(), once.
    bool save();

    QString path() const { return m_path; }
    // Where save() keeps a file it could not parse before replacing it.
    QString badCopyPath() const { return m_path + QLatin1String(".bad"); }
    bool isReadOnly() const { return m_readOnly || m_fileKept; }
    // Whether the text last read holds no registry file: its first line that
    // is neither blank nor a comment is not a registry file header (another
    // format, or an encoding the store does not read), or it is not valid
    // text in its encoding, which a save could only write back altered.
    // Damaged lines below a header only make error() say what was skipped.
    bool isUnparsable() const { return m_unparsable; }
    QString error() const { return m_error; }
    RegistryRoot root() const { return m_root; }
    // "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE".
    QString rootName() const;

    bool hasKey(const QString &key) const;
    std::optional<RegistryValue> value(const QString &key, const QString &name) const;
    // Key paths are given without the hive ("Software\SorvanePlayer"); a
    // leading backslash is ignored.  Changes are refused (false) on a
    // read-only store, and for names or paths that a line of the file cannot
    // hold (line breaks, NUL).
    bool setValue(const QString &key, const QString &name, const RegistryValue &value);
    bool removeValue(const QString &key, const QString &name);
    bool createKey(const QString &key);

    // Keys of this store's hive, without the hive's name.
    QList<QString> keys() const;
    QList<QString> valueNames(const QString &key) const;

    // Text form of the whole store, as save() writes it.
    QByteArray serialize() const;
    // Replaces the contents with what the text holds (see load()).
    bool parse(const QByteArray &text);

private:
    struct Entry
    {
        QString name;
        RegistryValue value;
        // Types this store does not model (REG_MULTI_SZ, REG_QWORD, ...) are
        // kept as their raw bytes so a save writes them back unchanged.
        int rawType = -1;
        QByteArray rawBytes;
    };
    struct Key
    {
        QString path; // with the hive's name
        QList<Entry> entries;
        QHash<QString, qsizetype> index; // case-folded name -> entry
    };

    class LineCursor;

    bool readFile();
    void keepFile(const QString &reason);
    Key *readKeyLine(const QByteArray &line, qsizetype lineNumber);
    void readValueLine(const QByteArray &line, LineCursor &lines, Key &key);

    QString fullPath(const QString &key) const;
    Key *findKey(const QString &key);
    const Key *findKey(const QString &key) const;
    Key &keyForFullPath(const QString &fullPath);
    void putEntry(Key &key, Entry entry);
    void addError(const QString &message);
    void clear();

    QString m_path;
    RegistryRoot m_root = RegistryRoot::CurrentUser;
    bool m_readOnly = false;
    // The file there could not be read, so a save must not replace it.
    bool m_fileKept = false;
    bool m_unparsable = false;
    // The unparsable file as it was read, until a save has kept it aside.
    QByteArray m_unparsedText;
    QString m_error;
    int m_errorCount = 0;
    QList<Key> m_keys;
    QHash<QString, qsizetype> m_keyIndex; // case-folded full path -> key
};
