#pragma once

#include <QObject>

class AudioChannelFactory;
class QFrame;
class QWidget;
class StreamPlayer;
class TfrmSorvane;

// Play, Stop, Mute and the volume slider of the bottom bar, and the title
// labels of the top bar, wired to the stream player.
class TransportControls : public QObject
{
    Q_OBJECT
public:
    TransportControls(TfrmSorvane &form, AudioChannelFactory &audio);
    ~TransportControls() override;

    void InitAudio();
    void FreeAudio();
    void SetPlayerControls(bool playing);
    // The window is closing: stop without touching the labels.
    void FormClose();

    // The listener's volume (0.0..1.0) as the settings load and save it;
    // setVolume only stores it, the slider applies it.
    float volume() const;
    void setVolume(float volume);

    StreamPlayer *player() const { return m_player; }

    void btnPlayClick();
    void btnStopClick();
    void btnMuteClick();
    void imgPlayClick() { btnPlayClick(); }
    void imgStopClick() { btnStopClick(); }
    void imgMuteClick() { btnMuteClick(); }
    void ToggleMute();
    void ApplyVolume();

    void acPlayExecute();
    void acStopExecute();
    void acMuteExecute();
    void acVolMExecute();
    void acVolPExecute();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The button a panel or its glyph belongs to, or nullptr.
    QFrame *buttonOf(QObject *watched) const;
    void click(QObject *watched);
    void hover(QFrame *button, bool inside);

    TfrmSorvane &m_form;
    StreamPlayer *m_player = nullptr;
    // The control the left button went down on, for the click on release.
    QWidget *m_pressed = nullptr;
};
