#pragma once
// The processor's loader: one worker thread that runs queued jobs one at a
// time, in the order queued. Unlike juce::ThreadPool, which gives its
// threads half a second to leave and then kills them (cancelling a C++
// thread aborts the host), stopping tells the worker to leave and joins it
// with no deadline: a busy machine only makes the release slower.

#include "Platform.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class CLoaderPool
{
public:
    using Job = std::function<void()>;

    CLoaderPool();
    ~CLoaderPool(); // stops and joins

    CLoaderPool (const CLoaderPool&) = delete;
    CLoaderPool& operator= (const CLoaderPool&) = delete;

    // Any thread. Queues a job behind the others; false (the job is
    // dropped) once stopping has begun.
    bool addJob (Job job);

    // Any thread but the worker. Drops the jobs not yet started and waits up
    // to timeoutMs (-1: as long as it takes) for the running one, which is
    // never interrupted. True when no job runs on return.
    bool removeAllJobs (int timeoutMs);

    // Any thread. The jobs queued and running.
    int getNumJobs();

    // Any thread but the worker. Refuses further jobs, drops the queued ones,
    // waits for the running one and joins the worker. Idempotent.
    void stop();

    // Tests: runs on the worker after each job has ended and been destroyed,
    // before the worker looks for more work or for a stop (a slow or
    // descheduled worker).
    void setJobEndHookForTesting (std::function<void()> hook);

private:
    void run();

    std::mutex mutex;
    std::condition_variable workAvailable; // a job was queued, or stop
    std::condition_variable jobEnded;      // the running job has ended
    std::deque<Job> jobs;
    bool jobRunning = false;
    bool stopping = false;
    std::function<void()> jobEndHook;
    platform::Thread worker;
};
