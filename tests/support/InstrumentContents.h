#pragma once
// What a loaded instrument holds, for the tests that read files into one.

#include "ZGroup.h"
#include "ZInstrument.h"

#include <cstddef>

// Zones of every group together.
inline std::size_t zoneCount (const ZInstrument& instrument)
{
    std::size_t n = 0;
    for (int i = 0; i < instrument.getNumGroups(); ++i)
        n += instrument.getGroup (i)->getZones().size();
    return n;
}
