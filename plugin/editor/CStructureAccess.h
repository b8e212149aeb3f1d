#pragma once
// The editor's hold on the instrument's structure (groups, zones, voices)
// while it walks groups or keeps group pointers. A try-lock, retried for a
// short while: the loader and the streaming thread hold the structure only
// briefly, and the message thread must never block on them. When the
// structure stays busy the editor leaves the groups alone this time.
//
// Engine calls that take the structure lock themselves (updateGroupZones,
// updateAllZones, setSampleRate) must not be made while this is held.

#include "ZInstrument.h"

class CStructureAccess
{
public:
    static constexpr int defaultWaitMs = 100;

    explicit CStructureAccess (ZInstrument& instrument, int waitMs = defaultWaitMs);
    ~CStructureAccess();

    CStructureAccess (const CStructureAccess&) = delete;
    CStructureAccess& operator= (const CStructureAccess&) = delete;

    bool owns() const noexcept { return locked; }

private:
    ZInstrument& engine;
    bool locked = false;
};
