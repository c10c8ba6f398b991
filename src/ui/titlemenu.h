#pragma once

#include "player/recenttitles.h"

#include <QMenu>

class QWidget;
class SleepTimerMenu;

// The title's own menu ("PMTitle"): "Copy Title" puts the whole title on
// air on the clipboard, not the turning band the label shows; "Recently
// Played" lists the titles of this run, newest first, each with the time it
// began, and copies the one clicked; "Title Notifications" switches the
// desktop notifications of new titles on and off; "Sleep Timer" stops the
// sound after a while.  It opens on a right click
// on the title, or on the menu key while the title has the focus.
class TitleMenu : public QMenu
{
    Q_OBJECT
public:
    explicit TitleMenu(QWidget *title);

    // Takes each title line the label is given.
    void noteTitle(const QString &line);
    const RecentTitles &recent() const { return m_recent; }
    // Shows whether new titles are notified; the menu itself only asks.
    void setNotificationsOn(bool on);
    // Shows the sleep timer: its minutes (0 = off) and the time left.
    void showSleepTimer(int minutes, const QString &remaining);

signals:
    // The listener switched the notifications of new titles.
    void notificationsSwitched(bool on);
    // The listener set the sleep timer to a number of minutes, or Off (0).
    void sleepTimerChosen(int minutes);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void prepare();
    void copy(const QString &text);
    bool takeMenuKey(QEvent *event);
    void popupBelowTitle();
    void stopWatchingKeys();

    QWidget *m_title;
    QAction *m_copy = nullptr;
    QMenu *m_played = nullptr;
    SleepTimerMenu *m_sleepTimer = nullptr;
    QAction *m_notifications = nullptr;
    RecentTitles m_recent;
    bool m_watchingKeys = false;
};
