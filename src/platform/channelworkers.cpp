#include "platform/channelworkers.h"

#include "platform/channelsession.h"
#include "platform/streamworker.h"

#include <malloc.h>

ChannelWorkers::ChannelWorkers()
{
    // Process-wide, and set here because these are the threads that come and
    // go; arenas made before stay, and are shared from now on.
    ::mallopt(M_ARENA_MAX, kArenaLimit);
}

ChannelWorkers::~ChannelWorkers()
{
    releaseAll();
}

void ChannelWorkers::start(const std::shared_ptr<ChannelSession> &session)
{
    std::lock_guard guard(m_mutex);
    joinFinished();
    std::thread thread([session] {
        StreamWorker(session).run();
        session->setFinished();
    });
    m_workers.push_back({std::move(thread), session});
}

void ChannelWorkers::releaseAll()
{
    // Joined outside the lock, so that start() is not held up meanwhile.
    std::list<Worker> all;
    {
        std::lock_guard guard(m_mutex);
        all.swap(m_workers);
    }
    // All are asked before the first is waited for, so they wind down side by side.
    for (Worker &worker : all)
        worker.session->requestAbort();
    for (Worker &worker : all) {
        if (worker.thread.joinable())
            worker.thread.join();
    }
}

void ChannelWorkers::joinFinished()
{
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->session->isFinished()) {
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}
