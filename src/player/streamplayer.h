#pragma once

#include "platform/audio/audiochannel.h"

#include <QObject>
#include <QString>
#include <QTimer>

// The station's stream player.  play() connects and plays; a stream that
// ends, drops or never connects shows "Retrying..." for a pause, then the
// player connects again, until stop().  It runs on the event loop, driven by
// the channel's notifications and its own timer, and tells what the listener
// is to see and hear through its properties.
class StreamPlayer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(bool muted READ isMuted WRITE setMuted NOTIFY mutedChanged)
    Q_PROPERTY(float volume READ volume WRITE setVolume NOTIFY volumeChanged)
    Q_PROPERTY(QString failureReason READ failureReason NOTIFY failureReasonChanged)
public:
    enum class Phase { Stopped, Connecting, Playing, Retrying };
    Q_ENUM(Phase)

    static constexpr int kRetryDelay = 5000;

    // Prepares the audio output; the player owns it until shutdown().
    StreamPlayer(AudioChannelFactory &audio, const QString &streamUrl, QObject *parent = nullptr);
    ~StreamPlayer() override;

    Phase phase() const { return m_phase; }
    // "You are listening to:", "Muted!" or "Retrying...".
    QString statusText() const { return m_statusText; }
    // The stream's title in double quotes, "Untitled" while the stream names
    // none, empty while nothing plays.  It is not updated while muted.
    QString title() const { return m_title; }
    bool isMuted() const { return m_muted; }
    // The listener's volume, 0.0 .. 1.0; after play() the volume the output
    // really has.
    float volume() const { return m_volume; }
    // Why the last attempt failed, while the player retries; empty once a
    // stream plays or the player stops.
    QString failureReason() const { return m_failureReason; }

    // Tests shorten the pause between attempts.
    void setRetryDelay(int milliseconds) { m_retryTimer.setInterval(milliseconds); }
    int retryDelay() const { return m_retryTimer.interval(); }

public slots:
    // A new playback; it replaces whatever attempt or pause is running.
    void play();
    void stop();
    // The program ends: stops at once, leaves status text and title as they
    // are and releases the audio output.  Nothing plays after it.
    void shutdown();
    // Silences the stream, keeping the volume.  Without a stream (during the
    // pause between attempts) it only takes note.  play() starts unmuted; the
    // player's own reconnect after a drop keeps the mute as it is.
    void setMuted(bool muted);
    void setVolume(float volume);
    // Scales what is heard (0.0 .. 1.0) without touching the listener's
    // volume, which stays what the slider shows and what is kept: a fade
    // out.  It holds across reconnects until set back to 1.0.
    void setFadeLevel(float level);
    // The computer is about to sleep: a stream that plays or connects is
    // let go of and the player waits to try again, as after a drop, so the
    // station sees the listener leave and nothing stale plays on waking.
    // Stopped and waiting stay as they are.
    void prepareForSleep();
    // The computer has woken: unless stopped, the player connects anew at
    // once, for a connection made before the sleep is likely dead and the
    // pause it may be waiting out was meant for a network that has moved on.
    void resumeAfterSleep();
    // The network is back: a player that waits to try again tries now.
    // Playing, connecting and stopped go on as they are; an attempt that
    // fails again waits the usual pause.
    void retryNow();

signals:
    void phaseChanged(StreamPlayer::Phase phase);
    void statusTextChanged(const QString &text);
    void titleChanged(const QString &title);
    void mutedChanged(bool muted);
    void volumeChanged(float volume);
    void failureReasonChanged(const QString &reason);

private:
    // Who starts a stream: the listener's Play, or the player itself after
    // a drop.
    enum class Start { Play, Reconnect };

    void startStream(Start start);
    void stopStream();
    void updateFromChannel();
    void showNowPlaying();
    void updateTitle();
    void startRetry(const QString &reason);
    void releaseChannel(bool stopFirst);
    void takeVolumeOfOutput();
    float heardVolume() const;
    void setPhase(Phase phase);
    void setStatusText(const QString &text);
    void setTitle(const QString &title);
    void setMutedFlag(bool muted);
    void setFailureReason(const QString &reason);

    AudioChannelFactory &m_audio;
    QString m_streamUrl;
    QTimer m_retryTimer;
    AudioChannel *m_channel = nullptr;
    // Counts channels, so that a late notification of a discarded one is
    // recognised and dropped.
    quint64 m_attempt = 0;
    Phase m_phase = Phase::Stopped;
    QString m_statusText;
    QString m_title;
    // The quoted title while it is shown and moving; cleared whenever the
    // next pass is to write the title anew.
    QString m_currentTitle;
    // What the channel was last seen doing, to tell a stall from an end.
    AudioChannel::State m_channelState = AudioChannel::State::Stopped;
    QString m_failureReason;
    bool m_muted = false;
    float m_volume = 1.0f;
    float m_fadeLevel = 1.0f;
    bool m_stopRequested = false;
    bool m_shutDown = false;
};
