// The real window for bench/soak, driven from standard input.  Commands, one
// a line: play, stop, heap, trim, quit.  Reports "<seconds> <event> [text]":
// the player's phases (stopped, connecting, playing, retrying), each new
// title, and for "heap" the allocator's figures in bytes: in use, free inside
// the heap, mapped apart from it.  "trim" hands free heap memory back to the
// system first.  SORVANE_SOAK_RETRY_MS shortens the pause before the player
// connects again after a drop.
#include "app/application.h"
#include "player/streamplayer.h"
#include "ui/mainwindow.h"

#include <QAction>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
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

// The allocator's figures: bytes in use, free inside its heaps, mapped
// apart, and how many arenas it has made (threads that allocate at the same
// time get arenas of their own, and an arena keeps its pages).
void reportHeap()
{
    const struct mallinfo2 info = ::mallinfo2();
    int arenas = 0;
    char *text = nullptr;
    size_t size = 0;
    if (FILE *stream = ::open_memstream(&text, &size)) {
        ::malloc_info(0, stream);
        std::fclose(stream);
        for (const char *at = text; (at = std::strstr(at, "<heap nr=")); ++at)
            ++arenas;
        std::free(text);
    }
    report("heap", QStringLiteral("%1 %2 %3 %4")
                       .arg(info.uordblks)
                       .arg(info.fordblks)
                       .arg(info.hblkhd)
                       .arg(arenas));
}

} // namespace

int main(int argc, char **argv)
{
    Application application(argc, argv);
    StreamPlayer *player = &application.player();
    MainWindow &window = application.window();
    auto trigger = [&window](const char *name) {
        if (auto *action = window.findChild<QAction *>(QLatin1String(name)))
            action->trigger();
    };
    bool ok = false;
    const int retryMs = qEnvironmentVariableIntValue("SORVANE_SOAK_RETRY_MS", &ok);
    if (ok && retryMs > 0)
        player->setRetryDelay(retryMs);

    QObject::connect(player, &StreamPlayer::phaseChanged,
                     [](StreamPlayer::Phase phase) { report(phaseName(phase)); });
    QObject::connect(player, &StreamPlayer::titleChanged, [](const QString &title) {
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
            } else if (line == "stop") {
                trigger("acStop");
            } else if (line == "heap") {
                reportHeap();
            } else if (line == "trim") {
                ::malloc_trim(0);
                reportHeap();
            } else if (line == "quit") {
                window.close();
            }
        }
    });

    QTimer::singleShot(0, [] { report("ready"); });
    const int result = application.run();
    report("exited");
    return result;
}
