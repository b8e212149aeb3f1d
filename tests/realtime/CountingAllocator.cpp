/*
 * Counts the allocations and releases a thread makes while a Measured object is alive, and refuses
 * one chosen allocation while a FailingAllocation lives. Both counting paths, the replaced global
 * operator new and delete and the sanitizer's malloc and free hooks, end in countAllocation and
 * countRelease. Thread-local flags decide whether a call counts, while the totals are atomics
 * shared by every thread. Tests read the totals before and after a stretch and take the
 * difference, since nothing resets them. Refusal happens only in the replacement path, because
 * allocate is the only caller of refuse.
 */
#include "CountingAllocator.h"

#include <cstdlib>
#include <new>

#if ZK_ALLOCATOR_HOOKS
#include <sanitizer/allocator_interface.h>
#endif

namespace
{
// Thread-local, so another thread's allocations are not counted while this thread is measured.
constinit thread_local bool measuring = false;
constinit std::atomic<long> allocations { 0 };
constinit std::atomic<long> releases { 0 };
// Overwritten by each counted allocation; it only names the size of the most recent one.
constinit std::atomic<std::size_t> lastSize { 0 };

void countAllocation (std::size_t size) noexcept
{
    if (measuring)
    {
        allocations.fetch_add (1, std::memory_order_relaxed);
        lastSize.store (size, std::memory_order_relaxed);
    }
}

constinit thread_local bool failing = false;
// Compared with the counter after its increment, so the first counted allocation sees 1; with 0 no
// allocation matches.
constinit thread_local long failAt = 0;             // counted from 1; 0 none
constinit thread_local std::size_t minimumSize = 0; // smaller ones are not counted
constinit thread_local long failCounted = 0;
constinit thread_local bool refused = false;

// True when this allocation is the one to refuse (sanitizer builds keep
// their own allocator and refuse nothing).
[[maybe_unused]] bool refuse (std::size_t size) noexcept
{
    // Allocations under minimumSize are neither counted nor refused.
    if (! failing || size < minimumSize)
        return false;
    // Example: failAt 2, minimum 16, sizes 8, 32, 64: 8 is skipped, 32 makes the count 1, 64 makes
    // it 2 and is refused; a later one makes it 3 and passes.
    if (++failCounted != failAt)
        return false;
    // Stays true until the next FailingAllocation constructor clears it.
    refused = true;
    return true;
}

void countRelease() noexcept
{
    if (measuring)
        releases.fetch_add (1, std::memory_order_relaxed);
}

#if ZK_ALLOCATOR_HOOKS
// Installed before main, while the process has one thread.
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (
    [] (const volatile void*, std::size_t size) { countAllocation (size); },
    [] (const volatile void*) { countRelease(); });
#endif
} // namespace

namespace realtime
{
// A plain flag, not a depth: destroying any Measured ends measuring on this thread.
Measured::Measured() noexcept { measuring = true; }
Measured::~Measured() { measuring = false; }

// Each construction restarts the count, so counts never carry over from an earlier
// FailingAllocation.
FailingAllocation::FailingAllocation (long n, std::size_t minimum) noexcept
{
    failAt = n;
    minimumSize = minimum;
    failCounted = 0;
    refused = false;
    failing = true;
}
FailingAllocation::~FailingAllocation() { failing = false; }
long FailingAllocation::count() const noexcept { return failCounted; }
bool FailingAllocation::hasRefused() const noexcept { return refused; }

long allocationCount() noexcept { return allocations.load(); }
long releaseCount() noexcept { return releases.load(); }
std::size_t lastAllocationSize() noexcept { return lastSize.load(); }

int allocatorHooksInstalled() noexcept
{
#if ZK_ALLOCATOR_HOOKS
    return hooksInstalled;
#else
    return 0;
#endif
}
} // namespace realtime

//==============================================================================
// Counting replacements of every global allocation function.

#if ZK_REPLACE_NEW
namespace
{
// Refusal is checked before counting, so a refused allocation is not counted.
void* allocate (std::size_t size, std::size_t alignment = 0) noexcept
{
    if (refuse (size))
        return nullptr;
    countAllocation (size);
    // malloc(0) may return nullptr, which allocateOrThrow would take as a failure.
    if (size == 0)
        size = 1;
    // An alignment of 0 or no stricter than max_align_t is already met by malloc.
    if (alignment <= alignof (std::max_align_t))
        return std::malloc (size);
    // aligned_alloc wants a size that is a multiple of the alignment: size 100 at alignment 64
    // becomes 163 / 64 = 2 blocks, so 128 bytes.
    return std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment);
}

void* allocateOrThrow (std::size_t size, std::size_t alignment = 0)
{
    // Throwing forms turn a refusal into bad_alloc; nothrow forms pass the nullptr on.
    if (void* p = allocate (size, alignment))
        return p;
    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    // Deleting nullptr is not counted as a release.
    if (p == nullptr)
        return;
    countRelease();
    std::free (p);
}

auto alignmentOf (std::align_val_t a) noexcept { return static_cast<std::size_t> (a); }
} // namespace

// Every form of new goes through allocate, so refusal and counting apply to each of them alike.
void* operator new (std::size_t n) { return allocateOrThrow (n); }
void* operator new[] (std::size_t n) { return allocateOrThrow (n); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept { return allocate (n); }
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept { return allocate (n); }
void* operator new (std::size_t n, std::align_val_t a) { return allocateOrThrow (n, alignmentOf (a)); }
void* operator new[] (std::size_t n, std::align_val_t a) { return allocateOrThrow (n, alignmentOf (a)); }
void* operator new (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (n, alignmentOf (a)); }
void* operator new[] (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (n, alignmentOf (a)); }
// Size and alignment arguments are ignored, because free releases blocks from malloc and
// aligned_alloc alike.
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
#endif
