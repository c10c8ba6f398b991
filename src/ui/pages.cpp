/*
 * Switches the main pane between its four pages and makes the four navigation labels behave as
 * links. Mouse events on the labels come in through eventFilter, which passes them to the label's
 * click or move handler; the Alt actions call the same click handlers. A click on a label that is
 * not current ends in ShowPage, which recolours the labels and then swaps picture and text. The
 * page shown is kept in no member: isCurrent tells it from the label's text colour. Labels,
 * actions and text belong to the form, which must have built them before a Pages is made.
 */
#include "ui/pages.h"

#include "platform/rtfreader.h"
#include "ui/tfrmsorvane.h"
#include "ui/theme.h"

#include <QAction>
#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QTextCursor>

namespace {

// The picture area below the ads banner, in pnlMain.
const QRect kPictureArea(0, 125, 600, 375);
// On Help the picture stops short of the scroll bar's strip.
const QRect kHelpPicture(0, 125, 584, 375);
// Measured in pnlMain: the picture area inset by 24 at the left, right and top (125 + 24 = 149),
// down to its bottom edge at 149 + 351 = 500.
const QRect kTextArea(24, 149, 552, 351);
// Reaches the right edge (24 + 576 = 600), so the scroll bar stands where kHelpPicture leaves 600
// - 584 = 16 pixels free.
const QRect kHelpTextArea(24, 125, 576, 375);

} // namespace

Pages::Pages(TfrmSorvane &form)
    : QObject(&form)
    , m_form(form)
{
    for (QLabel *label : {form.btnHome, form.btnAbout, form.btnHelp, form.btnContactUs}) {
        // Moves over a label reach its handler as they would with the mouse
        // captured, so a label that stops being current underlines at once.
        label->setMouseTracking(true);
        label->installEventFilter(this);
    }
    connect(form.acHome, &QAction::triggered, this, &Pages::acHomeExecute);
    connect(form.acAbout, &QAction::triggered, this, &Pages::acAboutExecute);
    connect(form.acHelp, &QAction::triggered, this, &Pages::acHelpExecute);
    connect(form.acContactUs, &QAction::triggered, this, &Pages::acContactUsExecute);
}

Pages::~Pages() = default;

// Any number outside 1 to 3 gives the Home label, so the range has to be checked first, as
// ShowPage does.
QLabel *Pages::labelOf(int page) const
{
    switch (page) {
    case About:
        return m_form.btnAbout;
    case Help:
        return m_form.btnHelp;
    case ContactUs:
        return m_form.btnContactUs;
    default:
        return m_form.btnHome;
    }
}

void Pages::ShowPage(int page)
{
    if (page < Home || page > ContactUs)
        return;
    QTextEdit *text = m_form.reText;
    QLabel *picture = m_form.imgMain;

    // Exactly one label gets kMidGrey, the colour isCurrent looks for. Giving a label this grey
    // for another reason would make it deaf to clicks and hover.
    for (int each = Home; each <= ContactUs; ++each)
        Theme::SetTextColour(labelOf(each), each == page ? Theme::kMidGrey : Theme::kDarkGrey);

    picture->setGeometry(page == Help ? kHelpPicture : kPictureArea);

    // Home has a picture of its own; the other three pages share BODY. Data that cannot be decoded
    // gives a null image, which leaves the label empty.
    const QImage image = QImage::fromData(
        Theme::LoadResourceStream(page == Home ? QStringLiteral("HOME") : QStringLiteral("BODY"),
                                  QStringLiteral("PNG")),
        "PNG");
    picture->clear();
    picture->setPixmap(QPixmap::fromImage(image));

    if (page == About || page == ContactUs) {
        text->hide();
        text->setGeometry(kTextArea);
        text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        text->show();
    } else if (page == Help) {
        text->hide();
        text->setGeometry(kHelpTextArea);
        text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        text->show();
    }

    QByteArray stream;
    if (page == About)
        stream = Theme::LoadResourceStream(QStringLiteral("ABOUT"), QStringLiteral("RTF"));
    else if (page == Help)
        stream = Theme::LoadResourceStream(QStringLiteral("HELP"), QStringLiteral("RTF"));
    else if (page == ContactUs)
        stream = Theme::LoadResourceStream(QStringLiteral("CONTACTUS"), QStringLiteral("RTF"));

    // Comes before the Home exit, so the hidden editor keeps no text of the page left behind.
    text->clear();

    if (page == Home) {
        text->hide();
        return;
    }
    text->show();
    RtfReader::read(stream, text->document());
    // Like a freshly loaded rich edit: caret and view at the top.
    text->moveCursor(QTextCursor::Start);
    if (page == Help) {
        QTextCharFormat small;
        small.setFontFamilies({QStringLiteral("Arial")});
        small.setFontPointSize(6);
        text->setCurrentCharFormat(small);
        // The empty line takes the small format, so the gap above the first
        // heading stays narrow.
        QTextCursor top = text->textCursor();
        // Both formats are read before the split. insertBlock at position 0 pushes the heading
        // into a second block, which gets these formats back, while the empty first block is then
        // set to 6 points.
        const QTextBlockFormat firstBlock = top.blockFormat();
        const QTextCharFormat firstMark = top.blockCharFormat();
        top.insertBlock(firstBlock, firstMark);
        top.movePosition(QTextCursor::Start);
        top.setBlockCharFormat(small);
        // Inserting at the start moved the editor's own caret down with the heading, so it is put
        // back.
        text->moveCursor(QTextCursor::Start);
        text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    }
}

bool Pages::isCurrent(const QLabel *label)
{
    return label->palette().color(QPalette::WindowText) == Theme::kMidGrey;
}

void Pages::setLabelStyle(QLabel *label, bool underline)
{
    // Starts from the label's own font, so family and size survive. Bold is on either way; the
    // underline alone tells hover from rest.
    QFont font = label->font();
    font.setBold(true);
    font.setUnderline(underline);
    label->setFont(font);
}

void Pages::labelClick(QLabel *label, int page)
{
    if (isCurrent(label))
        return;
    // Must come before ShowPage: once the label is current, labelMouseMove ignores it and the
    // hover underline would stay.
    setLabelStyle(label, false);
    ShowPage(page);
}

void Pages::labelMouseMove(QLabel *label, bool inside)
{
    if (isCurrent(label))
        return;
    setLabelStyle(label, inside);
}

void Pages::btnHomeClick()
{
    labelClick(m_form.btnHome, Home);
}

void Pages::btnAboutClick()
{
    labelClick(m_form.btnAbout, About);
}

void Pages::btnHelpClick()
{
    labelClick(m_form.btnHelp, Help);
}

void Pages::btnContactUsClick()
{
    labelClick(m_form.btnContactUs, ContactUs);
}

void Pages::acHomeExecute()
{
    btnHomeClick();
}

void Pages::acAboutExecute()
{
    btnAboutClick();
}

void Pages::acHelpExecute()
{
    btnHelpClick();
}

void Pages::acContactUsExecute()
{
    btnContactUsClick();
}

void Pages::btnHomeMouseMove(bool inside)
{
    labelMouseMove(m_form.btnHome, inside);
}

void Pages::btnAboutMouseMove(bool inside)
{
    labelMouseMove(m_form.btnAbout, inside);
}

void Pages::btnHelpMouseMove(bool inside)
{
    labelMouseMove(m_form.btnHelp, inside);
}

void Pages::btnContactUsMouseMove(bool inside)
{
    labelMouseMove(m_form.btnContactUs, inside);
}

bool Pages::eventFilter(QObject *watched, QEvent *event)
{
    using Handler = void (Pages::*)();
    using MoveHandler = void (Pages::*)(bool);
    struct Link
    {
        QLabel *label;
        Handler click;
        MoveHandler move;
    };
    const Link links[] = {
        {m_form.btnHome, &Pages::btnHomeClick, &Pages::btnHomeMouseMove},
        {m_form.btnAbout, &Pages::btnAboutClick, &Pages::btnAboutMouseMove},
        {m_form.btnHelp, &Pages::btnHelpClick, &Pages::btnHelpMouseMove},
        {m_form.btnContactUs, &Pages::btnContactUsClick, &Pages::btnContactUsMouseMove},
    };
    for (const Link &link : links) {
        if (watched != link.label)
            continue;
        switch (event->type()) {
        case QEvent::Enter:
            (this->*link.move)(true);
            break;
        case QEvent::Leave:
            (this->*link.move)(false);
            break;
        case QEvent::MouseMove: {
            // With a button held the label grabs the mouse and sees moves
            // outside itself too.
            const auto *move = static_cast<QMouseEvent *>(event);
            (this->*link.move)(link.label->rect().contains(move->position().toPoint()));
            break;
        }
        case QEvent::MouseButtonRelease: {
            // A click counts when the left button is released inside the label, so dragging off
            // before letting go cancels it.
            const auto *release = static_cast<QMouseEvent *>(event);
            if (release->button() == Qt::LeftButton &&
                link.label->rect().contains(release->position().toPoint()))
                (this->*link.click)();
            break;
        }
        default:
            break;
        }
        break;
    }
    // The base filter returns false, so the labels still receive these events themselves.
    return QObject::eventFilter(watched, event);
}
