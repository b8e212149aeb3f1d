// Host state: the block's layout, round trips in one instance and between
// two, the restored fields, group activation by position, malformed blocks,
// the kept block of a restore that is pending or failed, and what a save
// holds while a load is pending.

#include "LibraryFixture.h"
#include "CTVXState.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>

using namespace libtest;

namespace
{
struct Snapshot
{
    ZInstrumentSettings settings {};
    std::vector<ZGroupSettings> groups;
    int current = -1;
    std::vector<int> active; // positions, in activation order
};

Snapshot snapshot (CTVX& p)
{
    Snapshot s;
    const ZInstrument::StructureLock lock (p.engine);
    s.settings = CTVXState::snapshot (p.engine.settings);
    for (int i = 0; i < p.engine.getNumGroups(); ++i)
        s.groups.push_back (CTVXState::snapshot (p.engine.getGroup (i)->settings));
    s.current = p.engine.getCurrentGroupIndex();
    for (auto* g : p.engine.getActiveGroups())
        for (int i = 0; i < p.engine.getNumGroups(); ++i)
            if (p.engine.getGroup (i) == g)
                s.active.push_back (i);
    return s;
}

bool sameBytes (const void* a, const void* b, size_t n) { return std::memcmp (a, b, n) == 0; }

bool sameGroups (const std::vector<ZGroupSettings>& a, const std::vector<ZGroupSettings>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (! sameBytes (&a[i], &b[i], sizeof (ZGroupSettings)))
            return false;
    return true;
}

int32_t int32At (const juce::MemoryBlock& block, size_t offset)
{
    int32_t v;
    std::memcpy (&v, static_cast<const char*> (block.getData()) + offset, 4);
    return v;
}

void putInt32 (juce::MemoryBlock& block, size_t offset, int32_t value)
{
    std::memcpy (static_cast<char*> (block.getData()) + offset, &value, 4);
}

template <typename T>
void putField (juce::MemoryBlock& block, size_t recordOffset, size_t fieldOffset, T value)
{
    std::memcpy (static_cast<char*> (block.getData()) + recordOffset + fieldOffset, &value, sizeof (T));
}

struct StateTest : public ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
    PluginHome home;
    TempDir instruments;
    std::string x, y;

    StateTest()
    {
        InstrumentDesc sx;
        sx.name = "X";
        sx.groupLevels = { 0.25f, 0.25f, 0.25f };
        x = writeInstrument (instruments, "X.qzk", sx);

        InstrumentDesc sy;
        sy.name = "Y";
        sy.volumeDb = -1.0f;
        sy.groupLevels = { 0.5f, 0.4f, 0.3f };
        y = writeInstrument (instruments, "Y.qzk", sy);
    }

    juce::String folder() const { return jpath (instruments.path().string()); }

    // An instrument whose load waits on the missing-sample chooser: the
    // file name decides where it stands in the scanned list.
    std::string writeBlocker (const std::string& fileName)
    {
        InstrumentDesc blocker;
        blocker.name = "Blocker";
        blocker.externalSamples = { "gone.wav" };
        return writeInstrument (instruments, fileName, blocker);
    }

    // Y loaded, then changed as a user would: settings, groups, activation.
    void loadAndChangeY (CTVX& p)
    {
        p.scanInstrumentFolder (folder());
        p.setCurrentProgram (1);
        ASSERT_TRUE (waitForLoads (p));
        ASSERT_EQ (p.engine.name, "Y");

        auto& s = p.engine.settings;
        zk::relaxedStore (s.volumeDb, -12.0f);
        zk::relaxedStore (s.glideMs, 250.0f);
        zk::relaxedStore (s.reverbOn, 1);
        zk::relaxedStore (s.filterType, 2);
        p.engine.updateParameters();

        const ZInstrument::StructureLock lock (p.engine);
        zk::relaxedStore (p.engine.getGroup (1)->settings.volumeDb, -3.0f);
        zk::relaxedStore (p.engine.getGroup (0)->settings.pan, 0.5f);
        p.engine.deactivateAllGroups();
        p.engine.activateGroup (p.engine.getGroup (1));
        p.engine.activateGroup (p.engine.getGroup (2));
        p.engine.setCurrentGroup (2);
    }

    // A project saved by another instance: Y with the changes above.
    juce::MemoryBlock projectWithYChanged()
    {
        CTVX source;
        scriptDialogs (source);
        loadAndChangeY (source);
        return saveState (source);
    }

    Snapshot fileSnapshot (const std::string& path)
    {
        CTVX reference;
        scriptDialogs (reference);
        reference.loadInstrument (-1, jpath (path), {}, false);
        EXPECT_TRUE (waitForLoads (reference));
        return snapshot (reference);
    }
};
} // namespace

TEST_F (StateTest, BlockHoldsPathSettingsCountCurrentAndGroups)
{
    CTVX p;
    scriptDialogs (p);

    // Nothing loaded: the path part is the NUL alone.
    const auto empty = saveState (p);
    ASSERT_GE (empty.getSize(), 1u);
    EXPECT_EQ (static_cast<const char*> (empty.getData())[0], 0);

    loadAndChangeY (p);
    const auto live = snapshot (p);
    const auto block = saveState (p);

    const auto pathBytes = y.size() + 1;
    ASSERT_EQ (block.getSize(), pathBytes + 600 + 3 * 580);
    EXPECT_TRUE (sameBytes (block.getData(), y.c_str(), pathBytes));
    const auto* rest = static_cast<const char*> (block.getData()) + pathBytes;
    EXPECT_TRUE (sameBytes (rest, &live.settings, 592));
    EXPECT_EQ (int32At (block, pathBytes + 592), 3);
    EXPECT_EQ (int32At (block, pathBytes + 596), 2);
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_TRUE (sameBytes (rest + 600 + 580 * i, &live.groups[static_cast<size_t> (i)], 580));
    }
}

TEST_F (StateTest, LongPathIsCutAtACharacterBoundary)
{
    juce::String path ("/x");
    for (int i = 0; i < 3000; ++i)
        path += juce::String::charToString (static_cast<juce::juce_wchar> (0xE9)); // two bytes each

    juce::MemoryBlock block;
    CTVXState::appendPath (block, path);
    ASSERT_LE (block.getSize(), 4096u);
    EXPECT_EQ (block.getSize(), 4095u); // "/x" + 2046 two-byte characters + NUL: no half character
    const auto* text = static_cast<const char*> (block.getData());
    EXPECT_EQ (text[block.getSize() - 1], 0);
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (text, static_cast<int> (block.getSize() - 1)));
    EXPECT_TRUE (path.startsWith (juce::String::fromUTF8 (text)));
}

TEST_F (StateTest, RestoreInTheSameInstanceAppliesWithoutReloading)
{
    RecordingProcessor p;
    scriptDialogs (p);
    loadAndChangeY (p);
    const auto saved = snapshot (p);
    const auto block = saveState (p);

    // Change everything back, then restore.
    zk::relaxedStore (p.engine.settings.volumeDb, 0.0f);
    {
        const ZInstrument::StructureLock lock (p.engine);
        p.engine.deactivateAllGroups();
        p.engine.activateGroup (p.engine.getGroup (0));
        zk::relaxedStore (p.engine.getGroup (1)->settings.volumeDb, 0.0f);
        p.engine.setCurrentGroup (0);
    }
    p.takeReports();

    const auto generation = p.loadRequests.latestRequest();
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_EQ (p.loadRequests.latestRequest(), generation); // no new load
    ASSERT_TRUE (pumpUntil ([&] { return snapshot (p).current == 2; }));
    ASSERT_TRUE (waitForLoads (p));

    const auto restored = snapshot (p);
    EXPECT_TRUE (p.takeReports().empty());
    EXPECT_TRUE (sameBytes (&restored.settings, &saved.settings, 592));
    EXPECT_TRUE (sameGroups (restored.groups, saved.groups));
    EXPECT_EQ (restored.active, (std::vector<int> { 1, 2 }));
    EXPECT_EQ (restored.current, 2);
    EXPECT_EQ (saveState (p), block);
}

TEST_F (StateTest, RoundTripBetweenTwoInstances)
{
    CTVX a;
    scriptDialogs (a);
    loadAndChangeY (a);
    const auto block = saveState (a);

    forgetRememberedFolders();
    RecordingProcessor b;
    scriptDialogs (b);
    b.scanInstrumentFolder (folder()); // X loads first
    ASSERT_TRUE (waitForLoads (b));
    b.takeReports();

    b.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_EQ (requestedPath (b), jpath (y));
    ASSERT_TRUE (waitForLoads (b));
    EXPECT_EQ (b.instrumentsRead(), (std::vector<std::string> { "Y" }));
    EXPECT_EQ (b.getCurrentProgram(), 1);
    EXPECT_EQ (saveState (b), block);
    EXPECT_EQ (snapshot (b).active, (std::vector<int> { 1, 2 }));
}

TEST_F (StateTest, RestoreAppliesExactlyTheRestoredFields)
{
    // Every settings word of the state differs from the file's: a finite
    // float pattern that reads as a large integer too, or, for a field the
    // engine holds in a range, a value inside it (a limited value would not
    // show whether the field was restored).
    CTVX p;
    scriptDialogs (p);
    loadAndChangeY (p);
    auto block = saveState (p);
    const auto restOffset = y.size() + 1;
    auto limitedAs = [] (size_t offset, float value)
    {
        ZInstrumentSettings probe;
        probe.setToDefaults();
        std::memcpy (reinterpret_cast<char*> (&probe) + offset, &value, sizeof (value));
        probe.limitToRange();
        std::memcpy (&value, reinterpret_cast<const char*> (&probe) + offset, sizeof (value));
        return value;
    };
    for (size_t word = 0; word < 592 / 4; ++word)
    {
        const size_t offset = word * 4;
        if (offset == offsetof (ZInstrumentSettings, velocityMinDb) || offset == offsetof (ZInstrumentSettings, velocitySpanDb))
        {
            putInt32 (block, restOffset + offset, -17 - static_cast<int32_t> (word % 7));
            continue;
        }
        float value = 1000.0f + static_cast<float> (word);
        if (limitedAs (offset, value) != value)
        {
            const float high = limitedAs (offset, 1e30f);
            const float low = std::max (limitedAs (offset, -1e30f), high - 10.0f);
            value = low + (high - low) * 0.37f;
        }
        putField (block, restOffset, offset, value);
    }

    const auto file = fileSnapshot (y);
    p.setCurrentProgram (0); // X
    ASSERT_TRUE (waitForLoads (p));
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    ASSERT_TRUE (waitForLoads (p));

    const auto restored = snapshot (p);
    const auto* saved = static_cast<const uint8_t*> (block.getData()) + restOffset;
    const auto* after = reinterpret_cast<const uint8_t*> (&restored.settings);
    const auto* loaded = reinterpret_cast<const uint8_t*> (&file.settings);
    auto isRestored = [] (size_t byte)
    {
        return (byte >= 32 && byte < 76) || (byte >= 80 && byte < 88) || (byte >= 92 && byte < 100)
               || (byte >= 108 && byte < 192);
    };
    for (size_t byte = 0; byte < 592; ++byte)
    {
        SCOPED_TRACE (byte);
        EXPECT_EQ (after[byte], isRestored (byte) ? saved[byte] : loaded[byte]);
    }
}

TEST_F (StateTest, MalformedBlocksAreRefusedOrAppliedOnlyAsFarAsTheyHold)
{
    CTVX source;
    scriptDialogs (source);
    loadAndChangeY (source);
    const auto good = saveState (source);
    const auto changed = snapshot (source);
    const auto file = fileSnapshot (y);
    const auto rest = y.size() + 1;
    forgetRememberedFolders();

    enum class Expect { nothing, loadOnly, settingsOnly, all };
    struct Case
    {
        const char* name;
        std::function<juce::MemoryBlock()> make;
        Expect expect;
        int current = 2; // with Expect::all
    };

    auto withInt = [&] (size_t offset, int32_t value)
    {
        return [=] { auto b = good; putInt32 (b, offset, value); return b; };
    };
    auto cut = [&] (size_t size)
    {
        return [=] { return juce::MemoryBlock (good.getData(), size); };
    };

    const Case cases[] {
        { "valid", [&] { return good; }, Expect::all },
        { "no NUL", [&] { return juce::MemoryBlock (y.data(), y.size()); }, Expect::nothing },
        { "empty path", [&] { auto b = juce::MemoryBlock ("", 1); b.append (static_cast<const char*> (good.getData()) + rest, good.getSize() - rest); return b; }, Expect::nothing },
        { "path not UTF-8", [&] { auto b = good; static_cast<char*> (b.getData())[1] = static_cast<char> (0xFF); return b; }, Expect::nothing },
        { "path alone", cut (rest), Expect::loadOnly },
        { "rest of 599 bytes", cut (rest + 599), Expect::loadOnly },
        { "records without groups", cut (rest + 600), Expect::settingsOnly },
        { "one group record short", cut (good.getSize() - 1), Expect::settingsOnly },
        { "negative group count", withInt (rest + 592, -1), Expect::settingsOnly },
        { "huge group count", withInt (rest + 592, std::numeric_limits<int32_t>::max()), Expect::settingsOnly },
        { "fewer groups than loaded", [&] { auto b = juce::MemoryBlock (good.getData(), good.getSize() - 580); putInt32 (b, rest + 592, 2); return b; }, Expect::settingsOnly },
        { "trailing bytes", [&] { auto b = good; b.append ("extra", 5); return b; }, Expect::all },
        { "current group -1", withInt (rest + 596, -1), Expect::all, -1 },
        { "current group beyond", withInt (rest + 596, 3), Expect::all, -1 },
    };

    RecordingProcessor p;
    scriptDialogs (p);
    p.scanInstrumentFolder (folder());
    ASSERT_TRUE (waitForLoads (p));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        p.setCurrentProgram (0); // X
        ASSERT_TRUE (waitForLoads (p));
        p.takeReports();
        const auto block = c.make();
        const auto generation = p.loadRequests.latestRequest();

        p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        ASSERT_TRUE (waitForLoads (p));
        const auto after = snapshot (p);

        if (c.expect == Expect::nothing)
        {
            EXPECT_EQ (p.loadRequests.latestRequest(), generation);
            EXPECT_TRUE (p.takeReports().empty());
            EXPECT_EQ (p.engine.name, "X");
            EXPECT_NE (saveState (p), block);
            continue;
        }

        EXPECT_EQ (p.instrumentsRead(), (std::vector<std::string> { "Y" }));
        const auto& settings = c.expect == Expect::loadOnly ? file.settings : changed.settings;
        EXPECT_TRUE (sameBytes (&after.settings, &settings, 592));
        if (c.expect == Expect::all)
        {
            EXPECT_TRUE (sameGroups (after.groups, changed.groups));
            EXPECT_EQ (after.active, (std::vector<int> { 1, 2 }));
            EXPECT_EQ (after.current, c.current);
        }
        else
        {
            EXPECT_TRUE (sameGroups (after.groups, file.groups));
            EXPECT_EQ (after.active, file.active);
            EXPECT_EQ (after.current, file.current);
        }
    }
}

TEST_F (StateTest, NonFiniteFloatsKeepTheLoadedValues)
{
    CTVX source;
    scriptDialogs (source);
    loadAndChangeY (source);
    auto block = saveState (source);
    const auto rest = y.size() + 1;
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    putField (block, rest, offsetof (ZInstrumentSettings, volumeDb), nan);
    putField (block, rest, offsetof (ZInstrumentSettings, pan), inf);
    putField (block, rest, offsetof (ZInstrumentSettings, reverbMix), -inf);
    putField (block, rest + 600 + 580, offsetof (ZGroupSettings, volumeDb), nan);
    putField (block, rest + 600, offsetof (ZGroupSettings, tuneSemitones), inf);

    const auto file = fileSnapshot (y);
    CTVX p;
    scriptDialogs (p);
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    ASSERT_TRUE (waitForLoads (p));

    const auto after = snapshot (p);
    EXPECT_EQ (after.settings.volumeDb, file.settings.volumeDb);
    EXPECT_EQ (after.settings.pan, file.settings.pan);
    EXPECT_EQ (after.settings.reverbMix, file.settings.reverbMix);
    EXPECT_EQ (after.settings.glideMs, 250.0f); // finite: restored
    EXPECT_EQ (after.groups[1].volumeDb, file.groups[1].volumeDb);
    EXPECT_EQ (after.groups[0].tuneSemitones, file.groups[0].tuneSemitones);
    EXPECT_EQ (after.groups[0].pan, 0.5f);
}

TEST (StateRecords, RestoredValuesAreLimitedBeforeTheyReachTheLiveRecord)
{
    // The audio thread reads the live record while a restore writes it: a
    // value that cannot be played must never land there, not even until the
    // engine recomputes. A float that is not finite keeps the live value;
    // values beyond the editor's ranges land as they are.
    ZInstrumentSettings live;
    live.setToDefaults();
    live.volumeDb = -3.0f;
    auto saved = live;
    saved.pan = 5.0f;
    saved.velocityMinDb = INT_MAX;
    saved.velocitySpanDb = INT_MIN;
    saved.lfoDepth = -1e30f;
    saved.lfoRateHz = 0.0f;
    saved.glideMs = 2500.0f;
    saved.delayTime = 12.0f;
    saved.volumeDb = std::numeric_limits<float>::quiet_NaN();

    CTVXState::restoreSettings (saved, live);
    EXPECT_EQ (live.pan, 5.0f);
    EXPECT_EQ (live.velocityMinDb, 60);
    EXPECT_EQ (live.velocitySpanDb, -200);
    EXPECT_EQ (live.lfoDepth, -24.0f);
    EXPECT_EQ (live.lfoRateHz, 0.0f);
    EXPECT_EQ (live.glideMs, 2500.0f);
    EXPECT_EQ (live.delayTime, 12.0f);
    EXPECT_EQ (live.volumeDb, -3.0f);
}

TEST_F (StateTest, EveryCutOfABlockIsHandled)
{
    CTVX source;
    scriptDialogs (source);
    loadAndChangeY (source);
    const auto good = saveState (source);

    CTVX p;
    scriptDialogs (p);
    for (size_t size = 0; size <= good.getSize(); size += 61)
    {
        SCOPED_TRACE (size);
        const auto generation = p.loadRequests.latestRequest();
        p.setStateInformation (good.getData(), static_cast<int> (size));
        ASSERT_TRUE (waitForLoads (p));

        if (size <= y.size()) // no NUL within the block
        {
            EXPECT_EQ (p.loadRequests.latestRequest(), generation);
            continue;
        }
        EXPECT_EQ (p.engine.name, "Y");
        const auto saved = saveState (p);
        ASSERT_GT (saved.getSize(), y.size());
        EXPECT_TRUE (sameBytes (saved.getData(), y.c_str(), y.size() + 1));
    }
}

TEST_F (StateTest, PendingOrFailedRestoreIsSavedAsItCame)
{
    CTVX source;
    scriptDialogs (source);
    loadAndChangeY (source);
    const auto block = saveState (source);

    // The restored instrument has gone (moved file, unmounted drive).
    const auto moved = y + ".moved";
    ASSERT_EQ (std::rename (y.c_str(), moved.c_str()), 0);

    forgetRememberedFolders();
    RecordingProcessor p;
    auto dialogs = scriptDialogs (p);
    p.scanInstrumentFolder (folder()); // X only
    ASSERT_TRUE (waitForLoads (p));
    p.takeReports();

    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_EQ (saveState (p), block); // pending
    ASSERT_TRUE (waitForLoads (p));
    EXPECT_FALSE (p.loadRequests.lastLoadSucceeded());
    EXPECT_EQ (saveState (p), block); // failed
    EXPECT_EQ (saveState (p), block); // and again: a save changes nothing
    EXPECT_EQ (p.engine.name, "X");

    // A click on the failed path does not retry; a host restore does.
    const auto generation = p.loadRequests.latestRequest();
    p.loadInstrument (-1, jpath (y), {}, false);
    EXPECT_EQ (p.loadRequests.latestRequest(), generation);
    ASSERT_EQ (std::rename (moved.c_str(), y.c_str()), 0);
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_NE (p.loadRequests.latestRequest(), generation);
    ASSERT_TRUE (waitForLoads (p));
    EXPECT_EQ (p.engine.name, "Y");
    EXPECT_EQ (saveState (p), block); // now the live state, equal to what was saved
    EXPECT_TRUE (dialogs->messages.empty());
}

TEST_F (StateTest, KeptBlockGoesWhenAnotherInstrumentLoads)
{
    CTVX source;
    scriptDialogs (source);
    loadAndChangeY (source);
    const auto block = saveState (source);
    ASSERT_EQ (std::remove (y.c_str()), 0);

    CTVX p;
    scriptDialogs (p);
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    ASSERT_TRUE (waitForLoads (p));
    ASSERT_EQ (saveState (p), block);

    p.loadInstrument (-1, jpath (x), {}, false);
    ASSERT_TRUE (waitForLoads (p));
    const auto now = saveState (p);
    EXPECT_NE (now, block);
    EXPECT_TRUE (sameBytes (now.getData(), x.c_str(), x.size() + 1));
}

TEST_F (StateTest, PathOfAnotherSystemIsKeptButNotLoaded)
{
    CTVX p;
    scriptDialogs (p);
    juce::MemoryBlock block ("C:\\Instruments\\Piano.qzk", 25); // with its NUL
    block.append (std::vector<char> (600, 0).data(), 600);
    const auto generation = p.loadRequests.latestRequest();
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_EQ (p.loadRequests.latestRequest(), generation);
    EXPECT_EQ (saveState (p), block);
}

TEST_F (StateTest, DuringTheFirstLoadTheRequestedPathIsSavedAlone)
{
    const auto blockerPath = writeBlocker ("0.qzk");

    CTVX p;
    auto dialogs = scriptDialogs (p);
    dialogs->holdChooser = true;
    p.scanInstrumentFolder (folder());
    ASSERT_TRUE (pumpUntil ([&] { return dialogs->heldChoosers.size() == 1; }));

    // No instrument has loaded before: there are no settings of the user's yet.
    const auto block = saveState (p);
    EXPECT_EQ (block.getSize(), blockerPath.size() + 1);
    EXPECT_TRUE (sameBytes (block.getData(), blockerPath.c_str(), blockerPath.size() + 1));

    dialogs->heldChoosers[0] ({});
    ASSERT_TRUE (waitForLoads (p));
    EXPECT_GT (saveState (p).getSize(), blockerPath.size() + 600);
}

TEST_F (StateTest, WhileALoadIsPendingTheInstrumentLoadedLastIsSavedWithItsSettings)
{
    const auto blockerPath = writeBlocker ("Z.qzk");

    CTVX p;
    auto dialogs = scriptDialogs (p);
    p.loaderWaitMs = 10;
    loadAndChangeY (p);
    const auto before = saveState (p);
    ASSERT_GT (before.getSize(), y.size() + 600);
    ASSERT_TRUE (sameBytes (before.getData(), y.c_str(), y.size() + 1));

    // The next load has cleared Y and waits for the user to find its sample.
    dialogs->holdChooser = true;
    p.loadInstrument (-1, jpath (blockerPath), {}, false);
    ASSERT_TRUE (pumpUntil ([&] { return dialogs->heldChoosers.size() == 1; }));
    EXPECT_EQ (p.engine.name, "Blocker");
    EXPECT_EQ (saveState (p), before);

    // Such a save reads nothing of the engine, so it does not wait while a
    // load holds the engine's structure (building a large voice pool, say).
    {
        std::optional<ZInstrument::StructureLock> busy (std::in_place, p.engine);
        auto save = std::async (std::launch::async, [&] { return saveState (p); });
        const bool waited = save.wait_for (std::chrono::seconds (10)) != std::future_status::ready;
        busy.reset();
        EXPECT_FALSE (waited) << "the save waited for the engine's structure";
        EXPECT_EQ (save.get(), before);
    }

    // And another load is queued behind it.
    p.loadInstrument (-1, jpath (x), {}, false);
    EXPECT_TRUE (p.loadRequests.isPending());
    EXPECT_EQ (saveState (p), before);

    dialogs->heldChoosers[0] ({});
    ASSERT_TRUE (waitForLoads (p));
    EXPECT_EQ (p.engine.name, "X");
    const auto now = saveState (p);
    EXPECT_GT (now.getSize(), x.size() + 600);
    EXPECT_TRUE (sameBytes (now.getData(), x.c_str(), x.size() + 1));
}

TEST_F (StateTest, RestoreWithNothingToApplyKeepsNothingOnceItsInstrumentLoaded)
{
    const auto blockerPath = writeBlocker ("0.qzk");

    CTVX p;
    auto dialogs = scriptDialogs (p);
    dialogs->holdChooser = true;
    p.scanInstrumentFolder (folder());
    ASSERT_TRUE (pumpUntil ([&] { return dialogs->heldChoosers.size() == 1; }));

    // A block saved during a load names the instrument alone. Restored while
    // that same load runs, it is kept until the load ends...
    const auto pathAlone = saveState (p);
    ASSERT_EQ (pathAlone.getSize(), blockerPath.size() + 1);
    const auto generation = p.loadRequests.latestRequest();
    p.setStateInformation (pathAlone.getData(), static_cast<int> (pathAlone.getSize()));
    EXPECT_EQ (p.loadRequests.latestRequest(), generation);
    EXPECT_EQ (saveState (p), pathAlone);

    // ...and then the live state is saved again.
    dialogs->heldChoosers[0] ({});
    ASSERT_TRUE (waitForLoads (p));
    EXPECT_GT (saveState (p).getSize(), blockerPath.size() + 600);

    // Restored with its instrument already loaded: nothing to wait for.
    p.setStateInformation (pathAlone.getData(), static_cast<int> (pathAlone.getSize()));
    EXPECT_FALSE (p.loadRequests.isPending());
    EXPECT_GT (saveState (p).getSize(), blockerPath.size() + 600);
}

TEST_F (StateTest, UnloadableOrMissingPathRestoredDuringALoadIsKeptUntilAnotherInstrumentLoads)
{
    writeBlocker ("0.qzk");

    struct Case
    {
        const char* name;
        std::string path;
    };
    const std::vector<Case> cases {
        { "written on Windows", "C:\\Instruments\\Piano.qzk" },
        { "home-relative", "~/Instruments/Piano.qzk" },
        { "relative", "Instruments/Piano.qzk" },
        { "missing file", (instruments.path() / "gone" / "Piano.qzk").string() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryBlock block (c.path.c_str(), c.path.size() + 1);
        block.append (std::vector<char> (600, 0).data(), 600);

        CTVX p;
        auto dialogs = scriptDialogs (p);
        dialogs->holdChooser = true;
        p.scanInstrumentFolder (folder()); // the first load waits for its chooser
        ASSERT_TRUE (pumpUntil ([&] { return dialogs->heldChoosers.size() == 1; }));

        p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        EXPECT_EQ (saveState (p), block);

        dialogs->heldChoosers[0] ({}); // the first load ends
        ASSERT_TRUE (waitForLoads (p));
        EXPECT_EQ (saveState (p), block);
        EXPECT_EQ (saveState (p), block);

        // The user chooses another instrument: the live state is saved.
        p.loadInstrument (-1, jpath (x), {}, false);
        ASSERT_TRUE (waitForLoads (p));
        const auto now = saveState (p);
        EXPECT_NE (now, block);
        EXPECT_TRUE (sameBytes (now.getData(), x.c_str(), x.size() + 1));
    }
}

namespace
{
// A VST3 host restores a project with the component's state, then the
// controller's, whose wrapper reads the program once to show it and again to
// compare, and changes the program when the two differ. Here the restore's
// load is made to end between the two reads.
void restoreAsAVst3Host (CTVX& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    const int shown = p.getCurrentProgram();
    EXPECT_TRUE (waitForLoads (p));
    if (p.getCurrentProgram() != shown)
        p.setCurrentProgram (shown);
}

// Reads instrument headers as a slow disk would: a test's action runs before
// the header of the path it waits for is read.
class SlowHeaderProcessor : public CTVX
{
public:
    juce::String slowPath;
    std::function<void()> beforeSlowRead;

    juce::uint32 readInstrumentColour (const juce::String& path) override
    {
        if (path == slowPath && beforeSlowRead)
            std::exchange (beforeSlowRead, nullptr)();
        return CTVX::readInstrumentColour (path);
    }
};
} // namespace

TEST_F (StateTest, TheHostsProgramReadsAcrossTheEndOfARestoresLoadLeaveTheProjectsInstrument)
{
    CTVX source;
    scriptDialogs (source);
    loadAndChangeY (source);
    const auto block = saveState (source);

    struct Case
    {
        const char* name;
        bool firstInstrumentLoaded; // else the restore comes while it loads
    };
    for (const auto& c : { Case { "right after creation", false }, Case { "once the first instrument loaded", true } })
    {
        SCOPED_TRACE (c.name);
        CTVX p;
        scriptDialogs (p);
        p.scanInstrumentFolder (folder()); // loads X
        if (c.firstInstrumentLoaded)
        {
            ASSERT_TRUE (waitForLoads (p));
            ASSERT_EQ (p.engine.name, "X");
        }

        restoreAsAVst3Host (p, block);
        EXPECT_EQ (saveState (p), block);

        ASSERT_TRUE (waitForLoads (p));
        EXPECT_EQ (p.engine.name, "Y");
        EXPECT_EQ (p.getCurrentProgram(), 1);
        EXPECT_EQ (saveState (p), block); // the live state, with the project's settings and groups
    }
}

TEST_F (StateTest, ARestoreOfARefusedFileIsKeptWhenTheLoadBeforeItEndsWhileItIsRequested)
{
    const auto block = projectWithYChanged();
    writeBlocker ("0.qzk"); // first in the list

    // The project's instrument is now one the reader refuses.
    InstrumentDesc refused;
    refused.name = "Y";
    refused.version = 199;
    writeInstrument (instruments, "Y.qzk", refused);

    forgetRememberedFolders();
    SlowHeaderProcessor p;
    auto dialogs = scriptDialogs (p);
    dialogs->holdChooser = true;
    p.scanInstrumentFolder (folder()); // the first load waits for its chooser
    ASSERT_TRUE (pumpUntil ([&] { return dialogs->heldChoosers.size() == 1; }));

    // The first load ends while the restore reads its file's header.
    p.slowPath = jpath (y);
    p.beforeSlowRead = [&]
    {
        dialogs->heldChoosers[0] ({});
        EXPECT_TRUE (p.loaderPool.waitForJobToEnd (p.loaderPool.runningJob(), 10000));
        EXPECT_EQ (p.engine.name, "Blocker");
    };
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_EQ (p.beforeSlowRead, nullptr);
    EXPECT_EQ (saveState (p), block); // pending

    ASSERT_TRUE (waitForLoads (p));
    EXPECT_FALSE (p.loadRequests.lastLoadSucceeded());
    EXPECT_EQ (saveState (p), block); // failed: the project keeps its instrument
    EXPECT_EQ (saveState (p), block);
    EXPECT_EQ (p.engine.name, "Blocker");
}

namespace
{
float savedVolumeDb (const juce::MemoryBlock& block, const std::string& path)
{
    float value = 0.0f;
    const size_t offset = path.size() + 1 + offsetof (ZInstrumentSettings, volumeDb);
    EXPECT_GE (block.getSize(), offset + sizeof (float));
    if (block.getSize() >= offset + sizeof (float))
        std::memcpy (&value, static_cast<const char*> (block.getData()) + offset, sizeof (float));
    return value;
}
} // namespace

TEST_F (StateTest, ARestoreBesideAnotherRequestForItsInstrumentKeepsTheProjectsSettings)
{
    const auto project = projectWithYChanged();
    writeBlocker ("0.qzk"); // first in the list: its load waits for the chooser
    forgetRememberedFolders();

    // Another thread (the host's, the editor's menu) asks for Y while the
    // loader runs a job, and waits for that job; the project's restore
    // naming Y comes after that request, or while it reads Y's header.
    struct Case
    {
        const char* name;
        bool duringHeaderRead;
    };
    for (const auto& c : { Case { "after the other request", false }, Case { "during its header read", true } })
    {
        SCOPED_TRACE (c.name);
        SlowHeaderProcessor p;
        auto dialogs = scriptDialogs (p);
        dialogs->holdChooser = true;
        p.loaderWaitMs = 60000;
        p.scanInstrumentFolder (folder());
        ASSERT_TRUE (pumpUntil ([&] { return dialogs->heldChoosers.size() == 1; }));
        ASSERT_EQ (p.getInstrumentPath (2), jpath (y));

        std::future<void> other;
        const auto askForY = [&]
        {
            other = std::async (std::launch::async, [&] { p.setCurrentProgram (2); });
            EXPECT_TRUE (pumpUntil ([&] { return requestedPath (p) == jpath (y); }));
        };
        if (c.duringHeaderRead)
        {
            p.slowPath = jpath (y);
            p.beforeSlowRead = askForY;
        }
        else
        {
            askForY();
        }
        p.setStateInformation (project.getData(), static_cast<int> (project.getSize()));
        ASSERT_TRUE (other.valid());

        dialogs->heldChoosers[0] ({}); // the running job ends
        ASSERT_TRUE (pumpUntil ([&] { return other.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }));
        ASSERT_TRUE (waitForLoads (p));
        ASSERT_EQ (p.engine.name, "Y");
        EXPECT_EQ (zk::relaxedLoad (p.engine.settings.volumeDb), -12.0f) << "the project's, not the file's -1 dB";
        EXPECT_EQ (saveState (p), project);

        // What the user changes next is saved.
        zk::relaxedStore (p.engine.settings.volumeDb, -20.0f);
        EXPECT_EQ (savedVolumeDb (saveState (p), y), -20.0f);
    }
}

TEST_F (StateTest, ARestoreAfterARequestForItsInstrumentWhileAnOlderLoadOfItRunsKeepsTheProjectsSettings)
{
    const auto project = projectWithYChanged();
    forgetRememberedFolders();

    CTVX p;
    scriptDialogs (p);
    p.loaderWaitMs = 0; // requests do not wait for the held job
    p.scanInstrumentFolder (folder());
    ASSERT_TRUE (waitForLoads (p));
    ASSERT_EQ (p.engine.name, "X");

    // Y's first load holds once its file is read; X and Y again are asked
    // for meanwhile, and the project naming Y comes last. The older load of
    // Y ends first, and the later one reads the file again.
    std::promise<void> fileRead, letGo;
    std::atomic<bool> once { false };
    p.fileReadHookForTesting = [&fileRead, &once, go = letGo.get_future().share()]
    {
        if (once.exchange (true))
            return;
        fileRead.set_value();
        go.wait();
    };
    p.setCurrentProgram (1);
    ASSERT_EQ (fileRead.get_future().wait_for (std::chrono::seconds (20)), std::future_status::ready);
    p.setCurrentProgram (0);
    p.setCurrentProgram (1);
    p.setStateInformation (project.getData(), static_cast<int> (project.getSize()));
    EXPECT_EQ (saveState (p), project);
    letGo.set_value();
    ASSERT_TRUE (waitForLoads (p));
    p.fileReadHookForTesting = nullptr;

    ASSERT_EQ (p.engine.name, "Y");
    EXPECT_EQ (zk::relaxedLoad (p.engine.settings.volumeDb), -12.0f) << "the project's, not the file's -1 dB";
    EXPECT_EQ (saveState (p), project);
    zk::relaxedStore (p.engine.settings.volumeDb, -20.0f);
    EXPECT_EQ (savedVolumeDb (saveState (p), y), -20.0f);
}

namespace
{
// One block as the host hears it: silence while processing is suspended.
float heardPeak (CTVX& p)
{
    juce::AudioBuffer<float> buffer (32, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, static_cast<juce::uint8> (127)), 0);
    const juce::ScopedLock lock (p.getCallbackLock());
    if (p.isSuspended())
        return 0.0f;
    p.processBlock (buffer, midi);
    return buffer.getMagnitude (0, 0, buffer.getNumSamples());
}

bool namesInstrument (const juce::MemoryBlock& block, const std::string& path)
{
    return block.getSize() > path.size() && sameBytes (block.getData(), path.c_str(), path.size() + 1);
}
} // namespace

TEST_F (StateTest, ALoadTakesEffectAtOneMomentForWhatIsHeardSavedAndReported)
{
    const auto project = projectWithYChanged();
    forgetRememberedFolders();

    struct Case
    {
        const char* name;
        bool restore; // else a program change
        float volumeDb;
    };
    for (const auto& c : { Case { "program change", false, -1.0f }, Case { "project restore", true, -12.0f } })
    {
        SCOPED_TRACE (c.name);
        CTVX p;
        scriptDialogs (p);
        p.prepareToPlay (44100.0, 256);
        p.scanInstrumentFolder (folder());
        ASSERT_TRUE (waitForLoads (p));
        ASSERT_EQ (p.engine.name, "X");
        const auto before = saveState (p);

        // The loader holds once Y's file is read (until the end of the case,
        // whatever happens).
        std::promise<void> fileRead, letGo;
        auto go = letGo.get_future().share();
        bool released = false;
        const auto release = [&]
        {
            if (! std::exchange (released, true))
                letGo.set_value();
        };
        const std::unique_ptr<void, std::function<void (void*)>> releaseAtExit (&released, [&] (void*) { release(); });
        p.fileReadHookForTesting = [&fileRead, go]
        {
            fileRead.set_value();
            go.wait();
        };
        if (c.restore)
            p.setStateInformation (project.getData(), static_cast<int> (project.getSize()));
        else
            p.setCurrentProgram (1);
        ASSERT_EQ (fileRead.get_future().wait_for (std::chrono::seconds (20)), std::future_status::ready);

        // Nothing of Y is heard yet; saves and the program are those of before.
        EXPECT_EQ (heardPeak (p), 0.0f);
        EXPECT_EQ (saveState (p), c.restore ? project : before);
        EXPECT_EQ (p.getCurrentProgram(), c.restore ? 1 : 0);

        // From the first block in which Y is heard, it has its settings, and
        // a save and the program (read after that block) report it.
        release();
        bool heard = false;
        ASSERT_TRUE (pumpUntil ([&]
        {
            if (heardPeak (p) <= 0.0f)
                return false;
            heard = true;
            EXPECT_EQ (zk::relaxedLoad (p.engine.settings.volumeDb), c.volumeDb);
            const auto saved = saveState (p);
            EXPECT_TRUE (namesInstrument (saved, y));
            if (c.restore)
            {
                EXPECT_EQ (saved, project);
            }
            EXPECT_EQ (p.getCurrentProgram(), 1);
            return true;
        }));
        EXPECT_TRUE (heard);
        ASSERT_TRUE (waitForLoads (p));
        p.fileReadHookForTesting = nullptr;
    }
}
