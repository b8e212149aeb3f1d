// The processor's save, restore and apply of the host state block (its
// bytes are read and written in CTVXStateBlock.cpp, which needs no processor).
#include "CTVXState.h"

//==============================================================================
// The processor's save, restore and apply
#include "CScopedSuspension.h"
#include "CTVX.h"
#include "ZGroup.h"

void CTVX::getStateInformation (juce::MemoryBlock& destData)
{
    // Most saves during a load need nothing of the engine: they are answered
    // without waiting for the load to let go of it.
    {
        const std::lock_guard<std::mutex> lock (libraryMutex);
        if (appendStateWithoutEngine (destData))
            return;
    }

    // The engine holds the instrument loaded last: the structure lock keeps
    // a load from starting to change it while its records are read. A load
    // may have begun in between, so the choice is made again.
    const ZInstrument::StructureLock structure (engine);
    const std::lock_guard<std::mutex> lock (libraryMutex);
    if (appendStateWithoutEngine (destData))
        return;
    CTVXState::appendPath (destData, savedInstrumentPath());
    appendEngineRecords (destData);
}

bool CTVX::appendStateWithoutEngine (juce::MemoryBlock& destData)
{
    // A restore that has not taken effect (pending, or failed until
    // another instrument loads) is saved as it came, so the project
    // keeps the user's instrument.
    if (heldState.held)
    {
        destData.append (heldState.block.getData(), heldState.block.getSize());
        return true;
    }

    // Nothing has loaded yet: during the first load, the instrument asked for.
    if (currentInstrumentPath.isEmpty() && loadPending.isPending())
    {
        CTVXState::appendPath (destData, requestedInstrumentPath);
        return true;
    }

    // While a load may have changed the engine, the instrument loaded last
    // is saved with the settings and groups it had when that load began.
    if (! engineHoldsLoaded && currentInstrumentPath.isNotEmpty())
    {
        CTVXState::appendPath (destData, savedInstrumentPath());
        destData.append (loadedRecords.getData(), loadedRecords.getSize());
        return true;
    }
    return false;
}

juce::String CTVX::savedInstrumentPath() const
{
    auto path = currentInstrumentPath;
    if (juce::File::isAbsolutePath (path))
        path = juce::File (path).getFullPathName();
    return path;
}

void CTVX::appendEngineRecords (juce::MemoryBlock& dest)
{
    const auto settings = CTVXState::snapshot (engine.settings);
    std::vector<ZGroupSettings> groups;
    groups.reserve (static_cast<size_t> (engine.getNumGroups()));
    for (int i = 0; i < engine.getNumGroups(); ++i)
        groups.push_back (CTVXState::snapshot (engine.getGroup (i)->settings));
    CTVXState::appendRecords (dest, settings, engine.getCurrentGroupIndex(), groups);
}

void CTVX::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    const auto parts = CTVXState::split (data, static_cast<size_t> (sizeInBytes));
    if (! parts.has_value() || parts->path.isEmpty())
        return;

    // A path that cannot name a file here (written on another system) is
    // kept in the block but not loaded, as if its load had failed: a load
    // already running when it came does not replace it.
    const bool loadable = juce::File::isAbsolutePath (parts->path) && ! parts->path.startsWithChar ('~');

    HeldState restore;
    restore.block.replaceAll (data, static_cast<size_t> (sizeInBytes));
    restore.path = parts->path;
    {
        const std::lock_guard<std::mutex> lock (libraryMutex);
        restore.token = ++lastRestoreToken;
        if (! loadable)
        {
            restore.held = true;
            restore.generation = loadPending.latestRequest();
            restore.awaitsLoad = false;
            heldState = std::move (restore);
            return;
        }
    }

    requestLoad (-1, parts->path, juce::MemoryBlock (parts->rest, parts->restSize), true, &restore);
}

void CTVX::applySavedState (juce::MemoryBlock rest)
{
    if (rest.isEmpty())
        return;

    const auto saved = CTVXState::readRest (rest.getData(), rest.getSize());
    if (! saved.hasSettings)
        return;

    // Plain field writes, as host parameters make them, while audio runs.
    CTVXState::restoreSettings (saved.settings, engine.settings);
    engine.updateParameters();

    if (! saved.hasGroups)
        return;

    // The active list is emptied and rebuilt: not while a block renders.
    const ScopedSuspension suspension (*this);
    const ZInstrument::StructureLock lock (engine);

    const int groupCount = engine.getNumGroups();
    if (saved.groupCount != groupCount)
        return;

    engine.deactivateAllGroups();
    for (int i = 0; i < groupCount; ++i)
    {
        auto* group = engine.getGroup (i);
        CTVXState::restoreGroup (saved.group (i), group->settings);
        group->updateZones();
        if (zk::relaxedLoad (group->settings.active) != 0)
            engine.activateGroup (group);
    }

    const bool hasCurrent = saved.currentGroup >= 0 && saved.currentGroup < groupCount;
    engine.setCurrentGroup (hasCurrent ? saved.currentGroup : -1);
}
