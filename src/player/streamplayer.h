#pragma once

#include "platform/audiochannel.h"
#include "player/nowplaying.h"

#include <QObject>
#include <QString>
#include <QTimer>

// The station's stream player: Play, connecting, playing, and on a drop
// "Retrying..." for a pause before connecting again, until Stop.  It runs on
// the event loop, driven by the channel's notifications and its own timer,
// and talks to the window only through its signals and getters.
class StreamPlayer : public QObject
{
    Q_OBJECT
public:
    enum class Phase { Stopped, Connecting, Playing, Retrying };
    Q_ENUM(Phase)

    static constexpr int kRetryDelay = 5000;
    static constexpr int kTitleWidth = 384;

    StreamPlayer(AudioChannelFactory &audio, const QString &streamUrl, QObject *parent = nullptr);
    ~StreamPlayer() override;

    void InitAudio();
    void FreeAudio();

    void btnPlayClick();
    void btnStopClick();
    // The window closes: stop at once and leave the labels as they are.
    void FormClose();
    void ToggleMute();
    // The slider moved to position (0..100).
    void ApplyVolume(int position);
    void TimerPlayerTimer();

    void SetStreamVolume(float volume);
    QByteArray ReadStreamMetadata() const;
    QByteArray GetStreamTitle() const;
    QString GetTitleFill() const;

    // How the title label measures text, and its width.
    void setTitleMeasure(NowPlaying::MeasureText measure, int width);
    // Tests shorten the pause between attempts.
    void setRetryDelay(int milliseconds) { m_retryTimer.setInterval(milliseconds); }
    int retryDelay() const { return m_retryTimer.interval(); }

    Phase phase() const { return m_phase; }
    QString statusText() const { return m_statusText; }
    QString playingText() const { return m_playingText; }
    bool controlsPlaying() const { return m_controlsPlaying; }
    bool sliderEnabled() const { return m_sliderEnabled; }
    bool marqueeEnabled() const { return m_marqueeEnabled; }

    bool FStopRequested = false;
    bool FMuted = false;
    float FVolume = 1.0f;
    bool FClosing = false;
    // Last activity read from the channel: 0 stopped, 1 playing, 2 stalled
    // or still connecting.
    quint16 FChannelState = 0;
    AudioChannel *FStream = nullptr;
    QString FCurrentTitle;

signals:
    void statusTextChanged(const QString &text);
    void playingTextChanged(const QString &text);
    // Play, Stop and Mute buttons for a stopped (false) or running player.
    void playerControlsChanged(bool playing);
    void sliderEnabledChanged(bool enabled);
    // The player's volume read back from the channel, as a slider position.
    void sliderPositionRequested(int position);
    void marqueeEnabledChanged(bool enabled);
    void phaseChanged(StreamPlayer::Phase phase);

private:
    void PlayStream();
    void StopStream();
    void UpdateNowPlaying();
    void SetPlayerControls(bool playing);

    void pollChannel();
    void runPass();
    void startRetry();
    void releaseStream(bool stopFirst);
    void setPhase(Phase phase);
    void setStatusText(const QString &text);
    void setPlayingText(const QString &text);
    void setMarqueeEnabled(bool enabled);

    AudioChannelFactory &m_audio;
    QString m_streamUrl;
    QTimer m_retryTimer;
    // Counts channels, so that a late notification of a discarded one is
    // recognised and dropped.
    quint64 m_attempt = 0;
    Phase m_phase = Phase::Stopped;
    QString m_statusText;
    QString m_playingText;
    bool m_controlsPlaying = false;
    bool m_sliderEnabled = true;
    bool m_marqueeEnabled = false;
    NowPlaying::MeasureText m_measure;
    int m_titleWidth = kTitleWidth;
};
