#pragma once
// The few operating-system services the engine needs, behind names of our
// own. POSIX underneath; nothing platform-specific leaks into engine code.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include <semaphore.h>

namespace platform
{
// A joinable thread running one procedure.
class Thread
{
public:
    Thread() = default;
    ~Thread();                       // joins if still running
    Thread (const Thread&) = delete;
    Thread& operator= (const Thread&) = delete;

    bool start (std::function<void()> procedure);
    void join();
    bool isRunning() const noexcept;

private:
    std::thread thread;
};

// Counting semaphore. signal() is safe on the audio thread (sem_post is
// async-signal-safe and never blocks). There is no cap on pending wake-ups.
class Semaphore
{
public:
    Semaphore() noexcept;
    ~Semaphore();
    Semaphore (const Semaphore&) = delete;
    Semaphore& operator= (const Semaphore&) = delete;

    void signal() noexcept;
    void wait() noexcept;            // blocks until a signal is available
    bool tryWait() noexcept;         // takes a pending signal if there is one
    bool waitFor (double milliseconds) noexcept;

private:
    sem_t sem;
};

// Milliseconds since an arbitrary fixed point (monotonic), whole
// milliseconds as a double. Tests can install a fake clock.
double nowMs() noexcept;
using ClockFunction = double (*)();
void setClockForTesting (ClockFunction fakeClock) noexcept; // nullptr restores the real clock

// Opens a file for binary reading from a UTF-8 path. Refuses anything but a
// regular file (a FIFO or device must not block the reader). Null on failure.
std::FILE* openFileForReading (const std::string& utf8Path);

// Raises the soft limit of open files to min (2048, hard limit).
// Returns the soft limit in effect afterwards.
long raiseOpenFileLimit() noexcept;

// Small wait-free PRNG shared by all threads (seeded once per process from
// the calendar time): safe on the audio thread, unlike the C library's rand.
// Returns a value in 0..32767, the range callers of rand expect.
int randomInt() noexcept;
void seedRandom (uint64_t seed) noexcept; // tests: a repeatable sequence
} // namespace platform
