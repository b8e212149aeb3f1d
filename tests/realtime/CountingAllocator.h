#pragma once
// The test allocator: the real-time audits' allocation counter, and the
// allocation-failure tests' refusal of the Nth allocation. CountingAllocator.cpp replaces
// the global operator new and delete to count the calls made on a thread
// while it is being measured, so each audit is an executable of its own (the
// replacement would take the sanitizers' own new/delete checks away from the
// other tests). Sanitizer builds also count through the sanitizer
// allocator's hooks, which see malloc as well; under ThreadSanitizer, whose
// runtime defines operator new itself, the hooks alone count.

#include <atomic>
#include <cstddef>

// ThreadSanitizer's runtime defines operator new itself: there it is not
// replaced, and no allocation can be made to fail.
#if defined(__SANITIZE_THREAD__)
#define ZK_REPLACE_NEW 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZK_REPLACE_NEW 0
#endif
#endif
#ifndef ZK_REPLACE_NEW
#define ZK_REPLACE_NEW 1
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZK_ALLOCATOR_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZK_ALLOCATOR_HOOKS 1
#endif
#endif

namespace realtime
{
// Counts the allocation calls of this thread while it lives.
class Measured
{
public:
    Measured() noexcept;
    ~Measured();
    Measured (const Measured&) = delete;
    Measured& operator= (const Measured&) = delete;
};

long allocationCount() noexcept;
long releaseCount() noexcept;
std::size_t lastAllocationSize() noexcept; // of the last counted allocation

// The totals so far, for differences around a measured stretch.
struct Counts
{
    long allocations = allocationCount();
    long releases = releaseCount();
};

// The sanitizer allocator's hooks: positive once installed (0 without hooks).
int allocatorHooksInstalled() noexcept;

// While it lives, the nth allocation of at least `minimum` bytes made through
// operator new on this thread fails (n = 0 counts them without failing any).
// Per thread, so other threads' allocations neither count nor fail.
class FailingAllocation
{
public:
    FailingAllocation (long n, std::size_t minimum) noexcept;
    ~FailingAllocation();
    FailingAllocation (const FailingAllocation&) = delete;
    FailingAllocation& operator= (const FailingAllocation&) = delete;

    long count() const noexcept;    // allocations of at least `minimum` bytes so far
    bool hasRefused() const noexcept;
};
} // namespace realtime
