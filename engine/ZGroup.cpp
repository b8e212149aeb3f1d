#include "ZGroup.h"

#include "ZTables.h"
#include "ZZone.h"

#include <algorithm>

namespace
{
constexpr int mapSize = 128;

bool inMap (int note, int velocity) noexcept
{
    return note >= 0 && note < mapSize && velocity >= 0 && velocity < mapSize;
}

const std::vector<ZZone*> emptyCell;
} // namespace

ZGroup::ZGroup (const std::string& groupName) : name (groupName)
{
    settings.setToDefaults();
}

ZGroup::~ZGroup()
{
    deleteAllZones();
}

bool ZGroup::addZone (ZZone* zone)
{
    if (zone == nullptr)
        return false;

    zones.push_back (zone);
    zone->group = this;
    zone->updateCoefficients();

    // The new zone is last in `zones`, so appending it to the cells of its
    // own range gives the same map as a full rebuild.
    addToMap (zone);
    return true;
}

void ZGroup::addToMap (ZZone* zone)
{
    // Ranges come from files: clip them to the map; an inverted range
    // covers nothing.
    const int keyLow = std::max (zone->settings.lowKey, 0);
    const int keyHigh = std::min (zone->settings.highKey, mapSize - 1);
    const int velocityLow = std::max (zone->settings.lowVelocity, 0);
    const int velocityHigh = std::min (zone->settings.highVelocity, mapSize - 1);

    for (int k = keyLow; k <= keyHigh; ++k)
        for (int v = velocityLow; v <= velocityHigh; ++v)
            zoneMap[(size_t) (k * mapSize + v)].push_back (zone);
}

void ZGroup::rebuildZoneMap()
{
    for (auto& cell : zoneMap)
        cell.clear();
    for (ZZone* zone : zones)
        addToMap (zone);
}

void ZGroup::deleteAllZones()
{
    // Unlink first, so no pick can reach a zone while it is being freed.
    std::vector<ZZone*> doomed;
    doomed.swap (zones);
    for (auto& cell : zoneMap)
        std::vector<ZZone*>().swap (cell);

    // A zone's destruction stops the instrument's voices itself.
    for (ZZone* zone : doomed)
        delete zone;
}

const std::vector<ZZone*>& ZGroup::getCell (int note, int velocity) const noexcept
{
    if (! inMap (note, velocity))
        return emptyCell;
    return zoneMap[(size_t) (note * mapSize + velocity)];
}

bool ZGroup::acceptsNote (int note, int velocity) const noexcept
{
    return note >= zk::relaxedLoad (settings.keyLow) && note <= zk::relaxedLoad (settings.keyHigh)
        && velocity >= zk::relaxedLoad (settings.velocityLow) && velocity <= zk::relaxedLoad (settings.velocityHigh)
        && inMap (note, velocity); // the limits come from files and can reach past the map
}

ZZone* ZGroup::pickZone (int note, int velocity) noexcept
{
    if (! acceptsNote (note, velocity))
        return nullptr;

    const auto& cell = zoneMap[(size_t) (note * mapSize + velocity)];
    const auto n = (uint32_t) cell.size();
    if (n == 0)
        return nullptr;

    // lastPick is shared by every cell of the group, so it can be any index
    // picked in a larger cell.
    const auto last = (uint32_t) lastPick;
    const int32_t mode = zk::relaxedLoad (settings.zonePick);
    uint32_t h;
    if (mode < (int32_t) ZZonePick::random)
    {
        h = (last + 1) % n;
    }
    else if (mode == (int32_t) ZZonePick::random)
    {
        h = (uint32_t) randomInt() % n;
        if (n > 1 && h == last)
            h = (h + 1) % n;
    }
    else
    {
        h = (uint32_t) randomInt() % n;
    }

    lastPick = (int32_t) h;
    return cell[h];
}

ZZone* ZGroup::nextLayerZone (int note, int velocity) noexcept
{
    if (! acceptsNote (note, velocity))
    {
        layerCursor = 0;
        return nullptr;
    }

    const auto& cell = zoneMap[(size_t) (note * mapSize + velocity)];
    if (layerCursor >= 0 && (size_t) layerCursor < cell.size())
        return cell[(size_t) layerCursor++];

    layerCursor = 0;
    return nullptr;
}

void ZGroup::updateZones() noexcept
{
    for (ZZone* zone : zones)
        zone->updateCoefficients();
}
