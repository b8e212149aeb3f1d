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
    if (loadRequests.saveWithoutEngine (destData))
        return;

    // The structure lock keeps a load from changing the engine while its
    // records are read; a load may have begun in between, so the choice is
    // made again.
    const ZInstrument::StructureLock structure (engine);
    loadRequests.save (destData, [this] (juce::MemoryBlock& dest) { appendEngineRecords (dest); });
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

    request (CLoadRequests::restore (parts->path, juce::MemoryBlock (parts->rest, parts->restSize),
                                     juce::MemoryBlock (data, static_cast<size_t> (sizeInBytes))));
}

void CTVX::applySavedState (const juce::MemoryBlock& rest)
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

    // The active list is emptied and rebuilt: not while a block renders
    // (the jobs that apply a state suspend processing already).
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
