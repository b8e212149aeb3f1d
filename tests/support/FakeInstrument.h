#pragma once
// Test-only instrument without voices: the narrow view that zones read (the
// storage settings a zone takes when it loads, a settable sample rate and
// LFO output), counting the voice stops that zones ask for.

#include "ZInstrumentState.h"

#include <cstdint>

class FakeInstrument : public ZInstrumentState
{
public:
    // A new instrument's settings.
    FakeInstrument() noexcept = default;

    // Zones built for it stream when `streaming` is set, with chunks of
    // `streamFrames` frames, and keep int16 or float data.
    FakeInstrument (bool streaming, bool int16Storage, int32_t streamFrames = 44100) noexcept
    {
        settings.streaming = settings.streamingStored = streaming ? 1 : 0;
        settings.sample16Bit = settings.sample16BitStored = int16Storage ? 1 : 0;
        settings.streamFrames = settings.streamFramesStored = streamFrames;
    }

    void setSampleRate (float rate) noexcept { zk::relaxedStore (sampleRate, rate); }
    void setLfoOutput (float output) noexcept { zk::relaxedStore (lfoOutput, output); }

    void stopAllVoices() noexcept override { ++stops; }
    void dropAllVoices() noexcept override { ++drops; }

    int stops = 0;
    int drops = 0;
};
