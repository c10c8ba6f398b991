#include "ui/pageview.h"

#include "platform/rtfreader.h"
#include "ui/controls.h"
#include "ui/pageviewaccessible.h"
#include "ui/theme.h"
#include "ui/viewportaccessible.h"

#include <QLabel>
#include <QTextCursor>
#include <QTextEdit>

namespace {

const QRect kPictureArea(0, 0, 600, 375);
// On Help the picture stops short of the scroll bar's strip.
const QRect kHelpPicture(0, 0, 584, 375);
const QRect kTextArea(24, 24, 552, 351);
const QRect kHelpTextArea(24, 0, 576, 375);

// What a screen reader is told of each page: its name, and for Home, whose
// picture has no text beside it, what the picture says.
QString pageName(Page page)
{
    switch (page) {
    case Page::Home:
        return QStringLiteral("Home page");
    case Page::About:
        return QStringLiteral("About page");
    case Page::Help:
        return QStringLiteral("Help page");
    case Page::ContactUs:
        return QStringLiteral("Contact Us page");
    }
    return {};
}

QString pictureWords(Page page)
{
    // The words of the HOME picture (resources/art/home.svg).
    if (page == Page::Home)
        return QStringLiteral("Welcome to Sorvane. Live radio, all day and all night. "
                              "Press Play below, or Alt+P, to tune in. sorvane.example");
    return {};
}

QString textResource(Page page)
{
    switch (page) {
    case Page::About:
        return QStringLiteral("ABOUT");
    case Page::Help:
        return QStringLiteral("HELP");
    case Page::ContactUs:
        return QStringLiteral("CONTACTUS");
    case Page::Home:
        break;
    }
    return {};
}

} // namespace

PageView::PageView(QWidget *parent)
    : QWidget(parent)
{
    QAccessible::installFactory(&PageViewAccessible::create);
    QAccessible::installFactory(&ViewportAccessible::create);
    m_picture = Controls::picture(this, "imgMain", kPictureArea);
    buildText();
}

QWidget *PageView::tabStop() const
{
    return m_text;
}

void PageView::buildText()
{
    m_text = new QTextEdit(this);
    m_text->setObjectName(QStringLiteral("reText"));
    m_text->setGeometry(24, 24, 576, 351);
    m_text->setReadOnly(true);
    // Read-only, but with a caret the keyboard moves: it shows where the
    // focus is, and a screen reader follows it through the text.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setTabChangesFocus(true);
    m_text->setFrameStyle(QFrame::NoFrame);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page picture shows through behind the text.
    m_text->viewport()->setAutoFillBackground(false);
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    m_text->setPalette(palette);
}

void PageView::showPage(Page page)
{
    m_page = page;
    setAccessibleName(pageName(page));
    setAccessibleDescription(pictureWords(page));
    showPicture(page);
    placeText(page);
    m_text->clear();
    if (page == Page::Home) {
        m_text->hide();
        return;
    }
    m_text->show();
    loadText(page);
}

void PageView::showPicture(Page page)
{
    m_picture->setGeometry(page == Page::Help ? kHelpPicture : kPictureArea);
    m_picture->clear();
    m_picture->setPixmap(Theme::loadPicture(
        page == Page::Home ? QStringLiteral("HOME") : QStringLiteral("BODY"), m_picture));
}

// Hidden while it moves, so that it never shows at the old place with the
// new bar, nor keeps the keyboard focus across pages.
void PageView::placeText(Page page)
{
    if (page == Page::Home)
        return;
    m_text->hide();
    m_text->setGeometry(page == Page::Help ? kHelpTextArea : kTextArea);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (page == Page::Help)
        m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_text->show();
}

void PageView::loadText(Page page)
{
    RtfReader::read(Theme::loadResource(textResource(page), QStringLiteral("RTF")),
                    m_text->document());
    // Like a freshly loaded document: caret and view at the top.
    m_text->moveCursor(QTextCursor::Start);
    if (page == Page::Help)
        prependSmallLine();
}

// The empty line above Help's first heading takes a small format, so the gap
// stays narrow.
void PageView::prependSmallLine()
{
    QTextCharFormat small;
    small.setFontFamilies({QStringLiteral("Arial")});
    small.setFontPointSize(6);
    m_text->setCurrentCharFormat(small);
    QTextCursor top = m_text->textCursor();
    const QTextBlockFormat firstBlock = top.blockFormat();
    const QTextCharFormat firstMark = top.blockCharFormat();
    top.insertBlock(firstBlock, firstMark);
    top.movePosition(QTextCursor::Start);
    top.setBlockCharFormat(small);
    m_text->moveCursor(QTextCursor::Start);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}
