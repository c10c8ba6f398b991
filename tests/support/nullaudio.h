#pragma once

#include "platform/audio/audiochannel.h"

// A channel that never connects: enough for tests of the window that do not
// play anything.
class NullAudioChannel : public AudioChannel
{
public:
    using AudioChannel::AudioChannel;
    void open(const QString &) override {}
    void setVolume(float volume) override { m_volume = volume; }
    float volume() const override { return m_volume; }
    void play() override {}
    bool isActive() const override { return false; }
    State state() const override { return State::Stopped; }
    QByteArray metadata() const override { return {}; }
    QString errorString() const override { return {}; }
    void stop() override {}

private:
    float m_volume = 1.0f;
};

class NullAudioFactory : public AudioChannelFactory
{
public:
    AudioChannel *create(QObject *parent) override { return new NullAudioChannel(parent); }
};
