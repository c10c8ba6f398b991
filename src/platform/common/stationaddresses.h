#pragma once

#include <QString>

// Where the station lives: deployment configuration.  The build sets the
// defaults; the environment (SORVANE_STREAM_URL, SORVANE_ADS_URL,
// SORVANE_CHAT_URL) overrides them.
struct StationAddresses
{
    QString streamUrl;
    QString adsPageUrl;
    QString chatRoomUrl;

    static StationAddresses fromEnvironment();
};
