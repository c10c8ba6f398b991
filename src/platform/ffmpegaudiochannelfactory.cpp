/*
 * Gives every channel it creates the same ChannelWorkers, so that one release(), which the
 * destructor also calls, ends all their threads.
 */
#include "platform/ffmpegaudiochannelfactory.h"

#include "platform/channelworkers.h"
#include "platform/ffmpegaudiochannel.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

FfmpegAudioChannelFactory::FfmpegAudioChannelFactory()
    : m_workers(std::make_shared<ChannelWorkers>())
{
    // Damaged frames of a live stream are routine: keep the terminal quiet.
    av_log_set_level(AV_LOG_FATAL);
    avformat_network_init();
}

FfmpegAudioChannelFactory::~FfmpegAudioChannelFactory()
{
    release();
}

void FfmpegAudioChannelFactory::release()
{
    m_workers->releaseAll();
}

AudioChannel *FfmpegAudioChannelFactory::create(QObject *parent)
{
    // The channel shares ownership of the workers, so its pointer stays valid even after the
    // factory is gone.
    auto *channel = new FfmpegAudioChannel(m_workers, parent);
    channel->setSink(m_sink);
    return channel;
}
