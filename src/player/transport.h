#pragma once

#include "player/streamplayer.h"

#include <QObject>

// What the transport controls may do, for every path that asks: the
// window's buttons and shortcuts, the media keys, MPRIS.  It follows the
// player and decides from its state which of Play, Stop, Mute and the volume
// are enabled; an intent whose control is disabled does nothing, as a click
// on a disabled button does nothing.  The volume is held as the slider
// shows it, a position 0..100.
class Transport : public QObject
{
    Q_OBJECT
public:
    // Which controls take intents.
    struct Controls
    {
        bool play = true;
        bool stop = false;
        bool mute = false;
        bool volume = true;
        bool operator==(const Controls &) const = default;
    };

    static constexpr int kMaximumPosition = 100;

    // The player must outlive the transport.  The position starts as the
    // player's volume shows, without changing that volume.
    explicit Transport(StreamPlayer &player, QObject *parent = nullptr);

    Controls controls() const { return m_controls; }
    StreamPlayer::Phase phase() const { return m_phase; }
    bool isMuted() const { return m_muted; }
    int volumePosition() const { return m_position; }

    // The position a volume shows as: volume x 100 computed in double
    // precision, rounded to the nearest integer with ties to even (not
    // clamped).
    static int positionFor(float volume);

public slots:
    // Play only while stopped, Stop and Mute only while not.
    void play();
    void stop();
    // Play while stopped, otherwise Stop: a live stream cannot pause.
    void playPause();
    void toggleMute();
    // One step, only while the volume is free and not at its end.
    void volumeDown();
    void volumeUp();
    // A volume asked for from outside the window (0.0..1.0), taken only
    // while the volume is free.
    void requestVolume(float volume);
    // The slider is at this position, moved by the listener or shown a
    // volume: a new position becomes the player's volume.  A locked slider
    // cannot be dragged, so this takes no rule.
    void setVolumePosition(int position);
    // Shows a volume (0.0..1.0) as the position, as the slider would.
    void showVolume(float volume);
    // The stored volume at start: the player takes it and the slider, laid
    // out at 0, is shown it.  A volume that shows as 0 stays as loaded; any
    // other becomes its position's volume.
    void loadVolume(float volume);

signals:
    void controlsChanged(const Transport::Controls &controls);
    // After controlsChanged() of the same change.
    void phaseChanged(StreamPlayer::Phase phase);
    void mutedChanged(bool muted);
    void volumePositionChanged(int position);

private:
    void takePhase(StreamPlayer::Phase phase);
    void takeMuted(bool muted);
    void setControls(const Controls &controls);
    void setPosition(int position);

    StreamPlayer &m_player;
    StreamPlayer::Phase m_phase;
    bool m_muted;
    Controls m_controls;
    int m_position;
};
