#include "ZGroup.h"

#include "ZTables.h"
#include "ZZone.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int mapSize = 128;
constexpr size_t cellCount = mapSize * mapSize;

bool inMap (int note, int velocity) noexcept
{
    return note >= 0 && note < mapSize && velocity >= 0 && velocity < mapSize;
}

const std::vector<ZZone*> emptyCell;

// A zone record comes raw from a file and has no range of its own beyond its
// pan. Its floats feed the zone's gain, pan, envelope and tuning: one that is
// not finite counts as 0, and the gain stays at most +60 dB, far above any
// real zone, so that every product of gains stays finite.
void limitZoneRecord (ZZoneSettings& s) noexcept
{
    constexpr float maxGainDb = 60.0f;
    for (float* field : { &s.gainDb, &s.pan, &s.attackMs, &s.decayMs, &s.sustainDb, &s.releaseMs, &s.fineTuneCents })
        if (! std::isfinite (*field))
            *field = 0.0f;
    if (s.gainDb > maxGainDb)
        s.gainDb = maxGainDb;
    s.pan = std::clamp (s.pan, -1.0f, 1.0f);
}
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

    limitZoneRecord (zone->settings); // nothing plays the zone yet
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
    if (keyLow > keyHigh || velocityLow > velocityHigh)
        return;

    if (cellLists.empty())
    {
        cellLists.assign (cellCount, 0);
        lists.assign (1, {});
        listCells.assign (1, cellCount);
        coveredCells.assign (1, 0);
    }

    auto forEachCell = [&] (auto&& f) {
        for (int k = keyLow; k <= keyHigh; ++k)
            for (int v = velocityLow; v <= velocityHigh; ++v)
                f (cellLists[(size_t) (k * mapSize + v)]);
    };

    // How many cells of each list the zone covers.
    touchedLists.clear();
    forEachCell ([this] (uint32_t list) {
        if (coveredCells[list]++ == 0)
            touchedLists.push_back (list);
    });

    // A list whose cells all lie in the zone's range takes the zone itself;
    // otherwise the covered cells move to a copy with the zone appended.
    // The zone is last in `zones`, so every cell keeps `zones` order. The
    // empty list 0 always stays empty. coveredCells[list] then names the
    // list that the covered cells of `list` name from now on.
    for (const uint32_t list : touchedLists)
    {
        const uint32_t covered = coveredCells[list];
        if (list != 0 && covered == listCells[list])
        {
            lists[list].push_back (zone);
            coveredCells[list] = list;
            continue;
        }

        std::vector<ZZone*> extended;
        extended.reserve (lists[list].size() + 1);
        extended.assign (lists[list].begin(), lists[list].end());
        extended.push_back (zone);
        const auto copy = (uint32_t) lists.size();
        lists.push_back (std::move (extended));
        listCells.push_back (covered);
        listCells[list] -= covered;
        coveredCells[list] = copy;
    }
    // A list keeps at least one cell (a fully covered one is extended in
    // place), so there are never more lists than cells.
    coveredCells.resize (lists.size(), 0);

    forEachCell ([this] (uint32_t& list) { list = coveredCells[list]; });
    for (const uint32_t list : touchedLists)
        coveredCells[list] = 0;
}

void ZGroup::clearMap() noexcept
{
    std::vector<uint32_t>().swap (cellLists);
    std::vector<std::vector<ZZone*>>().swap (lists);
    std::vector<uint32_t>().swap (listCells);
    std::vector<uint32_t>().swap (coveredCells);
    std::vector<uint32_t>().swap (touchedLists);
}

void ZGroup::rebuildZoneMap()
{
    cellLists.clear(); // keeps its memory for the refill
    lists.clear();
    for (ZZone* zone : zones)
        addToMap (zone);
}

void ZGroup::deleteAllZones()
{
    // Unlink first, so no pick can reach a zone while it is being freed.
    std::vector<ZZone*> doomed;
    doomed.swap (zones);
    clearMap();

    // A zone's destruction stops the instrument's voices itself.
    for (ZZone* zone : doomed)
        delete zone;
}

const std::vector<ZZone*>& ZGroup::getCell (int note, int velocity) const noexcept
{
    if (! inMap (note, velocity) || cellLists.empty())
        return emptyCell;
    return lists[cellLists[(size_t) (note * mapSize + velocity)]];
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

    const auto& cell = getCell (note, velocity);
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

    const auto& cell = getCell (note, velocity);
    if (layerCursor >= 0 && (size_t) layerCursor < cell.size())
        return cell[(size_t) layerCursor++];

    layerCursor = 0;
    return nullptr;
}

void ZGroup::updateZones() noexcept
{
    // Every writer of the group's values ends here.
    settings.limitToRange();

    for (ZZone* zone : zones)
        zone->updateCoefficients();
}
