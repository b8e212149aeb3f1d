/*
 * Gives the memory bound for this process's instruments: half of the physical memory read through
 * sysconf at each call, or the test override while it is nonzero. The override is a relaxed
 * atomic, so any thread may set or read it.
 */
#include "MemoryBound.h"

#include <atomic>
#include <limits>

#include <unistd.h>

namespace platform
{
namespace
{
std::atomic<uint64_t> boundOverride { 0 };
} // namespace

uint64_t physicalMemoryBytes() noexcept
{
    const long pages = ::sysconf (_SC_PHYS_PAGES);
    const long pageSize = ::sysconf (_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    const auto p = static_cast<uint64_t> (pages);
    const auto s = static_cast<uint64_t> (pageSize);
    // Saturates at the largest value instead of wrapping when pages times page size overflows.
    return p > std::numeric_limits<uint64_t>::max() / s ? std::numeric_limits<uint64_t>::max() : p * s;
}

uint64_t loadMemoryBound() noexcept
{
    if (const uint64_t fixed = boundOverride.load (std::memory_order_relaxed); fixed != 0)
        return fixed;
    const uint64_t physical = physicalMemoryBytes();
    // Unknown memory means no bound at all; with 16 GiB of physical memory the bound is 8 GiB.
    return physical == 0 ? std::numeric_limits<uint64_t>::max() : physical / 2;
}

void setLoadMemoryBoundForTesting (uint64_t bytes) noexcept
{
    boundOverride.store (bytes, std::memory_order_relaxed);
}
} // namespace platform
