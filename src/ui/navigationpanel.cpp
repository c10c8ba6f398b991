#include "ui/navigationpanel.h"

#include "ui/controls.h"
#include "ui/navigationbutton.h"
#include "ui/theme.h"

#include <QAction>
#include <QLabel>

NavigationPanel::NavigationPanel(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("pnlLeftTop"));
    setFrameStyle(QFrame::NoFrame);
    Theme::setBackground(this, Theme::kPaleGrey);

    addEntry(Page::Home, "imgHome", QRect(16, 18, 24, 24), QStringLiteral("nav-home"), "btnHome",
             QRect(44, 18, 48, 20), QStringLiteral("Home"), "acHome", Qt::Key_H);
    addEntry(Page::About, "imgAbout", QRect(16, 58, 26, 24), QStringLiteral("nav-about"),
             "btnAbout", QRect(44, 58, 49, 20), QStringLiteral("About"), "acAbout", Qt::Key_A);
    addEntry(Page::Help, "imgHelp", QRect(136, 18, 24, 24), QStringLiteral("nav-help"), "btnHelp",
             QRect(160, 18, 38, 20), QStringLiteral("Help"), "acHelp", Qt::Key_E);
    addEntry(Page::ContactUs, "imgContactus", QRect(136, 58, 24, 24),
             QStringLiteral("nav-contactus"), "btnContactUs", QRect(160, 58, 91, 20),
             QStringLiteral("Contact Us"), "acContactUs", Qt::Key_C);
    setCurrentPage(m_current);
}

void NavigationPanel::addEntry(Page page, const char *iconName, const QRect &iconGeometry,
                               const QString &icon, const char *buttonName,
                               const QRect &buttonGeometry, const QString &text,
                               const char *actionName, Qt::Key key)
{
    Controls::picture(this, iconName, iconGeometry,
                      QPixmap(QStringLiteral(":/window/%1.png").arg(icon)));

    auto *button = new NavigationButton(text, this);
    button->setObjectName(QString::fromLatin1(buttonName));
    button->setGeometry(buttonGeometry);
    button->setFont(Theme::pixelFont(button->font(), 16, true));
    Theme::setFace(button);
    connect(button, &QAbstractButton::clicked, this, [this, page] {
        if (page != m_current)
            emit pageRequested(page);
    });
    m_buttons[int(page)] = button;

    auto *action = new QAction(this);
    action->setObjectName(QString::fromLatin1(actionName));
    action->setShortcut(QKeySequence(Qt::ALT | key));
    action->setShortcutContext(Qt::WindowShortcut);
    addAction(action);
    connect(action, &QAction::triggered, button, &QAbstractButton::click);
}

void NavigationPanel::setCurrentPage(Page page)
{
    m_current = page;
    for (int each = 0; each < 4; ++each)
        m_buttons[each]->setCurrent(each == int(page));
}
