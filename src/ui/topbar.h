#pragma once

#include <QFrame>

class NowPlayingLabel;
class QLabel;
class TitleMenu;

// The dark strip across the top ("pnlTop"): the station's logo, the status
// ("lblStatus") and the title on air ("lblPlaying").
class TopBar : public QFrame
{
    Q_OBJECT
public:
    explicit TopBar(QWidget *parent = nullptr);

public slots:
    void setStatusText(const QString &text);
    void setStatusToolTip(const QString &text);
    void setTitle(const QString &title);
    void setTitleMoving(bool moving);
    void setTitleNotificationsOn(bool on);

signals:
    // From the title's menu.
    void titleNotificationsSwitched(bool on);

private:
    void fitStatus();

    QLabel *m_status = nullptr;
    NowPlayingLabel *m_title = nullptr;
    TitleMenu *m_titleMenu = nullptr;
};
