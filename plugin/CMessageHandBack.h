#pragma once
// Runs a function on the message thread and waits for it, like
// juce::MessageManager::callFunctionOnMessageThread, but the wait can be
// cancelled: the processor's destructor cancels every pending hand-back, so
// a loader job waiting for the message thread (a missing-sample question, a
// load completion) returns instead of deadlocking the destructor that waits
// for the loader. A cancelled call never runs its function.

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

class CMessageHandBack
{
public:
    CMessageHandBack() = default;
    ~CMessageHandBack();

    // Any thread. Runs fn on the message thread (at once when called there)
    // and returns true once it has run; false when cancelled, when no message
    // manager exists, or after cancelAll.
    bool call (std::function<void()> fn);

    // Any thread but the message thread. Runs start on the message thread and
    // waits until the function it is given has been called (from any thread,
    // for instance by an asynchronous dialog's callback), keeping a modal
    // dialog's semantics without a modal loop. True once finished; false when
    // cancelled (cancelAll wakes the wait), when no message manager exists,
    // or when called on the message thread, which must not wait for itself.
    bool callAndAwait (std::function<void (std::function<void()> finish)> start);

    // Any thread. Wakes every waiting caller without running its function
    // (a function already running is waited for) and refuses later calls.
    void cancelAll();

    bool isCancelled() const noexcept;

private:
    struct Pending;

    mutable juce::CriticalSection lock;
    juce::Array<std::shared_ptr<Pending>> pending;
    bool cancelled = false;

    JUCE_DECLARE_NON_COPYABLE (CMessageHandBack)
};
