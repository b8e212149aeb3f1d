/*
 * Tries the instrument's structure lock until it succeeds or waitMs passes, sleeping 0.5 ms
 * between tries; the destructor unlocks only when owns() is true.
 */
#include "CStructureAccess.h"

#include <chrono>
#include <thread>

CStructureAccess::CStructureAccess (ZInstrument& instrument, int waitMs) : engine (instrument)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (waitMs);
    while (! (locked = engine.tryLockStructure()))
    {
        if (std::chrono::steady_clock::now() >= end)
            break;
        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }
}

CStructureAccess::~CStructureAccess()
{
    if (locked)
        engine.unlockStructure();
}
