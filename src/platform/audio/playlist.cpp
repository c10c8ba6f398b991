/*
 * Recognises a playlist and turns its text into a short list of absolute web addresses. The text
 * is first cut into bounded, trimmed, non-empty lines; each candidate is then resolved against the
 * playlist's own address and kept only if it is http or https with a host. A bad line is skipped
 * without spoiling the others.
 */
#include "platform/audio/playlist.h"

#include <QMap>

#include <algorithm>

namespace {

bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

QList<QByteArray> lines(const QByteArray &text)
{
    QByteArray bounded = text.left(Playlist::kMaxBytes);
    if (bounded.startsWith("\xEF\xBB\xBF"))
        bounded.remove(0, 3);
    QList<QByteArray> result;
    for (const QByteArray &raw : bounded.split('\n')) {
        // Dropped whole, since an address cut short would be a different address.
        if (raw.size() > Playlist::kMaxLineLength)
            continue;
        // Trimming also removes the carriage return that CRLF line ends leave behind.
        const QByteArray line = raw.trimmed();
        if (!line.isEmpty())
            result.append(line);
    }
    return result;
}

QUrl resolve(const QByteArray &reference, const QUrl &base)
{
    // A NUL or other control byte never belongs in an address.
    if (std::any_of(reference.begin(), reference.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        return {};
    const QUrl url(QString::fromUtf8(reference), QUrl::StrictMode);
    if (!url.isValid())
        return {};
    return url.isRelative() ? base.resolved(url) : url;
}

} // namespace

Playlist::Kind Playlist::kindOf(const QUrl &address, const QByteArray &contentType)
{
    // Only the path counts, so a query does not hide the ending: /listen.pls?sid=1 is still Pls.
    const QString path = address.path().toLower();
    if (path.endsWith(u".pls"))
        return Kind::Pls;
    if (path.endsWith(u".m3u"))
        return Kind::M3u;
    const QByteArray type = contentType.split(';').first().trimmed().toLower();
    if (type == "audio/x-scpls" || type == "audio/scpls")
        return Kind::Pls;
    if (type == "audio/x-mpegurl" || type == "audio/mpegurl")
        return Kind::M3u;
    return Kind::None;
}

QList<QUrl> Playlist::entries(Kind kind, const QByteArray &text, const QUrl &base)
{
    QList<QUrl> result;
    const QList<QByteArray> all = lines(text);
    if (kind == Kind::Pls) {
        // FileN= keys may come in any order; N gives the playlist order.
        QMap<int, QUrl> byNumber;
        for (const QByteArray &line : all) {
            const qsizetype eq = line.indexOf('=');
            // At least one character must stand between "file" and '=': "File1=" has its '=' at 5
            // and passes, "File=" has it at 4 and does not.
            if (eq < 5 || !line.left(4).toLower().startsWith("file"))
                continue;
            bool ok = false;
            const int number = line.mid(4, eq - 4).toInt(&ok);
            // The first accepted address for a number wins. A refused address does not take the
            // number, so a later line may still fill it.
            if (!ok || number < 0 || byNumber.contains(number))
                continue;
            const QUrl url = resolve(line.mid(eq + 1).trimmed(), base);
            if (isWebAddress(url))
                byNumber.insert(number, url);
            if (byNumber.size() >= kMaxEntries)
                break;
        }
        // QMap keeps its keys sorted, so File2 followed by File1 comes out as 1, 2.
        result = byNumber.values();
    } else if (kind == Kind::M3u) {
        // An HLS tag also throws away the entries gathered before it.
        for (const QByteArray &line : all) {
            // HLS lists name media segments, not streams: not ours to follow.
            if (line.startsWith("#EXT-X-"))
                return {};
            if (line.startsWith('#'))
                continue;
            const QUrl url = resolve(line, base);
            if (isWebAddress(url))
                result.append(url);
            if (result.size() >= kMaxEntries)
                break;
        }
    }
    return result;
}
