/*
 * Runs jobs on a single worker thread. One mutex guards the queue, the running flag, the job
 * counter, the stop flag and the hook. workAvailable wakes the worker, and jobEnded wakes waiters.
 * jobsStarted numbers each job, so runningJob and waitForJobToEnd can tell whether the same job is
 * still running.
 */
#include "CLoaderPool.h"

#include <algorithm>
#include <chrono>

CLoaderPool::CLoaderPool()
{
    // Stays false if the thread cannot start, and then addJob refuses every job.
    started = worker.start ([this] { run(); });
}

CLoaderPool::CLoaderPool (WorkerFailsToStart) {}

CLoaderPool::~CLoaderPool()
{
    stop();
}

bool CLoaderPool::addJob (Job job)
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (stopping || ! started)
            return false;
        jobs.push_back (std::move (job));
    }
    workAvailable.notify_one();
    return true;
}

void CLoaderPool::dropQueuedJobs()
{
    // Declared before the lock, so the dropped jobs are destroyed only after the mutex has been
    // released.
    std::deque<Job> dropped;
    const std::lock_guard<std::mutex> lock (mutex);
    dropped.swap (jobs);
}

uint64_t CLoaderPool::runningJob()
{
    const std::lock_guard<std::mutex> lock (mutex);
    // jobsStarted is already 1 for the first job, so 0 never names a job.
    return jobRunning ? jobsStarted : 0;
}

bool CLoaderPool::waitForJobToEnd (uint64_t job, int timeoutMs)
{
    std::unique_lock<std::mutex> lock (mutex);
    // The job has ended when nothing is running or a later job has started. A negative timeout is
    // treated as 0.
    return jobEnded.wait_for (lock, std::chrono::milliseconds (std::max (timeoutMs, 0)),
                              [this, job] { return ! jobRunning || jobsStarted != job; });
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
        // Stop has already emptied the queue, so a stop request wins over any work still queued.
        workAvailable.wait (lock, [this] { return stopping || ! jobs.empty(); });
        if (stopping)
            return;

        auto job = std::move (jobs.front());
        jobs.pop_front();
        jobRunning = true;
        ++jobsStarted;
        lock.unlock();

        try
        {
            job();
        }
        catch (...)
        {
            // The job's own bookkeeping ends its load; the worker lives on.
        }
        job = nullptr; // what the job holds goes before it counts as ended

        lock.lock();
        jobRunning = false;
        // The hook is copied under the lock and run without it.
        auto hook = jobEndHook;
        lock.unlock();
        jobEnded.notify_all();

        if (hook)
            hook();
        lock.lock();
    }
}
