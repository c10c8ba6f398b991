#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// The titles heard in this run, newest first: each distinct title once, with
// the time it began, at most kCapacity of them.  It takes the title line as
// the player shows it; only a title in double quotes is a song: "Untitled",
// the status texts and an empty line never enter.
class RecentTitles
{
public:
    static constexpr qsizetype kCapacity = 20;

    struct Entry
    {
        QString title;
        QDateTime started;
    };

    // Takes the next title line; true when the list changed.
    bool note(const QString &line, const QDateTime &when);

    const QList<Entry> &entries() const { return m_entries; }
    // The title on air now, without its quotes; empty when none is.
    const QString &current() const { return m_current; }

private:
    QList<Entry> m_entries;
    QString m_current;
};
