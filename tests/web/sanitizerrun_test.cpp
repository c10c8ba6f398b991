#include <QProcess>
#include <QRegularExpression>
#include <QTest>

// The sanitizer build's judgement of what a test that loads the web engine
// reports (tests/sanitizer-run): a page of the test's own (engineprobe) does
// one wrong thing where the engine calls it, and the run fails naming that
// frame; the engine's own leaks and sized deletes around it pass.
class SanitizerRunTest : public QObject
{
    Q_OBJECT
private slots:
    void judgesReports_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::addColumn<bool>("passes");
        QTest::addColumn<QByteArrayList>("said");
        // Whether the probe reaches its end, where the leaks are looked for.
        QTest::addColumn<bool>("ends");
        const QByteArray page = "in ProbePage::acceptNavigationRequest";
        const QByteArray leak = "a leak that is not the libraries' own";
        QTest::newRow("none") << QByteArray("none") << true
                              << QByteArrayList{"sanitizer-run: 0 reports failed"} << true;
        QTest::newRow("leak") << QByteArray("leak") << false << QByteArrayList{leak, page} << true;
        // The fast unwinder loses the page's frame under Qt's, which has no
        // frame pointer: the engine's frame comes next, yet Qt allocated.
        QTest::newRow("leak made by Qt")
            << QByteArray("qt-leak") << false << QByteArrayList{leak, "in qstrdup"} << true;
        QTest::newRow("sized delete of another type")
            << QByteArray("mismatch") << false << QByteArrayList{"new-delete-type-mismatch", page}
            << true;
        // The runtime lets the program go on after these, so that the
        // engine's sized deletes can pass: the run fails all the same.
        QTest::newRow("double free") << QByteArray("double-free") << false
                                     << QByteArrayList{"attempting double-free", page} << true;
        // An invalid access in the program's code stops it there.
        QTest::newRow("use after free") << QByteArray("use-after-free") << false
                                        << QByteArrayList{"heap-use-after-free", page} << false;
    }
    void judgesReports()
    {
        QFETCH(QByteArray, fault);
        QFETCH(bool, passes);
        QFETCH(QByteArrayList, said);
        QFETCH(bool, ends);
        // The runner exactly as the web engine's tests run under it.
        QStringList command =
            qEnvironmentVariable("SORVANE_WEBENGINE_RUNNER").split(' ', Qt::SkipEmptyParts);
        QVERIFY(!command.isEmpty());
        command << qEnvironmentVariable("SORVANE_ENGINE_PROBE") << QString::fromLatin1(fault);
        QProcess run;
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(command.takeFirst(), command);
        QVERIFY(run.waitForFinished(120000));
        const QByteArray output = run.readAll();
        QVERIFY2(run.exitStatus() == QProcess::NormalExit, output.constData());
        QVERIFY2((run.exitCode() == 0) == passes, output.constData());
        for (const QByteArray &text : said)
            QVERIFY2(output.contains(text), output.constData());
        if (!ends)
            return;
        // The engine's own leaks and sized deletes were there, and passed.
        const QRegularExpressionMatch counts =
            QRegularExpression(QStringLiteral("passed as the libraries' own: (\\d+) leaked "
                                              "objects, (\\d+) sized deletes"))
                .match(QString::fromLatin1(output));
        QVERIFY2(counts.hasMatch(), output.constData());
        QVERIFY2(counts.captured(1).toInt() > 0, output.constData());
        QVERIFY2(counts.captured(2).toInt() > 0, output.constData());
    }
};

QTEST_GUILESS_MAIN(SanitizerRunTest)
#include "sanitizerrun_test.moc"
