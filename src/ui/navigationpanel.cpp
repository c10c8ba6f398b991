/*
 * Builds an icon, an entry and an Alt shortcut per page from one table, and marks the entry of the
 * current page. A click and a shortcut share one path: both end in the button's clicked signal,
 * which emits pageRequested. Asking does not move the mark; it stays until setCurrentPage is
 * called.
 */
#include "ui/navigationpanel.h"

#include "ui/controls.h"
#include "ui/navigationbutton.h"
#include "ui/theme.h"

#include <QAction>
#include <QLabel>

namespace {

struct Entry
{
    Page page;
    const char *iconName;
    QRect iconGeometry;
    const char *icon;
    const char *buttonName;
    QRect buttonGeometry;
    const char *text;
    const char *actionName;
    // Pressed together with Alt. Keys must differ, as Qt triggers no action for an ambiguous
    // shortcut: Home holds H, so Help answers to Alt+E.
    Qt::Key key;
};

// clang-format off
const Entry kEntries[] = {
    {Page::Home, "imgHome", {16, 18, 24, 24}, "nav-home",
     "btnHome", {44, 18, 48, 20}, "Home", "acHome", Qt::Key_H},
    {Page::About, "imgAbout", {16, 58, 26, 24}, "nav-about",
     "btnAbout", {44, 58, 49, 20}, "About", "acAbout", Qt::Key_A},
    {Page::Help, "imgHelp", {136, 18, 24, 24}, "nav-help",
     "btnHelp", {160, 18, 38, 20}, "Help", "acHelp", Qt::Key_E},
    {Page::ContactUs, "imgContactus", {136, 58, 24, 24}, "nav-contactus",
     "btnContactUs", {160, 58, 91, 20}, "Contact Us", "acContactUs", Qt::Key_C},
};
// clang-format on

} // namespace

NavigationPanel::NavigationPanel(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("pnlLeftTop"));
    setFrameStyle(QFrame::NoFrame);
    Theme::setBackground(this, Theme::kPaleGrey);

    for (const Entry &entry : kEntries) {
        Controls::picture(
            this, entry.iconName, entry.iconGeometry,
            Theme::loadWindowPicture(
                QStringLiteral(":/window/%1.png").arg(QLatin1String(entry.icon)), this));

        auto *button = new NavigationButton(QString::fromLatin1(entry.text), this);
        button->setObjectName(QString::fromLatin1(entry.buttonName));
        button->setGeometry(entry.buttonGeometry);
        button->setFont(Theme::pixelFont(button->font(), 16, true));
        Theme::setFace(button);
        const Page page = entry.page;
        connect(button, &QAbstractButton::clicked, this, [this, page] {
            // Compares with the page current at the time of the click, not when the button was
            // made.
            if (page != m_current)
                emit pageRequested(page);
        });
        // Stored by page value, not table row, so every Page must convert to 0 to 3.
        m_buttons[int(page)] = button;

        auto *action = new QAction(this);
        action->setObjectName(QString::fromLatin1(entry.actionName));
        action->setShortcut(QKeySequence(Qt::ALT | entry.key));
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        // A shortcut acts as a click on the entry.
        connect(action, &QAction::triggered, button, &QAbstractButton::click);
    }
    // Only after the loop, since this call uses all four button pointers.
    setCurrentPage(m_current);
}

QList<QWidget *> NavigationPanel::tabStops() const
{
    // Down the first column, then down the second.
    return {m_buttons[int(Page::Home)], m_buttons[int(Page::About)], m_buttons[int(Page::Help)],
            m_buttons[int(Page::ContactUs)]};
}

void NavigationPanel::setCurrentPage(Page page)
{
    m_current = page;
    // Visits every button, so the entry that was current before loses its mark.
    for (int each = 0; each < kPageCount; ++each)
        m_buttons[each]->setCurrent(each == int(page));
}
