#pragma once
// Load bookkeeping as two generation counters: every load request takes the
// next "requested" number, and every load job, when it ends (or is skipped
// because a newer request superseded it), raises "finished" to its own
// number. A load is pending exactly while the two differ, so an older job
// that ends late cannot clear the flag of a newer request, and a job that
// throws still ends its generation.

#include <atomic>
#include <cstdint>

class CLoadGenerations
{
public:
    // Any thread. Returns the new request's generation.
    uint32_t request() noexcept { return requested.fetch_add (1) + 1; }

    // The job of `generation` has ended, whatever its result.
    void finish (uint32_t generation) noexcept
    {
        uint32_t current = finished.load();
        while (isNewer (generation, current) && ! finished.compare_exchange_weak (current, generation))
        {
        }
    }

    bool isPending() const noexcept { return finished.load() != requested.load(); }

    // Reads like the flag it replaces.
    bool load() const noexcept { return isPending(); }

    uint32_t latestRequest() const noexcept { return requested.load(); }
    uint32_t latestFinished() const noexcept { return finished.load(); }

    // Generations wrap around; a newer one is at most 2^31 requests ahead.
    static bool isNewer (uint32_t a, uint32_t b) noexcept { return static_cast<int32_t> (a - b) > 0; }

private:
    std::atomic<uint32_t> requested { 0 };
    std::atomic<uint32_t> finished { 0 };
};
