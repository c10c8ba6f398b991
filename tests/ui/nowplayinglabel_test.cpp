#include "ui/nowplayinglabel.h"

#include <QFontMetrics>
#include <QTest>
#include <QTimer>

// The title line on its own: fill, band and standing still.
class NowPlayingLabelTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<NowPlayingLabel> m_label;

    QTimer *timer() const { return m_label->findChild<QTimer *>(QStringLiteral("TimerPlayer")); }

private slots:
    void init()
    {
        m_label = std::make_unique<NowPlayingLabel>();
        m_label->resize(384, 24);
        QFont font = m_label->font();
        font.setPixelSize(21);
        font.setBold(true);
        m_label->setFont(font);
    }
    void cleanup() { m_label.reset(); }

    void fillsToItsWidth_data()
    {
        QTest::addColumn<QString>("title");
        QTest::newRow("short") << QStringLiteral("\"Song\"");
        QTest::newRow("long") << QStringLiteral("\"Artist - A rather long song title\"");
        QTest::newRow("wider than the label") << QStringLiteral("\"%1\"").arg(QString(60, 'M'));
    }
    void fillsToItsWidth()
    {
        QFETCH(QString, title);
        m_label->setTitle(title);
        const QString shown = m_label->text();
        QVERIFY(shown.startsWith(title + QLatin1Char(' ')));
        const QString fill = shown.mid(title.size() + 1);
        QVERIFY(fill.trimmed().isEmpty());
        const QFontMetrics metrics(m_label->font());
        if (metrics.horizontalAdvance(title) >= 384) {
            QVERIFY(fill.isEmpty());
            return;
        }
        QVERIFY(metrics.horizontalAdvance(title + fill) >= 384);
        QVERIFY(metrics.horizontalAdvance(title + fill.chopped(1)) < 384);
    }

    void turnsOnlyWhileMoving()
    {
        QVERIFY(timer());
        QCOMPARE(timer()->interval(), 100);
        m_label->setTitle(QStringLiteral("\"ab\""));
        const QString start = m_label->text();
        QVERIFY(!timer()->isActive());
        m_label->setMoving(true);
        QVERIFY(timer()->isActive());
        QCOMPARE(m_label->text(), start);
        QTRY_COMPARE(m_label->text(), start.mid(1) + start.left(1));
        QTRY_VERIFY(m_label->text() != start.mid(1) + start.left(1));
        // Stopped, it stays where it is ...
        m_label->setMoving(false);
        QVERIFY(!timer()->isActive());
        const QString frozen = m_label->text();
        QTest::qWait(250);
        QCOMPARE(m_label->text(), frozen);
        // ... and a new line still shows.
        m_label->setTitle(QString());
        QCOMPARE(m_label->text(), QString());
        m_label->setTitle(QStringLiteral("\"ab\""));
        QCOMPARE(m_label->text(), start);
        // Started again it begins at the start.
        QTest::qWait(150);
        m_label->setMoving(true);
        QCOMPARE(m_label->text(), start);
    }

    void otherLinesStandStill_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("Untitled") << QStringLiteral("Untitled");
        QTest::newRow("nothing") << QString();
        QTest::newRow("markup") << QStringLiteral("<b>x</b>");
    }
    void otherLinesStandStill()
    {
        QFETCH(QString, line);
        m_label->setMoving(true);
        m_label->setTitle(line);
        QCOMPARE(m_label->text(), line);
        QVERIFY(!timer()->isActive());
        QCOMPARE(m_label->textFormat(), Qt::PlainText);
    }

    void aNewTitleKeepsTheBeat()
    {
        m_label->setMoving(true);
        m_label->setTitle(QStringLiteral("\"a\""));
        QVERIFY(timer()->isActive());
        const int id = timer()->timerId();
        m_label->setTitle(QStringLiteral("\"b\""));
        QCOMPARE(timer()->timerId(), id);
        QVERIFY(m_label->text().startsWith(QStringLiteral("\"b\" ")));
    }
};

QTEST_MAIN(NowPlayingLabelTest)
#include "nowplayinglabel_test.moc"
