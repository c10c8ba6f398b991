// The real program, driven from standard input and reporting what it shows
// with monotonic timestamps, for bench/playback.  Commands, one a line:
// play, stop, mute, volume N, quit.  Reports: "<seconds> <event> [text]";
// "painted NAME" when the title line is painted with a new accessible name
// (the title without its quotes), which is when the listener can see it.
#include "app/application.h"
#include "player/streamplayer.h"
#include "ui/mainwindow.h"

#include <QAction>
#include <QEvent>
#include <QLabel>
#include <QSlider>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace {

// Times come from the steady clock, so the gap between two reports is unaffected by changes to the
// system time. The flush sends each line at once, even when standard output is a pipe and would
// otherwise be buffered.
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

// Watches the title line's paints: the name it shows goes out once, with
// the time of its first paint.
class PaintWatch : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            const QString name = static_cast<QWidget *>(watched)->accessibleName();
            if (name != m_lastName) {
                m_lastName = name;
                report("painted", name);
            }
        }
        return false;
    }

private:
    QString m_lastName;
};

} // namespace

int main(int argc, char **argv)
{
    Application application(argc, argv);
    StreamPlayer &player = application.player();
    MainWindow &window = application.window();
    // What a listener does, through the window's own shortcuts and slider.
    auto trigger = [&window](const char *name) {
        if (auto *action = window.findChild<QAction *>(QLatin1String(name)))
            action->trigger();
    };
    auto *volume = window.findChild<QSlider *>(QStringLiteral("tbVolume"));
    PaintWatch paintWatch;
    if (auto *title = window.findChild<QLabel *>(QStringLiteral("lblPlaying")))
        title->installEventFilter(&paintWatch);

    QObject::connect(&player, &StreamPlayer::phaseChanged,
                     [](StreamPlayer::Phase phase) { report(phaseName(phase)); });
    QObject::connect(&player, &StreamPlayer::titleChanged, [](const QString &title) {
        if (title.startsWith(QLatin1Char('"')))
            report("title", title);
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            window.close();
            return;
        }
        pending.append(buffer, got);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (line == "play") {
                trigger("acPlay");
                report("pressed-play");
            } else if (line == "stop") {
                trigger("acStop");
                report("pressed-stop");
            } else if (line == "mute") {
                trigger("acMute");
                report("pressed-mute");
            } else if (line.startsWith("volume ")) {
                volume->setValue(line.mid(7).toInt());
                report("volume", QString::number(volume->value()));
            } else if (line == "quit") {
                window.close();
            }
        }
    });

    // Once the loop runs, the window is shown.
    QTimer::singleShot(0, [] { report("ready"); });
    const int result = application.run();
    report("exited");
    return result;
}
