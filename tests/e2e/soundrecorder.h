#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// Records what this process plays: makes a null sink of its own on the sound
// server, points this process's new streams at it (PULSE_SINK) and records
// its monitor with parec, so that tests running side by side never hear each
// other.  A recorder for streams that name its sink themselves leaves the
// environment alone: a worker thread's libpulse may be reading it.
class SoundRecorder
{
public:
    static constexpr int kRate = 44100;

    SoundRecorder() = default;
    SoundRecorder(const SoundRecorder &) = delete;
    SoundRecorder &operator=(const SoundRecorder &) = delete;
    ~SoundRecorder() { finish(); }

    enum class Streams { PointedHere, NameTheSink };

    // Empty on success, else what went wrong.  A latency of 0 records at
    // the server's default buffering, which lets the null sink run in large
    // blocks as an idle desktop would.
    QString start(const QString &sinkName, int latencyMs = 10,
                  Streams streams = Streams::PointedHere)
    {
        m_sink = sinkName;
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"),
                    {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                     QStringLiteral("sink_name=") + m_sink, QStringLiteral("rate=44100"),
                     QStringLiteral("channels=2")});
        if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0)
            return QStringLiteral("pactl load-module failed: ") +
                   QString::fromLocal8Bit(pactl.readAllStandardError());
        m_module = QString::fromLatin1(pactl.readAllStandardOutput().trimmed());
        if (streams == Streams::PointedHere)
            qputenv("PULSE_SINK", m_sink.toUtf8());
        // A short fragment so that recorded sound arrives close to when it
        // was played.
        QStringList arguments{QStringLiteral("-d"),
                              m_sink + QStringLiteral(".monitor"),
                              QStringLiteral("--format=s16le"),
                              QStringLiteral("--rate=44100"),
                              QStringLiteral("--channels=2"),
                              QStringLiteral("--raw")};
        if (latencyMs > 0)
            arguments << QStringLiteral("--latency-msec=%1").arg(latencyMs);
        m_parec.start(QStringLiteral("parec"), arguments);
        if (!m_parec.waitForStarted(10000))
            return QStringLiteral("parec did not start");
        return {};
    }

    const QString &sink() const { return m_sink; }

    void finish()
    {
        if (m_parec.state() != QProcess::NotRunning) {
            m_parec.kill();
            m_parec.waitForFinished(5000);
        }
        if (!m_module.isEmpty()) {
            QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), m_module});
            m_module.clear();
        }
    }

    // Frames recorded so far.
    qint64 frames()
    {
        // Take what the recorder has written even when the event loop has
        // not come round to it yet, so that "now" is not behind on a busy
        // machine.
        while (m_parec.waitForReadyRead(0)) {
        }
        m_data += m_parec.readAllStandardOutput();
        return m_data.size() / 4;
    }

    // Largest absolute sample (0..1) and RMS (0..1) in [from, to) frames.
    double peak(qint64 from, qint64 to)
    {
        double result = 0;
        forEach(from, to, [&](double v) { result = std::max(result, std::abs(v)); });
        return result;
    }
    double rms(qint64 from, qint64 to)
    {
        double sum = 0;
        qint64 n = 0;
        forEach(from, to, [&](double v) {
            sum += v * v;
            ++n;
        });
        return n ? std::sqrt(sum / double(n)) : 0.0;
    }

    // First frame at or after from whose 10 ms window is louder than level;
    // -1 if none.
    qint64 firstSound(qint64 from, double level = 0.01)
    {
        const qint64 window = kRate / 100;
        for (qint64 at = std::max<qint64>(from, 0); at + window <= frames(); at += window) {
            if (peak(at, at + window) > level)
                return at;
        }
        return -1;
    }

    // Longest run of silent 10 ms windows in [from, to), in frames.
    qint64 longestSilence(qint64 from, qint64 to, double level = 0.003)
    {
        const qint64 window = kRate / 100;
        qint64 longest = 0, run = 0;
        for (qint64 at = from; at + window <= to; at += window) {
            run = peak(at, at + window) < level ? run + window : 0;
            longest = std::max(longest, run);
        }
        return longest;
    }

    static qint64 ms(qint64 frames) { return frames * 1000 / kRate; }
    static qint64 framesFor(qint64 milliseconds) { return milliseconds * kRate / 1000; }

private:
    template<typename F> void forEach(qint64 from, qint64 to, F f)
    {
        const qint64 total = frames();
        from = std::clamp<qint64>(from, 0, total);
        to = std::clamp<qint64>(to, from, total);
        const char *bytes = m_data.constData();
        for (qint64 i = from * 2; i < to * 2; ++i) {
            int16_t s;
            std::memcpy(&s, bytes + i * 2, 2);
            f(double(s) / 32768.0);
        }
    }

    QString m_sink;
    QString m_module;
    QProcess m_parec;
    QByteArray m_data;
};
