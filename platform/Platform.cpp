#include "Platform.h"

#include <cerrno>
#include <ctime>
#include <limits>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{
// ---------------------------------------------------------------- Thread

Thread::~Thread()
{
    join();
}

bool Thread::start (std::function<void()> procedure)
{
    if (thread.joinable())
        return false;

    try
    {
        thread = std::thread (std::move (procedure));
    }
    catch (const std::system_error&)
    {
        return false;
    }
    return true;
}

void Thread::join()
{
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
        thread.join();
}

bool Thread::isRunning() const noexcept
{
    return thread.joinable();
}

// ---------------------------------------------------------------- Semaphore

Semaphore::Semaphore() noexcept
{
    sem_init (&sem, 0, 0);
}

Semaphore::~Semaphore()
{
    sem_destroy (&sem);
}

void Semaphore::signal() noexcept
{
    sem_post (&sem);
}

void Semaphore::wait() noexcept
{
    while (sem_wait (&sem) != 0 && errno == EINTR)
    {
    }
}

bool Semaphore::tryWait() noexcept
{
    while (sem_trywait (&sem) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

bool Semaphore::waitFor (double milliseconds) noexcept
{
    if (! (milliseconds > 0.0))
        return tryWait();

    // sem_timedwait takes a CLOCK_REALTIME deadline; sem_clockwait lets us
    // use the monotonic clock so a wall-clock jump cannot stretch the wait.
    timespec deadline {};
    clock_gettime (CLOCK_MONOTONIC, &deadline);
    const double capped = milliseconds < 1.0e9 ? milliseconds : 1.0e9;
    const auto wholeMs = static_cast<long long> (capped);
    deadline.tv_sec += static_cast<time_t> (wholeMs / 1000);
    deadline.tv_nsec += static_cast<long> ((wholeMs % 1000) * 1000000
                                           + static_cast<long long> ((capped - static_cast<double> (wholeMs)) * 1.0e6));
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }

    while (sem_clockwait (&sem, CLOCK_MONOTONIC, &deadline) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

// ---------------------------------------------------------------- Clock

namespace
{
std::atomic<ClockFunction> clockOverride { nullptr };
}

double nowMs() noexcept
{
    if (const auto fake = clockOverride.load (std::memory_order_acquire))
        return fake();

    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    const int64_t ms = static_cast<int64_t> (now.tv_sec) * 1000 + static_cast<int64_t> (now.tv_nsec / 1000000);
    return static_cast<double> (ms);
}

void setClockForTesting (ClockFunction fakeClock) noexcept
{
    clockOverride.store (fakeClock, std::memory_order_release);
}

// ---------------------------------------------------------------- Files

std::FILE* openFileForReading (const std::string& utf8Path)
{
    if (utf8Path.empty() || utf8Path.find ('\0') != std::string::npos)
        return nullptr;

    // Non-blocking so that opening a FIFO with no writer returns at once;
    // the type check then refuses it, and devices and directories too.
    const int fd = ::open (utf8Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;

    struct stat info {};
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (fd);
        return nullptr;
    }

    const int flags = ::fcntl (fd, F_GETFL);
    if (flags < 0 || ::fcntl (fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    {
        ::close (fd);
        return nullptr;
    }

    std::FILE* file = ::fdopen (fd, "rb");
    if (file == nullptr)
        ::close (fd);
    return file;
}

long raiseOpenFileLimit() noexcept
{
    constexpr rlim_t wanted = 2048;

    rlimit limit {};
    if (::getrlimit (RLIMIT_NOFILE, &limit) != 0)
        return -1;

    const rlim_t target = (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > wanted) ? wanted : limit.rlim_max;
    if (limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<long>::max();
    if (limit.rlim_cur >= target)
        return static_cast<long> (limit.rlim_cur); // never lowers a larger limit

    limit.rlim_cur = target;
    if (::setrlimit (RLIMIT_NOFILE, &limit) != 0)
    {
        ::getrlimit (RLIMIT_NOFILE, &limit);
    }
    return static_cast<long> (limit.rlim_cur);
}

// ---------------------------------------------------------------- Random

namespace
{
// SplitMix64: the state only ever advances by a constant, so one atomic
// fetch_add per draw makes the generator wait-free and race-free on any
// thread. No thread_local either: in a plug-in loaded at run time, a
// thread's first touch of thread-local storage can allocate.
constexpr uint64_t golden = 0x9E3779B97F4A7C15ull;

constinit std::atomic<uint64_t> randomState { 0 };
constinit std::atomic<bool> randomSeeded { false };

uint64_t mix (uint64_t z) noexcept
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void seedFromCalendarTimeOnce() noexcept
{
    bool expected = false;
    if (randomSeeded.compare_exchange_strong (expected, true, std::memory_order_acq_rel))
        randomState.fetch_add (mix (static_cast<uint64_t> (std::time (nullptr))), std::memory_order_relaxed);
}

// Seeded when the library is loaded, before any audio thread can draw.
[[maybe_unused]] const bool seededAtLoad = (seedFromCalendarTimeOnce(), true);
} // namespace

int randomInt() noexcept
{
    if (! randomSeeded.load (std::memory_order_acquire))
        seedFromCalendarTimeOnce();

    const uint64_t state = randomState.fetch_add (golden, std::memory_order_relaxed) + golden;
    return static_cast<int> (mix (state) >> 49); // top 15 bits: 0..32767
}

void seedRandom (uint64_t seed) noexcept
{
    randomSeeded.store (true, std::memory_order_release);
    randomState.store (mix (seed), std::memory_order_relaxed);
}
} // namespace platform
