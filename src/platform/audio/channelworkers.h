#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <thread>

class ChannelSession;

// The worker threads of all channels of one factory, so that none outlives
// the program's audio output.  A finished worker is joined when the next one
// starts, or at release.
class ChannelWorkers
{
public:
    ChannelWorkers() = default;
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
