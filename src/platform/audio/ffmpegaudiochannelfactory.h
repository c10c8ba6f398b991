#pragma once

#include "platform/audio/audiochannel.h"

#include <memory>

class ChannelWorkers;

// Makes FFmpeg and PulseAudio channels; their worker threads end at release()
// at the latest.
class FfmpegAudioChannelFactory : public AudioChannelFactory
{
public:
    FfmpegAudioChannelFactory();
    ~FfmpegAudioChannelFactory() override;
    // Ends every channel's worker; called when the window goes.
    void release() override;
    AudioChannel *create(QObject *parent) override;

private:
    std::shared_ptr<ChannelWorkers> m_workers;
};
