#pragma once
// Test-only RIFF/WAVE writer: builds WAV files byte by byte, valid ones and
// deliberately broken ones, so tests and fuzz seeds need no shipped samples.
//
// Typical use:
//     WaveDesc desc;                       // 16-bit mono, 44100 Hz
//     desc.samples = { 0, 1000, -1000 };   // interleaved, in the file's depth
//     desc.loop (10, 20).rootKey (60);     // adds a "smpl" chunk
//     auto path = tempDir.write ("a.wav", makeWave (desc));
//
// Sample values are the raw integers stored in the file, channels
// interleaved: 8-bit 0..255 (unsigned, 128 = silence), 16-bit -32768..32767,
// 24-bit -8388608..8388607, 32-bit the whole int32 range. Only the low
// bitsPerSample / 8 bytes of each value are written (little-endian).
//
// Faults: every size and count written into the file can be overridden,
// chunks can be left out, extra chunks (with odd sizes, with or without a
// pad byte) can be placed anywhere, and the file can be cut short.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct WaveLoop
{
    int32_t start = 0;
    int32_t end = 0;     // the "smpl" end field as stored
    int32_t type = 0;    // 0 forward
};

// A chunk written as is: its id, its body and, unless overridden, a size
// field equal to the body's length.
struct WaveChunk
{
    std::string id;                      // 4 characters
    std::vector<unsigned char> body;
    std::optional<uint32_t> sizeField;   // a lie about the body's length
    bool padToEven = false;              // add the RIFF pad byte after an odd body
};

// Where an extra chunk goes in the file.
enum class WaveChunkPlace { beforeFmt, afterFmt, afterData };

struct WaveDesc
{
    // Format, as written in "fmt ".
    uint16_t formatTag = 1;              // 1 integer PCM, 3 float, 0xFFFE extensible
    uint16_t channels = 1;
    uint32_t sampleRate = 44100;
    uint16_t bitsPerSample = 16;

    // Interleaved sample values (see the file comment). The number of
    // frames is samples.size() / channels.
    std::vector<int32_t> samples;

    // "smpl" chunk: written when hasSmpl is set (loop () and rootKey () set it).
    bool hasSmpl = false;
    uint32_t unityNote = 60;             // MIDI unity note field (all 32 bits)
    std::vector<WaveLoop> loops;
    std::optional<int32_t> loopCountField; // a loop count other than loops.size()
    bool smplAfterData = false;          // place "smpl" after "data"

    // Faults and oddities.
    bool writeFmt = true;                // false: no "fmt " chunk
    bool writeData = true;               // false: no "data" chunk
    bool dataBeforeFmt = false;          // "data" stands before "fmt "
    std::optional<uint32_t> fmtSize;     // "fmt " body length: 16 normal, 18 with cbSize, < 16 short
    std::optional<uint16_t> channelsField;   // channel count written (e.g. 3) instead of channels
    std::optional<uint16_t> blockAlignField; // block align written (0 = let the reader compute it)
    std::optional<uint32_t> byteRateField;
    std::optional<uint32_t> dataSizeField;   // "data" size written (e.g. larger than the file)
    std::optional<uint32_t> riffSizeField;   // RIFF size written
    std::string riffTag = "RIFF";
    std::string waveTag = "WAVE";
    std::vector<std::pair<WaveChunkPlace, WaveChunk>> extraChunks;
    std::optional<size_t> truncateTo;    // cut the finished file to this many bytes

    // Convenience setters (chainable).
    WaveDesc& loop (int32_t start, int32_t end)
    {
        hasSmpl = true;
        loops.push_back ({ start, end, 0 });
        return *this;
    }
    WaveDesc& rootKey (uint32_t note)
    {
        hasSmpl = true;
        unityNote = note;
        return *this;
    }
    WaveDesc& addChunk (WaveChunkPlace place, WaveChunk chunk)
    {
        extraChunks.emplace_back (place, std::move (chunk));
        return *this;
    }

    uint64_t frames() const noexcept { return channels == 0 ? 0 : samples.size() / channels; }
};

// The file's bytes.
std::vector<unsigned char> makeWave (const WaveDesc& desc);

// Writes the file; returns false when it cannot be written.
bool writeWave (const std::string& path, const WaveDesc& desc);

// A WaveDesc of the given layout holding `frames` frames of a ramp that visits
// the whole value range of the depth (different values on each channel), so
// conversions can be checked against convertedInt16 / convertedFloat.
WaveDesc rampWave (uint16_t bitsPerSample, uint16_t channels, uint32_t frames);

// The values a reader must deliver for one stored sample value of the depth:
// the int16 and float conversions of RIFF/WAVE PCM, computed independently
// of the engine.
int16_t convertedInt16 (uint16_t bitsPerSample, int32_t storedValue);
float convertedFloat (uint16_t bitsPerSample, int32_t storedValue);
