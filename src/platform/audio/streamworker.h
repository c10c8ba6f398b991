#pragma once

#include "platform/audio/channelfailure.h"
#include "platform/audio/soundconverter.h"
#include "platform/audio/streamreader.h"

#include <memory>

class ChannelSession;
struct AVFrame;

// Runs one connection from start to end on its own thread: the stream reader
// feeds the converter, the converter the sound server's output.
class StreamWorker
{
public:
    explicit StreamWorker(std::shared_ptr<ChannelSession> session);
    StreamWorker(const StreamWorker &) = delete;
    StreamWorker &operator=(const StreamWorker &) = delete;

    // Returns when the stream has ended, failed or been stopped, after
    // reporting Stopped and why.
    void run();

private:
    bool deliver(const AVFrame *frame);
    ChannelFailure play();

    std::shared_ptr<ChannelSession> m_session;
    SoundConverter m_converter;
    bool m_formatSent = false;
    StreamReader m_reader;
};
