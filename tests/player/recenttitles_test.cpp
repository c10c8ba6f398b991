/*
 * Checks the list of songs heard, which is fed with the lines the player shows as titles and the
 * time of each. A line in quotes is a song and goes to the front; other lines and the quoted
 * status words add nothing but leave no current song. The tests pass their own times to note(), so
 * the start times can be compared exactly and nothing has to wait.
 */
#include "player/recenttitles.h"

#include <QtTest>

class RecentTitlesTest : public QObject
{
    Q_OBJECT

private slots:
    void listsWhatWasHeard_data();
    void listsWhatWasHeard();
    void boundedNewestFirst();
    void songOnKeepsItsTime();
};

namespace {

// Puts a title in the form that marks it as a song; without the quotes note() does not list it.
QString quoted(const QString &title)
{
    return QLatin1Char('"') + title + QLatin1Char('"');
}

QStringList titlesOf(const RecentTitles &recent)
{
    QStringList titles;
    for (const RecentTitles::Entry &entry : recent.entries())
        titles << entry.title;
    return titles;
}

} // namespace

void RecentTitlesTest::listsWhatWasHeard_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("current");
    QTest::newRow("songs, newest first")
        << QStringList{quoted("A - One"), quoted("B - Two")} << QStringList{"B - Two", "A - One"}
        << QStringLiteral("B - Two");
    // Quotes alone are not enough: an empty title and the player's own status words stay out even
    // when quoted. A single quote mark is both first and last character, yet encloses nothing.
    QTest::newRow("no song enters") << QStringList{"Untitled",
                                                   "",
                                                   "Muted!",
                                                   "Retrying...",
                                                   quoted(""),
                                                   quoted("Untitled"),
                                                   quoted("Muted!"),
                                                   quoted("Retrying..."),
                                                   "\"",
                                                   "unquoted"}
                                    << QStringList{} << QString();
    QTest::newRow("no song in between") << QStringList{quoted("One"), "Untitled", "", quoted("Two")}
                                        << QStringList{"Two", "One"} << QStringLiteral("Two");
    // The list keeps what was heard, while current() tells only what is on now and so turns empty.
    QTest::newRow("nothing on air after a song")
        << QStringList{quoted("One"), "Untitled"} << QStringList{"One"} << QString();
    QTest::newRow("distinct: a song again moves to the front")
        << QStringList{quoted("One"), quoted("Two"), quoted("One")} << QStringList{"One", "Two"}
        << QStringLiteral("One");
    // Only the outer pair of quotes comes off.
    QTest::newRow("the whole title, quotes inside kept")
        << QStringList{quoted("Guns 'n' Roses - \"Live\" & more")}
        << QStringList{"Guns 'n' Roses - \"Live\" & more"}
        << QStringLiteral("Guns 'n' Roses - \"Live\" & more");
}

void RecentTitlesTest::listsWhatWasHeard()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, expected);
    QFETCH(QString, current);
    RecentTitles recent;
    const QDateTime now = QDateTime::currentDateTime();
    // Lines are one second apart, in the order they were heard.
    for (qsizetype i = 0; i < lines.size(); ++i)
        recent.note(lines[i], now.addSecs(i));
    QCOMPARE(titlesOf(recent), expected);
    QCOMPARE(recent.current(), current);
}

void RecentTitlesTest::boundedNewestFirst()
{
    RecentTitles recent;
    const QDateTime start(QDate(2024, 5, 1), QTime(12, 0));
    // Thirty different songs, one a minute, must be more than the list holds for the bound to
    // show.
    for (int i = 0; i < 30; ++i)
        recent.note(quoted(QStringLiteral("Song %1").arg(i)), start.addSecs(60 * i));
    QCOMPARE(recent.entries().size(), RecentTitles::kCapacity);
    for (qsizetype i = 0; i < recent.entries().size(); ++i) {
        // Index 0 is Song 29, begun at 12:29, and index 1 is Song 28: the oldest are the ones
        // dropped.
        QCOMPARE(recent.entries()[i].title, QStringLiteral("Song %1").arg(29 - i));
        QCOMPARE(recent.entries()[i].started, start.addSecs(60 * (29 - i)));
    }
}

// The same song on air again after a reconnect or a pause without a title
// is still the one that began then; heard again later, it begins anew.
void RecentTitlesTest::songOnKeepsItsTime()
{
    RecentTitles recent;
    const QDateTime start(QDate(2024, 5, 1), QTime(12, 0));
    recent.note(quoted("One"), start);
    // note() returns true only when a song begins, so neither the gap nor the return of the same
    // song counts.
    QVERIFY(!recent.note(QString(), start.addSecs(10)));
    QVERIFY(!recent.note(quoted("One"), start.addSecs(20)));
    QCOMPARE(recent.entries().size(), 1);
    QCOMPARE(recent.entries().first().started, start);
    QVERIFY(recent.note(quoted("Two"), start.addSecs(30)));
    // Another song came in between, so this is a new start: the entry moves to the front with the
    // new time and the list stays at two.
    QVERIFY(recent.note(quoted("One"), start.addSecs(40)));
    QCOMPARE(recent.entries().first().started, start.addSecs(40));
    QCOMPARE(recent.entries().size(), 2);
}

QTEST_GUILESS_MAIN(RecentTitlesTest)
#include "recenttitles_test.moc"
