// The real window, driven from standard input and reporting what it shows
// with monotonic timestamps, for bench/playback.  Commands, one a line:
// play, stop, mute, volume N, quit.  Reports: "<seconds> <event> [text]".
#include "platform/ffmpegaudiochannel.h"
#include "player/streamplayer.h"
#include "ui/tfrmsorvane.h"
#include "ui/transportcontrols.h"

#include <QApplication>
#include <QSocketNotifier>

#include <chrono>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

void report(const char *event, const QString &text = {})
{
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::printf("%.6f %s %s\n", now, event, text.toUtf8().constData());
    std::fflush(stdout);
}

const char *phaseName(StreamPlayer::Phase phase)
{
    switch (phase) {
    case StreamPlayer::Phase::Stopped:
        return "stopped";
    case StreamPlayer::Phase::Connecting:
        return "connecting";
    case StreamPlayer::Phase::Playing:
        return "playing";
    case StreamPlayer::Phase::Retrying:
        return "retrying";
    }
    return "?";
}

} // namespace

int main(int argc, char **argv)
{
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    FfmpegAudioChannelFactory audio;
    auto form = std::make_unique<TfrmSorvane>(audio, StationAddresses::fromEnvironment());
    StreamPlayer *player = form->transport()->player();

    QObject::connect(player, &StreamPlayer::phaseChanged,
                     [](StreamPlayer::Phase phase) { report(phaseName(phase)); });
    // The marquee rewrites the label ten times a second: report titles only.
    QString shown;
    QObject::connect(player, &StreamPlayer::playingTextChanged, [&] {
        if (player->FCurrentTitle != shown) {
            shown = player->FCurrentTitle;
            if (!shown.isEmpty())
                report("title", shown);
        }
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            form->close();
            return;
        }
        pending.append(buffer, got);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (line == "play") {
                form->acPlay->trigger();
                report("pressed-play");
            } else if (line == "stop") {
                form->acStop->trigger();
                report("pressed-stop");
            } else if (line == "mute") {
                form->acMute->trigger();
                report("pressed-mute");
            } else if (line.startsWith("volume ")) {
                form->tbVolume->setValue(line.mid(7).toInt());
                report("volume", QString::number(form->tbVolume->value()));
            } else if (line == "quit") {
                form->close();
            }
        }
    });

    form->show();
    report("ready");
    const int result = app.exec();
    form.reset();
    report("exited");
    return result;
}
