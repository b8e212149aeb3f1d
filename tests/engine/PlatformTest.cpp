/*
 * Tests the platform layer: a clock that tests can replace, file opening that accepts only regular
 * files, raising the open-file limit, a seedable random stream shared by threads, and a semaphore
 * and thread pair. The clock hook, the file limit and the random seed are process-wide. For that
 * reason, small scope helpers put the clock and the limit back even when an assertion fails.
 */
#include "Platform.h"
#include "TempDir.h"
#include "ZTables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;

// Atomic because the fake clock may be read on a thread other than the one that sets it.
std::atomic<double> fakeNow { 0.0 };
double fakeClock() { return fakeNow.load(); }

// Restores the real clock even when an assertion fails.
struct FakeClockScope
{
    FakeClockScope() { platform::setClockForTesting (&fakeClock); }
    // Passing nullptr restores the real clock, as the next test checks.
    ~FakeClockScope() { platform::setClockForTesting (nullptr); }
};
} // namespace

// ---------------------------------------------------------------- clock

TEST (Clock, FakeClockDrivesTheEngineClock)
{
    struct Case
    {
        const char* name;
        double now;
    };
    // Values pass straight through with no millisecond wrap. The last case is below the one before
    // it, so a backwards step is not corrected.
    const Case cases[] = {
        { "zero", 0.0 },
        { "an ordinary moment", 1234.0 },
        { "past the 32-bit millisecond wrap", 4294967296.0 + 5.0 },
        { "going backwards is passed through", 17.0 },
    };

    FakeClockScope scope;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        fakeNow.store (c.now);
        EXPECT_EQ (getTimeMs(), c.now);
        EXPECT_EQ (platform::nowMs(), c.now);
    }
}

TEST (Clock, RealClockIsWholeMillisecondsAndMonotonic)
{
    {
        FakeClockScope scope;
        // -1 is a value the real clock is not expected to give, so seeing it proves the fake is
        // installed; first > 0 below proves it was removed.
        fakeNow.store (-1.0);
        ASSERT_EQ (getTimeMs(), -1.0);
    }

    // The fake clock is gone again.
    const double first = getTimeMs();
    EXPECT_GT (first, 0.0);
    EXPECT_EQ (first, std::floor (first));

    double previous = first;
    for (int i = 0; i < 1000; ++i)
    {
        const double now = getTimeMs();
        ASSERT_GE (now, previous);
        ASSERT_EQ (now, std::floor (now));
        previous = now;
    }

    std::this_thread::sleep_for (20ms);
    // 19 rather than 20 leaves room for the whole-millisecond rounding of both readings.
    EXPECT_GE (getTimeMs() - first, 19.0);
}

// ---------------------------------------------------------------- files

namespace
{
// Opens a path on another thread so a blocking open fails the test instead
// of hanging it: on time-out a writer is attached to unblock the reader.
std::FILE* openWithoutHanging (const std::string& path, bool& blocked)
{
    auto pending = std::async (std::launch::async, [path] { return openFileUtf8 (path); });
    blocked = pending.wait_for (5s) != std::future_status::ready;
    if (blocked)
    {
        // Leaving while the open is still blocked would hang anyway, because the destructor of a
        // std::async future waits for its task. Opening the FIFO's write end without blocking lets
        // the waiting read open return, and pending.get then collects the file so it can be
        // closed.
        const int writer = ::open (path.c_str(), O_WRONLY | O_NONBLOCK);
        std::FILE* file = pending.get();
        if (file != nullptr)
            std::fclose (file);
        if (writer >= 0)
            ::close (writer);
        return nullptr;
    }
    return pending.get();
}

std::string readAll (std::FILE* file)
{
    std::string bytes;
    char buffer[256];
    size_t got;
    // fread returns 0 at end of file or on error, which ends the loop.
    while ((got = std::fread (buffer, 1, sizeof (buffer), file)) > 0)
        bytes.append (buffer, got);
    return bytes;
}
} // namespace

TEST (Files, OpenFileRefusesAnythingButARegularFile)
{
    TempDir dir;
    // Nine bytes including a NUL, CR LF and 0xFF, built with an explicit length so the NUL is
    // kept. The read-back must return all nine unchanged.
    const std::string content ("RIFF\0\r\n\xff\x01", 9);
    const std::vector<unsigned char> bytes (content.begin(), content.end());

    const auto regular = dir.write ("plain.wav", bytes);
    const auto utf8Name = dir.write ("Kl\xC3\xA4nge \xE2\x99\xAA \xE9\x9F\xB3.wav", bytes);

    // A path well beyond 256 bytes (and UTF-16 units).
    std::string longRelative;
    // 12 directories of 40 letters plus a slash make 492 characters, and "deep.wav" brings the
    // relative part to 500 before the directory is put in front.
    for (int i = 0; i < 12; ++i)
        longRelative += std::string (40, static_cast<char> ('a' + i)) + "/";
    longRelative += "deep.wav";
    const auto longPath = dir.write (longRelative, bytes);
    ASSERT_GT (longPath.size(), 500u);

    const auto fifo = dir.file ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);
    const auto folder = dir.file ("folder.wav");
    std::filesystem::create_directory (folder);
    const auto linkToRegular = dir.file ("link.wav");
    std::filesystem::create_symlink (regular, linkToRegular);
    const auto linkToFifo = dir.file ("link-to-pipe.wav");
    std::filesystem::create_symlink (fifo, linkToFifo);

    struct Case
    {
        const char* name;
        std::string path;
        bool opens;
    };
    // The two links show that the check applies to the link's target: the link to a regular file
    // opens and the link to a FIFO does not. A path with an embedded NUL must be refused rather
    // than cut short to the regular path before the NUL, which would open.
    const Case cases[] = {
        { "regular file", regular, true },
        { "UTF-8 file name", utf8Name, true },
        { "path longer than 256 units", longPath, true },
        { "symbolic link to a regular file", linkToRegular, true },
        { "FIFO without a writer", fifo, false },
        { "symbolic link to a FIFO", linkToFifo, false },
        { "directory", folder, false },
        { "character device", "/dev/null", false },
        { "missing file", dir.file ("missing.wav"), false },
        { "empty path", "", false },
        { "path with an embedded NUL", regular + std::string (1, '\0') + "x", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        bool blocked = false;
        std::FILE* file = openWithoutHanging (c.path, blocked);
        // blocked means the open was still waiting after five seconds, as an open of a FIFO
        // without a writer would be.
        EXPECT_FALSE (blocked);
        EXPECT_EQ (file != nullptr, c.opens);
        if (file == nullptr)
            continue;

        // Binary, blocking, and not inherited by child processes.
        const int fd = ::fileno (file);
        EXPECT_EQ (::fcntl (fd, F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE (::fcntl (fd, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_EQ (readAll (file), content);
        std::fclose (file);
    }
}

// ---------------------------------------------------------------- open-file limit

namespace
{
// Saves RLIMIT_NOFILE on construction and puts it back on destruction, so the cases' changes to
// the soft limit do not outlive the test.
struct LimitRestorer
{
    rlimit saved {};
    LimitRestorer() { ::getrlimit (RLIMIT_NOFILE, &saved); }
    ~LimitRestorer() { ::setrlimit (RLIMIT_NOFILE, &saved); }
};
} // namespace

TEST (Files, RaiseOpenFileLimitReachesTheSmallerOf2048AndTheHardLimit)
{
    LimitRestorer restorer;
    const rlim_t hard = restorer.saved.rlim_max;
    // The expected soft limit is 2048, unless the hard limit is finite and lower, in which case it
    // is the hard limit itself.
    const rlim_t target = (hard == RLIM_INFINITY || hard > 2048) ? 2048 : hard;

    struct Case
    {
        const char* name;
        rlim_t startSoft;
        rlim_t expectedSoft;
    };
    std::vector<Case> cases = {
        { "from a low limit", 64, target },
        { "already at the target", target, target },
    };
    // The 4096 case runs only when the hard limit allows a soft limit of 4096.
    if (hard == RLIM_INFINITY || hard > 4096)
        cases.push_back ({ "a larger limit is never lowered", 4096, 4096 });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Only the soft limit changes. The hard limit stays as saved, which the later check on
        // rlim_max relies on.
        rlimit start { c.startSoft, hard };
        ASSERT_EQ (::setrlimit (RLIMIT_NOFILE, &start), 0);

        const long reported = platform::raiseOpenFileLimit();

        rlimit now {};
        ASSERT_EQ (::getrlimit (RLIMIT_NOFILE, &now), 0);
        EXPECT_EQ (now.rlim_cur, c.expectedSoft);
        EXPECT_EQ (now.rlim_max, hard);
        // raiseOpenFileLimit returns the soft limit it leaves in place.
        EXPECT_EQ (reported, static_cast<long> (c.expectedSoft));
    }

    // The engine's entry point does the same.
    rlimit low { 64, hard };
    ASSERT_EQ (::setrlimit (RLIMIT_NOFILE, &low), 0);
    raiseOpenFileLimit();
    rlimit now {};
    ::getrlimit (RLIMIT_NOFILE, &now);
    EXPECT_EQ (now.rlim_cur, target);
}

// ---------------------------------------------------------------- random numbers

TEST (Random, StaysInTheRangeOfRandAndSpreadsOverIt)
{
    // 200000 draws over 32768 values average about 6.1 per value. So only about 32768 * e^-6.1,
    // roughly 73 values, should go unseen, well within the 30000 distinct values required.
    constexpr int draws = 200000;
    int low = 0;
    std::set<int> distinct;
    double sum = 0.0;
    for (int i = 0; i < draws; ++i)
    {
        const int r = randomInt();
        ASSERT_GE (r, 0);
        ASSERT_LE (r, 32767);
        low += r < 16384 ? 1 : 0;
        sum += r;
        distinct.insert (r);
    }
    EXPECT_NEAR (static_cast<double> (low) / draws, 0.5, 0.01);
    EXPECT_NEAR (sum / draws, 16383.5, 200.0);
    EXPECT_GT (distinct.size(), 30000u);
}

TEST (Random, ASeedGivesARepeatableSequence)
{
    auto draw = [] {
        std::vector<int> values;
        for (int i = 0; i < 32; ++i)
            values.push_back (platform::randomInt());
        return values;
    };

    platform::seedRandom (42);
    const auto first = draw();
    platform::seedRandom (42);
    EXPECT_EQ (draw(), first);
    platform::seedRandom (43);
    EXPECT_NE (draw(), first);
}

TEST (RandomThread, ConcurrentDrawsNeverRepeatTheSameState)
{
    // Draws from several threads share one stream: every draw advances it, so
    // replaying the seeded sequence on one thread yields the same multiset.
    constexpr int threads = 4;
    constexpr int perThread = 5000;
    // The unqualified randomInt is drawn after platform::seedRandom, so the test also requires
    // both names to read the one seeded stream.
    platform::seedRandom (7);
    std::vector<std::vector<int>> sequences (threads);
    std::vector<std::thread> drawers;
    for (int t = 0; t < threads; ++t)
        drawers.emplace_back ([&sequences, t] {
            for (int i = 0; i < perThread; ++i)
                sequences[t].push_back (randomInt());
        });
    for (auto& d : drawers)
        d.join();

    std::multiset<int> drawn;
    for (const auto& sequence : sequences)
        drawn.insert (sequence.begin(), sequence.end());

    platform::seedRandom (7);
    std::multiset<int> replayed;
    // Replaying 20000 draws on one thread gives the values that the four threads should have
    // shared out among themselves, in some order.
    for (int i = 0; i < threads * perThread; ++i)
        replayed.insert (randomInt());

    EXPECT_EQ (drawn, replayed); // no draw lost or duplicated by a race
}

// ---------------------------------------------------------------- threads and semaphores

TEST (PlatformThread, SemaphoreCountsEverySignal)
{
    platform::Semaphore semaphore;
    EXPECT_FALSE (semaphore.tryWait());
    for (int i = 0; i < 2000; ++i)
        semaphore.signal();
    int taken = 0;
    while (semaphore.tryWait())
        ++taken;
    EXPECT_EQ (taken, 2000);
    // Once all 2000 counts are taken, a timed wait finds none and returns false.
    EXPECT_FALSE (semaphore.waitFor (5.0));
}

TEST (PlatformThread, SemaphoreWakesAWaiterOnAnotherThread)
{
    platform::Semaphore request, reply;
    platform::Thread worker;
    std::atomic<int> served { 0 };
    ASSERT_TRUE (worker.start ([&] {
        // Each request is answered by exactly one reply, so the two threads move in lock step for
        // 100 rounds.
        for (int i = 0; i < 100; ++i)
        {
            request.wait();
            served.fetch_add (1);
            reply.signal();
        }
    }));
    EXPECT_TRUE (worker.isRunning());
    EXPECT_FALSE (worker.start ([] {})); // one procedure per thread at a time

    for (int i = 0; i < 100; ++i)
    {
        request.signal();
        ASSERT_TRUE (reply.waitFor (20000.0));
    }
    worker.join();
    EXPECT_FALSE (worker.isRunning());
    EXPECT_EQ (served.load(), 100);

    // A joined thread object can run a new procedure.
    std::atomic<bool> ran { false };
    ASSERT_TRUE (worker.start ([&] { ran.store (true); }));
    worker.join();
    EXPECT_TRUE (ran.load());
}
