#pragma once
// The process-wide streaming thread shared by every instrument. It sleeps on a
// counting semaphore and, on each wake-up, lets every registered client
// refill its disk-streaming voices.

class QZKThreadClient
{
public:
    virtual ~QZKThreadClient() = default;
    virtual void threadCallback() = 0; // called on the engine thread after every wake-up
};

namespace ZEngineThread
{
// Registration: the client list and the thread's walk over it are
// serialised, so once removeClient returns no callback of that client runs.
// A callback may remove clients, but must not call retain or release.
void addClient (QZKThreadClient* client);
void removeClient (QZKThreadClient* client);

// The first retain starts the thread (and builds the shared tables once per
// process); the release that brings the count from 1 to 0 stops it: quit,
// signal, join. A release without a matching retain does nothing.
void retain();
void release();

// One wake-up request; safe on the audio thread (lock-free, no allocation).
// Every request gives one round of callbacks. A no-op while stopped.
void signal() noexcept;

int userCount() noexcept;
bool isRunning() noexcept;
} // namespace ZEngineThread
