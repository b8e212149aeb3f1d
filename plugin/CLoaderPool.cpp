#include "CLoaderPool.h"

#include <chrono>

CLoaderPool::CLoaderPool()
{
    worker.start ([this] { run(); });
}

CLoaderPool::~CLoaderPool()
{
    stop();
}

bool CLoaderPool::addJob (Job job)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (stopping || ! worker.isRunning())
            return false;
        jobs.push_back (std::move (job));
    }
    workAvailable.notify_one();
    return true;
}

bool CLoaderPool::removeAllJobs (int timeoutMs)
{
    std::deque<Job> dropped; // destroyed outside the lock
    std::unique_lock<std::mutex> lock (mutex);
    dropped.swap (jobs);

    const auto idle = [this] { return ! jobRunning; };
    if (timeoutMs < 0)
        jobEnded.wait (lock, idle);
    else
        jobEnded.wait_for (lock, std::chrono::milliseconds (timeoutMs), idle);
    return ! jobRunning;
}

int CLoaderPool::getNumJobs()
{
    const std::lock_guard<std::mutex> lock (mutex);
    return static_cast<int> (jobs.size()) + (jobRunning ? 1 : 0);
}

void CLoaderPool::stop()
{
    std::deque<Job> dropped;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        stopping = true;
        dropped.swap (jobs);
    }
    workAvailable.notify_all();
    worker.join();
}

void CLoaderPool::setJobEndHookForTesting (std::function<void()> hook)
{
    const std::lock_guard<std::mutex> lock (mutex);
    jobEndHook = std::move (hook);
}

void CLoaderPool::run()
{
    std::unique_lock<std::mutex> lock (mutex);
    for (;;)
    {
        workAvailable.wait (lock, [this] { return stopping || ! jobs.empty(); });
        if (stopping)
            return;

        auto job = std::move (jobs.front());
        jobs.pop_front();
        jobRunning = true;
        lock.unlock();

        job();
        job = nullptr; // what the job holds goes before it counts as ended

        lock.lock();
        jobRunning = false;
        auto hook = jobEndHook;
        lock.unlock();
        jobEnded.notify_all();

        if (hook)
            hook();
        lock.lock();
    }
}
