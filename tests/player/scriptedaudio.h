#pragma once

#include "platform/audio/audiochannel.h"

#include <QList>
#include <QPointer>

// A channel the test drives: it stays connecting after open() until the test
// says otherwise, and records what the player asked of it.
class ScriptedAudioChannel : public AudioChannel
{
public:
    explicit ScriptedAudioChannel(QObject *parent)
        : AudioChannel(parent)
    {
        ++s_alive;
    }
    ~ScriptedAudioChannel() override
    {
        --s_alive;
        if (isActive())
            ++s_freedActive;
    }

    void open(const QString &url) override
    {
        m_url = url;
        m_state = failOnOpen ? State::Stopped : State::Connecting;
    }
    void setVolume(float volume) override
    {
        m_setVolumes.append(volume);
        // The output keeps volumes on a coarse scale, as real ones do.
        m_volume = volumeStep > 0 ? qRound(volume / volumeStep) * volumeStep : volume;
    }
    float volume() const override { return m_volume; }
    void play() override { m_played = true; }
    bool isActive() const override { return m_state != State::Stopped; }
    State state() const override { return m_state; }
    QByteArray metadata() const override { return m_metadata; }
    QString errorString() const override { return m_errorString; }
    void stop() override
    {
        m_stopped = true;
        m_state = State::Stopped;
    }

    // Script.
    void setState(State state)
    {
        m_state = state;
        emit stateChanged(state);
    }
    // Stops as a real channel does by itself: the reason first.
    void fail(const QString &reason)
    {
        m_errorString = reason;
        setState(State::Stopped);
    }
    void setMetadata(const QByteArray &metadata)
    {
        m_metadata = metadata;
        emit metadataChanged(metadata);
    }

    QString url() const { return m_url; }
    bool played() const { return m_played; }
    bool stopped() const { return m_stopped; }
    const QList<float> &setVolumes() const { return m_setVolumes; }

    static inline int s_alive = 0;
    // Channels deleted while still connecting, playing or stalled.
    static inline int s_freedActive = 0;
    bool failOnOpen = false;
    float volumeStep = 0.0f;

private:
    QString m_url;
    State m_state = State::Stopped;
    QByteArray m_metadata;
    QString m_errorString;
    float m_volume = 1.0f;
    bool m_played = false;
    bool m_stopped = false;
    QList<float> m_setVolumes;
};

class ScriptedAudioFactory : public AudioChannelFactory
{
public:
    void initialise() override { ++initialised; }
    void release() override { ++released; }
    AudioChannel *create(QObject *parent) override
    {
        ++createdCount;
        if (noChannel)
            return nullptr;
        auto *channel = new ScriptedAudioChannel(parent);
        channel->failOnOpen = failOnOpen;
        channel->volumeStep = volumeStep;
        channels.append(channel);
        // Only the newest few are kept for inspection.
        if (channels.size() > 8)
            channels.removeFirst();
        return channel;
    }

    ScriptedAudioChannel *last() const { return channels.isEmpty() ? nullptr : channels.last(); }

    QList<QPointer<ScriptedAudioChannel>> channels;
    int createdCount = 0;
    int initialised = 0;
    int released = 0;
    bool failOnOpen = false;
    bool noChannel = false;
    float volumeStep = 0.0f;
};
