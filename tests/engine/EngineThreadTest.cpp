#include "ZEngineThread.h"
#include "ZTables.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;

// Generous bound that only guards against a hang; the tests never depend on
// how fast the engine thread is.
constexpr auto hangGuard = 20s;

// Counts callback rounds and lets the test wait for a given count.
class CountingClient : public QZKThreadClient
{
public:
    void threadCallback() override
    {
        {
            std::lock_guard lock (mutex);
            ++rounds;
        }
        changed.notify_all();
    }

    bool waitForRounds (int wanted)
    {
        std::unique_lock lock (mutex);
        return changed.wait_for (lock, hangGuard, [&] { return rounds >= wanted; });
    }

    int count()
    {
        std::lock_guard lock (mutex);
        return rounds;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int rounds = 0;
};

// Blocks inside its first callback until the test opens the gate.
class BlockingClient : public QZKThreadClient
{
public:
    void threadCallback() override
    {
        std::unique_lock lock (mutex);
        ++calls;
        entered = true;
        changed.notify_all();
        changed.wait (lock, [&] { return gateOpen; });
        finished.store (true);
    }

    bool waitUntilEntered()
    {
        std::unique_lock lock (mutex);
        return changed.wait_for (lock, hangGuard, [&] { return entered; });
    }

    // Opens the gate when the scope ends, so a failed assertion cannot leave
    // the engine thread blocked (declare it after the client's registration).
    struct OpenAtExit
    {
        BlockingClient& client;
        ~OpenAtExit() { client.openGate(); }
    };

    void openGate()
    {
        {
            std::lock_guard lock (mutex);
            gateOpen = true;
        }
        changed.notify_all();
    }

    int callCount()
    {
        std::lock_guard lock (mutex);
        return calls;
    }

    std::atomic<bool> finished { false };

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool gateOpen = false;
    int calls = 0;
};

// Registers a client for the scope, so a failed assertion never leaves a
// dangling client behind (removing an already removed client does nothing).
struct Registration
{
    explicit Registration (QZKThreadClient* c) : client (c) { ZEngineThread::addClient (client); }
    ~Registration() { ZEngineThread::removeClient (client); }
    Registration (const Registration&) = delete;
    Registration& operator= (const Registration&) = delete;
    QZKThreadClient* client;
};

// Every test starts and ends with the shared thread stopped and no clients of
// its own left registered.
class EngineThread : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ (ZEngineThread::userCount(), 0);
        ASSERT_FALSE (ZEngineThread::isRunning());
    }

    void TearDown() override
    {
        while (ZEngineThread::userCount() > 0)
            ZEngineThread::release();
    }
};
} // namespace

TEST_F (EngineThread, LifecycleFollowsTheRetainCount)
{
    CountingClient client;
    Registration clientRegistered (&client);

    ZEngineThread::retain();
    EXPECT_TRUE (ZEngineThread::isRunning());
    ZEngineThread::retain();
    EXPECT_EQ (ZEngineThread::userCount(), 2);

    // Releasing one of two keeps the thread serving.
    ZEngineThread::release();
    EXPECT_EQ (ZEngineThread::userCount(), 1);
    EXPECT_TRUE (ZEngineThread::isRunning());
    ZEngineThread::signal();
    ASSERT_TRUE (client.waitForRounds (1));

    // The last release joins the thread: nothing runs afterwards.
    ZEngineThread::release();
    EXPECT_EQ (ZEngineThread::userCount(), 0);
    EXPECT_FALSE (ZEngineThread::isRunning());
    const int afterStop = client.count();

    // Signals while stopped are dropped, not replayed by the next start.
    for (int i = 0; i < 5; ++i)
        ZEngineThread::signal();
    EXPECT_EQ (client.count(), afterStop);

    // A later retain starts a fresh thread.
    ZEngineThread::retain();
    EXPECT_TRUE (ZEngineThread::isRunning());
    ZEngineThread::signal();
    ZEngineThread::signal();
    ASSERT_TRUE (client.waitForRounds (afterStop + 2));
    ZEngineThread::release();
    EXPECT_EQ (client.count(), afterStop + 2);

}

TEST_F (EngineThread, UnbalancedReleaseDoesNothing)
{
    ZEngineThread::release();
    EXPECT_EQ (ZEngineThread::userCount(), 0);

    ZEngineThread::retain();
    ZEngineThread::release();
    ZEngineThread::release();
    EXPECT_EQ (ZEngineThread::userCount(), 0);
    EXPECT_FALSE (ZEngineThread::isRunning());

    // Still balanced afterwards: one retain starts, one release stops.
    ZEngineThread::retain();
    EXPECT_TRUE (ZEngineThread::isRunning());
    ZEngineThread::release();
    EXPECT_FALSE (ZEngineThread::isRunning());
}

TEST_F (EngineThread, EverySignalGivesOneRound)
{
    struct Case
    {
        const char* name;
        int signallingThreads;
        int signalsPerThread;
    };
    const Case cases[] = {
        { "one thread, more than 999 pending", 1, 3000 },
        { "several threads at once", 4, 1000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CountingClient client;
        Registration clientRegistered (&client);
        ZEngineThread::retain();

        // Fired straight after the start, mostly before the thread first waits.
        std::vector<std::thread> signallers;
        for (int t = 0; t < c.signallingThreads; ++t)
            signallers.emplace_back ([&] {
                for (int i = 0; i < c.signalsPerThread; ++i)
                    ZEngineThread::signal();
            });
        for (auto& s : signallers)
            s.join();

        const int total = c.signallingThreads * c.signalsPerThread;
        EXPECT_TRUE (client.waitForRounds (total));
        ZEngineThread::release();
        EXPECT_EQ (client.count(), total);
    }
}

TEST_F (EngineThread, SignalsQueuedBehindABusyCallbackAreAllServed)
{
    BlockingClient blocker;
    CountingClient counter;
    Registration blockerRegistered (&blocker);
    Registration counterRegistered (&counter);
    BlockingClient::OpenAtExit gateGuard { blocker };
    ZEngineThread::retain();

    ZEngineThread::signal();
    ASSERT_TRUE (blocker.waitUntilEntered());
    for (int i = 0; i < 1500; ++i)
        ZEngineThread::signal();
    blocker.openGate();

    EXPECT_TRUE (counter.waitForRounds (1501));
    ZEngineThread::release();
    EXPECT_EQ (counter.count(), 1501);
    EXPECT_EQ (blocker.callCount(), 1501);
}

TEST_F (EngineThread, RemoveClientWaitsForItsRunningCallback)
{
    BlockingClient blocker;
    CountingClient witness;
    Registration blockerRegistered (&blocker);
    BlockingClient::OpenAtExit gateGuard { blocker };
    ZEngineThread::retain();

    ZEngineThread::signal();
    ASSERT_TRUE (blocker.waitUntilEntered());

    std::atomic<bool> removed { false };
    std::atomic<bool> callbackDoneWhenRemoved { false };
    std::thread remover ([&] {
        ZEngineThread::removeClient (&blocker);
        callbackDoneWhenRemoved.store (blocker.finished.load());
        removed.store (true);
    });

    // The callback is still blocked, so removeClient cannot have returned.
    std::this_thread::sleep_for (50ms);
    EXPECT_FALSE (removed.load());

    blocker.openGate();
    remover.join();
    EXPECT_TRUE (callbackDoneWhenRemoved.load());

    // Once removed, the client is never called again.
    Registration witnessRegistered (&witness);
    ZEngineThread::signal();
    ASSERT_TRUE (witness.waitForRounds (1));
    ZEngineThread::release();
    EXPECT_EQ (blocker.callCount(), 1);
}

TEST_F (EngineThread, ClientsAreCalledInRegistrationOrder)
{
    struct Recorder : QZKThreadClient
    {
        Recorder (std::vector<int>& log, int id) : log (log), id (id) {}
        void threadCallback() override { log.push_back (id); }
        std::vector<int>& log;
        int id;
    };

    std::vector<int> log; // written on the engine thread only, read after the join
    Recorder a (log, 1), b (log, 2), c (log, 3);
    CountingClient last;
    Registration aRegistered (&a);
    Registration bRegistered (&b);
    Registration cRegistered (&c);
    ZEngineThread::removeClient (&b);
    ZEngineThread::addClient (&b); // b now comes last but one
    Registration lastRegistered (&last);

    ZEngineThread::retain();
    ZEngineThread::signal();
    ASSERT_TRUE (last.waitForRounds (1));
    ZEngineThread::release();

    EXPECT_EQ (log, (std::vector<int> { 1, 3, 2 }));
}

TEST_F (EngineThread, ACallbackMayRemoveItsOwnClient)
{
    struct SelfRemover : QZKThreadClient
    {
        void threadCallback() override
        {
            ++calls;
            ZEngineThread::removeClient (this);
        }
        std::atomic<int> calls { 0 };
    };

    SelfRemover remover;
    CountingClient witness;
    Registration removerRegistered (&remover);
    Registration witnessRegistered (&witness);
    ZEngineThread::retain();
    ZEngineThread::signal();
    ZEngineThread::signal();
    ASSERT_TRUE (witness.waitForRounds (2));
    ZEngineThread::release();

    EXPECT_EQ (remover.calls.load(), 1);
}

TEST_F (EngineThread, ClientsComeAndGoWhileSignalsFly)
{
    // A client flags its own removal; a callback that runs after it is a fault.
    struct GuardedClient : QZKThreadClient
    {
        void threadCallback() override
        {
            if (removed.load())
                lateCalls.fetch_add (1);
        }
        std::atomic<bool> removed { false };
        std::atomic<int> lateCalls { 0 };
    };

    ZEngineThread::retain();
    std::atomic<bool> stopSignalling { false };
    std::thread signaller ([&] {
        while (! stopSignalling.load())
            ZEngineThread::signal();
    });

    int lateCalls = 0;
    for (int i = 0; i < 300; ++i)
    {
        auto client = std::make_unique<GuardedClient>();
        ZEngineThread::addClient (client.get());
        std::this_thread::yield();
        ZEngineThread::removeClient (client.get());
        client->removed.store (true);
        lateCalls += client->lateCalls.load();
    }

    stopSignalling.store (true);
    signaller.join();
    ZEngineThread::release();
    EXPECT_EQ (lateCalls, 0);
}

TEST_F (EngineThread, SignalRacingStartAndStopIsSafe)
{
    // The audio thread may signal at any moment; stopping must not free the
    // semaphore under it.
    CountingClient client;
    Registration clientRegistered (&client);

    std::atomic<bool> stopSignalling { false };
    std::thread signaller ([&] {
        while (! stopSignalling.load())
            ZEngineThread::signal();
    });

    for (int i = 0; i < 100; ++i)
    {
        ZEngineThread::retain();
        ZEngineThread::release();
    }

    stopSignalling.store (true);
    signaller.join();
    EXPECT_FALSE (ZEngineThread::isRunning());
}

TEST (SharedTablesThread, FirstUseFromManyThreadsAtOnceSeesFinishedTables)
{
    // Each test runs in a fresh process under ctest, so this is the first use.
    const float expectedGain = static_cast<float> (std::pow (10.0, -602.0 / 2000.0));
    std::atomic<int> wrong { 0 };
    std::atomic<bool> go { false };
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t)
        readers.emplace_back ([&] {
            while (! go.load())
                std::this_thread::yield();
            for (int i = 0; i < 100; ++i)
                if (semitonesToRatio (12.0f) != 2.0f || std::fabs (decibelsToGain (-6.02f) - expectedGain) > 1.0e-6f)
                    wrong.fetch_add (1);
        });
    go.store (true);
    for (auto& r : readers)
        r.join();
    EXPECT_EQ (wrong.load(), 0);
}
