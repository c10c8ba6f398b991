/*
 * Drives the four pages of the main form through direct calls, label clicks and actions, and
 * checks what each leaves in the picture, the text view and the labels. One form is built and
 * shown before the first test and serves them all, so init() brings it back to Home, with no label
 * hovered, before each test function and data row. Page numbers double as indexes into the arrays
 * of labels and actions.
 */
#include "platform/rtfreader.h"
#include "support/nullaudio.h"
#include "ui/pages.h"
#include "ui/tfrmsorvane.h"
#include "ui/theme.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QEnterEvent>
#include <QFile>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace {

QImage resourceImage(const char *name)
{
    // Both sides of the picture comparison are brought to ARGB32, so that a different pixel format
    // alone does not make them unequal.
    return QImage::fromData(Theme::LoadResourceStream(QString::fromLatin1(name), "PNG"), "PNG")
        .convertToFormat(QImage::Format_ARGB32);
}

// Reads the palette role a QLabel draws its text with, so the result does not depend on how the
// text is rendered.
QColor textColour(const QLabel *label)
{
    return label->palette().color(QPalette::WindowText);
}

} // namespace

class PagesTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void showPage_data();
    void showPage();
    void helpToAboutRestoresFullWidth();
    void helpBeginsWithSmallEmptyLine();
    void textFitsItsView_data();
    void textFitsItsView();
    void labelClickShowsPage();
    void releaseOutsideIsNoClick();
    void currentPageDoesNothing_data();
    void currentPageDoesNothing();
    void hoverUnderlines_data();
    void hoverUnderlines();
    void mouseLeavingQuicklyRemovesUnderline();

private:
    QLabel *label(int page) const;

    // Declared before the form that is built with it, so it is destroyed after the form.
    NullAudioFactory m_audio;
    std::unique_ptr<TfrmSorvane> m_form;
};

// The order of the array has to match the page numbers, from Home at 0 to Contact Us at 3. The
// index is not checked, so page must be one of these.
QLabel *PagesTest::label(int page) const
{
    QLabel *labels[] = {m_form->btnHome, m_form->btnAbout, m_form->btnHelp, m_form->btnContactUs};
    return labels[page];
}

void PagesTest::initTestCase()
{
    // Done before the form is built, so that nothing an earlier run left in this file can reach
    // it. A missing file just makes remove() return false.
    QFile::remove(RegistryStore::userStorePath());
    m_form = std::make_unique<TfrmSorvane>(m_audio, StationAddresses::fromEnvironment());
    // Shown, so that the text view lays its document out at its real size
    // and the mouse really enters and leaves the labels.
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void PagesTest::cleanupTestCase()
{
    m_form.reset();
}

void PagesTest::init()
{
    m_form->ShowPage(Pages::Home);
    // The mouse rests away from the labels.
    QTest::mouseMove(m_form->pnlMainBottom, QPoint(300, 20));
    // The labels are also sent a leave event directly, which takes effect at once and does not
    // wait for the simulated mouse.
    for (int page = Pages::Home; page <= Pages::ContactUs; ++page) {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(label(page), &leave);
    }
}

// Picture and text share an area 600 px wide, from y 125 to 500. About and Contact Us keep a right
// margin of 24 px, as 24 + 552 ends at 576. On Help the text view runs to 24 + 576 = 600 with its
// scroll bar, and the picture stops at 584, which leaves the last 16 px free of it.
void PagesTest::showPage_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<QRect>("pictureRect");
    QTest::addColumn<bool>("textShown");
    QTest::addColumn<QRect>("textRect");
    QTest::addColumn<Qt::ScrollBarPolicy>("scrollBar");
    QTest::addColumn<QString>("firstLine");

    // The last three columns are not looked at for Home, as showPage returns once the text view is
    // found hidden and empty.
    QTest::newRow("Home") << int(Pages::Home) << QByteArray("HOME") << QRect(0, 125, 600, 375)
                          << false << QRect() << Qt::ScrollBarAlwaysOff << QString();
    QTest::newRow("About") << int(Pages::About) << QByteArray("BODY") << QRect(0, 125, 600, 375)
                           << true << QRect(24, 149, 552, 351) << Qt::ScrollBarAlwaysOff
                           << QStringLiteral("About Sorvane");
    QTest::newRow("Help") << int(Pages::Help) << QByteArray("BODY") << QRect(0, 125, 584, 375)
                          << true << QRect(24, 125, 576, 375) << Qt::ScrollBarAlwaysOn << QString();
    QTest::newRow("Contact Us") << int(Pages::ContactUs) << QByteArray("BODY")
                                << QRect(0, 125, 600, 375) << true << QRect(24, 149, 552, 351)
                                << Qt::ScrollBarAlwaysOff << QStringLiteral("Contact Us");
}

// Help is the page with the narrow picture and the scroll bar. Coming from it shows whether the
// other pages undo both; Help itself is reached from About.
void PagesTest::showPage()
{
    QFETCH(int, page);
    QFETCH(QByteArray, picture);
    QFETCH(QRect, pictureRect);
    QFETCH(bool, textShown);
    QFETCH(QRect, textRect);
    QFETCH(Qt::ScrollBarPolicy, scrollBar);
    QFETCH(QString, firstLine);

    // Come from a page unlike the one shown.
    m_form->ShowPage(page == Pages::Help ? Pages::About : Pages::Help);
    m_form->ShowPage(page);

    for (int each = Pages::Home; each <= Pages::ContactUs; ++each) {
        QCOMPARE(textColour(label(each)), each == page ? Theme::kMidGrey : Theme::kDarkGrey);
        QVERIFY(label(each)->font().bold());
        QVERIFY(!label(each)->font().underline());
    }

    QLabel *image = m_form->imgMain;
    QCOMPARE(image->geometry(), pictureRect);
    QCOMPARE(image->pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
             resourceImage(picture.constData()));
    // Drawn at its own size from the top-left corner and cut off.
    QCOMPARE(image->alignment(), Qt::AlignLeft | Qt::AlignTop);
    QVERIFY(!image->hasScaledContents());

    QTextEdit *text = m_form->reText;
    QCOMPARE(text->isVisible(), textShown);
    if (!textShown) {
        QVERIFY(text->document()->isEmpty());
        return;
    }
    QCOMPARE(text->geometry(), textRect);
    QCOMPARE(text->verticalScrollBarPolicy(), scrollBar);
    QCOMPARE(text->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(text->isReadOnly());
    QCOMPARE(text->document()->firstBlock().text(), firstLine);
    // Neither the previous page's position nor the loading of the text may leave the cursor or the
    // view further down.
    QCOMPARE(text->textCursor().position(), 0);
    QCOMPARE(text->verticalScrollBar()->value(), 0);
}

// Help is entered through the click handler itself and About through its action. The picture must
// regain the 16 px that Help takes from it, and the bar must really vanish.
void PagesTest::helpToAboutRestoresFullWidth()
{
    m_form->pages()->btnHelpClick();
    QCOMPARE(m_form->imgMain->width(), 584);
    QVERIFY(m_form->reText->verticalScrollBar()->isVisible());

    m_form->acAbout->trigger();
    QCOMPARE(m_form->imgMain->geometry(), QRect(0, 125, 600, 375));
    QCOMPARE(m_form->reText->geometry(), QRect(24, 149, 552, 351));
    QCOMPARE(m_form->reText->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(!m_form->reText->verticalScrollBar()->isVisible());
    QCOMPARE(m_form->reText->document()->firstBlock().text(), QStringLiteral("About Sorvane"));
}

// Reads the HELP resource once more into a document of its own and compares the view with that:
// the same paragraphs have to follow one added line.
void PagesTest::helpBeginsWithSmallEmptyLine()
{
    m_form->ShowPage(Pages::Help);
    const QTextDocument *shown = m_form->reText->document();

    QTextDocument original;
    RtfReader::read(Theme::LoadResourceStream("HELP", "RTF"), &original);
    QCOMPARE(shown->blockCount(), original.blockCount() + 1);

    const QTextBlock first = shown->firstBlock();
    QVERIFY(first.text().isEmpty());
    QCOMPARE(first.charFormat().fontFamilies().toStringList(), QStringList{"Arial"});
    QCOMPARE(first.charFormat().fontPointSize(), 6.0);
    QCOMPARE(m_form->reText->currentCharFormat().fontPointSize(), 6.0);

    // Below it the document stands as written, formats and all.
    QTextBlock block = first.next();
    // Walks both documents side by side, the shown one a paragraph ahead. As the counts differ by
    // exactly one, both end together.
    for (QTextBlock want = original.firstBlock(); want.isValid(); want = want.next()) {
        QVERIFY(block.isValid());
        QCOMPARE(block.text(), want.text());
        QCOMPARE(block.blockFormat(), want.blockFormat());
        QCOMPARE(block.charFormat(), want.charFormat());
        // The block's character format need not be that of its text, so the first run of text is
        // compared too; later runs are not.
        QCOMPARE(block.begin().fragment().charFormat(), want.begin().fragment().charFormat());
        block = block.next();
    }
    QCOMPARE(first.next().text(), QStringLiteral("Help"));
    QVERIFY(first.next().begin().fragment().charFormat().fontWeight() >= QFont::Bold);
}

void PagesTest::textFitsItsView_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("scrolls");
    QTest::newRow("About") << int(Pages::About) << false;
    QTest::newRow("Help") << int(Pages::Help) << true;
    QTest::newRow("Contact Us") << int(Pages::ContactUs) << false;
}

void PagesTest::textFitsItsView()
{
    QFETCH(int, page);
    QFETCH(bool, scrolls);
    m_form->ShowPage(page);
    QTextEdit *text = m_form->reText;
    // About and Contact Us have no scroll bar: nothing may lie below the
    // view.  Help is long enough to need its bar.
    // On failure: the height of each paragraph and its number of lines.
    const auto report = [text] {
        // An entry such as 36/2 stands for a paragraph 36 px high with two lines, so a page grown
        // too long shows where.
        QStringList heights;
        for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next())
            heights
                << QStringLiteral("%1/%2")
                       .arg(text->document()->documentLayout()->blockBoundingRect(block).height())
                       .arg(block.layout()->lineCount());
        return QStringLiteral("document %1 px high in a view %2 px high: %3")
            .arg(text->document()->size().height())
            .arg(text->viewport()->height())
            .arg(heights.join(u' '))
            .toLocal8Bit();
    };
    // The bar's maximum is 0 as long as the whole document fits, and it tells of an overflow even
    // where the policy hides the bar. The layout may settle after the page is shown, hence the
    // retrying.
    QTRY_VERIFY2((text->verticalScrollBar()->maximum() > 0) == scrolls, report().constData());
    QCOMPARE(text->horizontalScrollBar()->maximum(), 0);
    // The page's own face is the embedded one.
    QCOMPARE(text->document()
                 ->begin()
                 .next()
                 .begin()
                 .fragment()
                 .charFormat()
                 .fontFamilies()
                 .toStringList(),
             QStringList{"Roboto"});
}

void PagesTest::labelClickShowsPage()
{
    QTest::mouseClick(m_form->btnHelp, Qt::LeftButton);
    QCOMPARE(textColour(m_form->btnHelp), Theme::kMidGrey);
    QCOMPARE(m_form->imgMain->width(), 584);

    QTest::mouseClick(m_form->btnContactUs, Qt::LeftButton);
    QCOMPARE(textColour(m_form->btnContactUs), Theme::kMidGrey);
    QCOMPARE(textColour(m_form->btnHelp), Theme::kDarkGrey);
    QCOMPARE(m_form->reText->document()->firstBlock().text(), QStringLiteral("Contact Us"));

    m_form->acHome->trigger();
    QCOMPARE(textColour(m_form->btnHome), Theme::kMidGrey);
    QVERIFY(!m_form->reText->isVisible());
}

// The release goes to the pressed label with a point 20 px to its left, as it does for a widget
// that holds the mouse. Home, set by init(), must stay current.
void PagesTest::releaseOutsideIsNoClick()
{
    QTest::mousePress(m_form->btnAbout, Qt::LeftButton);
    QTest::mouseRelease(m_form->btnAbout, Qt::LeftButton, {}, QPoint(-20, 5));
    QCOMPARE(textColour(m_form->btnAbout), Theme::kDarkGrey);
    QCOMPARE(textColour(m_form->btnHome), Theme::kMidGrey);
}

void PagesTest::currentPageDoesNothing_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("byShortcut");
    QTest::newRow("About label") << int(Pages::About) << false;
    QTest::newRow("About shortcut") << int(Pages::About) << true;
    QTest::newRow("Help label") << int(Pages::Help) << false;
    QTest::newRow("Help shortcut") << int(Pages::Help) << true;
    QTest::newRow("Home label") << int(Pages::Home) << false;
}

// Choosing the page already shown must not load it again, which would send the reader back to the
// top. The state is noted after the page is shown: revision and spy catch a change of text, the
// pixmap's key a new picture.
void PagesTest::currentPageDoesNothing()
{
    QFETCH(int, page);
    QFETCH(bool, byShortcut);
    QAction *actions[] = {m_form->acHome, m_form->acAbout, m_form->acHelp, m_form->acContactUs};

    m_form->ShowPage(page);
    QTextDocument *document = m_form->reText->document();
    const int revision = document->revision();
    // The cache key belongs to the pixmap's data, so a picture loaded again gets a new key even if
    // it looks the same.
    const qint64 picture = m_form->imgMain->pixmap().cacheKey();
    QSignalSpy changed(document, &QTextDocument::contentsChange);

    if (byShortcut)
        actions[page]->trigger();
    else
        QTest::mouseClick(label(page), Qt::LeftButton);

    QCOMPARE(changed.count(), 0);
    QCOMPARE(document->revision(), revision);
    QCOMPARE(m_form->imgMain->pixmap().cacheKey(), picture);
    QCOMPARE(textColour(label(page)), Theme::kMidGrey);

    // The same gesture on another page's label does reload.
    const int other = page == Pages::About ? Pages::ContactUs : Pages::About;
    if (byShortcut)
        actions[other]->trigger();
    else
        QTest::mouseClick(label(other), Qt::LeftButton);
    // Shows that the spy would have noticed a reload. This needs the new page to be loaded into
    // the document the view already has.
    QVERIFY(changed.count() > 0);
    // About and Contact Us both use BODY, so here the key also tells that the picture is set anew
    // between them.
    QVERIFY(m_form->imgMain->pixmap().cacheKey() != picture);
}

void PagesTest::hoverUnderlines_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("current");
    QTest::newRow("Home, current") << int(Pages::Home) << true;
    QTest::newRow("About") << int(Pages::About) << false;
    QTest::newRow("Help") << int(Pages::Help) << false;
    QTest::newRow("Contact Us") << int(Pages::ContactUs) << false;
}

// Hovering is tried twice: with the simulated mouse, whose enter and leave have to be waited for,
// and with events sent straight to the label, which act at once. The current page's label gets no
// underline either way.
void PagesTest::hoverUnderlines()
{
    QFETCH(int, page);
    QFETCH(bool, current);
    QLabel *link = label(page);

    QTest::mouseMove(link, link->rect().center());
    QTRY_VERIFY(link->underMouse());
    QCOMPARE(link->font().underline(), !current);
    QVERIFY(link->font().bold());

    QTest::mouseMove(m_form->pnlMainBottom, QPoint(300, 20));
    QTRY_VERIFY(!link->underMouse());
    QVERIFY(!link->font().underline());
    QVERIFY(link->font().bold());

    // Qt's own enter and leave events, as a window system would send them.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), link->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(link, &enter);
    QCOMPARE(link->font().underline(), !current);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(link, &leave);
    QVERIFY(!link->font().underline());
}

// Follows one label while the mouse and the current page change around it: an underline needs the
// label to be hovered and not current.
void PagesTest::mouseLeavingQuicklyRemovesUnderline()
{
    // One jump from the label to the far side of the window: no move ever
    // lands just outside the label.
    QLabel *link = m_form->btnContactUs;
    QTest::mouseMove(link, QPoint(10, 10));
    QTRY_VERIFY(link->font().underline());
    QTest::mouseMove(m_form.get(), QPoint(890, 590));
    QTRY_VERIFY(!link->font().underline());

    // Clicking a hovered label makes it current: no underline stays.
    QTest::mouseMove(link, QPoint(10, 10));
    QTRY_VERIFY(link->font().underline());
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(10, 10));
    QVERIFY(!link->font().underline());
    QCOMPARE(textColour(link), Theme::kMidGrey);
    // Moving over the current label changes nothing.
    QTest::mouseMove(link, QPoint(20, 10));
    QVERIFY(!link->font().underline());
    // Once another page is current, the next move over it underlines.
    m_form->acAbout->trigger();
    // The mouse has not left the label since the click, so no new enter event is due: a move
    // inside the label has to bring the underline back.
    QTest::mouseMove(link, QPoint(30, 10));
    QTRY_VERIFY(link->font().underline());
}

QTEST_MAIN(PagesTest)
#include "pages_test.moc"
