#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <thread>

class ChannelSession;

// The worker threads of all channels of one factory, so that none outlives
// the program's audio output.  A finished worker is joined when the next one
// starts, or at release.
//
// Every Play and every reconnection starts new threads (the worker and the
// sound server connection's loop).  The C library gives each new thread that
// allocates an arena of its own while the arenas there are belong to live
// threads, up to eight per core, and an arena keeps most of the pages it
// once had; so a long session with many stops and reconnections gathered
// arenas and some 10 MiB of their free pages.  From the first set of
// workers on, new threads share the arenas there are (kArenaLimit).
class ChannelWorkers
{
public:
    static constexpr int kArenaLimit = 2;

    ChannelWorkers();
    ~ChannelWorkers();
    ChannelWorkers(const ChannelWorkers &) = delete;
    ChannelWorkers &operator=(const ChannelWorkers &) = delete;

    // Runs the session's connection on a thread of its own.
    void start(const std::shared_ptr<ChannelSession> &session);
    // Ends every worker and waits for it.
    void releaseAll();

private:
    struct Worker
    {
        std::thread thread;
        std::shared_ptr<ChannelSession> session;
    };

    void joinFinished();

    std::mutex m_mutex;
    std::list<Worker> m_workers;
};
