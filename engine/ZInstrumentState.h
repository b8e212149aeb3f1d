#pragma once
// The share of an instrument that its zones and voices read while they load
// and play: the settings in use, the host sample rate, the pitch-bend ratio,
// the LFO's last output and the note started last, plus stopAllVoices.
//
// ZInstrument derives from this class and keeps these members current; zones
// and voices hold a plain (not owned) pointer to it, so they can be built and
// tested against this narrow view alone.
//
// Every member here is written on one thread and read on another without a
// lock, so all accesses go through the relaxed accessors.

#include "ZSettings.h"

class ZSampleStore;

class ZInstrumentState
{
public:
    ZInstrumentState() noexcept { settings.setToDefaults(); }
    virtual ~ZInstrumentState() = default;

    ZInstrumentState (const ZInstrumentState&) = delete;
    ZInstrumentState& operator= (const ZInstrumentState&) = delete;

    float getSampleRate() const noexcept { return zk::relaxedLoad (sampleRate); }
    float getPitchRatio() const noexcept { return zk::relaxedLoad (pitchRatio); }
    bool isPitchGliding() const noexcept { return zk::relaxedLoad (pitchGliding); }
    int32_t getLastNote() const noexcept { return zk::relaxedLoad (lastNote); }

    // The LFO's last output times the depth setting.
    float getLfoModulation() const noexcept
    {
        return zk::relaxedLoad (lfoOutput) * zk::relaxedLoad (settings.lfoDepth);
    }

    // Stops every active voice at once, in pool order; a stolen voice that is
    // stopped starts the note queued on it. The instrument that owns the
    // voice pool implements it.
    virtual void stopAllVoices() noexcept = 0;

    // Teardown stop: drops every queued note first, then stops every active
    // voice, so no queued note can start on a zone that is being freed. Zone
    // destruction and voice-pool deletion use it.
    virtual void dropAllVoices() noexcept = 0;

    ZInstrumentSettings settings {};

    // Set by the file reader for the length of a load (loader thread only):
    // zones built meanwhile share their frames and count what they allocate
    // through it. Null otherwise.
    ZSampleStore* sampleStore = nullptr;

protected:
    float sampleRate = 44100.0f;
    float pitchRatio = 1.0f;
    bool pitchGliding = false;
    float lfoOutput = 0.0f; // the instrument LFO's value at the current sample, -1..1
    int32_t lastNote = 60;
};
