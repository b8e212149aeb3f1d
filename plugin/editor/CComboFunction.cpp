/*
 * Maps each combo function id to a pointer-to-member of the instrument's or the groups' settings,
 * so that one table serves both writing and reading. `apply` writes the chosen index with relaxed
 * stores and `getIndex` reads it back with relaxed loads. Both try the instrument table first and
 * then the group table. An id found in neither gives false or nothing. Only four instrument
 * settings trigger a recompute, and only the output pair is clamped.
 */
#include "CComboFunction.h"

#include "ZGroup.h"
#include "ZInstrument.h"

#include <algorithm>

namespace
{
using InstrumentInt = int32_t ZInstrumentSettings::*;
using GroupInt = int32_t ZGroupSettings::*;

// Null for any id that is not an instrument setting; `apply` and `getIndex` rely on this to fall
// through to the group table.
InstrumentInt instrumentField (int function) noexcept
{
    switch (function)
    {
        case CComboFunction::interpolation: return &ZInstrumentSettings::interpolation;
        case CComboFunction::velocityCurve: return &ZInstrumentSettings::velocityCurve;
        case CComboFunction::voiceMode: return &ZInstrumentSettings::voiceMode;
        case CComboFunction::lfoShape: return &ZInstrumentSettings::lfoShape;
        case CComboFunction::lfoDestination: return &ZInstrumentSettings::lfoDestination;
        case CComboFunction::lfoDepthSource: return &ZInstrumentSettings::lfoDepthSource;
        case CComboFunction::filterType: return &ZInstrumentSettings::filterType;
        case CComboFunction::delaySyncLeft: return &ZInstrumentSettings::delaySyncLeft;
        case CComboFunction::delaySyncRight: return &ZInstrumentSettings::delaySyncRight;
        default: return nullptr;
    }
}

GroupInt groupField (int function) noexcept
{
    switch (function)
    {
        case CComboFunction::groupActivation: return &ZGroupSettings::activation;
        case CComboFunction::groupZonePick: return &ZGroupSettings::zonePick;
        case CComboFunction::groupOutput: return &ZGroupSettings::outputPair;
        default: return nullptr;
    }
}

// The settings the engine derives values from; the others are read where
// they are used (next note, event or block).
bool needsRecompute (int function) noexcept
{
    return function == CComboFunction::lfoShape || function == CComboFunction::filterType
           || function == CComboFunction::delaySyncLeft || function == CComboFunction::delaySyncRight;
}
} // namespace

bool CComboFunction::apply (ZInstrument& engine, const std::vector<ZGroup*>& groups, int function, int index) noexcept
{
    if (auto field = instrumentField (function))
    {
        // Still true: the function is known and only no item is chosen, so the caller does not
        // treat the id as unknown.
        if (index < 0)
            return true;
        zk::relaxedStore (engine.settings.*field, index);
        // Runs after the store, so `updateParameters` reads the new value.
        if (needsRecompute (function))
            engine.updateParameters();
        return true;
    }

    if (auto field = groupField (function))
    {
        if (index < 0)
            return true;
        // Example: index 20 on `groupOutput` stores 15. The other group settings store the index
        // unclamped.
        const int value = function == groupOutput ? std::min (index, maxOutputPair) : index;
        // Null entries are skipped. An empty vector stores nothing but still returns true.
        for (auto* group : groups)
            if (group != nullptr)
                zk::relaxedStore (group->settings.*field, value);
        return true;
    }

    return false;
}

std::optional<int> CComboFunction::getIndex (const ZInstrument& engine, const ZGroup* group, int function) noexcept
{
    if (auto field = instrumentField (function))
        return static_cast<int> (zk::relaxedLoad (engine.settings.*field));

    if (auto field = groupField (function))
    {
        // A group function with no group gives nothing rather than a default index.
        if (group == nullptr)
            return std::nullopt;
        return static_cast<int> (zk::relaxedLoad (group->settings.*field));
    }

    return std::nullopt;
}
