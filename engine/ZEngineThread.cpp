#include "ZEngineThread.h"

#include "Platform.h"
#include "ZTables.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace
{
// What the audio thread touches (signal) is constant-initialised, so it
// needs no guard and exists before any static constructor runs.
constinit std::atomic<platform::Semaphore*> currentSemaphore { nullptr };
constinit std::atomic<int> signalsInFlight { 0 };
constinit std::atomic<bool> quitRequested { false };
constinit std::atomic<bool> threadRunning { false };
constinit std::atomic<int> retainCount { 0 };

// Registration and the thread's walk over the clients. The mutex is
// recursive so that a callback may unregister its own client (or another)
// without deadlocking.
struct ClientList
{
    std::recursive_mutex mutex;
    std::vector<QZKThreadClient*> clients;
};

// Retain, release, start and stop, on the threads that build and destroy
// instruments. Held across the join, so it must never be the lock the
// engine thread takes.
struct Lifecycle
{
    std::mutex mutex;
    platform::Thread thread;
    std::unique_ptr<platform::Semaphore> semaphore;
};

// Built on first use and deliberately never destroyed: instruments may still
// unregister while other static objects are torn down at process exit. The
// object sits in static storage rather than on the heap, so when a host
// unloads the module it goes with the module's own memory instead of being
// left behind, unreachable, at every unload.
template <typename T>
class NeverDestroyed
{
public:
    NeverDestroyed() { ::new (static_cast<void*> (storage)) T(); }
    T& get() noexcept { return *std::launder (reinterpret_cast<T*> (storage)); }

private:
    alignas (T) std::byte storage[sizeof (T)];
};

ClientList& clientList()
{
    static NeverDestroyed<ClientList> list;
    return list.get();
}

Lifecycle& lifecycle()
{
    static NeverDestroyed<Lifecycle> state;
    return state.get();
}

void run (platform::Semaphore& semaphore)
{
    auto& list = clientList();

    for (;;)
    {
        semaphore.wait();
        if (quitRequested.load (std::memory_order_acquire))
            return;

        // The length is read again at every step. A callback that removes
        // itself or an earlier client shifts the rest down, so the walk only
        // advances when the slot still holds the client just called.
        std::lock_guard lock (list.mutex);
        for (size_t i = 0; i < list.clients.size();)
        {
            QZKThreadClient* client = list.clients[i];
            client->threadCallback();
            if (i < list.clients.size() && list.clients[i] == client)
                ++i;
        }
    }
}

// Makes signal() a no-op, then waits for any signal() that read the old
// semaphore before it is freed (both sides sequentially consistent).
void retireSemaphore (Lifecycle& state)
{
    currentSemaphore.store (nullptr, std::memory_order_seq_cst);
    while (signalsInFlight.load (std::memory_order_seq_cst) != 0)
        std::this_thread::yield();

    state.semaphore.reset();
}

// Called with the lifecycle mutex held.
void start (Lifecycle& state)
{
    buildSharedTables();

    quitRequested.store (false, std::memory_order_release);
    state.semaphore = std::make_unique<platform::Semaphore>();
    platform::Semaphore* semaphore = state.semaphore.get();
    currentSemaphore.store (semaphore, std::memory_order_seq_cst);

    // The semaphore exists before the thread, whose first act is to wait on it.
    if (! state.thread.start ([semaphore] { run (*semaphore); }))
    {
        retireSemaphore (state);
        return; // the next retain tries again
    }

    threadRunning.store (true, std::memory_order_release);
}

// Called with the lifecycle mutex held. Wakes the thread and waits for it to
// leave its loop: a thread is never killed, since that can leave heap or
// stdio locks held.
void stop (Lifecycle& state)
{
    quitRequested.store (true, std::memory_order_release);
    state.semaphore->signal();
    state.thread.join();
    threadRunning.store (false, std::memory_order_release);
    retireSemaphore (state);
}
} // namespace

namespace ZEngineThread
{
void addClient (QZKThreadClient* client)
{
    if (client == nullptr)
        return;

    auto& list = clientList();
    std::lock_guard lock (list.mutex);
    list.clients.push_back (client);
}

void removeClient (QZKThreadClient* client)
{
    auto& list = clientList();
    std::lock_guard lock (list.mutex); // waits for a walk in progress
    auto found = std::find (list.clients.begin(), list.clients.end(), client);
    if (found != list.clients.end())
        list.clients.erase (found);

    // The last client gives the list's storage back, so no heap block
    // outlives the instruments (the walk re-reads the list at every step).
    if (list.clients.empty())
        std::vector<QZKThreadClient*>().swap (list.clients);
}

void retain()
{
    auto& state = lifecycle();
    std::lock_guard lock (state.mutex);
    retainCount.fetch_add (1, std::memory_order_relaxed);
    if (! threadRunning.load (std::memory_order_acquire))
        start (state);
}

void release()
{
    auto& state = lifecycle();
    std::lock_guard lock (state.mutex);
    const int before = retainCount.load (std::memory_order_relaxed);
    if (before <= 0)
        return; // unbalanced release: nothing to give back

    retainCount.store (before - 1, std::memory_order_relaxed);
    if (before == 1 && threadRunning.load (std::memory_order_acquire))
        stop (state);
}

void signal() noexcept
{
    // Announce the access first so stop() cannot free the semaphore between
    // our read of the pointer and the post (both sides sequentially consistent).
    signalsInFlight.fetch_add (1, std::memory_order_seq_cst);
    if (auto* semaphore = currentSemaphore.load (std::memory_order_seq_cst))
        semaphore->signal();
    signalsInFlight.fetch_sub (1, std::memory_order_seq_cst);
}

int userCount() noexcept
{
    return retainCount.load (std::memory_order_relaxed);
}

bool isRunning() noexcept
{
    return threadRunning.load (std::memory_order_acquire);
}
} // namespace ZEngineThread
