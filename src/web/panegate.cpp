#include "web/panegate.h"

#include "platform/common/stationaddresses.h"
#include "platform/settings/registrystore.h"
#include "web/adspane.h"
#include "web/chatpane.h"

#include <QLoggingCategory>
#include <QMessageBox>
#include <QUrl>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>

namespace PaneGate {

namespace {

Q_LOGGING_CATEGORY(lcWeb, "sorvane.web", QtInfoMsg)

constexpr const char *kVersionKey = "SOFTWARE\\Microsoft\\Internet Explorer";
constexpr const char *kPolicyKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

// What a check read, or why the gating ends there: a store value of the
// wrong type, or a value that could not be written.
template<typename T> struct Checked
{
    T value{};
    QString error;
    bool failed() const { return !error.isEmpty(); }
};

template<typename T> Checked<T> failure(const QString &error)
{
    return {T{}, error};
}

QString latin(const char *text)
{
    return QString::fromLatin1(text);
}

// Value names compare without regard to case; the store's value() hides
// types it does not model, so existence is asked of the name list.
bool valueExists(const RegistryStore &store, const QString &key, const QString &name)
{
    const QList<QString> names = store.valueNames(key);
    return std::any_of(names.cbegin(), names.cend(), [&name](const QString &candidate) {
        return candidate.compare(name, Qt::CaseInsensitive) == 0;
    });
}

QString invalidType(const QString &name)
{
    return QStringLiteral("Invalid data type for '%1'").arg(name);
}

// The text of a string value; none when the value is missing.
Checked<std::optional<QString>> readString(const RegistryStore &store, const QString &key,
                                           const QString &name)
{
    if (!valueExists(store, key, name))
        return {};
    const std::optional<RegistryValue> value = store.value(key, name);
    if (!value ||
        (value->type != RegistryType::String && value->type != RegistryType::ExpandString))
        return failure<std::optional<QString>>(invalidType(name));
    return {value->text, {}};
}

// Trims characters of code 32 or below at both ends.
QString trimControl(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

// The machine store as the checks read it: read-only, loaded.
RegistryStore openMachineStore()
{
    RegistryStore machine(RegistryStore::machineStorePath(), true);
    machine.load();
    return machine;
}

// The engine's version text, or empty; fails for a value that is not text.
Checked<QString> engineVersion(const RegistryStore &machine)
{
    const QString key = latin(kVersionKey);
    // An ordinary machine has no such key: the embedded engine is the one
    // the panes run on.
    if (!machine.hasKey(key))
        return {QString::fromLatin1(qWebEngineChromiumVersion()), {}};
    for (const char *name : {"svcVersion", "Version"}) {
        const auto version = readString(machine, key, latin(name));
        if (version.failed())
            return failure<QString>(version.error);
        if (version.value)
            return {*version.value, {}};
    }
    return {};
}

// True when "EnableLUA" is missing or 0; fails for a value that is not a
// 32-bit integer.
Checked<bool> isAccountControlOff(const RegistryStore &machine)
{
    const QString key = latin(kPolicyKey);
    const QString name = QStringLiteral("EnableLUA");
    if (!valueExists(machine, key, name))
        return {true, {}};
    const std::optional<RegistryValue> value = machine.value(key, name);
    if (!value || value->type != RegistryType::DWord)
        return failure<bool>(invalidType(name));
    return {value->dword == 0, {}};
}

// Writes the emulation value into the user's store, only when it is missing,
// and saves the store at once.  Returns why that failed; empty when it did
// not.
QString setBrowserEmulation(RegistryStore &user)
{
    // A store that refused its file writes nothing this run, as the window
    // has logged: leaving the value out is no failure, and the engine runs
    // the panes without it.
    if (user.isReadOnly()) {
        qCDebug(lcWeb) << "emulation value not written: the user's store is read-only";
        return {};
    }
    const QString key = latin(kEmulationKey);
    const QString name = latin(kEmulationValue);
    if (!user.hasKey(key) && !user.createKey(key))
        return QStringLiteral("Failed to create key %1").arg(key);
    if (valueExists(user, key, name))
        return {};
    if (!user.setValue(key, name, RegistryValue::fromDWord(kEmulationMode)))
        return QStringLiteral("Failed to set data for '%1'").arg(name);
    // Saved at once, so the value is there even if the program ends badly.
    if (!user.save()) {
        user.removeValue(key, name);
        return QStringLiteral("Failed to set data for '%1'").arg(name);
    }
    return {};
}

// Runs the gating's steps in order; returns why it ended early, empty when
// it ran to its end.
QString runGate(ChatPane &chat, AdsPane &ads, RegistryStore &userStore,
                const ProfileSource &profileSource, const StationAddresses &station)
{
    const RegistryStore machine = openMachineStore();
    const Checked<QString> version = engineVersion(machine);
    if (version.failed())
        return version.error;
    if (!isEngineVersionSupported(version.value)) {
        qCDebug(lcWeb) << "web panes off: the machine store names browser engine version"
                       << version.value;
        chat.showError(latin(kEngineTooOldChat));
        ads.showError(latin(kEngineTooOldAds));
        return {};
    }
    if (const QString error = setBrowserEmulation(userStore); !error.isEmpty())
        return error;
    QWebEngineProfile *profile = profileSource();
    qCDebug(lcWeb) << "ads pane starts at" << station.adsPageUrl;
    ads.start(profile, QUrl(station.adsPageUrl));
    const Checked<bool> accountControlOff = isAccountControlOff(machine);
    if (accountControlOff.failed())
        return accountControlOff.error;
    if (accountControlOff.value) {
        qCDebug(lcWeb) << "chat pane starts at" << station.chatRoomUrl;
        chat.start(profile, QUrl(station.chatRoomUrl));
    } else {
        qCDebug(lcWeb) << "chat pane off: user account control is on in the machine store";
        chat.showError(latin(kAccountControlOn));
    }
    return {};
}

} // namespace

bool isEngineVersionSupported(const QString &version)
{
    const qsizetype dot = version.indexOf(QLatin1Char('.'));
    if (version.isEmpty() || dot < 0)
        return false;
    bool ok = false;
    int major = trimControl(version.left(dot)).toInt(&ok, 10);
    if (!ok)
        major = 0;
    return major > 10;
}

void gate(ChatPane &chat, AdsPane &ads, RegistryStore &userStore, const ProfileSource &profile,
          const StationAddresses &station, QWidget *dialogParent)
{
    const QString error = runGate(chat, ads, userStore, profile, station);
    if (error.isEmpty())
        return;
    qCWarning(lcWeb).noquote() << error;
    const QString caption = dialogParent ? dialogParent->window()->windowTitle() : QString();
    QMessageBox::critical(dialogParent, caption, error + QLatin1Char('.'));
}

bool mayAnyPaneRun()
{
    // A version of the wrong type: the gating reports it and leaves both
    // panes off.
    const Checked<QString> version = engineVersion(openMachineStore());
    return !version.failed() && isEngineVersionSupported(version.value);
}

} // namespace PaneGate
