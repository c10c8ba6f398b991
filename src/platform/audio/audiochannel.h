#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// One internet radio stream: connects, decodes and plays it, and hands out the
// in-band metadata text exactly as it arrived.  All methods are called on the
// thread that owns the object; the work happens on threads of the
// implementation, which report back through the signals (queued to the
// owner's thread).
//
// Lifecycle: open() starts connecting (state Connecting); on success the
// channel reaches Playing after play(), on failure or when the stream ends,
// drops or stalls beyond recovery it becomes Stopped and stays so.  stop()
// silences the output at once and makes the channel Stopped.  A channel is
// used for one connection; the player makes a new one for every attempt.
// open() and stop() emit no stateChanged themselves (a handler could delete
// the channel while it is still inside the call); state() reads the new
// state at once.  Changes that come from the worker arrive queued.  A channel
// that stops by itself says why in errorString() before it reports Stopped.
class AudioChannel : public QObject
{
    Q_OBJECT
public:
    enum class State { Stopped, Connecting, Playing, Stalled };
    Q_ENUM(State)

    using QObject::QObject;
    ~AudioChannel() override = default;

    // Starts connecting to url (http, https, or a .pls/.m3u playlist there).
    virtual void open(const QString &url) = 0;
    // Volume 0.0 (silent) .. 1.0 (full); heard at once.
    virtual void setVolume(float volume) = 0;
    // The volume the output really has.
    virtual float volume() const = 0;
    // Starts (or allows, once connected) sound output.
    virtual void play() = 0;
    // Connecting, playing or stalled; false once stopped, failed or ended.
    virtual bool isActive() const = 0;
    virtual State state() const = 0;
    // The last in-band metadata block as sent, e.g.
    // "StreamTitle='Artist - Song';StreamUrl='';", from when the sound that
    // follows it in the stream is heard (the first block of a connection
    // names what plays from the start); empty when none arrived.  What
    // arrived and is not heard yet is dropped by stop().
    virtual QByteArray metadata() const = 0;
    // Why the channel stopped by itself, for the listener: "connection
    // refused", "host not found", "HTTP 404 Not Found", "not an audio
    // stream", "no sound server", "the stream stalled", "the stream ended".
    // Set before stateChanged(Stopped) is emitted and never changed after;
    // empty while the channel is active and when stop() ended it.
    virtual QString errorString() const = 0;
    // Silences the output at once (no buffered sound follows) and ends the
    // connection.
    virtual void stop() = 0;

signals:
    void stateChanged(AudioChannel::State state);
    void metadataChanged(const QByteArray &metadata);
};

// Makes the channels the player uses; tests substitute scripted channels.
class AudioChannelFactory
{
public:
    virtual ~AudioChannelFactory() = default;
    // Output initialisation (the sound server connection is made lazily by
    // the channels; this only prepares what all channels share).
    virtual void initialise() {}
    virtual void release() {}
    virtual AudioChannel *create(QObject *parent) = 0;
};
