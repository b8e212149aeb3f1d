// The host state block: reading and writing its bytes.
#include "CTVXState.h"

#include <cmath>
#include <cstring>
#include <tuple>
#include <type_traits>

namespace
{
using IS = ZInstrumentSettings;
using GS = ZGroupSettings;

// Every typed field of the records; the reserved bytes are copied whole.
constexpr std::tuple instrumentFields {
    &IS::streamFrames, &IS::streamFramesStored, &IS::sample16Bit, &IS::sample16BitStored, &IS::streaming,
    &IS::streamingStored, &IS::polyphony, &IS::polyphonyStored, &IS::interpolation, &IS::velocityCurve,
    &IS::voiceMode, &IS::glideMs, &IS::volumeDb, &IS::pan, &IS::lfoShape, &IS::lfoDestination,
    &IS::lfoDepthSource, &IS::lfoRateHz, &IS::lfoDepth, &IS::controller91Level, &IS::velocityMinDb,
    &IS::velocitySpanDb, &IS::reserved88, &IS::filterType, &IS::filterCutoff, &IS::colour, &IS::clipOutput,
    &IS::distortionOn, &IS::distortionDrive, &IS::distortionGain, &IS::distortionMix, &IS::fixedVelocity,
    &IS::cabinetOn, &IS::delaySyncRight, &IS::delayOn, &IS::delayTime, &IS::delaySyncLeft, &IS::delayFeedback,
    &IS::delayMix, &IS::chorusOn, &IS::chorusRate, &IS::chorusDepth, &IS::chorusMix, &IS::reverbOn,
    &IS::reverbSize, &IS::reverbDamping, &IS::reverbWidth, &IS::reverbMix
};

// The fields a restore applies: bytes 32-75, 80-87, 92-99 and 108-191.
constexpr std::tuple restoredInstrumentFields {
    &IS::interpolation, &IS::velocityCurve, &IS::voiceMode, &IS::glideMs, &IS::volumeDb, &IS::pan, &IS::lfoShape,
    &IS::lfoDestination, &IS::lfoDepthSource, &IS::lfoRateHz, &IS::lfoDepth, &IS::velocityMinDb,
    &IS::velocitySpanDb, &IS::filterType, &IS::filterCutoff, &IS::distortionOn, &IS::distortionDrive,
    &IS::distortionGain, &IS::distortionMix, &IS::fixedVelocity, &IS::cabinetOn, &IS::delaySyncRight,
    &IS::delayOn, &IS::delayTime, &IS::delaySyncLeft, &IS::delayFeedback, &IS::delayMix, &IS::chorusOn,
    &IS::chorusRate, &IS::chorusDepth, &IS::chorusMix, &IS::reverbOn, &IS::reverbSize, &IS::reverbDamping,
    &IS::reverbWidth, &IS::reverbMix
};

// Every typed field of a group record, the active flag included; restoreGroup applies all of them.
constexpr std::tuple groupFields {
    &GS::activation, &GS::midiChannel, &GS::keySwitchNote, &GS::controller, &GS::controllerLow,
    &GS::controllerHigh, &GS::program, &GS::zonePick, &GS::attackScale, &GS::decayScale, &GS::sustainScale,
    &GS::releaseScale, &GS::keyLow, &GS::keyHigh, &GS::velocityHigh, &GS::velocityLow, &GS::releaseTrigger,
    &GS::releaseDecayMs, &GS::volumeDb, &GS::disabled, &GS::outputPair, &GS::pan, &GS::active,
    &GS::tuneSemitones
};

// decltype on the member access gives a reference type whose sizeof is the field's size; the
// trailing + 0 makes an empty list sum to 0.
template <typename Record, typename Fields>
constexpr size_t fieldBytes (const Fields& fields)
{
    return std::apply ([] (auto... field) { return (sizeof (decltype (Record {}.*field)) + ... + 0); }, fields);
}

// A field missing from a list would be silently dropped from saves.
static_assert (fieldBytes<IS> (instrumentFields) + sizeof (IS::reserved192) == sizeof (IS));
// The sums equal the record size only if every field is listed and the record has no padding, so
// an unlisted new field stops the build.
static_assert (fieldBytes<GS> (groupFields) + sizeof (GS::reserved96) == sizeof (GS));
// The restored fields must fill 44 + 8 + 8 + 84 = 144 bytes; this checks the total only, not which
// fields are listed.
static_assert (fieldBytes<IS> (restoredInstrumentFields) == (76 - 32) + (88 - 80) + (100 - 92) + (192 - 108));

// The copy is zeroed first so bytes no field covers are zero; each listed field is then read with
// a relaxed load, as other threads may be writing it.
template <typename Record, typename Fields>
Record snapshotOf (const Record& live, const Fields& fields) noexcept
{
    Record copy;
    std::memset (&copy, 0, sizeof (copy));
    std::apply ([&] (auto... field) { ((copy.*field = zk::relaxedLoad (live.*field)), ...); }, fields);
    return copy;
}

template <typename Record, typename Fields>
void restoreFields (const Record& saved, Record& live, const Fields& fields) noexcept
{
    // A non-finite float is skipped, keeping the live value: a saved pan of NaN leaves the live
    // pan unchanged, while integer fields are always stored.
    auto restore = [&] (auto field)
    {
        const auto value = saved.*field;
        if constexpr (std::is_floating_point_v<std::remove_cv_t<decltype (value)>>)
            if (! std::isfinite (value))
                return;
        zk::relaxedStore (live.*field, value);
    };
    std::apply ([&] (auto... field) { (restore (field), ...); }, fields);
}

// memcpy reads the four bytes from any alignment in host byte order.
int32_t readInt32 (const uint8_t* bytes) noexcept
{
    int32_t value;
    std::memcpy (&value, bytes, sizeof (value)); // little-endian on every target
    return value;
}
} // namespace

//==============================================================================
std::optional<CTVXState::Split> CTVXState::split (const void* data, size_t size)
{
    // A null or empty block is no state.
    if (data == nullptr || size == 0)
        return std::nullopt;

    const auto* bytes = static_cast<const uint8_t*> (data);
    // The first NUL ends the path: for "abc\0xyz", the path is "abc", rest points at "xyz", and
    // restSize is 7 - 3 - 1 = 3.
    const auto* nul = static_cast<const uint8_t*> (std::memchr (bytes, 0, size));
    if (nul == nullptr)
        return std::nullopt;

    const auto pathBytes = static_cast<size_t> (nul - bytes);
    const auto* text = reinterpret_cast<const char*> (bytes);
    // JUCE takes the length as an int, hence the INT32_MAX cap; a NUL at byte 0 skips validation
    // and gives an empty path, which setStateInformation rejects.
    if (pathBytes > static_cast<size_t> (INT32_MAX)
        || (pathBytes > 0 && ! juce::CharPointer_UTF8::isValidString (text, static_cast<int> (pathBytes))))
        return std::nullopt;

    Split result;
    result.path = juce::String::fromUTF8 (text, static_cast<int> (pathBytes));
    result.rest = nul + 1;
    // restSize is 0 when the NUL is the last byte; rest then points one past the block and is
    // never read, since readRest needs 600 bytes.
    result.restSize = size - pathBytes - 1;
    return result;
}

CTVXState::Rest CTVXState::readRest (const void* data, size_t size) noexcept
{
    Rest rest;
    // restHeaderBytes is 592 + 8 = 600; a shorter rest returns with hasSettings false.
    if (data == nullptr || size < restHeaderBytes)
        return rest;

    const auto* bytes = static_cast<const uint8_t*> (data);
    // The settings are copied raw and unchecked here; restoreSettings limits them before they
    // reach the live record.
    std::memcpy (&rest.settings, bytes, settingsBytes);
    rest.groupCount = readInt32 (bytes + settingsBytes);
    rest.currentGroup = readInt32 (bytes + settingsBytes + 4);
    rest.hasSettings = true;

    // A negative count keeps the settings but no group records; otherwise the need is computed in
    // 64 bits, e.g. G = 3 needs 600 + 3 * 580 = 2340 bytes.
    if (rest.groupCount >= 0)
    {
        const auto needed = static_cast<uint64_t> (restHeaderBytes) + static_cast<uint64_t> (rest.groupCount) * groupBytes;
        // Bytes beyond the last record are allowed and ignored.
        if (static_cast<uint64_t> (size) >= needed)
        {
            rest.hasGroups = true;
            rest.groupData = bytes + restHeaderBytes;
        }
    }
    return rest;
}

// Without groups, or with an index out of range, the record comes back all zero instead of reading
// past the block.
ZGroupSettings CTVXState::Rest::group (int index) const noexcept
{
    ZGroupSettings record;
    std::memset (&record, 0, sizeof (record));
    if (hasGroups && index >= 0 && index < groupCount)
        std::memcpy (&record, groupData + static_cast<size_t> (index) * groupBytes, groupBytes);
    return record;
}

// copyToUTF8 writes at most maxPathBytes with the NUL and returns that count; when it returns 0, a
// lone NUL is appended so split still finds the path's end.
void CTVXState::appendPath (juce::MemoryBlock& dest, const juce::String& path)
{
    char buffer[maxPathBytes];
    const auto written = path.copyToUTF8 (buffer, maxPathBytes); // the NUL included
    if (written == 0)
    {
        dest.append ("", 1);
        return;
    }
    dest.append (buffer, written);
}

// The records are written raw in host order, in the layout readRest expects: settings, count,
// current group, then each group record.
void CTVXState::appendRecords (juce::MemoryBlock& dest, const ZInstrumentSettings& settings, int32_t currentGroup,
                               const std::vector<ZGroupSettings>& groups)
{
    const auto groupCount = static_cast<int32_t> (groups.size());
    dest.append (&settings, settingsBytes);
    dest.append (&groupCount, sizeof (groupCount));
    dest.append (&currentGroup, sizeof (currentGroup));
    for (const auto& group : groups)
        dest.append (&group, groupBytes);
}

// The reserved bytes that snapshotOf zeroed are copied over whole.
ZInstrumentSettings CTVXState::snapshot (const ZInstrumentSettings& live) noexcept
{
    auto copy = snapshotOf (live, instrumentFields);
    std::memcpy (copy.reserved192, live.reserved192, sizeof (copy.reserved192));
    return copy;
}

ZGroupSettings CTVXState::snapshot (const ZGroupSettings& live) noexcept
{
    auto copy = snapshotOf (live, groupFields);
    std::memcpy (copy.reserved96, live.reserved96, sizeof (copy.reserved96));
    return copy;
}

void CTVXState::restoreSettings (const ZInstrumentSettings& saved, ZInstrumentSettings& live) noexcept
{
    // The audio thread reads the live record while this runs: values that
    // cannot be played are limited before they reach it (a float that is not
    // finite keeps the live value, as restoreFields skips it).
    auto limited = saved;
    limited.limitToRange (live);
    restoreFields (limited, live, restoredInstrumentFields);
}

// Unlike restoreSettings, no range limiting runs here, and the reserved bytes are a plain memcpy;
// applySavedState reads the restored active flag afterwards to rebuild the active list.
void CTVXState::restoreGroup (const ZGroupSettings& saved, ZGroupSettings& live) noexcept
{
    restoreFields (saved, live, groupFields);
    std::memcpy (live.reserved96, saved.reserved96, sizeof (live.reserved96));
}
