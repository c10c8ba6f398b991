#pragma once

#include "platform/settings/registrystore.h"

#include <QString>

// The player's remembered state: window position and volume, in the key
// "Software\SorvanePlayer" of the current user's store.
namespace Settings {

inline constexpr const char *kKey = "Software\\SorvanePlayer";
inline constexpr const char *kPositionX = "Player Position X";
inline constexpr const char *kPositionY = "Player Position Y";
inline constexpr const char *kVolume = "Volume";

// The current user's store, read from its file.  A file that cannot be read
// (this run's settings are then not saved) or that holds no settings that can
// be read (it is kept aside at the save) is said once in the log.
RegistryStore loadUserStore();

// Integer of a text as the position values are written: leading blanks, an
// optional sign, then decimal digits, or hexadecimal digits after "$" or
// "0x"; anything else, or a value outside 32 bits, gives fallback.
qint32 textToInt(const QString &text, qint32 fallback);

// A position value; -1 when absent, not a string, or not an integer.
qint32 readPosition(const RegistryStore &store, const char *name);
// The stored volume narrowed to single precision; 1.0 unless the value is
// REG_BINARY of exactly 8 bytes.
float readVolume(const RegistryStore &store);
void writePosition(RegistryStore &store, const char *name, qint32 value);
// Writes boundedVolume(volume): no other value is ever stored.
void writeVolume(RegistryStore &store, float volume);

// The volume as the window holds it: 0.0..1.0.  Below silence is silence,
// above full is full, and a volume that is not a number is full, as an
// unreadable stored volume is.
float boundedVolume(float volume);

// Slider position for a volume: volume x 100 computed in double precision,
// rounded to the nearest integer with ties to even (not clamped).
int volumeToPosition(float volume);

} // namespace Settings
