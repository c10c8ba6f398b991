#pragma once

#include "platform/registrystore.h"

#include <QString>

#include <stdexcept>

// Checks of the web engine and the account that decide whether the panes
// may run, and the emulation value for this program.
namespace uUACIEVersion {

inline constexpr const char *kVersionKey = "SOFTWARE\\Microsoft\\Internet Explorer";
inline constexpr const char *kPolicyKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
inline constexpr const char *kEmulationKey =
    "\\Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";
inline constexpr const char *kEmulationValue = "Sorvane Player.exe";
inline constexpr quint32 kEmulationMode = 11000;

// A store value of the wrong type, or a value that could not be written.
class RegistryError : public std::runtime_error
{
public:
    explicit RegistryError(const QString &message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {}
    QString message() const { return m_message; }

private:
    QString m_message;
};

// The machine store as the checks read it: read-only, loaded.
RegistryStore openMachineStore();

// The engine's version text, or empty.  Where the machine store does not
// hold the version key at all, the embedded engine answers.  Throws
// RegistryError for a value that is not text.
QString GetIEVersion(const RegistryStore &machine);
QString GetIEVersion();

// Whether the version's major number is above 10.
bool IsIEVersionSupportedText(const QString &version);
bool IsIEVersionSupported(const RegistryStore &machine);
bool IsIEVersionSupported();

// True when "EnableLUA" is missing or 0.  Throws RegistryError for a value
// that is not a 32-bit integer.
bool IsUACDisabled(const RegistryStore &machine);
bool IsUACDisabled();

// Writes the emulation value into the user's store, only when it is missing,
// and saves the store at once.  Throws RegistryError when that fails.
void SetBrowserEmulation(RegistryStore &user);

} // namespace uUACIEVersion
