#pragma once
// How much memory this machine can give the instruments of this process
// together: half of its physical memory, read from the system at each call.
// Tests install a small bound instead, so they need not allocate gigabytes
// to reach it.

#include <cstdint>

namespace platform
{
// Physical memory in bytes; 0 when the system does not tell.
uint64_t physicalMemoryBytes() noexcept;

// Half of physical memory, or the bound a test installed; the largest
// value when the system does not tell its memory.
uint64_t loadMemoryBound() noexcept;

// Tests: a fixed bound in bytes; 0 restores the machine's own.
void setLoadMemoryBoundForTesting (uint64_t bytes) noexcept;
} // namespace platform
