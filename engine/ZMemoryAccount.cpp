/*
 * Keeps the process-wide byte total in one atomic and each account's share beside it. reserve
 * grows both, release shrinks both, and fitsInPlaceOfHoldings only reads them.
 */
#include "ZMemoryAccount.h"

#include "MemoryBound.h"

namespace
{
std::atomic<uint64_t> processBytes { 0 };
} // namespace

bool ZMemoryAccount::reserve (uint64_t bytes) noexcept
{
    const uint64_t bound = platform::loadMemoryBound();
    uint64_t total = processBytes.load (std::memory_order_relaxed);
    do
    {
        // Tested as total > bound - bytes so the sum cannot overflow: with bound 100, total 90 and
        // bytes 20, the reserve is refused. A failed exchange reloads total, and the test runs
        // again.
        if (bytes > bound || total > bound - bytes)
            return false;
    } while (! processBytes.compare_exchange_weak (total, total + bytes, std::memory_order_relaxed));

    heldBytes.fetch_add (bytes, std::memory_order_relaxed);
    return true;
}

void ZMemoryAccount::release (uint64_t bytes) noexcept
{
    heldBytes.fetch_sub (bytes, std::memory_order_relaxed);
    processBytes.fetch_sub (bytes, std::memory_order_relaxed);
}

bool ZMemoryAccount::fitsInPlaceOfHoldings (uint64_t bytes) const noexcept
{
    const uint64_t bound = platform::loadMemoryBound();
    const uint64_t total = processBytes.load (std::memory_order_relaxed);
    const uint64_t own = held();
    // Clamped at zero, because the two counters are read at different moments.
    const uint64_t others = total > own ? total - own : 0;
    return bytes <= bound && others <= bound - bytes;
}

uint64_t ZMemoryAccount::processTotal() noexcept
{
    return processBytes.load (std::memory_order_relaxed);
}
