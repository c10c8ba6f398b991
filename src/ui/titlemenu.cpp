#include "ui/titlemenu.h"

#include "ui/sleeptimermenu.h"
#include "ui/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLocale>

namespace {

// The window's colours and face, as the title has them.
void giveLook(QMenu *menu)
{
    QPalette palette = menu->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, Theme::kDarkGrey);
        palette.setColor(group, QPalette::Base, Theme::kDarkGrey);
        palette.setColor(group, QPalette::Button, Theme::kDarkGrey);
        palette.setColor(group, QPalette::WindowText, Theme::kPaleGrey);
        palette.setColor(group, QPalette::Text, Theme::kPaleGrey);
        palette.setColor(group, QPalette::ButtonText, Theme::kPaleGrey);
        palette.setColor(group, QPalette::Highlight, Theme::kMidGrey);
        palette.setColor(group, QPalette::HighlightedText, Theme::kPaleGrey);
    }
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText})
        palette.setColor(QPalette::Disabled, role, Theme::kMidGrey);
    palette.setColor(QPalette::Disabled, QPalette::Window, Theme::kDarkGrey);
    palette.setColor(QPalette::Disabled, QPalette::Base, Theme::kDarkGrey);
    menu->setPalette(palette);
    menu->setFont(Theme::pixelFont(menu->font(), 13, false));
    Theme::setFace(menu);
}

// A title as an item's text: an ampersand is no access key here, and a tab
// would start the shortcut column.
QString itemText(const QString &title)
{
    QString text = title;
    text.replace(QLatin1Char('&'), QLatin1String("&&"));
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    return text;
}

} // namespace

TitleMenu::TitleMenu(QWidget *title)
    : QMenu(title)
    , m_title(title)
{
    setObjectName(QStringLiteral("PMTitle"));
    m_copy = addAction(QStringLiteral("Copy Title"));
    m_copy->setObjectName(QStringLiteral("PMTitleCopy"));
    m_played = addMenu(QStringLiteral("Recently Played"));
    m_played->setObjectName(QStringLiteral("PMTitleRecent"));
    addSeparator();
    m_sleepTimer = new SleepTimerMenu(this);
    addMenu(m_sleepTimer);
    m_notifications = addAction(QStringLiteral("Title Notifications"));
    m_notifications->setObjectName(QStringLiteral("PMTitleNotifications"));
    m_notifications->setCheckable(true);
    m_notifications->setChecked(true);
    giveLook(this);
    giveLook(m_played);
    giveLook(m_sleepTimer);
    connect(m_copy, &QAction::triggered, this, [this] { copy(m_recent.current()); });
    connect(this, &QMenu::aboutToShow, this, &TitleMenu::prepare);
    connect(m_notifications, &QAction::triggered, this, &TitleMenu::notificationsSwitched);
    connect(m_sleepTimer, &SleepTimerMenu::chosen, this, &TitleMenu::sleepTimerChosen);

    m_title->installEventFilter(this);
}

void TitleMenu::noteTitle(const QString &line)
{
    m_recent.note(line, QDateTime::currentDateTime());
}

void TitleMenu::setNotificationsOn(bool on)
{
    m_notifications->setChecked(on);
}

void TitleMenu::showSleepTimer(int minutes, const QString &remaining)
{
    m_sleepTimer->showTimer(minutes, remaining);
}

void TitleMenu::prepare()
{
    m_copy->setEnabled(!m_recent.current().isEmpty());
    m_played->clear();
    const QLocale locale;
    for (const RecentTitles::Entry &entry : m_recent.entries()) {
        const QString time = locale.toString(entry.started.time(), QLocale::ShortFormat);
        QAction *item = m_played->addAction(time + QStringLiteral("  ") + itemText(entry.title));
        const QString title = entry.title;
        connect(item, &QAction::triggered, this, [this, title] { copy(title); });
    }
    m_played->setEnabled(!m_recent.entries().isEmpty());
}

void TitleMenu::copy(const QString &text)
{
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

bool TitleMenu::eventFilter(QObject *watched, QEvent *event)
{
    if (m_watchingKeys && takeMenuKey(event))
        return true;
    if (watched != m_title)
        return false;
    switch (event->type()) {
    case QEvent::FocusIn:
        // The window's key filter opens the chat menu on the menu key
        // wherever the focus is; while the title has the focus, this filter
        // is the newest of the application's and sees the key first.
        if (!m_watchingKeys) {
            qApp->installEventFilter(this);
            m_watchingKeys = true;
        }
        return false;
    case QEvent::FocusOut:
        // A popup takes the keys for a while, the title's own menu among
        // them, and gives the focus back: the menu key stays the title's.
        if (static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason)
            stopWatchingKeys();
        return false;
    case QEvent::Hide:
        stopWatchingKeys();
        return false;
    case QEvent::MouseButtonPress:
    // The second press of a quick pair comes as a double click alone.
    case QEvent::MouseButtonDblClick:
        // A click gives the title the focus, so that the menu key opens its
        // menu.  Its focus policy stays: a label that takes the focus by
        // policy lays its text out as a document and draws it otherwise.
        m_title->setFocus(Qt::MouseFocusReason);
        return false;
    case QEvent::ContextMenu: {
        const auto *request = static_cast<QContextMenuEvent *>(event);
        if (request->reason() == QContextMenuEvent::Keyboard)
            popupBelowTitle();
        else
            popup(request->globalPos());
        return true;
    }
    default:
        return false;
    }
}

void TitleMenu::stopWatchingKeys()
{
    if (m_watchingKeys) {
        qApp->removeEventFilter(this);
        m_watchingKeys = false;
    }
}

// The menu key also comes as a context menu request of its own, on X11
// before the key itself: the menu opens once.  Opened from the keyboard, it has its
// first item ready for Return.
void TitleMenu::popupBelowTitle()
{
    if (isVisible())
        return;
    popup(m_title->mapToGlobal(QPoint(0, m_title->height())));
    for (QAction *item : actions()) {
        if (item->isEnabled()) {
            setActiveAction(item);
            break;
        }
    }
}

bool TitleMenu::takeMenuKey(QEvent *event)
{
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Menu)
        return false;
    // The menu opens from the key's own context menu request, which comes
    // first: the key itself then finds the menu open, with the focus, and is
    // still the title's.
    const QWidget *popup = QApplication::activePopupWidget();
    if (QApplication::focusWidget() != m_title && popup != this && popup != m_played)
        return false;
    if (event->type() == QEvent::KeyPress && !key->isAutoRepeat())
        popupBelowTitle();
    event->accept();
    return true;
}
