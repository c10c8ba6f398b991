#pragma once

#include <QMenu>

class QActionGroup;

// The title menu's "Sleep Timer" submenu ("PMTitleSleep"): Off or a number
// of minutes, one of them ticked.  While the timer runs, the submenu's own
// title tells the time left, so it reads without opening it.  It only asks;
// the timer itself is shown it.
class SleepTimerMenu : public QMenu
{
    Q_OBJECT
public:
    static constexpr int kChoices[] = {0, 15, 30, 60, 90};

    explicit SleepTimerMenu(QWidget *parent = nullptr);

    // The timer's minutes (0 = off) and the time left as it says it.
    void showTimer(int minutes, const QString &remaining);

signals:
    // Off (0) or a number of minutes; choosing the ticked one again starts
    // it anew.
    void chosen(int minutes);

private:
    QActionGroup *m_choices = nullptr;
};
