#include "platform/audio/streamworker.h"

#include "platform/audio/channelsession.h"

extern "C" {
#include <libavutil/error.h>
}

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// No decodable sound for this long counts as a dropped stream.
constexpr auto kStallBound = std::chrono::seconds(10);
// A live stream arrives a network packet (a tenth of a second) at a time.
// While the sound server holds seconds, the connection is read at most this
// often, and each read takes what came meanwhile: one wake-up instead of
// several, each with the demuxer's and the decoder's round.
constexpr auto kReadInterval = std::chrono::milliseconds(500);

int interrupted(void *session)
{
    return static_cast<const ChannelSession *>(session)->shouldInterrupt() ? 1 : 0;
}

pa_sample_format_t pulseFormat(AVSampleFormat format)
{
    switch (format) {
    case AV_SAMPLE_FMT_S16:
        return PA_SAMPLE_S16NE;
    case AV_SAMPLE_FMT_S32:
        return PA_SAMPLE_S32NE;
    default:
        return PA_SAMPLE_FLOAT32NE;
    }
}

} // namespace

StreamWorker::StreamWorker(std::shared_ptr<ChannelSession> session)
    : m_session(std::move(session))
    , m_reader(
          AVIOInterruptCB{interrupted, m_session.get()},
          [this](const AVFrame *frame) { return deliver(frame); },
          [this](const QByteArray &metadata) {
              // The title changes for the listener when its sound is heard.
              ChannelSession *session = m_session.get();
              session->output().whenHeard(
                  [session, metadata] { session->reportMetadata(metadata); });
          })
{}

void StreamWorker::run()
{
    PulseOutput &output = m_session->output();
    ChannelFailure failure;
    if (!output.connect(m_session->deadline())) {
        failure = output.failure();
    } else if (!m_reader.open(m_session->url())) {
        failure = m_reader.failure();
    } else {
        m_session->setConnected();
        m_reader.setPace([this](Clock::time_point lastRead) {
            if (!m_session->output().isFarAhead())
                return true;
            return m_session->waitUntil(lastRead + kReadInterval);
        });
        failure = output.open() ? play() : output.failure();
    }
    // A sound server that failed has ended the reader's waits too: it is the
    // cause, whatever the reader saw.
    const ChannelFailure sound = output.failure();
    if (!sound.isEmpty())
        failure = sound;
    if (failure.isEmpty())
        failure.reason = QStringLiteral("the stream could not be played");
    output.close();
    m_session->reportStopped(failure);
}

bool StreamWorker::deliver(const AVFrame *frame)
{
    PulseOutput &output = m_session->output();
    if (!m_formatSent) {
        if (!m_converter.setUp(frame))
            return false;
        pa_sample_spec spec;
        spec.format = pulseFormat(m_converter.format());
        spec.rate = uint32_t(m_converter.rate());
        spec.channels = uint8_t(m_converter.channels());
        if (!output.setFormat(spec))
            return false;
        m_formatSent = true;
    }
    const uint8_t *data = nullptr;
    size_t bytes = 0;
    if (!m_converter.convert(frame, &data, &bytes) || bytes == 0)
        return false;
    output.write(data, bytes);
    return true;
}

ChannelFailure StreamWorker::play()
{
    auto lastSound = Clock::now();
    ChannelFailure failure;
    while (!m_session->isAborted()) {
        const int step = m_reader.readPacket();
        if (step == AVERROR(EAGAIN))
            continue;
        if (step < 0) {
            failure = m_reader.readFailure(step);
            break;
        }
        if (step > 0) {
            lastSound = Clock::now();
        } else if (Clock::now() - lastSound > kStallBound) {
            failure = {QStringLiteral("the stream stalled"),
                       QStringLiteral("no sound for %1 s").arg(kStallBound.count())};
            break;
        }
    }
    if (m_session->isAborted())
        return failure;
    // The stream ended: what is buffered plays out before the report.
    m_reader.flush();
    m_session->output().drain();
    return failure;
}
