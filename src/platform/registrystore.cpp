#include "platform/registrystore.h"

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
QString RegistryStore::userStorePath() { return {}; }
QString RegistryStore::machineStorePath() { return {}; }
RegistryStore::RegistryStore(const QString &path, bool readOnly)
    : m_path(path)
    , m_readOnly(readOnly)
{
}
bool RegistryStore::load() { return true; }
bool RegistryStore::save() { return true; }
bool RegistryStore::hasKey(const QString &) const { return false; }
std::optional<RegistryValue> RegistryStore::value(const QString &, const QString &) const
{
    return std::nullopt;
}
bool RegistryStore::setValue(const QString &, const QString &, const RegistryValue &)
{
    return false;
}
bool RegistryStore::removeValue(const QString &, const QString &) { return false; }
bool RegistryStore::createKey(const QString &) { return false; }
QList<QString> RegistryStore::keys() const { return {}; }
QList<QString> RegistryStore::valueNames(const QString &) const { return {}; }
QByteArray RegistryStore::serialize() const { return {}; }
bool RegistryStore::parse(const QByteArray &) { return true; }
