#include "player/sleeptimer.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Minutes and steps short enough for a test; the counts do not depend on
// how late the machine wakes.
const SleepTimer::Timing kFast{20ms, 2ms};

} // namespace

// The sleep timer with no player: the time it says is left, its fade and
// how choosing Off ends it.
class SleepTimerTest : public QObject
{
    Q_OBJECT

private slots:
    void minutesLeft_data();
    void minutesLeft();
    void fadeLevels_data();
    void fadeLevels();
    void scaleFromEnvironment_data();
    void scaleFromEnvironment();
    void runsOutThroughTheFade();
    void cancelBringsTheLevelBack_data();
    void cancelBringsTheLevelBack();
};

void SleepTimerTest::minutesLeft_data()
{
    QTest::addColumn<qint64>("remaining");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QString>("text");
    QTest::newRow("all fifteen") << qint64(15 * 60000) << 15 << "15 min left";
    QTest::newRow("a moment gone") << qint64(15 * 60000 - 1) << 15 << "15 min left";
    QTest::newRow("just over fourteen") << qint64(14 * 60000 + 1) << 15 << "15 min left";
    QTest::newRow("fourteen") << qint64(14 * 60000) << 14 << "14 min left";
    QTest::newRow("last moment") << qint64(1) << 1 << "1 min left";
    QTest::newRow("none") << qint64(0) << 0 << "";
    QTest::newRow("past") << qint64(-5) << 0 << "";
}

void SleepTimerTest::minutesLeft()
{
    QFETCH(qint64, remaining);
    QFETCH(int, minutes);
    QCOMPARE(SleepTimer::minutesLeft(std::chrono::milliseconds(remaining), 60000ms), minutes);
    // A timer started with that many minutes says so until the first one
    // has passed.
    if (minutes > 0) {
        SleepTimer timer(SleepTimer::Timing{1h, 100ms});
        timer.start(minutes);
        QCOMPARE(timer.state(), SleepTimer::State::Counting);
        QCOMPARE(timer.minutes(), minutes);
        QCOMPARE(timer.minutesLeft(), minutes);
        QFETCH(QString, text);
        QCOMPARE(timer.remainingText(), text);
    }
}

void SleepTimerTest::fadeLevels_data()
{
    QTest::addColumn<int>("steps");
    QTest::addColumn<float>("level");
    QTest::newRow("not begun") << 0 << 1.0f;
    QTest::newRow("first step") << 1 << 0.9801f;
    QTest::newRow("half way, a quarter") << 50 << 0.25f;
    QTest::newRow("last step but one") << 99 << 0.0001f;
    QTest::newRow("silent") << 100 << 0.0f;
    QTest::newRow("beyond") << 120 << 0.0f;
}

void SleepTimerTest::fadeLevels()
{
    QFETCH(int, steps);
    QFETCH(float, level);
    QVERIFY(qAbs(SleepTimer::levelAfter(steps) - level) < 1e-6f);
}

void SleepTimerTest::scaleFromEnvironment_data()
{
    QTest::addColumn<QByteArray>("scale");
    QTest::addColumn<qint64>("minute");
    QTest::newRow("unset") << QByteArray() << qint64(60000);
    QTest::newRow("300") << QByteArray("300") << qint64(200);
    QTest::newRow("not a number") << QByteArray("fast") << qint64(60000);
    QTest::newRow("negative") << QByteArray("-2") << qint64(60000);
}

void SleepTimerTest::scaleFromEnvironment()
{
    QFETCH(QByteArray, scale);
    QFETCH(qint64, minute);
    if (scale.isNull())
        qunsetenv(SleepTimer::kScaleVariable);
    else
        qputenv(SleepTimer::kScaleVariable, scale);
    const SleepTimer::Timing timing = SleepTimer::timingFromEnvironment();
    qunsetenv(SleepTimer::kScaleVariable);
    QCOMPARE(qint64(timing.minute.count()), minute);
    // The fade is heard as it is.
    QCOMPARE(qint64(timing.fadeStep.count()), qint64(100));
}

// Three minutes counted down, then the fade in all its steps to silence,
// then the end, and the level back for the next Play.
void SleepTimerTest::runsOutThroughTheFade()
{
    SleepTimer timer(kFast);
    QList<int> shown;
    QStringList texts;
    connect(&timer, &SleepTimer::remainingChanged, this, [&] {
        shown << timer.minutesLeft();
        texts << timer.remainingText();
    });
    QSignalSpy levels(&timer, &SleepTimer::levelChanged);
    QSignalSpy expired(&timer, &SleepTimer::expired);
    QList<float> levelAtEnd;
    connect(&timer, &SleepTimer::expired, this, [&] { levelAtEnd << timer.level(); });

    timer.start(3);
    QVERIFY(expired.wait(10000));
    QCOMPARE(expired.count(), 1);
    QCOMPARE(timer.state(), SleepTimer::State::Off);
    QCOMPARE(timer.minutes(), 0);
    // Silence when it ends, full again after.
    QCOMPARE(levelAtEnd, QList<float>{0.0f});
    QCOMPARE(timer.level(), 1.0f);

    QList<float> expected;
    for (int step = 1; step <= SleepTimer::kFadeSteps; ++step)
        expected << SleepTimer::levelAfter(step);
    expected << 1.0f;
    QList<float> got;
    for (const QList<QVariant> &level : levels)
        got << level.first().toFloat();
    QCOMPARE(got, expected);

    // Counted down a minute at a time (a busy machine may skip one), then
    // fading, then off.
    QVERIFY2(shown.size() >= 4, qPrintable(texts.join(QLatin1String(", "))));
    QCOMPARE(shown.first(), 3);
    QCOMPARE(texts.first(), QStringLiteral("3 min left"));
    for (qsizetype i = 1; i < shown.size() - 2; ++i)
        QVERIFY(shown[i] < shown[i - 1]);
    QCOMPARE(texts.mid(texts.size() - 2), (QStringList{QStringLiteral("fading out"), QString()}));
}

void SleepTimerTest::cancelBringsTheLevelBack_data()
{
    QTest::addColumn<bool>("duringFade");
    QTest::addColumn<int>("choice");
    QTest::newRow("Off while counting") << false << 0;
    QTest::newRow("Off while fading") << true << 0;
    QTest::newRow("cancel while fading") << true << -1;
    QTest::newRow("another time while fading") << true << 30;
}

void SleepTimerTest::cancelBringsTheLevelBack()
{
    QFETCH(bool, duringFade);
    QFETCH(int, choice);
    SleepTimer timer(kFast);
    QSignalSpy expired(&timer, &SleepTimer::expired);
    timer.start(1);
    if (duringFade)
        QTRY_VERIFY(timer.level() < 0.9f);
    if (choice < 0)
        timer.cancel();
    else
        timer.start(choice);
    QCOMPARE(timer.level(), 1.0f);
    QCOMPARE(timer.state(), choice > 0 ? SleepTimer::State::Counting : SleepTimer::State::Off);
    QCOMPARE(timer.minutes(), qMax(choice, 0));

    // A timer of two minutes started now runs out after the cancelled one
    // would have: by then it has said nothing.
    SleepTimer later(kFast);
    timer.connect(&later, &SleepTimer::expired, &timer, [&] {
        QCOMPARE(expired.count(), 0);
        QCOMPARE(timer.level(), 1.0f);
    });
    QSignalSpy laterExpired(&later, &SleepTimer::expired);
    later.start(2);
    QVERIFY(laterExpired.wait(10000));
    QCOMPARE(expired.count(), 0);
}

QTEST_GUILESS_MAIN(SleepTimerTest)
#include "sleeptimer_test.moc"
