#pragma once
// Test-only zones over 16-bit WAV files written on the fly, for voice tests.

#include "WaveWriter.h"

#include <cstdint>
#include <memory>
#include <string>

class ZInstrumentState;
class ZZone;

// Both generators give the sample root key 60 (a "smpl" chunk without loops).

// Interleaved 16-bit values that repeat every `period` frames (any loop of a
// multiple of that length plays the same frames as the unrolled file), and
// differ from frame to frame and channel to channel.
WaveDesc periodicWave (uint16_t channels, uint32_t frames, uint32_t period, uint32_t seed = 1);

// Every frame holds the same values (one per channel).
WaveDesc constantWave (uint16_t channels, uint32_t frames, int16_t left, int16_t right = 0);

// Writes the file and opens a zone on it for the instrument (null when the
// zone did not load).
std::unique_ptr<ZZone> makeZone (ZInstrumentState& instrument, const std::string& path, const WaveDesc& desc);
