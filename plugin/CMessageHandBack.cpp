/*
 * Hands functions to the message thread and blocks the calling thread until they finish, with one
 * cancel switch that wakes every waiter. Each request is a shared Pending record held by the
 * waiter, the posted message and, for callAndAwait, the finish function. Its own lock is held
 * while the function runs and while cancelAll marks it cancelled, so a function either runs to the
 * end or is skipped. The object's lock guards the pending list and the cancelled flag; cancelAll
 * copies the list under it, then marks and signals each record outside it.
 */
#include "CMessageHandBack.h"

struct CMessageHandBack::Pending
{
    juce::CriticalSection lock; // held while the function runs, and to cancel it
    std::function<void()> function;
    juce::WaitableEvent finished { true };
    bool cancelled = false;
    bool ran = false;
};

namespace
{
bool isMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}
} // namespace

CMessageHandBack::~CMessageHandBack() { cancelAll(); }

bool CMessageHandBack::call (std::function<void()> fn)
{
    if (isMessageThread())
    {
        // On the message thread there is no wait to cancel, so only an earlier cancelAll stops the
        // function.
        if (isCancelled())
            return false;
        fn();
        return true;
    }

    auto request = std::make_shared<Pending>();
    request->function = std::move (fn);
    {
        const juce::ScopedLock sl (lock);
        // Checked under the lock that cancelAll sets the flag with, so every request is either
        // refused here or in the list cancelAll copies.
        if (cancelled)
            return false;
        pending.add (request);
    }

    const bool posted = juce::MessageManager::callAsync ([request]
    {
        {
            const juce::ScopedLock sl (request->lock);
            if (! request->cancelled)
            {
                request->function();
                request->ran = true;
            }
        }
        request->finished.signal();
    });

    // When callAsync fails the lambda never runs, so the wait is skipped and ran stays false.
    if (posted)
        request->finished.wait (-1.0);

    {
        const juce::ScopedLock sl (lock);
        pending.removeFirstMatchingValue (request);
    }

    const juce::ScopedLock sl (request->lock);
    return request->ran;
}

bool CMessageHandBack::callAndAwait (std::function<void (std::function<void()> finish)> start)
{
    if (isMessageThread())
        return false;

    auto request = std::make_shared<Pending>();
    {
        const juce::ScopedLock sl (lock);
        if (cancelled)
            return false;
        pending.add (request);
    }

    // The finish function may outlive this call (a dialog closed after a
    // cancel), so it holds the request, never the caller.
    auto finish = [request]
    {
        {
            const juce::ScopedLock sl (request->lock);
            // A finish called after cancelAll leaves ran false, so a late answer is never reported
            // as success.
            request->ran = ! request->cancelled;
        }
        request->finished.signal();
    };

    const bool posted = juce::MessageManager::callAsync ([request, start = std::move (start), finish]
    {
        const juce::ScopedLock sl (request->lock);
        if (request->cancelled)
            return;
        start (finish);
    });

    if (posted)
        request->finished.wait (-1.0);

    {
        const juce::ScopedLock sl (lock);
        pending.removeFirstMatchingValue (request);
    }

    const juce::ScopedLock sl (request->lock);
    return request->ran && ! request->cancelled;
}

void CMessageHandBack::cancelAll()
{
    juce::Array<std::shared_ptr<Pending>> waiting;
    {
        const juce::ScopedLock sl (lock);
        cancelled = true;
        waiting = pending;
    }

    for (auto& request : waiting)
    {
        {
            const juce::ScopedLock sl (request->lock);
            request->cancelled = true;
        }
        request->finished.signal();
    }
}

bool CMessageHandBack::isCancelled() const noexcept
{
    const juce::ScopedLock sl (lock);
    return cancelled;
}
