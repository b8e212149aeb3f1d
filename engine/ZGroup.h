#pragma once
// A named group of zones with its settings, its 128 x 128 key/velocity map
// and its pick state. Owned by the instrument; owns its zones.

#include "ZSettings.h"

#include <cstdint>
#include <string>
#include <vector>

class ZZone;

class ZGroup
{
public:
    explicit ZGroup (const std::string& name = {});
    ~ZGroup();

    ZGroup (const ZGroup&) = delete;
    ZGroup& operator= (const ZGroup&) = delete;

    // Takes ownership; false for a null zone. Adds the zone to the cells of
    // its own range only (it is last, so the map equals a full rebuild).
    bool addZone (ZZone* zone);
    void deleteAllZones();
    void rebuildZoneMap();

    // Notes and velocities outside the group's limits or outside 0..127
    // find no zone.
    ZZone* pickZone (int note, int velocity) noexcept;
    ZZone* nextLayerZone (int note, int velocity) noexcept;
    void updateZones() noexcept;

    const std::vector<ZZone*>& getZones() const noexcept { return zones; }
    const std::vector<ZZone*>& getCell (int note, int velocity) const noexcept; // empty outside the map
    int32_t getLastPick() const noexcept { return lastPick; }
    int32_t getLayerCursor() const noexcept { return layerCursor; }

    ZGroupSettings settings {};
    std::string name;

private:
    void addToMap (ZZone* zone);
    void clearMap() noexcept;
    bool acceptsNote (int note, int velocity) const noexcept;

    std::vector<ZZone*> zones;
    int32_t lastPick = 0;
    int32_t layerCursor = 0;

    // The 128 x 128 key/velocity map. Each cell names a list of zones, and
    // cells holding the same zones share one list: a zone over a key range
    // adds one list (or one entry to a list its cells already share), not
    // one vector per cell, so groups are cheap to fill and to free.
    std::vector<uint32_t> cellLists;          // list of each cell; empty while no zone is mapped
    std::vector<std::vector<ZZone*>> lists;   // list 0 is the empty one
    std::vector<uint32_t> listCells;          // how many cells name each list
    std::vector<uint32_t> coveredCells;       // addToMap's scratch, per list
    std::vector<uint32_t> touchedLists;       // addToMap's scratch
};
