#pragma once

#include "player/streamplayer.h"
#include "player/transport.h"

#include <QFrame>

class QAction;
class QKeyEvent;
class QSlider;
class TransportButton;

// The pale bar under the page ("pnlMainBottom"): Play, Stop, the volume
// slider ("tbVolume", 0..100) and Mute, with the Alt shortcuts "acPlay",
// "acStop", "acMute", "acVolM" and "acVolP".  It asks for what the listener
// wants and shows the transport's state as it is told; whether an intent
// acts is the transport's to decide.
class TransportBar : public QFrame
{
    Q_OBJECT
public:
    explicit TransportBar(QWidget *parent = nullptr);

    // Where Tab stops in this part, in order: the volume slider, Play, Stop,
    // Mute.  A disabled one is passed over.
    QList<QWidget *> tabStops() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

public slots:
    // Which controls are enabled.  A button that goes off while it has the
    // keyboard focus hands it to the one that undoes it.
    void setControls(const Transport::Controls &controls);
    // Each attempt and each stop start with the buttons at rest.
    void setPhase(StreamPlayer::Phase phase);
    void setMuted(bool muted);
    void setVolumePosition(int position);

signals:
    void playRequested();
    void stopRequested();
    void playPauseRequested();
    void muteRequested();
    void volumeDownRequested();
    void volumeUpRequested();
    // The slider moved, by the listener or by setVolumePosition().
    void volumeChanged(int position);

private:
    void buildVolumeSlider();
    QAction *addShortcut(const char *name, const QList<QKeySequence> &shortcuts);
    QAction *volumeKeyAction(const QKeyEvent *event) const;
    void nameButton(TransportButton *button, const QString &name, const char *actionName);
    void passFocus(bool running);

    TransportButton *m_play = nullptr;
    TransportButton *m_stop = nullptr;
    TransportButton *m_mute = nullptr;
    QSlider *m_volume = nullptr;
    QAction *m_volumeDown = nullptr;
    QAction *m_volumeUp = nullptr;
};
