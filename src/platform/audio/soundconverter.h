#pragma once

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVFrame;
struct SwrContext;

// Turns decoded frames into packed, interleaved sound of one format, rate and
// channel layout, taken from the first frame: a plain copy at most, unless the
// stream changes its format, rate or layout midway (then libswresample).
class SoundConverter
{
public:
    SoundConverter() = default;
    ~SoundConverter();
    SoundConverter(const SoundConverter &) = delete;
    SoundConverter &operator=(const SoundConverter &) = delete;

    // Takes the output shape from the first frame: 16-bit, 32-bit or float
    // samples, at most eight channels.  False when the frame has no sound.
    bool setUp(const AVFrame *frame);
    AVSampleFormat format() const { return m_format; }
    int rate() const { return m_rate; }
    int channels() const { return m_layout.nb_channels; }

    // The frame's sound in the output shape; the data stays valid until the
    // next call.  False when it cannot be converted.
    bool convert(const AVFrame *frame, const uint8_t **data, size_t *bytes);

private:
    bool prepareResampler(const AVFrame *frame, AVChannelLayout *layout);
    void drainResampler();

    bool m_setUp = false;
    AVSampleFormat m_format = AV_SAMPLE_FMT_FLT;
    int m_rate = 0;
    AVChannelLayout m_layout{};
    size_t m_frameBytes = 1;
    SwrContext *m_resampler = nullptr;
    int m_resamplerFormat = -1;
    int m_resamplerRate = 0;
    AVChannelLayout m_resamplerLayout{};
    std::vector<uint8_t> m_scratch;
};
