#pragma once

#include "platform/audiochannel.h"

#include <QByteArray>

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
    // The sound server's sink the channels made from now on play to, by
    // its name; the server's choice (the user's default) when empty.
    void setSink(const QByteArray &sink) { m_sink = sink; }

private:
    std::shared_ptr<ChannelWorkers> m_workers;
    QByteArray m_sink;
};
