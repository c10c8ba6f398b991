// What in-band metadata framing costs the audio channel: plays a local
// station that puts a metadata block after every metaint bytes of sound and
// prints the CPU time of the channel's threads (not the station's) per
// second of playback.
//
//   icymetadata_bench [--metaint N] [--seconds S] [--repeat-title]
//
// Needs a sound server (PULSE_SERVER, e.g. from tools/sound-server).
#include "icyserver.h"
#include "platform/audio/ffmpegaudiochannel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// CPU seconds of every thread of this process but the main one.
double workerCpuSeconds()
{
    const QString self = QString::number(::getpid());
    double total = 0;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs);
    for (const QString &task : tasks) {
        if (task == self || task.startsWith(QLatin1Char('.')))
            continue;
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // utime and stime, fields 14 and 15 of the whole line.
        total += double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) /
                 double(::sysconf(_SC_CLK_TCK));
    }
    return total;
}

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int metaint = 1;
    int seconds = 20;
    bool repeat = false;
    QString url;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == u"--metaint" && i + 1 < args.size())
            metaint = args[++i].toInt();
        else if (args[i] == u"--seconds" && i + 1 < args.size())
            seconds = args[++i].toInt();
        else if (args[i] == u"--url" && i + 1 < args.size())
            url = args[++i];
        else if (args[i] == u"--repeat-title")
            repeat = true;
    }

    IcyServer station(IcyServer::makeTone(10), std::max(metaint, 1));
    station.setRepeatTitle(repeat);
    station.setTitle("Bench Ensemble - Title 0");
    if (!station.listen()) {
        std::fprintf(stderr, "icymetadata_bench: no station (is ffmpeg there?)\n");
        return 1;
    }
    FfmpegAudioChannelFactory factory;
    std::unique_ptr<AudioChannel> channel(factory.create(nullptr));
    int titles = 0;
    QObject::connect(channel.get(), &AudioChannel::metadataChanged, [&] { ++titles; });
    channel->setVolume(0.0f);
    channel->open(url.isEmpty() ? station.url() : url);
    channel->play();
    QElapsedTimer started;
    started.start();
    while (channel->state() != AudioChannel::State::Playing && channel->isActive() &&
           started.elapsed() < 15000)
        wait(20);
    if (channel->state() != AudioChannel::State::Playing) {
        std::fprintf(stderr, "icymetadata_bench: the channel did not play\n");
        return 1;
    }
    wait(1000);

    const double cpuBefore = workerCpuSeconds();
    const qint64 bytesBefore = station.bytesSent();
    QElapsedTimer measured;
    measured.start();
    for (int second = 1; second <= seconds; ++second) {
        wait(1000);
        if (second % 2 == 0)
            station.setTitle("Bench Ensemble - Title " + QByteArray::number(second));
    }
    const double elapsed = double(measured.elapsed()) / 1000.0;
    const double cpu = workerCpuSeconds() - cpuBefore;
    std::printf("metaint %d%s: channel threads %.1f%% of a core (%.2f s CPU in %.1f s), "
                "%.1f KiB/s from the station, %d titles, still %s\n",
                metaint, repeat ? " (title in every block)" : "", 100.0 * cpu / elapsed, cpu,
                elapsed, double(station.bytesSent() - bytesBefore) / 1024.0 / elapsed, titles,
                channel->state() == AudioChannel::State::Playing ? "playing" : "not playing");
    channel->stop();
    factory.release();
    return 0;
}
