#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>

// Shoutcast (.pls) and plain M3U playlists that radio stations publish in
// place of the stream address.  The text comes from the network, so the
// parser takes any bytes, reads at most kMaxBytes of them and hands out only
// http and https addresses.
class Playlist
{
public:
    enum class Kind { None, Pls, M3u };

    static constexpr qsizetype kMaxBytes = 64 * 1024;
    static constexpr int kMaxEntries = 32;
    static constexpr int kMaxLineLength = 4096;

    // From the address's file name, else from the server's content type.
    static Kind kindOf(const QUrl &address, const QByteArray &contentType);

    // The entries in playlist order, relative ones resolved against base.
    static QList<QUrl> entries(Kind kind, const QByteArray &text, const QUrl &base);
};
