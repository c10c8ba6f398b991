#pragma once

#include <QString>

// Why a connection ended by itself: a short reason for the listener
// ("connection refused", "HTTP 404 Not Found") and, for the log, what the
// system said and where.
struct ChannelFailure
{
    QString reason;
    QString detail;

    bool isEmpty() const { return reason.isEmpty(); }
};
