#pragma once

#include <QObject>

class AudioChannelFactory;
class TfrmSorvane;

// Play, Stop, Mute and the volume slider of the bottom bar, wired to the
// stream player.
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
    float volume() const { return m_volume; }
    void setVolume(float volume) { m_volume = volume; }

private:
    TfrmSorvane &m_form;
    AudioChannelFactory &m_audio;
    float m_volume = 1.0f;
};
