/*
 * Reads each station address from its environment variable and falls back to the build's default,
 * where a variable set to nothing counts as unset.
 */
#include "platform/common/stationaddresses.h"

StationAddresses StationAddresses::fromEnvironment()
{
    auto pick = [](const char *variable, const char *fallback) {
        const QString value = qEnvironmentVariable(variable);
        return value.isEmpty() ? QString::fromUtf8(fallback) : value;
    };
    return {pick("SORVANE_STREAM_URL", SORVANE_DEFAULT_STREAM_URL),
            pick("SORVANE_ADS_URL", SORVANE_DEFAULT_ADS_URL),
            pick("SORVANE_CHAT_URL", SORVANE_DEFAULT_CHAT_URL)};
}
