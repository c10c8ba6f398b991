#pragma once

#include "platform/audiochannel.h"
#include "platform/channelfailure.h"

#include <memory>

// Code that makes channels includes this header for the factory.
#include "platform/ffmpegaudiochannelfactory.h"

class ChannelSession;
class ChannelWorkers;

// An internet radio channel: a worker thread of its own fetches the stream
// over HTTP, libavformat and libavcodec decode it and PulseAudio plays it.
// Sound is buffered on the sound server, so the worker wakes rarely; volume
// and stop act on the server's side and are heard at once.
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
    QString errorString() const override;
    void stop() override;

    // The sound server's sink to play to; the server's choice when empty.
    // Set before open().
    void setSink(const QByteArray &sink) { m_sink = sink; }

private:
    friend class ChannelSession;
    void takeState(State state);
    void takeMetadata(const QByteArray &metadata);
    void takeStop(const ChannelFailure &failure);

    std::shared_ptr<ChannelWorkers> m_workers;
    std::shared_ptr<ChannelSession> m_session;
    State m_state = State::Stopped;
    QString m_url;
    QByteArray m_sink;
    QByteArray m_metadata;
    QString m_errorString;
    float m_volume = 1.0f;
    bool m_playWanted = false;
    bool m_opened = false;
    bool m_stopped = false;
};
