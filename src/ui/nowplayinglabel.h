#pragma once

#include <QLabel>

class QTimer;

// The title line of the top bar.  A title in double quotes is filled with
// spaces to the label's width and turns as a band, one character every
// 100 ms ("TimerPlayer"); any other line ("Untitled", nothing) stands still.
// Its accessible name is the line without the quotes, whatever the band
// shows.
class NowPlayingLabel : public QLabel
{
    Q_OBJECT
public:
    static constexpr int kTurnInterval = 100;

    explicit NowPlayingLabel(QWidget *parent = nullptr);

    // Shows a line from its start.
    void setTitle(const QString &title);
    // Whether a title turns.  Stopped, the band stays where it is; started
    // again, it shows the title anew from its start.
    void setMoving(bool moving);

private:
    void showTitle();
    void updateTimer();
    bool isTurnable() const;

    QTimer *m_timer = nullptr;
    QString m_title;
    bool m_moving = false;
};
