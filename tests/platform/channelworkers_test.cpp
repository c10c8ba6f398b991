#include "platform/channelworkers.h"

#include <QtTest>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// How many arenas the C library's allocator has made so far; 0 where
// another allocator stands in (a sanitizer's).
int arenaCount()
{
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = ::open_memstream(&text, &size);
    if (!stream)
        return 0;
    ::malloc_info(0, stream);
    std::fclose(stream);
    int count = 0;
    for (const char *at = text; (at = std::strstr(at, "<heap nr=")); ++at)
        ++count;
    std::free(text);
    return count;
}

// Threads that each allocate and hold their block until all of them have
// one, as a stream's threads do while the one before winds down.
void allocateTogether(int threads)
{
    std::mutex mutex;
    std::condition_variable allHold;
    int holding = 0;
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i) {
        running.emplace_back([&] {
            void *block = std::malloc(4096);
            std::memset(block, 1, 4096);
            std::unique_lock lock(mutex);
            if (++holding == threads)
                allHold.notify_all();
            allHold.wait(lock, [&] { return holding == threads; });
            lock.unlock();
            std::free(block);
        });
    }
    for (std::thread &thread : running)
        thread.join();
}

} // namespace

class ChannelWorkersTest : public QObject
{
    Q_OBJECT
private slots:
    void newThreadsShareTheArenasThereAre();
};

void ChannelWorkersTest::newThreadsShareTheArenasThereAre()
{
    if (arenaCount() == 0)
        QSKIP("the allocator tells nothing of its arenas (a sanitizer's own allocator)");
    const ChannelWorkers workers;
    const int before = arenaCount();
    // Many threads at once, more than any stream has: without the limit each
    // would get an arena of its own, and keep it for the next thread.
    allocateTogether(12);
    QVERIFY2(
        arenaCount() <= std::max(before, ChannelWorkers::kArenaLimit),
        qPrintable(QStringLiteral("%1 arenas before, %2 after").arg(before).arg(arenaCount())));
}

QTEST_GUILESS_MAIN(ChannelWorkersTest)
#include "channelworkers_test.moc"
