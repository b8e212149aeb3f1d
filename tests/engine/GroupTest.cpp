/*
 * Checks how a group owns zones, maps key and velocity to zone lists, and picks zones. The fixture
 * seeds the platform random source and fills one group. Helper zones carry only key and velocity
 * ranges. The central check compares every cell of the 128 by 128 map against a plain range filter
 * over the group's zones, in the order the zones were added. Further tests cover round robin,
 * random and layer picking, the group's own key and velocity limits, out-of-map input, and
 * deleting every zone.
 */
#include "FakeInstrument.h"
#include "ZGroup.h"
#include "ZInstrumentState.h"
#include "ZZone.h"

#include "Platform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
struct Range { int lowKey, highKey, lowVelocity, highVelocity; };

// A zone with no sample (the open fails), only its ranges.
ZZone* makeZone (FakeInstrument& instrument, Range r)
{
    // The zone gets a pointer to the instrument, so the instrument must outlive the group that
    // ends up owning the zone.
    auto* zone = new ZZone (&instrument, "", nullptr, 0);
    zone->settings.lowKey = r.lowKey;
    zone->settings.highKey = r.highKey;
    zone->settings.lowVelocity = r.lowVelocity;
    zone->settings.highVelocity = r.highVelocity;
    return zone;
}

// The cell as a plain filter over the zones would give it.
std::vector<ZZone*> bruteForceCell (const ZGroup& group, int k, int v)
{
    // Zones are visited in add order, so the expected cell keeps that order and an order mismatch
    // in getCell fails the comparison.
    std::vector<ZZone*> cell;
    for (ZZone* z : group.getZones())
        if (z->settings.lowKey <= k && k <= z->settings.highKey
            && z->settings.lowVelocity <= v && v <= z->settings.highVelocity)
            cell.push_back (z);
    return cell;
}

// Walks all 16384 cells and stops at the first mismatch, reporting its key and velocity.
void expectMapMatchesZones (const ZGroup& group)
{
    for (int k = 0; k < 128; ++k)
        for (int v = 0; v < 128; ++v)
            ASSERT_EQ (group.getCell (k, v), bruteForceCell (group, k, v)) << "key " << k << " velocity " << v;
}

// Gives the position of the first match in the cell, or -1 when the zone is absent.
int indexIn (const std::vector<ZZone*>& cell, const ZZone* zone)
{
    for (size_t i = 0; i < cell.size(); ++i)
        if (cell[i] == zone)
            return (int) i;
    return -1;
}

class GroupTest : public ::testing::Test
{
protected:
    // A fixed seed makes each test repeat the same run, as far as picks draw from this source.
    void SetUp() override { platform::seedRandom (12345); }

    // A group whose cell (60, 100) holds `threeCell` zones and cell (40, 100)
    // holds `twoCell` zones.
    void fill (int threeCell = 3, int twoCell = 2)
    {
        for (int i = 0; i < threeCell; ++i)
            group.addZone (makeZone (instrument, { 60, 60, 0, 127 }));
        for (int i = 0; i < twoCell; ++i)
            group.addZone (makeZone (instrument, { 40, 40, 0, 127 }));
    }

    // Declared before group, so it is destroyed after the group and the zones it owns, which point
    // back to it.
    FakeInstrument instrument;
    ZGroup group { "Group" };
};
} // namespace

TEST_F (GroupTest, NewGroupIsEmptyWithDefaultSettings)
{
    EXPECT_EQ (group.name, "Group");
    EXPECT_EQ (group.settings.controller, 1);
    EXPECT_EQ (group.settings.keyLow, 0);
    EXPECT_EQ (group.settings.keyHigh, 127);
    EXPECT_EQ (group.settings.velocityLow, 0);
    EXPECT_EQ (group.settings.velocityHigh, 127);
    EXPECT_EQ (group.settings.attackScale, 1.0f);
    EXPECT_EQ (group.settings.releaseScale, 1.0f);
    EXPECT_EQ (group.settings.zonePick, 0);
    // Both the pick index and the layer walk start at 0.
    EXPECT_EQ (group.getLastPick(), 0);
    EXPECT_EQ (group.getLayerCursor(), 0);
    EXPECT_TRUE (group.getZones().empty());
    EXPECT_EQ (group.pickZone (60, 100), nullptr);
    EXPECT_EQ (group.nextLayerZone (60, 100), nullptr);
}

TEST_F (GroupTest, AddZoneOwnsTheZoneAndAppliesGroupValues)
{
    // A null zone is refused and the list stays empty.
    EXPECT_FALSE (group.addZone (nullptr));
    EXPECT_TRUE (group.getZones().empty());

    group.settings.volumeDb = -6.0f;
    group.settings.pan = 0.5f;
    ZZone* zone = makeZone (instrument, { 0, 127, 0, 127 });
    ASSERT_TRUE (group.addZone (zone));
    EXPECT_EQ (zone->group, &group);
    // -6 dB gives about 0.501 gain.
    EXPECT_NEAR (zone->gain, std::pow (10.0f, -6.0f / 20.0f), 1.0e-3f);
    EXPECT_NEAR (zone->panGainLeft, 0.5f, 1.0e-6f);

    group.settings.volumeDb = 0.0f;
    group.settings.pan = 0.0f;
    // Changed settings reach existing zones only through this call; then 0 dB gives gain 1 and pan
    // 0 gives a left gain of 1.
    group.updateZones();
    EXPECT_NEAR (zone->gain, 1.0f, 1.0e-6f);
    EXPECT_NEAR (zone->panGainLeft, 1.0f, 1.0e-6f);
}

TEST_F (GroupTest, MapEqualsFilterOverZonesForRandomRanges)
{
    // Ranges from files: inverted, negative and past 127 included.
    std::mt19937 rng (7);
    std::uniform_int_distribution<int> bound (-40, 170);
    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE (round);
        ZGroup g;
        // rng() % 60 is 0..59, so each round adds 1 to 60 random zones plus the four fixed ones.
        const int count = 1 + (int) (rng() % 60);
        for (int i = 0; i < count; ++i)
            g.addZone (makeZone (instrument, { bound (rng), bound (rng), bound (rng), bound (rng) }));
        // Shapes that must be present every round.
        g.addZone (makeZone (instrument, { 70, 50, 0, 127 }));    // inverted keys: nowhere
        g.addZone (makeZone (instrument, { 0, 127, 90, 10 }));    // inverted velocities: nowhere
        g.addZone (makeZone (instrument, { -50, 3, -9, 0 }));     // negative lows
        g.addZone (makeZone (instrument, { 125, 400, 127, 999 })); // past the map
        expectMapMatchesZones (g);

        // A rebuild takes the ranges as they are now.
        for (ZZone* z : g.getZones())
            std::swap (z->settings.lowKey, z->settings.lowVelocity);
        // Swapping lowKey with lowVelocity leaves the cells stale until this rebuild.
        g.rebuildZoneMap();
        expectMapMatchesZones (g);
    }
}

TEST_F (GroupTest, MapFollowsEveryAddAsRangesOverlap)
{
    // Cells shared in every way: the same range again, a range inside
    // another, one across another's edge, one over the whole map, a corner.
    const Range ranges[] = {
        { 60, 61, 0, 127 }, { 60, 61, 0, 127 }, { 60, 60, 0, 63 },  { 61, 70, 32, 127 },
        { 0, 127, 0, 127 }, { 55, 65, 100, 110 }, { 60, 61, 0, 127 }, { 127, 127, 127, 127 },
    };
    for (const auto& r : ranges)
    {
        group.addZone (makeZone (instrument, r));
        // Traces how many zones were present when a mismatch shows up.
        SCOPED_TRACE (group.getZones().size());
        expectMapMatchesZones (group);
    }
    group.rebuildZoneMap();
    expectMapMatchesZones (group);
}

TEST_F (GroupTest, InvertedZoneIsInNoCell)
{
    ZZone* inverted = makeZone (instrument, { 70, 50, 0, 127 });
    group.addZone (inverted);
    for (int k = 0; k < 128; ++k)
        for (int v = 0; v < 128; ++v)
            ASSERT_TRUE (group.getCell (k, v).empty());
    EXPECT_EQ (group.pickZone (60, 100), nullptr);
}

// The expected indices fit next = (previous index + 1) mod cell size, with the previous index kept
// across cells. In the second case the picks on cell A give 1 and 2. Cell B then gives (2 + 1) mod
// 2 = 1 and (1 + 1) mod 2 = 0. Cell A after that gives (0 + 1) mod 3 = 1, not 2.
TEST_F (GroupTest, PickSequences)
{
    // cell A = (60, 100) with 3 zones, cell B = (40, 100) with 2 zones.
    struct Pick { int note; int expectedIndex; }; // -1: no zone
    struct Case { const char* name; int mode; std::vector<Pick> picks; };
    const Case cases[] = {
        { "round robin on a fresh 3-zone cell", 1, { { 60, 1 }, { 60, 2 }, { 60, 0 }, { 60, 1 }, { 60, 2 } } },
        { "round robin continues from another cell's pick", 1, { { 60, 1 }, { 60, 2 }, { 40, 1 }, { 40, 0 }, { 60, 1 } } },
        { "layer mode picks as round robin", 0, { { 60, 1 }, { 60, 2 }, { 60, 0 } } },
        { "negative modes pick as round robin", -5, { { 60, 1 }, { 60, 2 }, { 60, 0 } } },
        { "empty cell gives no zone and keeps the pick", 1, { { 60, 1 }, { 61, -1 }, { 60, 2 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh group per case, so each sequence starts from a pick index of 0.
        ZGroup g;
        for (int i = 0; i < 3; ++i)
            g.addZone (makeZone (instrument, { 60, 60, 0, 127 }));
        for (int i = 0; i < 2; ++i)
            g.addZone (makeZone (instrument, { 40, 40, 0, 127 }));
        g.settings.zonePick = c.mode;
        for (size_t i = 0; i < c.picks.size(); ++i)
        {
            const auto& p = c.picks[i];
            ZZone* z = g.pickZone (p.note, 100);
            // An expected index of -1 means the pick must return null.
            if (p.expectedIndex < 0)
                EXPECT_EQ (z, nullptr) << "pick " << i;
            else
                EXPECT_EQ (indexIn (g.getCell (p.note, 100), z), p.expectedIndex) << "pick " << i;
        }
    }
}

TEST_F (GroupTest, RandomNeverRepeatsWithinACell)
{
    for (int n : { 2, 3, 5 })
    {
        SCOPED_TRACE (n);
        ZGroup g;
        for (int i = 0; i < n; ++i)
            g.addZone (makeZone (instrument, { 60, 60, 0, 127 }));
        // The enum value is cast because zonePick is stored as a plain integer.
        g.settings.zonePick = (int32_t) ZZonePick::random;
        const auto& cell = g.getCell (60, 100);
        std::vector<int> seen ((size_t) n, 0);
        int previous = -1;
        for (int i = 0; i < 400; ++i)
        {
            const int h = indexIn (cell, g.pickZone (60, 100));
            ASSERT_GE (h, 0);
            ASSERT_NE (h, previous) << "pick " << i;
            previous = h;
            ++seen[(size_t) h];
        }
        for (int i = 0; i < n; ++i)
            EXPECT_GT (seen[(size_t) i], 400 / n / 3) << "zone " << i << " is picked";
    }
}

// With one zone, the no-repeat rule cannot apply, so modes 2 and 3 both return that zone each
// time.
TEST_F (GroupTest, RandomOnOneZoneCellAlwaysGivesThatZone)
{
    for (int mode : { 2, 3 })
    {
        SCOPED_TRACE (mode);
        ZGroup g;
        ZZone* only = makeZone (instrument, { 60, 60, 0, 127 });
        g.addZone (only);
        g.settings.zonePick = mode;
        for (int i = 0; i < 50; ++i)
            ASSERT_EQ (g.pickZone (60, 100), only);
    }
}

TEST_F (GroupTest, TotalRandomMayRepeat)
{
    // Modes 3, 4 and 99 all allow the same zone twice in a row. Any of them would fail the
    // no-repeat check that the random mode passes.
    for (int mode : { 3, 4, 99 })
    {
        SCOPED_TRACE (mode);
        ZGroup g;
        for (int i = 0; i < 2; ++i)
            g.addZone (makeZone (instrument, { 60, 60, 0, 127 }));
        g.settings.zonePick = mode;
        const auto& cell = g.getCell (60, 100);
        int repeats = 0, previous = -1;
        std::vector<int> seen (2, 0);
        for (int i = 0; i < 400; ++i)
        {
            const int h = indexIn (cell, g.pickZone (60, 100));
            ASSERT_GE (h, 0);
            repeats += h == previous;
            previous = h;
            ++seen[(size_t) h];
        }
        // With two zones chosen evenly, about 200 of the 400 picks repeat the one before, so 100
        // leaves a wide margin.
        EXPECT_GT (repeats, 100) << "about half the picks repeat";
        EXPECT_GT (seen[0], 100);
        EXPECT_GT (seen[1], 100);
    }
}

TEST_F (GroupTest, LayerWalkReturnsEveryZoneOnceThenNull)
{
    fill (3, 2);
    const auto& cell = group.getCell (60, 100);
    ASSERT_EQ (cell.size(), 3u);
    EXPECT_EQ (cell[0], group.getZones()[0]) << "cells keep the order zones were added";
    EXPECT_EQ (cell[2], group.getZones()[2]);

    // After returning null, the walk resets its cursor to 0, so the second round gives the same
    // three zones.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        EXPECT_EQ (group.nextLayerZone (60, 100), cell[0]);
        EXPECT_EQ (group.nextLayerZone (60, 100), cell[1]);
        EXPECT_EQ (group.nextLayerZone (60, 100), cell[2]);
        EXPECT_EQ (group.nextLayerZone (60, 100), nullptr);
        EXPECT_EQ (group.getLayerCursor(), 0);
    }
    EXPECT_EQ (group.nextLayerZone (61, 100), nullptr) << "an empty cell";
}

TEST_F (GroupTest, NotesOutsideTheGroupLimitsFindNoZone)
{
    fill (3, 2);
    struct Case { const char* name; int keyLow, keyHigh, velocityLow, velocityHigh; int note, velocity; };
    const Case cases[] = {
        { "note above the group's keys", 0, 59, 0, 127, 60, 100 },
        { "note below the group's keys", 61, 127, 0, 127, 60, 100 },
        { "velocity above the group's", 0, 127, 0, 99, 60, 100 },
        { "velocity below the group's", 0, 127, 101, 127, 60, 100 },
        { "inverted group keys", 100, 20, 0, 127, 60, 100 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        group.settings.keyLow = c.keyLow;
        group.settings.keyHigh = c.keyHigh;
        group.settings.velocityLow = c.velocityLow;
        group.settings.velocityHigh = c.velocityHigh;
        // getCell ignores the group's limits, so a null pick below comes from the limit check, not
        // from an empty cell.
        ASSERT_EQ (group.getCell (c.note, c.velocity).size(), 3u) << "zones would cover it";

        const int lastPick = group.getLastPick();
        EXPECT_EQ (group.pickZone (c.note, c.velocity), nullptr);
        // A rejected note must not move the round robin index.
        EXPECT_EQ (group.getLastPick(), lastPick);

        // A walk broken off by a note outside the limits restarts at 0.
        group.settings.setToDefaults();
        EXPECT_NE (group.nextLayerZone (c.note, c.velocity), nullptr);
        EXPECT_EQ (group.getLayerCursor(), 1);
        group.settings.keyLow = c.keyLow;
        group.settings.keyHigh = c.keyHigh;
        group.settings.velocityLow = c.velocityLow;
        group.settings.velocityHigh = c.velocityHigh;
        EXPECT_EQ (group.nextLayerZone (c.note, c.velocity), nullptr);
        EXPECT_EQ (group.getLayerCursor(), 0);
        group.settings.setToDefaults();
    }
}

// The group's limits and both zones cover every tested value, so only the 0..127 bounds of the map
// can make these calls return null or empty.
TEST_F (GroupTest, NotesAndVelocitiesPastTheMapStayInBounds)
{
    // Group limits and zone ranges from a file can reach past 127.
    group.settings.keyLow = -1000;
    group.settings.keyHigh = 1000;
    group.settings.velocityLow = -1000;
    group.settings.velocityHigh = 1000;
    group.addZone (makeZone (instrument, { 0, 1000, 0, 1000 }));
    group.addZone (makeZone (instrument, { -1000, 1000, -1000, 1000 }));

    for (int mode : { 0, 1, 2, 3 })
    {
        SCOPED_TRACE (mode);
        group.settings.zonePick = mode;
        for (int x = 128; x <= 255; ++x)
        {
            for (int inMap : { 0, 64, 127 })
            {
                ASSERT_EQ (group.pickZone (x, inMap), nullptr) << "note " << x;
                ASSERT_EQ (group.pickZone (inMap, x), nullptr) << "velocity " << x;
                ASSERT_EQ (group.nextLayerZone (x, inMap), nullptr) << "note " << x;
                ASSERT_EQ (group.nextLayerZone (inMap, x), nullptr) << "velocity " << x;
                ASSERT_TRUE (group.getCell (x, inMap).empty());
                ASSERT_TRUE (group.getCell (inMap, x).empty());
            }
        }
        // Negative notes and velocities are also rejected by the pick.
        for (int x : { -1, -128, -100000 })
        {
            ASSERT_EQ (group.pickZone (x, 64), nullptr);
            ASSERT_EQ (group.pickZone (64, x), nullptr);
        }
        // The edges of the map still play.
        EXPECT_NE (group.pickZone (127, 127), nullptr);
        EXPECT_NE (group.pickZone (0, 0), nullptr);
    }
}

TEST_F (GroupTest, DeleteAllZonesEmptiesEveryCell)
{
    fill (3, 2);
    // 3 + 2 + 1 = 6 zones, which is where the lower bound of 6 below comes from.
    group.addZone (makeZone (instrument, { 0, 127, 0, 127 }));
    const int voiceStopsBefore = instrument.stops + instrument.drops;
    group.deleteAllZones();

    EXPECT_TRUE (group.getZones().empty());
    EXPECT_GE (instrument.stops + instrument.drops - voiceStopsBefore, 6) << "each zone stops the voices";
    for (int k = 0; k < 128; ++k)
        for (int v = 0; v < 128; ++v)
            ASSERT_TRUE (group.getCell (k, v).empty());
    for (int mode : { 0, 1, 2, 3 })
    {
        group.settings.zonePick = mode;
        EXPECT_EQ (group.pickZone (60, 100), nullptr);
        EXPECT_EQ (group.nextLayerZone (60, 100), nullptr);
    }

    // The group is usable again.
    ZZone* zone = makeZone (instrument, { 60, 60, 0, 127 });
    ASSERT_TRUE (group.addZone (zone));
    EXPECT_EQ (group.nextLayerZone (60, 100), zone);
}
