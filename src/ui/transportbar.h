#pragma once

#include "player/streamplayer.h"

#include <QFrame>

class QAction;
class QKeyEvent;
class QSlider;
class TransportButton;

// The pale bar under the page ("pnlMainBottom"): Play, Stop, the volume
// slider ("tbVolume", 0..100) and Mute, with the Alt shortcuts "acPlay",
// "acStop", "acMute", "acVolM" and "acVolP".  It asks for what the listener
// wants and shows the player's state as it is told.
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
    void setPhase(StreamPlayer::Phase phase);
    void setMuted(bool muted);
    // Moves the slider to the volume (0.0..1.0), clamped to its range.
    void setVolume(float volume);
    // What the desktop asks for from outside the window, under the rules of
    // the shortcuts: a disabled button does nothing, a locked slider stays.
    void play();
    void stop();
    void requestVolume(float volume);

signals:
    void playRequested();
    void stopRequested();
    void muteRequested();
    // The slider moved, by the listener or by setVolume().
    void volumeChanged(int position);

private:
    void buildVolumeSlider();
    QAction *addShortcut(const char *name, const QList<QKeySequence> &shortcuts);
    QAction *volumeKeyAction(const QKeyEvent *event) const;
    void nameButton(TransportButton *button, const QString &name, const char *actionName);
    void passFocus(bool running);
    void volumeDown();
    void volumeUp();

    TransportButton *m_play = nullptr;
    TransportButton *m_stop = nullptr;
    TransportButton *m_mute = nullptr;
    QSlider *m_volume = nullptr;
    QAction *m_volumeDown = nullptr;
    QAction *m_volumeUp = nullptr;
    StreamPlayer::Phase m_phase = StreamPlayer::Phase::Stopped;
    bool m_muted = false;
};
