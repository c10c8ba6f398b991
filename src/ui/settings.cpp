#include "ui/settings.h"

#include <cmath>

qint32 Settings::TextToInt(const QString &, qint32 fallback) { return fallback; }
qint32 Settings::ReadPosition(const RegistryStore &, const char *) { return -1; }
float Settings::ReadVolume(const RegistryStore &) { return 1.0f; }
void Settings::WritePosition(RegistryStore &, const char *, qint32) {}
void Settings::WriteVolume(RegistryStore &, float) {}
int Settings::VolumeToPosition(float volume)
{
    return static_cast<int>(std::nearbyint(static_cast<double>(volume) * 100.0));
}
