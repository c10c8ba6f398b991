#include "ui/transportcontrols.h"

#include "platform/audiochannel.h"
#include "ui/tfrmsorvane.h"

TransportControls::TransportControls(TfrmSorvane &form, AudioChannelFactory &audio)
    : QObject(&form)
    , m_form(form)
    , m_audio(audio)
{
}

TransportControls::~TransportControls() = default;

void TransportControls::InitAudio()
{
    m_audio.initialise();
}

void TransportControls::FreeAudio()
{
    m_audio.release();
}

void TransportControls::SetPlayerControls(bool playing)
{
    Q_UNUSED(playing);
}

void TransportControls::FormClose() {}
