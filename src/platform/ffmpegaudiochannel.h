#pragma once

#include "platform/audiochannel.h"

#include <memory>

struct ChannelCore;
class ChannelWorkers;

// An internet radio channel: libavformat's HTTP client fetches the stream on
// a worker thread of its own, libavcodec decodes it and PulseAudio plays it.
// Sound is buffered on the sound server, so the worker wakes rarely; volume,
// mute and stop act on the server's side and are heard at once.
class FfmpegAudioChannel : public AudioChannel
{
    Q_OBJECT
public:
    FfmpegAudioChannel(std::shared_ptr<ChannelWorkers> workers, QObject *parent);
    ~FfmpegAudioChannel() override;

    void open(const QString &url) override;
    void setVolume(float volume) override;
    float volume() const override;
    void play() override;
    bool isActive() const override;
    State state() const override;
    QByteArray metadata() const override;
    void stop() override;

private:
    friend struct ChannelCore;
    void workerState(State state);
    void workerMetadata(const QByteArray &metadata);

    std::shared_ptr<ChannelWorkers> m_workers;
    std::shared_ptr<ChannelCore> m_core;
    State m_state = State::Stopped;
    QByteArray m_metadata;
    float m_volume = 1.0f;
    bool m_playWanted = false;
    bool m_opened = false;
    bool m_stopped = false;
};

class FfmpegAudioChannelFactory : public AudioChannelFactory
{
public:
    FfmpegAudioChannelFactory();
    ~FfmpegAudioChannelFactory() override;
    void initialise() override;
    // Ends every channel's worker; called when the window goes.
    void release() override;
    AudioChannel *create(QObject *parent) override;

private:
    std::shared_ptr<ChannelWorkers> m_workers;
};
