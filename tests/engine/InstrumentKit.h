/*
 * A test fixture for instruments, in three parts. FakeClock swaps the platform clock for a static
 * atomic time while it lives. RecordingDelegate counts group and parameter notifications.
 * InstrumentKit builds a ZInstrument with float, in-memory voices at 44,100 Hz and adds groups and
 * zones under the structure lock. Each zone's sample is a DC or ramp WAV, written once per value
 * and length into the kit's TempDir and reused after that. A test sets up zones, then posts MIDI,
 * then renders blocks.
 */
#pragma once
// Helpers for the instrument tests: a fake engine clock, a recording
// delegate, and an instrument with in-memory voices whose zones are added
// programmatically from DC WAV files written into a temporary folder.

#include "Platform.h"
#include "Signals.h"
#include "TempDir.h"
#include "WaveWriter.h"
#include "ZGroup.h"
#include "ZInstrument.h"
#include "ZVoice.h"
#include "ZZone.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The engine clock under the test's control while it lives.
class FakeClock
{
public:
    explicit FakeClock (double startMs = 1000.0)
    {
        set (startMs);
        // The lambda captures nothing, so it can only read a static; the clock set here reads that
        // shared atomic.
        platform::setClockForTesting ([] { return now.load(); });
    }
    // Destroying any FakeClock removes the test clock, even if another FakeClock still lives.
    ~FakeClock() { platform::setClockForTesting (nullptr); }

    void set (double ms) { now.store (ms); }
    void advance (double ms) { now.store (now.load() + ms); }

private:
    // Static and shared by every FakeClock, so two instances set and advance one time.
    static inline std::atomic<double> now { 0.0 };
};

class RecordingDelegate : public QZKDelegate
{
public:
    bool loadProgress (float, const std::string&, const std::string&) override { return true; }
    void groupsChanged() override { ++groupsChangedCount; }
    // The buffer is left untouched, so no replacement path is offered for a missing sample.
    void locateMissingSample (const std::string&, char*) override {}
    void parametersChanged() override { ++parametersChangedCount; }

    std::atomic<int> groupsChangedCount { 0 };
    std::atomic<int> parametersChangedCount { 0 };
};

struct ZoneDesc
{
    int lowKey = 0, highKey = 127;
    int lowVelocity = 0, highVelocity = 127;
    int rootNote = 60;
    float gainDb = 0.0f;
    float pan = 0.0f;
    float releaseMs = 100.0f;
    int keyGroup = 0;
    ZZonePlayMode playMode = ZZonePlayMode::noLoop;
    // 16384 / 32768 = 0.5.
    int16_t dcValue = 16384; // 0.5 as a float sample
    uint32_t frames = 44100;
    bool ramp = false; // a ramp over the whole 16-bit range instead of DC
};

// Rendered channels of one block.
using Block = std::vector<std::vector<float>>;

class InstrumentKit
{
public:
    explicit InstrumentKit (int polyphony = 8)
    {
        auto& s = instrument.settings;
        s.streaming = 0;
        s.sample16Bit = 0; // float storage: DC values read back exactly
        s.polyphony = polyphony;
        {
            ZInstrument::StructureLock lock (instrument);
            // Voices are created only after streaming, storage and polyphony are set, and under
            // the structure lock.
            instrument.createVoices();
        }
        instrument.setSampleRate (44100.0f);
    }

    ZGroup* defaultGroup() { return instrument.getGroup (0); }

    ZGroup* addGroup (const std::string& name)
    {
        ZInstrument::StructureLock lock (instrument);
        return instrument.addGroup (name);
    }

    ZZone* addZone (ZGroup* group, const ZoneDesc& desc = {})
    {
        // Attack and decay of 0 with a sustain of 0 dB give full level at once, so only the
        // release comes from desc; validatePoints runs after every setting is filled in and before
        // the zone joins the group under the lock.
        auto* zone = new ZZone (&instrument, desc.ramp ? rampFile (desc.frames) : dcWave (desc.dcValue, desc.frames), nullptr, 0);
        auto& z = zone->settings;
        z.lowKey = desc.lowKey;
        z.highKey = desc.highKey;
        z.lowVelocity = desc.lowVelocity;
        z.highVelocity = desc.highVelocity;
        z.rootNote = desc.rootNote;
        z.gainDb = desc.gainDb;
        z.pan = desc.pan;
        z.attackMs = 0.0f;
        z.decayMs = 0.0f;
        z.sustainDb = 0.0f;
        z.releaseMs = desc.releaseMs;
        z.keyGroup = desc.keyGroup;
        z.playMode = static_cast<int32_t> (desc.playMode);
        zone->validatePoints();

        ZInstrument::StructureLock lock (instrument);
        group->addZone (zone);
        return zone;
    }

    std::string dcWave (int16_t value, uint32_t frames)
    {
        // For example, value 16384 and 44,100 frames give key "16384_44100" and file
        // dc_16384_44100.wav; asking again returns the cached path without writing.
        const auto key = std::to_string (value) + "_" + std::to_string (frames);
        auto found = waves.find (key);
        if (found != waves.end())
            return found->second;

        WaveDesc desc;
        desc.samples.assign (frames, value);
        const auto path = dir.write ("dc_" + key + ".wav", makeWave (desc));
        waves[key] = path;
        return path;
    }

    std::string rampFile (uint32_t frames)
    {
        // The "ramp_" prefix keeps these keys apart from DC keys, which start with the number.
        const auto key = "ramp_" + std::to_string (frames);
        auto found = waves.find (key);
        if (found != waves.end())
            return found->second;
        const auto path = dir.write (key + ".wav", makeWave (rampWave (16, 1, frames)));
        waves[key] = path;
        return path;
    }

    void post (int status, int channel, int data1, int data2, int time = 0)
    {
        instrument.postMidiEvent (status, channel, data1, data2, time);
    }

    Block render (int channelCount, int sampleCount)
    {
        // Every sample starts at 7.0, so any sample renderBlock leaves unwritten shows up as 7.0
        // rather than as silence.
        Block block (static_cast<size_t> (channelCount), std::vector<float> (static_cast<size_t> (sampleCount), 7.0f));
        std::vector<float*> pointers;
        for (auto& channel : block)
            pointers.push_back (channel.data());
        instrument.renderBlock (pointers.data(), channelCount, sampleCount);
        return block;
    }

    int activeVoices() const
    {
        int count = 0;
        for (int i = 0; i < instrument.getNumVoices(); ++i)
            count += instrument.getVoice (i)->isActive() ? 1 : 0;
        return count;
    }

    // Gives the first active voice on the note in pool order, or null when none plays it.
    ZVoice* voicePlaying (int note) const
    {
        for (int i = 0; i < instrument.getNumVoices(); ++i)
        {
            auto* voice = instrument.getVoice (i);
            if (voice->isActive() && voice->getNote() == note)
                return voice;
        }
        return nullptr;
    }

    TempDir dir;
    ZInstrument instrument;

private:
    // Maps a DC or ramp key to the WAV path already written for it.
    std::map<std::string, std::string> waves;
};
