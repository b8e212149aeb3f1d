#pragma once
// A small playable instrument for plug-in tests: one group with one looped,
// embedded cosine zone over the whole keyboard (loud from its first frame),
// routed to a chosen output pair; or the same zone naming an external file.
// Written by the instrument-file writer, so it is a real "*.qzk" file.

#include <cstdint>
#include <string>
#include <vector>

struct ToneInstrumentDesc
{
    std::string name = "Tone";
    std::string vendor = "Test Vendor";
    int outputPair = 0;      // engine output pair (host channels 2p, 2p + 1)
    int polyphony = 8;
    float amplitude = 0.5f;  // of the embedded tone, 0..1
    int frames = 4410;       // one loop of the tone: 100 cycles at 44,100 Hz
    std::string layout = "<Player/>"; // the player panel's layout text
    // When set, the zone plays this external WAV file (which need not exist)
    // instead of the embedded tone.
    std::string externalSample;
    bool effectsOn = false;  // the filter and every master effect switched on
    int silentZones = 0;     // more zones of the tone that no note reaches (velocity 0
                             // only): work for zone updates, none for voices
};

std::vector<unsigned char> buildToneInstrument (const ToneInstrumentDesc& desc = {});
