#pragma once
// The host state block: the instrument path in UTF-8 with its NUL (at most
// 4,096 bytes with the NUL), the 592-byte instrument settings record, the
// group count G, the current group's position (-1 for none) and G 580-byte
// group records, integers little-endian. What follows the path's NUL is the
// "rest" that travels with a load request.
//
// Reading is bounded by the block: a block without a NUL, or whose path is
// not UTF-8, is no state; a rest shorter than 600 bytes carries no records;
// the group records count only when the rest holds all G of them (G >= 0,
// 64-bit arithmetic). Restoring keeps the loaded value of every float that
// is not finite.

#include "ZSettings.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct CTVXState
{
    static constexpr size_t maxPathBytes = 4096; // the NUL included
    static constexpr size_t settingsBytes = sizeof (ZInstrumentSettings);
    static constexpr size_t groupBytes = sizeof (ZGroupSettings);
    static constexpr size_t restHeaderBytes = settingsBytes + 8;

    // A block split at its first NUL.
    struct Split
    {
        juce::String path;
        const uint8_t* rest = nullptr;
        size_t restSize = 0;
    };
    static std::optional<Split> split (const void* data, size_t size);

    // The rest as a restore reads it.
    struct Rest
    {
        bool hasSettings = false; // the rest holds 600 bytes or more
        ZInstrumentSettings settings {};
        int32_t groupCount = 0;
        int32_t currentGroup = -1;
        bool hasGroups = false;   // and all groupCount records
        const uint8_t* groupData = nullptr;

        ZGroupSettings group (int index) const noexcept; // requires hasGroups, 0 <= index < groupCount
    };
    static Rest readRest (const void* data, size_t size) noexcept;

    // Writers. The path is cut at a character boundary so that it and its
    // NUL fit in maxPathBytes.
    static void appendPath (juce::MemoryBlock& dest, const juce::String& path);
    static void appendRecords (juce::MemoryBlock& dest, const ZInstrumentSettings& settings, int32_t currentGroup,
                               const std::vector<ZGroupSettings>& groups);

    // Copies of records that other threads may be writing, field by field.
    static ZInstrumentSettings snapshot (const ZInstrumentSettings& live) noexcept;
    static ZGroupSettings snapshot (const ZGroupSettings& live) noexcept;

    // The instrument fields a restore applies (play, voice, LFO, velocity,
    // filter and effect settings); the storage, polyphony, controller 91,
    // colour, clipping and reserved fields keep the loaded instrument's.
    static void restoreSettings (const ZInstrumentSettings& saved, ZInstrumentSettings& live) noexcept;

    // A whole group record (its active flag included).
    static void restoreGroup (const ZGroupSettings& saved, ZGroupSettings& live) noexcept;
};
