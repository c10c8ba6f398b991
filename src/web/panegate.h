#pragma once

#include <QString>

#include <functional>

class AdsPane;
class ChatPane;
class QWebEngineProfile;
class QWidget;
class RegistryStore;
struct StationAddresses;

// Decides whether the chat and ads panes may run, from the web engine's
// version and the account control policy in the machine store.  It also
// records the engine emulation value in the user's store when missing.  The
// web engine does not read that value; it is written because the settings
// file has always held it, so the file stays as earlier versions left it.
namespace PaneGate {

inline constexpr const char *kEngineTooOldChat =
    "You need to have \"Internet Explorer 11\" or later installed.\r\n"
    "Chat does not work without it.";
inline constexpr const char *kEngineTooOldAds =
    "You need to have \"Internet Explorer 11\" or later installed.\r\n"
    "Ads does not work without it.";
inline constexpr const char *kAccountControlOn =
    "Chat requires an administrator account to run\r\n"
    "and you need to disable \"User Account Control\"\r\n"
    "as Chat does not work with it enabled.\r\n"
    "\r\n"
    "Please go to \"Control Panel\" -> \"System Security\".\r\n"
    "\r\n"
    "Click on \"Change User Account Control settings\"\r\n"
    "and move the slider down to \"Never notify\".\r\n"
    "\r\n"
    "You will have to restart the computer\r\n"
    "for the changes to take effect.";

// Where the emulation value is kept in the user's store.
inline constexpr const char *kEmulationKey =
    "\\Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";
inline constexpr const char *kEmulationValue = "Sorvane Player.exe";
inline constexpr quint32 kEmulationMode = 11000;

// The web profile the panes load in.  Asked for only when a pane starts,
// so that the web engine starts only then; it must outlive the panes.
using ProfileSource = std::function<QWebEngineProfile *()>;

// Starts each pane that may run and tells the other why it cannot: the ads
// pane needs a recent engine, the chat pane also needs account control off.
// Writes the emulation value into the user's store (saved at once) before
// either pane loads; a read-only store (one that refused its file) is left
// alone.  A store value of the wrong type, or an emulation value that
// cannot be written, ends the gating at that step with a message box over
// dialogParent, captioned with its window's title.
void gate(ChatPane &chat, AdsPane &ads, RegistryStore &userStore, const ProfileSource &profile,
          const StationAddresses &station, QWidget *dialogParent);

// Whether the machine store lets any pane run: the engine it names is
// recent enough.  Needs no application object, so the program can leave
// the web engine and its graphics out before it makes one; the gating
// itself still decides, when the window shows.
bool mayAnyPaneRun();

// Whether an engine version text names a major version above 10: the text
// before its first point, without spaces or control characters around it.
bool isEngineVersionSupported(const QString &version);

} // namespace PaneGate
