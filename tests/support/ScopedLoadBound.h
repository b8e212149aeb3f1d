#pragma once
// The memory bound of the process's instruments is the given number of
// bytes for the test's lifetime, instead of half of this machine's memory;
// the machine's own bound comes back afterwards.

#include "MemoryBound.h"

#include <cstdint>

class ScopedLoadBound
{
public:
    explicit ScopedLoadBound (uint64_t bytes) noexcept { platform::setLoadMemoryBoundForTesting (bytes); }
    ~ScopedLoadBound() { platform::setLoadMemoryBoundForTesting (0); }
    ScopedLoadBound (const ScopedLoadBound&) = delete;
    ScopedLoadBound& operator= (const ScopedLoadBound&) = delete;
};
