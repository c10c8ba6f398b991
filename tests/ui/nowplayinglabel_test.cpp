#include "player/nowplaying.h"
#include "support/heapuse.h"
#include "ui/nowplayinglabel.h"
#include "ui/theme.h"
#include "ui/titlesteps.h"
#include "ui/topbar.h"

#include <QFontMetrics>
#include <QLabel>
#include <QProxyStyle>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace {

// Counts the texts a widget has its style draw.
class CountingStyle : public QProxyStyle
{
public:
    // QLabel draws plain text through this call, so a count of 0 after a repaint means that the
    // label painted its text some other way.
    void drawItemText(QPainter *painter, const QRect &rect, int flags, const QPalette &palette,
                      bool enabled, const QString &text,
                      QPalette::ColorRole textRole = QPalette::NoRole) const override
    {
        ++drawn;
        QProxyStyle::drawItemText(painter, rect, flags, palette, enabled, text, textRole);
    }
    mutable int drawn = 0;
};

QImage shown(QWidget *widget)
{
    // RGB32 carries no alpha, so two grabs are compared by colour alone.
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

// The title line on its own: fill, band and standing still.
class NowPlayingLabelTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<NowPlayingLabel> m_label;

    // Gives null when the label has no child of that name, which is why turnsOnlyWhileMoving
    // checks it first.
    QTimer *timer() const { return m_label->findChild<QTimer *>(QStringLiteral("TimerPlayer")); }

private slots:
    void init()
    {
        m_label = std::make_unique<NowPlayingLabel>();
        // Size and font are set before any title, since the fill depends on both; fillsToItsWidth
        // counts on the same 384 px.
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
    // After the title come one space in any case and then the shortest fill that reaches 384 px.
    // With a title 100 px wide and spaces of 6 px the fill is 48 spaces, 388 px, because 47 give
    // only 382.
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
        // An empty fill has already failed the check above, so there is a last space to chop.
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
        // One step moves the first character, here the opening quote, to the end. The second check
        // waits for the step after that.
        QTRY_COMPARE(m_label->text(), start.mid(1) + start.left(1));
        QTRY_VERIFY(m_label->text() != start.mid(1) + start.left(1));
        // Stopped, it stays where it is ...
        m_label->setMoving(false);
        QVERIFY(!timer()->isActive());
        const QString frozen = m_label->text();
        // Longer than two intervals of 100 ms, so a timer still running would have turned the
        // text.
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
        // Shown as a plain label shows the text, markup and all.
        QLabel plain(line);
        plain.setTextFormat(Qt::PlainText);
        plain.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        plain.setFont(m_label->font());
        plain.resize(m_label->size());
        QCOMPARE(shown(m_label.get()), shown(&plain));
    }

    // Each step shows what a label showing the band's text at that step
    // shows, pixel for pixel, moved sideways by at most half a pixel (the
    // band moves by whole pixels), through a whole turn and on into the
    // next; it starts in place.  A text that runs left to right is drawn
    // without laying it out again.
    void drawsEachStepAsItsText_data()
    {
        QTest::addColumn<QString>("title");
        // How many steps lay their text out anew: none, only those that
        // start inside a glyph made of several characters, or all.
        QTest::addColumn<QString>("laidOut");
        QTest::newRow("plain") << QStringLiteral("Artist - Song") << "never";
        QTest::newRow("kerned pairs") << QStringLiteral("AVATAR - To WAVE, Ty \"Yo\"") << "never";
        QTest::newRow("ligatures") << QStringLiteral("office affluent fjord") << "some";
        QTest::newRow("accents") << QStringLiteral("Cafe\u0301 Ni\u00f1o \u00c5ngstr\u00f6m")
                                 << "never";
        QTest::newRow("emoji") << QStringLiteral("Caf\u00e9 \U0001F3B5 \U0001F1E9\U0001F1EA")
                               << "never";
        QTest::newRow("ampersand") << QStringLiteral("Tom & Jerry && co") << "never";
        QTest::newRow("scripts") << QStringLiteral("Bj\u00f6rk - \u041f\u0443\u0441\u0442\u044c")
                                 << "never";
        QTest::newRow("CJK") << QStringLiteral("\u6771\u4eac\u4e8b\u5909 - \u7fa4\u9752")
                             << "never";
        QTest::newRow("wider than the label") << QString(60, QLatin1Char('W')) << "never";
        QTest::newRow("many times wider")
            << QStringLiteral("Ensemble Wide - Song ").repeated(12) << "never";
        QTest::newRow("right to left")
            << QStringLiteral("\u05e9\u05dc\u05d5\u05dd - Song 12") << "always";
    }
    void drawsEachStepAsItsText()
    {
        QFETCH(QString, title);
        QFETCH(QString, laidOut);
        QVERIFY(Theme::loadEmbeddedFont() >= 0);
        {
            // As the window lays it out, beside a plain label with the same
            // look that shows the text as it was at each step.
            TopBar bar;
            auto *label = bar.findChild<NowPlayingLabel *>(QStringLiteral("lblPlaying"));
            QVERIFY(label);
            CountingStyle labelStyle;
            CountingStyle referenceStyle;
            label->setStyle(&labelStyle);
            QLabel reference(&bar);
            reference.setStyle(&referenceStyle);
            reference.setTextFormat(Qt::PlainText);
            reference.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            reference.setFont(label->font());
            reference.setPalette(label->palette());
            reference.setGeometry(label->geometry());

            label->setTitle(QLatin1Char('"') + title + QLatin1Char('"'));
            QString expected = label->text();
            auto *turn = label->findChild<QTimer *>(QStringLiteral("TimerPlayer"));
            const int steps = characterCount(expected);
            int stepsLaidOut = 0;
            for (int step = 0; step <= steps + 1; ++step) {
                QCOMPARE(label->text(), expected);
                reference.setText(expected);
                labelStyle.drawn = 0;
                const QImage image = shown(label);
                stepsLaidOut += labelStyle.drawn ? 1 : 0;
                const auto draw = [&](qreal shift) {
                    return drawnLine(label->size(), label->font(),
                                     label->palette().color(label->foregroundRole()),
                                     label->palette().color(label->backgroundRole()), 1.0, expected,
                                     shift);
                };
                // The drawing is the plain label's own, in place.
                QCOMPARE(draw(0), shown(&reference));
                const std::optional<qreal> shift = shiftShowing(image, draw);
                if (!shift || (step % steps == 0 && *shift != 0)) {
                    image.save(QStringLiteral("title-shown-%1.png").arg(step));
                    draw(0).save(QStringLiteral("title-expected-%1.png").arg(step));
                    QFAIL(qPrintable(QStringLiteral("step %1 of \"%2\" is not the label's text")
                                         .arg(step)
                                         .arg(title)));
                }
                QVERIFY(QMetaObject::invokeMethod(turn, "timeout"));
                expected = NowPlaying::rotated(expected);
            }
            QCOMPARE(expected, label->text());
            if (laidOut == QLatin1String("never"))
                QCOMPARE(stepsLaidOut, 0);
            else if (laidOut == QLatin1String("always"))
                QCOMPARE(stepsLaidOut, steps + 2);
            else
                QVERIFY2(stepsLaidOut > 0 && stepsLaidOut < steps / 4,
                         qPrintable(QString::number(stepsLaidOut)));
        }
    }

    // The longest title the stream may give turns through all of its steps
    // holding only what the label shows of each: the steps of a title some
    // thousand characters long, each keeping all of its glyphs, took a
    // third of a gigabyte.
    void longestTitleTurnsInBoundedMemory()
    {
        QVERIFY(Theme::loadEmbeddedFont() >= 0);
        TopBar bar;
        auto *label = bar.findChild<NowPlayingLabel *>(QStringLiteral("lblPlaying"));
        QVERIFY(label);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QString title;
        for (int i = 0; title.size() < 4080 - 2; ++i)
            title += QStringLiteral("Song %1 ").arg(i);
        title.truncate(4080 - 2);
        label->setTitle(QLatin1Char('"') + title + QLatin1Char('"'));
        label->setMoving(true);
        auto *turn = label->findChild<QTimer *>(QStringLiteral("TimerPlayer"));
        const std::size_t before = heapInUse();
        const int steps = characterCount(label->text());
        for (int step = 0; step < steps; ++step)
            QVERIFY(QMetaObject::invokeMethod(turn, "timeout"));
        const std::size_t kept = heapInUse() - std::min(heapInUse(), before);
        QVERIFY2(kept < 16 * 1024 * 1024,
                 qPrintable(QStringLiteral("%1 MiB kept").arg(double(kept) / (1 << 20))));
        QVERIFY(label->text().startsWith(QLatin1Char('"') + title.left(20)));
    }

    void aNewTitleKeepsTheBeat()
    {
        m_label->setMoving(true);
        m_label->setTitle(QStringLiteral("\"a\""));
        QVERIFY(timer()->isActive());
        // QTimer gets a new id when it is started again, so an unchanged id shows that the new
        // title did not put off the next step.
        const int id = timer()->timerId();
        m_label->setTitle(QStringLiteral("\"b\""));
        QCOMPARE(timer()->timerId(), id);
        QVERIFY(m_label->text().startsWith(QStringLiteral("\"b\" ")));
    }
};

QTEST_MAIN(NowPlayingLabelTest)
#include "nowplayinglabel_test.moc"
