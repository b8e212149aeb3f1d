#pragma once
// The processor's loader: one worker thread that runs queued jobs one at a
// time, in the order queued. Unlike juce::ThreadPool, which gives its
// threads half a second to leave and then kills them (cancelling a C++
// thread aborts the host), stopping tells the worker to leave and joins it
// with no deadline: a busy machine only makes the release slower. A job
// that throws ends there: the worker goes on with the next one.

#include "Platform.h"

#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <mutex>

class CLoaderPool
{
public:
    using Job = std::function<void()>;

    CLoaderPool();
    ~CLoaderPool(); // stops and joins

    // Tests: a pool whose worker could not start.
    struct WorkerFailsToStart {};
    explicit CLoaderPool (WorkerFailsToStart);

    // False when the worker could not start: every job is refused.
    bool isStarted() const noexcept { return started; }

    CLoaderPool (const CLoaderPool&) = delete;
    CLoaderPool& operator= (const CLoaderPool&) = delete;

    // Any thread. Queues a job behind the others; false (the job is
    // dropped) once stopping has begun or when the worker never started.
    bool addJob (Job job);

    // Any thread. Drops the jobs not yet started (destroyed before it
    // returns); the running one goes on.
    void dropQueuedJobs();

    // Any thread. A number for the job running now (0 when none runs), and
    // a wait of up to timeoutMs for that job to end, which is never
    // interrupted. True when it has ended on return.
    uint64_t runningJob();
    bool waitForJobToEnd (uint64_t job, int timeoutMs);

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
    uint64_t jobsStarted = 0; // the running job's number
    bool stopping = false;
    bool started = false;
    std::function<void()> jobEndHook;
    platform::Thread worker;
};
