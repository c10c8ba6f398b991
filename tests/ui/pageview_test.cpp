/*
 * Drives the navigation of one real, shown window and checks what each page leaves on screen:
 * label colours and underlines, the picture and its place, and the text document with its scroll
 * bars. The window is built once and shared, so init() brings it back to Home with no label
 * hovered before each test. Tests change pages directly, by clicking labels or by triggering
 * actions, and then read the widgets back. Page numbers double as indices into the tables of label
 * names and actions, so their order must match the Page enumeration.
 */
#include "platform/richtext/rtfreader.h"
#include "support/nullaudio.h"
#include "support/testwindow.h"
#include "ui/theme.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QEnterEvent>
#include <QFile>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

namespace {

// The result is in ARGB32, and the pixmap on screen is converted to the same format before the two
// are compared, so that a difference in format does not count as a difference in picture.
QImage resourceImage(const char *name)
{
    return QImage::fromData(Theme::loadResource(QString::fromLatin1(name), "PNG"), "PNG")
        .convertToFormat(QImage::Format_ARGB32);
}

// The colour an entry's text is drawn in: the darkest pixel it shows.
QColor textColour(QWidget *entry)
{
    const QImage image = entry->grab().toImage();
    // Smoothed glyph edges are blends of text and background and so are lighter than the text
    // itself; the darkest pixel is one that the text covers fully. This needs a background lighter
    // than the text. An entry with nothing darker than white gives white.
    QColor found = Qt::white;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).lightness() < found.lightness())
                found = image.pixelColor(x, y);
    return found;
}

// Gives the place of control in ancestor's coordinates however deeply it is nested, where
// geometry() would count from the direct parent. The ancestor must really be one of control's
// parents.
QRect placeIn(const QWidget *control, const QWidget *ancestor)
{
    return QRect(control->mapTo(ancestor, QPoint(0, 0)), control->size());
}

// Plain integers, so that pages can serve as test columns, loop bounds and array indices. The
// loops from kHome to kContactUs need the four to be consecutive, and label() needs them to start
// at 0.
constexpr int kHome = int(Page::Home);
constexpr int kAbout = int(Page::About);
constexpr int kHelp = int(Page::Help);
constexpr int kContactUs = int(Page::ContactUs);

} // namespace

// The page view and the navigation entries of the real window.
class PageViewTest : public QObject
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
    QWidget *label(int page) const;
    template<class T = QWidget> T *find(const char *name) const { return m_test->find<T>(name); }
    // Switches pages without a label or an action, for tests in which the way there does not
    // matter.
    void show(int page) { m_test->window.showPage(Page(page)); }

    // Held by pointer so that initTestCase() can clear the stored settings first; a direct member
    // would be built before that.
    std::unique_ptr<TestWindow<NullAudioFactory>> m_test;
};

// The order of the names is that of the page numbers, and page must lie in 0..3.
QWidget *PageViewTest::label(int page) const
{
    const char *names[] = {"btnHome", "btnAbout", "btnHelp", "btnContactUs"};
    return find(names[page]);
}

void PageViewTest::initTestCase()
{
    // Comes before the window is built, so that settings from an earlier run cannot reach it.
    QFile::remove(RegistryStore::userStorePath());
    m_test = std::make_unique<TestWindow<NullAudioFactory>>();
    // Shown, so that the text view lays its document out at its real size
    // and the mouse really enters and leaves the labels.
    m_test->window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_test->window));
}

void PageViewTest::cleanupTestCase()
{
    m_test.reset();
}

void PageViewTest::init()
{
    show(kHome);
    // The mouse rests away from the labels.
    QTest::mouseMove(find("pnlMainBottom"), QPoint(300, 20));
    // sendEvent() delivers at once, so a label that the last test left hovered loses its underline
    // before the next test starts, without waiting for the mouse move to be processed.
    for (int page = kHome; page <= kContactUs; ++page) {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(label(page), &leave);
    }
}

void PageViewTest::showPage_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<QRect>("pictureRect");
    QTest::addColumn<bool>("textShown");
    QTest::addColumn<QRect>("textRect");
    QTest::addColumn<Qt::ScrollBarPolicy>("scrollBar");
    QTest::addColumn<QString>("firstLine");

    // Rectangles are x, y, width and height within pnlMain. Home shows no text, so showPage()
    // returns before it uses the last three columns.
    QTest::newRow("Home") << kHome << QByteArray("HOME") << QRect(0, 125, 600, 375) << false
                          << QRect() << Qt::ScrollBarAlwaysOff << QString();
    // The text keeps 24 pixels free on three sides of the picture: it starts at 24 and 125 + 24 =
    // 149 and ends at 24 + 552 = 576 of 600. At the bottom both end at 500.
    QTest::newRow("About") << kAbout << QByteArray("BODY") << QRect(0, 125, 600, 375) << true
                           << QRect(24, 149, 552, 351) << Qt::ScrollBarAlwaysOff
                           << QStringLiteral("About Sorvane");
    // The text view runs on to 24 + 576 = 600 so that its bar stands at the pane's edge, and the
    // picture stops 16 pixels short of that, at 584. The first line is empty because a blank line
    // is put above the help text.
    QTest::newRow("Help") << kHelp << QByteArray("BODY") << QRect(0, 125, 584, 375) << true
                          << QRect(24, 125, 576, 375) << Qt::ScrollBarAlwaysOn << QString();
    QTest::newRow("Contact Us") << kContactUs << QByteArray("BODY") << QRect(0, 125, 600, 375)
                                << true << QRect(24, 149, 552, 351) << Qt::ScrollBarAlwaysOff
                                << QStringLiteral("Contact Us");
}

void PageViewTest::showPage()
{
    QFETCH(int, page);
    QFETCH(QByteArray, picture);
    QFETCH(QRect, pictureRect);
    QFETCH(bool, textShown);
    QFETCH(QRect, textRect);
    QFETCH(Qt::ScrollBarPolicy, scrollBar);
    QFETCH(QString, firstLine);

    // Come from a page unlike the one shown.
    show(page == kHelp ? kAbout : kHelp);
    // After Help, the narrower picture, the other text place and the permanent scroll bar all have
    // to be undone. Help itself is entered from About, where none of them is set.
    show(page);

    for (int each = kHome; each <= kContactUs; ++each) {
        // Just one entry may have the colour of the current page, so the one left must have gone
        // back to the dark grey.
        QCOMPARE(textColour(label(each)), each == page ? Theme::kMidGrey : Theme::kDarkGrey);
        QVERIFY(label(each)->font().bold());
        QVERIFY(!label(each)->font().underline());
    }

    auto *image = find<QLabel>("imgMain");
    QWidget *pane = find("pnlMain");
    QCOMPARE(placeIn(image, pane), pictureRect);
    QCOMPARE(image->pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
             resourceImage(picture.constData()));
    // Drawn at its own size from the top-left corner and cut off.
    QCOMPARE(image->alignment(), Qt::AlignLeft | Qt::AlignTop);
    QVERIFY(!image->hasScaledContents());

    auto *text = find<QTextEdit>("reText");
    QCOMPARE(text->isVisible(), textShown);
    if (!textShown) {
        // Hiding the view is not enough: the text of the page shown before must be gone too.
        QVERIFY(text->document()->isEmpty());
        return;
    }
    QCOMPARE(placeIn(text, pane), textRect);
    QCOMPARE(text->verticalScrollBarPolicy(), scrollBar);
    QCOMPARE(text->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(text->isReadOnly());
    QCOMPARE(text->document()->firstBlock().text(), firstLine);
    // Each page opens at its top, whatever was shown before.
    QCOMPARE(text->textCursor().position(), 0);
    QCOMPARE(text->verticalScrollBar()->value(), 0);
}

// Goes in by a click and out by an action, so both ways of changing pages take part in putting the
// layout back.
void PageViewTest::helpToAboutRestoresFullWidth()
{
    auto *image = find<QLabel>("imgMain");
    auto *text = find<QTextEdit>("reText");
    QWidget *pane = find("pnlMain");
    QTest::mouseClick(find("btnHelp"), Qt::LeftButton);
    QCOMPARE(image->width(), 584);
    QVERIFY(text->verticalScrollBar()->isVisible());

    find<QAction>("acAbout")->trigger();
    QCOMPARE(placeIn(image, pane), QRect(0, 125, 600, 375));
    QCOMPARE(placeIn(text, pane), QRect(24, 149, 552, 351));
    QCOMPARE(text->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(!text->verticalScrollBar()->isVisible());
    QCOMPARE(text->document()->firstBlock().text(), QStringLiteral("About Sorvane"));
}

void PageViewTest::helpBeginsWithSmallEmptyLine()
{
    show(kHelp);
    auto *text = find<QTextEdit>("reText");
    const QTextDocument *shown = text->document();

    // The same resource, read here without the window, is the measure for what the view shows; the
    // view may hold just one paragraph more.
    QTextDocument original;
    RtfReader::read(Theme::loadResource("HELP", "RTF"), &original);
    QCOMPARE(shown->blockCount(), original.blockCount() + 1);

    const QTextBlock first = shown->firstBlock();
    QVERIFY(first.text().isEmpty());
    QCOMPARE(first.charFormat().fontFamilies().toStringList(), QStringList{"Arial"});
    QCOMPARE(first.charFormat().fontPointSize(), 6.0);
    // The cursor stands at position 0, in the empty line, so the view's current format is that
    // line's.
    QCOMPARE(text->currentCharFormat().fontPointSize(), 6.0);

    // Below it the document stands as written, formats and all.
    QTextBlock block = first.next();
    // Walks both documents side by side, the shown one a paragraph ahead because of the added
    // line. Equal block counts, checked above, ensure that nothing is left over at the end.
    for (QTextBlock want = original.firstBlock(); want.isValid(); want = want.next()) {
        QVERIFY(block.isValid());
        QCOMPARE(block.text(), want.text());
        QCOMPARE(block.blockFormat(), want.blockFormat());
        QCOMPARE(block.charFormat(), want.charFormat());
        // A block's own format and that of its text can differ, so the first run of text is
        // compared as well. Later runs in the same paragraph are not looked at.
        QCOMPARE(block.begin().fragment().charFormat(), want.begin().fragment().charFormat());
        block = block.next();
    }
    QCOMPARE(first.next().text(), QStringLiteral("Help"));
    QVERIFY(first.next().begin().fragment().charFormat().fontWeight() >= QFont::Bold);
}

void PageViewTest::textFitsItsView_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("scrolls");
    QTest::newRow("About") << kAbout << false;
    QTest::newRow("Help") << kHelp << true;
    QTest::newRow("Contact Us") << kContactUs << false;
}

void PageViewTest::textFitsItsView()
{
    QFETCH(int, page);
    QFETCH(bool, scrolls);
    show(page);
    auto *text = find<QTextEdit>("reText");
    // About and Contact Us have no scroll bar: nothing may lie below the
    // view.  Help is long enough to need its bar.
    // On failure: the height of each paragraph and its number of lines.
    const auto report = [text] {
        QStringList heights;
        for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next())
            heights
                << QStringLiteral("%1/%2")
                       .arg(text->document()->documentLayout()->blockBoundingRect(block).height())
                       .arg(block.layout()->lineCount());
        // Handed back as a byte array, which lives until the end of the caller's statement, so
        // constData() can be passed on within it.
        return QStringLiteral("document %1 px high in a view %2 px high: %3")
            .arg(text->document()->size().height())
            .arg(text->viewport()->height())
            .arg(heights.join(u' '))
            .toLocal8Bit();
    };
    // The bar's maximum is above 0 only when the document is taller than the view. It is retried
    // because the range follows the layout, which may settle a little after the page is shown.
    QTRY_VERIFY2((text->verticalScrollBar()->maximum() > 0) == scrolls, report().constData());
    // No line may be wider than the view either: with the horizontal bar switched off its end
    // could not be reached.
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

void PageViewTest::labelClickShowsPage()
{
    QTest::mouseClick(find("btnHelp"), Qt::LeftButton);
    QCOMPARE(textColour(find("btnHelp")), Theme::kMidGrey);
    QCOMPARE(find("imgMain")->width(), 584);

    QTest::mouseClick(find("btnContactUs"), Qt::LeftButton);
    QCOMPARE(textColour(find("btnContactUs")), Theme::kMidGrey);
    QCOMPARE(textColour(find("btnHelp")), Theme::kDarkGrey);
    QCOMPARE(find<QTextEdit>("reText")->document()->firstBlock().text(),
             QStringLiteral("Contact Us"));

    find<QAction>("acHome")->trigger();
    QCOMPARE(textColour(find("btnHome")), Theme::kMidGrey);
    QVERIFY(!find("reText")->isVisible());
}

// The release lies 20 pixels left of the label's edge. About must not open, and Home, set by
// init(), stays current.
void PageViewTest::releaseOutsideIsNoClick()
{
    QTest::mousePress(find("btnAbout"), Qt::LeftButton);
    QTest::mouseRelease(find("btnAbout"), Qt::LeftButton, {}, QPoint(-20, 5));
    QCOMPARE(textColour(find("btnAbout")), Theme::kDarkGrey);
    QCOMPARE(textColour(find("btnHome")), Theme::kMidGrey);
}

void PageViewTest::currentPageDoesNothing_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("byShortcut");
    QTest::newRow("About label") << kAbout << false;
    QTest::newRow("About shortcut") << kAbout << true;
    QTest::newRow("Help label") << kHelp << false;
    QTest::newRow("Help shortcut") << kHelp << true;
    QTest::newRow("Home label") << kHome << false;
}

void PageViewTest::currentPageDoesNothing()
{
    QFETCH(int, page);
    QFETCH(bool, byShortcut);
    // In page order, like the names in label().
    QAction *actions[] = {find<QAction>("acHome"), find<QAction>("acAbout"),
                          find<QAction>("acHelp"), find<QAction>("acContactUs")};

    show(page);
    // The same document object is watched through both halves of the test, so the final count also
    // relies on a page change refilling this document instead of giving the view another one.
    QTextDocument *document = find<QTextEdit>("reText")->document();
    const int revision = document->revision();
    auto *image = find<QLabel>("imgMain");
    // The key belongs to the pixmap's data, not to its look: loading the same picture again gives
    // a new key. Only so can a needless reload be seen.
    const qint64 picture = image->pixmap().cacheKey();
    // Set up after show(), so that it counts only what the gesture below causes.
    QSignalSpy changed(document, &QTextDocument::contentsChange);

    if (byShortcut)
        actions[page]->trigger();
    else
        QTest::mouseClick(label(page), Qt::LeftButton);

    QCOMPARE(changed.count(), 0);
    QCOMPARE(document->revision(), revision);
    QCOMPARE(image->pixmap().cacheKey(), picture);
    QCOMPARE(textColour(label(page)), Theme::kMidGrey);

    // The same gesture on another page's label does reload.
    const int other = page == kAbout ? kContactUs : kAbout;
    // Shows that the checks above mean something: a click or action that never arrived would have
    // passed them too. About goes on to Contact Us, the other pages to About.
    if (byShortcut)
        actions[other]->trigger();
    else
        QTest::mouseClick(label(other), Qt::LeftButton);
    QVERIFY(changed.count() > 0);
    // Help, About and Contact Us share the BODY picture, so comparing pixels could miss the reload
    // where the key does not.
    QVERIFY(image->pixmap().cacheKey() != picture);
}

void PageViewTest::hoverUnderlines_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("current");
    // init() has made Home current, and the current page's entry gets no underline.
    QTest::newRow("Home, current") << kHome << true;
    QTest::newRow("About") << kAbout << false;
    QTest::newRow("Help") << kHelp << false;
    QTest::newRow("Contact Us") << kContactUs << false;
}

void PageViewTest::hoverUnderlines()
{
    QFETCH(int, page);
    QFETCH(bool, current);
    QWidget *link = label(page);

    QTest::mouseMove(link, link->rect().center());
    // The move comes in through the event loop, so the state is polled; once the label counts as
    // hovered, its font can be checked directly.
    QTRY_VERIFY(link->underMouse());
    QCOMPARE(link->font().underline(), !current);
    // Setting the underline must change only that and keep the rest of the font.
    QVERIFY(link->font().bold());

    QTest::mouseMove(find("pnlMainBottom"), QPoint(300, 20));
    QTRY_VERIFY(!link->underMouse());
    QVERIFY(!link->font().underline());
    QVERIFY(link->font().bold());

    // Qt's own enter and leave events, as a window system would send them.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), link->mapToGlobal(QPointF(5, 5)));
    // Delivered before the call returns, so no polling is needed here.
    QApplication::sendEvent(link, &enter);
    QCOMPARE(link->font().underline(), !current);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(link, &leave);
    QVERIFY(!link->font().underline());
}

void PageViewTest::mouseLeavingQuicklyRemovesUnderline()
{
    // One jump from the label to the far side of the window: no move ever
    // lands just outside the label.
    QWidget *link = find("btnContactUs");
    QTest::mouseMove(link, QPoint(10, 10));
    QTRY_VERIFY(link->font().underline());
    // Far from the label in a single step, so the underline has to go without any move close to
    // the edge.
    QTest::mouseMove(&m_test->window, QPoint(890, 590));
    QTRY_VERIFY(!link->font().underline());

    // Clicking a hovered label makes it current: no underline stays.
    QTest::mouseMove(link, QPoint(10, 10));
    QTRY_VERIFY(link->font().underline());
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(10, 10));
    // Checked without polling: the click itself has to take the underline away, while the pointer
    // is still over the label.
    QVERIFY(!link->font().underline());
    QCOMPARE(textColour(link), Theme::kMidGrey);
    // Moving over the current label changes nothing.
    QTest::mouseMove(link, QPoint(20, 10));
    QVERIFY(!link->font().underline());
    // Once another page is current, the next move over it underlines.
    find<QAction>("acAbout")->trigger();
    // The pointer goes from x = 20 to x = 30 without leaving the label, so no new enter event can
    // be what brings the underline back.
    QTest::mouseMove(link, QPoint(30, 10));
    QTRY_VERIFY(link->font().underline());
}

// These tests build and show widgets, so they need the full application object that this macro
// creates.
QTEST_MAIN(PageViewTest)
#include "pageview_test.moc"
