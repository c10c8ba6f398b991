/*
 * Brings decoded frames to the one output shape that setUp() fixed. A frame already in that shape
 * is passed through untouched; any other goes through a resampler built for its input shape and
 * kept while that shape lasts. When the shape changes, the sound still inside the old resampler is
 * drained into the scratch buffer first, so the listener hears it before the new frame. setUp()
 * must succeed before convert() gives anything.
 */
#include "platform/audio/soundconverter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include <algorithm>

namespace {

constexpr int kMaxChannels = 8;

// Packed samples of a width the sound server takes without conversion.
AVSampleFormat outputFormatFor(AVSampleFormat decoded)
{
    // Planar and packed variants share a case, so S16P also yields S16. Whatever is not listed,
    // double included, becomes float.
    switch (av_get_packed_sample_fmt(decoded)) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_S16:
        return AV_SAMPLE_FMT_S16;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S64:
        return AV_SAMPLE_FMT_S32;
    default:
        return AV_SAMPLE_FMT_FLT;
    }
}

// Some decoders leave the order of the channels unsaid: take the usual one.
void normalisedLayout(const AVFrame *frame, AVChannelLayout *layout)
{
    // At least one channel is assumed, so a frame that reports none is treated as mono.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0)
        av_channel_layout_default(layout, std::max(frame->ch_layout.nb_channels, 1));
    else
        av_channel_layout_copy(layout, &frame->ch_layout);
}

} // namespace

SoundConverter::~SoundConverter()
{
    swr_free(&m_resampler);
    av_channel_layout_uninit(&m_layout);
    av_channel_layout_uninit(&m_resamplerLayout);
}

bool SoundConverter::setUp(const AVFrame *frame)
{
    if (frame->nb_samples <= 0 || frame->sample_rate <= 0)
        return false;
    m_format = outputFormatFor(AVSampleFormat(frame->format));
    m_rate = frame->sample_rate;
    av_channel_layout_uninit(&m_layout);
    normalisedLayout(frame, &m_layout);
    // Wider layouts are mixed down to stereo. The output layout then differs from the frame's,
    // which sends such frames through the resampler in convert().
    if (m_layout.nb_channels > kMaxChannels) {
        av_channel_layout_uninit(&m_layout);
        m_layout = AV_CHANNEL_LAYOUT_STEREO;
    }
    // One sample for every channel: 16-bit stereo gives 2 * 2 = 4 bytes.
    m_frameBytes = size_t(av_get_bytes_per_sample(m_format)) * size_t(m_layout.nb_channels);
    m_setUp = true;
    return true;
}

bool SoundConverter::convert(const AVFrame *frame, const uint8_t **data, size_t *bytes)
{
    if (!m_setUp || frame->nb_samples <= 0 || frame->sample_rate <= 0)
        return false;
    AVChannelLayout layout{};
    normalisedLayout(frame, &layout);
    const bool sameShape =
        frame->sample_rate == m_rate && av_channel_layout_compare(&layout, &m_layout) == 0;
    const size_t frameBytes = size_t(frame->nb_samples) * m_frameBytes;
    // The output format is always packed, so a planar frame never matches here and data[0] holds
    // all the channels interleaved.
    if (sameShape && frame->format == m_format) {
        av_channel_layout_uninit(&layout);
        // Without a resampler the caller gets the frame's own buffer, valid only as long as the
        // frame keeps it.
        if (!m_resampler) {
            *data = frame->data[0];
            *bytes = frameBytes;
            return true;
        }
        // Back in the output's own shape after another: the end of the other
        // comes first.
        m_scratch.clear();
        // This also frees the resampler, so the next frame of this shape takes the path without a
        // copy.
        drainResampler();
        const size_t drained = m_scratch.size();
        m_scratch.resize(drained + frameBytes);
        std::copy_n(frame->data[0], frameBytes, m_scratch.data() + drained);
        *data = m_scratch.data();
        *bytes = m_scratch.size();
        return true;
    }
    m_scratch.clear();
    // This may append the old resampler's remainder to the scratch, so the drained size is read
    // only afterwards.
    const bool ready = prepareResampler(frame, &layout);
    av_channel_layout_uninit(&layout);
    if (!ready)
        return false;
    // An upper bound that counts samples the resampler already holds. The scratch is sized by it,
    // while the reported length uses what was really made.
    const int room = swr_get_out_samples(m_resampler, frame->nb_samples);
    if (room <= 0)
        return false;
    const size_t drained = m_scratch.size();
    m_scratch.resize(drained + size_t(room) * m_frameBytes);
    uint8_t *out = m_scratch.data() + drained;
    const int made =
        swr_convert(m_resampler, &out, room, const_cast<const uint8_t **>(frame->extended_data),
                    frame->nb_samples);
    // The resampler may keep a short input whole for its filter; with nothing drained either,
    // there is no sound to hand out yet.
    if (made < 0 || (made == 0 && drained == 0))
        return false;
    *data = m_scratch.data();
    *bytes = drained + size_t(made) * m_frameBytes;
    return true;
}

// What the resampler still holds of the shape before goes to the end of
// the scratch, and the resampler with it.
void SoundConverter::drainResampler()
{
    if (!m_resampler)
        return;
    const int room = swr_get_out_samples(m_resampler, 0);
    if (room > 0) {
        const size_t had = m_scratch.size();
        // The resampler's output is in the fixed shape whatever its input was, so m_frameBytes
        // fits here too.
        m_scratch.resize(had + size_t(room) * m_frameBytes);
        uint8_t *out = m_scratch.data() + had;
        // A null input tells the resampler to flush its delayed samples.
        const int made = swr_convert(m_resampler, &out, room, nullptr, 0);
        m_scratch.resize(had + size_t(std::max(made, 0)) * m_frameBytes);
    }
    // Freed even if nothing came out: the null pointer makes prepareResampler() start from a new
    // context.
    swr_free(&m_resampler);
}

bool SoundConverter::prepareResampler(const AVFrame *frame, AVChannelLayout *layout)
{
    if (m_resampler && m_resamplerFormat == frame->format &&
        m_resamplerRate == frame->sample_rate &&
        av_channel_layout_compare(layout, &m_resamplerLayout) == 0)
        return true;
    // A stream that changes its shape midway (the next track of a chained
    // stream) plays on without losing the end of the last.
    drainResampler();
    if (swr_alloc_set_opts2(&m_resampler, &m_layout, m_format, m_rate, layout,
                            AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
        swr_init(m_resampler) < 0) {
        // Left null after a failure, so the next frame tries to build it again.
        swr_free(&m_resampler);
        return false;
    }
    m_resamplerFormat = frame->format;
    m_resamplerRate = frame->sample_rate;
    av_channel_layout_uninit(&m_resamplerLayout);
    av_channel_layout_copy(&m_resamplerLayout, layout);
    return true;
}
