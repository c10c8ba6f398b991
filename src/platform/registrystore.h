#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// A typed key/value store with the value types of the Windows registry, kept
// as text in the registry export format ("Windows Registry Editor Version
// 5.00", [KEY] sections, "name"="text", "name"=hex:.., "name"=dword:..).
// Key paths and value names compare without regard to case, as the registry
// does; the spelling first written is kept.
enum class RegistryType { String, ExpandString, Binary, DWord };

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

    RegistryStore() = default;
    explicit RegistryStore(const QString &path, bool readOnly = false);

    // Reads the file.  A missing file is an empty store.  A damaged file
    // yields every key and value that could still be read; error() then says
    // what was skipped.  Returns false only when the file exists and cannot be
    // read at all.
    bool load();
    // Writes the whole store atomically (temporary file, fsync, rename), so a
    // crash or a full disk never leaves a damaged or empty file.  Keys and
    // values that were read and not changed are written back as they were.
    bool save();

    QString path() const { return m_path; }
    bool isReadOnly() const { return m_readOnly; }
    QString error() const { return m_error; }

    bool hasKey(const QString &key) const;
    std::optional<RegistryValue> value(const QString &key, const QString &name) const;
    // Ignored (returns false) on a read-only store.
    bool setValue(const QString &key, const QString &name, const RegistryValue &value);
    bool removeValue(const QString &key, const QString &name);
    bool createKey(const QString &key);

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
    };
    struct Key
    {
        QString path;
        QList<Entry> entries;
    };

    Key *findKey(const QString &key);
    const Key *findKey(const QString &key) const;

    QString m_path;
    bool m_readOnly = false;
    QString m_error;
    QList<Key> m_keys;
};
