#include "player/recenttitles.h"

namespace {

// What the player shows when there is no song to name.
bool isSong(const QString &title)
{
    return !title.isEmpty() && title != u"Untitled" && title != u"Muted!" &&
           title != u"Retrying...";
}

} // namespace

bool RecentTitles::note(const QString &line, const QDateTime &when)
{
    const bool quoted =
        line.size() >= 2 && line.startsWith(QLatin1Char('"')) && line.endsWith(QLatin1Char('"'));
    m_current = quoted ? line.mid(1, line.size() - 2) : QString();
    if (!isSong(m_current)) {
        m_current.clear();
        return false;
    }
    // The same song on after a reconnect keeps the time it began.
    if (!m_entries.isEmpty() && m_entries.first().title == m_current)
        return false;
    m_entries.removeIf([this](const Entry &entry) { return entry.title == m_current; });
    m_entries.prepend({m_current, when});
    if (m_entries.size() > kCapacity)
        m_entries.resize(kCapacity);
    return true;
}
