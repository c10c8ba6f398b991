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

private:
    TfrmSorvane &m_form;
    AudioChannelFactory &m_audio;
};
