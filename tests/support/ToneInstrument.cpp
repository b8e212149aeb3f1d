/*
 * Builds the bytes of a one-group instrument from a ToneInstrumentDesc. It renders a cosine tone
 * of `frames` 16-bit values and loops one zone over all of it. The sample is embedded or named by
 * an external path. Optional silent copies of the zone and optional effect settings are added
 * before InstrumentFileWriter::build writes the file.
 */
#include "ToneInstrument.h"

#include "InstrumentFileWriter.h"

#include <cmath>

std::vector<unsigned char> buildToneInstrument (const ToneInstrumentDesc& desc)
{
    // At least one frame, so the loop and the division below stay defined.
    const int frames = desc.frames > 0 ? desc.frames : 1;
    std::vector<int16_t> tone (static_cast<size_t> (frames));
    for (int i = 0; i < frames; ++i)
    {
        // Exactly 100 cycles span the frames, so the loop end joins its start without a jump; 4410
        // frames give 44.1 frames per cycle.
        const double phase = 2.0 * 3.14159265358979323846 * 100.0 * i / frames;
        // Frame 0 is the peak: amplitude 0.5 gives lround(16383.5) = 16384.
        tone[static_cast<size_t> (i)] = static_cast<int16_t> (std::lround (std::cos (phase) * desc.amplitude * 32767.0));
    }

    ZoneRecord zone;
    if (desc.externalSample.empty())
        zone.sample = EmbeddedSampleRecord::fromInt16 (1, tone);
    else
        zone.samplePath = desc.externalSample;
    zone.settings.playMode = static_cast<int32_t> (ZZonePlayMode::loop);
    // The loop covers the whole sample and playback ends at its last frame.
    zone.settings.endFrame = static_cast<uint64_t> (frames);
    zone.settings.loopStart = 0;
    zone.settings.loopEnd = static_cast<uint64_t> (frames);

    GroupRecord group;
    group.name = "Tone Group";
    group.settings.outputPair = desc.outputPair;
    // Giving every copy the same non-empty path makes the writer emit the sample record only once,
    // with the first zone.
    if (desc.silentZones > 0)
        zone.samplePath = "tone"; // the copies share its sample record
    group.zones.push_back (zone);
    for (int i = 0; i < desc.silentZones; ++i)
    {
        ZoneRecord copy = zone;
        copy.sample.reset();
        // A velocity range of 0..0 keeps the copies in the group while no note plays them.
        copy.settings.lowVelocity = copy.settings.highVelocity = 0;
        group.zones.push_back (copy);
    }

    InstrumentRecord record;
    // External samples go in a non-embedded file, so no sample record is expected.
    record.embedded = desc.externalSample.empty() ? 1 : 0;
    record.name = desc.name;
    record.vendor = desc.vendor;
    record.settings.polyphony = record.settings.polyphonyStored = desc.polyphony;
    record.layout = desc.layout;
    if (desc.effectsOn)
    {
        auto& s = record.settings;
        s.filterType = 1;
        s.filterCutoff = 0.5f;
        s.distortionOn = s.cabinetOn = s.delayOn = s.chorusOn = s.reverbOn = 1;
    }
    record.groups.push_back (group);
    return InstrumentFileWriter::build (record);
}
