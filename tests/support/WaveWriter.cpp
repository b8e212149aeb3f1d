/*
 * Builds RIFF/WAVE file bytes from a WaveDesc. Little-endian field writers feed builders for the
 * fmt, data and smpl chunk bodies. makeWave lays those chunks out in the order the desc's flags
 * pick and wraps them in a RIFF header. Any override set in the desc replaces the computed size,
 * count or field. rampWave makes full-range test signals, and convertedInt16 and convertedFloat
 * give the values a reader is expected to produce from them.
 */
#include "WaveWriter.h"

#include "FileBytes.h"

#include <cmath>

namespace
{
using Bytes = std::vector<unsigned char>;

// Writes the low 16 bits little-endian; for example, 0x1234 becomes bytes 34 12.
void put16 (Bytes& out, uint32_t v)
{
    out.push_back (static_cast<unsigned char> (v & 0xFF));
    out.push_back (static_cast<unsigned char> ((v >> 8) & 0xFF));
}

// Low half first, so 0x11223344 becomes bytes 44 33 22 11.
void put32 (Bytes& out, uint32_t v)
{
    put16 (out, v & 0xFFFF);
    put16 (out, v >> 16);
}

// A tag shorter than 4 characters is padded with spaces ("ab" becomes "ab  "); a longer one is cut
// to its first 4.
void putTag (Bytes& out, const std::string& tag)
{
    for (size_t i = 0; i < 4; ++i)
        out.push_back (i < tag.size() ? static_cast<unsigned char> (tag[i]) : ' ');
}

void putChunk (Bytes& out, const WaveChunk& chunk)
{
    putTag (out, chunk.id);
    // The default size is the body length, without the pad byte added below.
    put32 (out, chunk.sizeField.value_or (static_cast<uint32_t> (chunk.body.size())));
    out.insert (out.end(), chunk.body.begin(), chunk.body.end());
    if (chunk.padToEven && (chunk.body.size() % 2) != 0)
        out.push_back (0);
}

WaveChunk fmtChunk (const WaveDesc& s)
{
    const uint16_t channels = s.channelsField.value_or (s.channels);
    // Block align comes from s.channels even when channelsField overrides the written count. For 2
    // channels at 16 bits it is 4, giving a byte rate of 44100 × 4 = 176400.
    const uint16_t blockAlign = s.blockAlignField.value_or (static_cast<uint16_t> (s.channels * (s.bitsPerSample / 8)));
    const uint32_t byteRate = s.byteRateField.value_or (s.sampleRate * blockAlign);

    WaveChunk c { "fmt ", {}, {}, false };
    put16 (c.body, s.formatTag);
    put16 (c.body, channels);
    put32 (c.body, s.sampleRate);
    put32 (c.body, byteRate);
    put16 (c.body, blockAlign);
    put16 (c.body, s.bitsPerSample);

    const uint32_t size = s.fmtSize.value_or (16);
    // The 16 bytes written above are cut when fmtSize is smaller, or zero-filled when it is
    // larger.
    c.body.resize (size, 0); // shorter: cut; 18: a zero cbSize
    return c;
}

WaveChunk dataChunk (const WaveDesc& s)
{
    WaveChunk c { "data", {}, s.dataSizeField, false };
    const int bytes = s.bitsPerSample / 8;
    c.body.reserve (s.samples.size() * static_cast<size_t> (bytes));
    // Each value is written as its low bytes, little-endian, through a 64-bit shift. For example,
    // -2 at 24 bits gives FE FF FF.
    for (int32_t v : s.samples)
        for (int b = 0; b < bytes; ++b)
            c.body.push_back (b < 8 ? static_cast<unsigned char> ((static_cast<uint64_t> (static_cast<int64_t> (v)) >> (8 * b)) & 0xFF)
                                    : static_cast<unsigned char> (v < 0 ? 0xFF : 0)); // sign-extended when wider than 32 bits
    return c;
}

WaveChunk smplChunk (const WaveDesc& s)
{
    WaveChunk c { "smpl", {}, {}, false };
    put32 (c.body, 0);            // manufacturer
    put32 (c.body, 0);            // product
    // Integer nanoseconds per sample: 44100 Hz gives 22675. A rate of 0 writes 0 instead of
    // dividing by zero.
    put32 (c.body, s.sampleRate > 0 ? 1000000000u / s.sampleRate : 0); // sample period (ns)
    put32 (c.body, s.unityNote);
    put32 (c.body, 0);            // pitch fraction
    put32 (c.body, 0);            // SMPTE format
    put32 (c.body, 0);            // SMPTE offset
    // The override changes only the count field, never how many loop records follow.
    put32 (c.body, static_cast<uint32_t> (s.loopCountField.value_or (static_cast<int32_t> (s.loops.size()))));
    put32 (c.body, 0);            // sampler data bytes
    // Each loop is a 24-byte record whose cue id is its index.
    for (size_t i = 0; i < s.loops.size(); ++i)
    {
        put32 (c.body, static_cast<uint32_t> (i)); // cue point id
        put32 (c.body, static_cast<uint32_t> (s.loops[i].type));
        put32 (c.body, static_cast<uint32_t> (s.loops[i].start));
        put32 (c.body, static_cast<uint32_t> (s.loops[i].end));
        put32 (c.body, 0);        // fraction
        put32 (c.body, 0);        // play count (0 = endless)
    }
    return c;
}

void putExtras (Bytes& out, const WaveDesc& s, WaveChunkPlace place)
{
    // Extras for the same place are written in the order they were added.
    for (const auto& [where, chunk] : s.extraChunks)
        if (where == place)
            putChunk (out, chunk);
}
} // namespace

std::vector<unsigned char> makeWave (const WaveDesc& s)
{
    Bytes body;
    // The WAVE tag opens the body, so it is counted in the RIFF size.
    putTag (body, s.waveTag);

    putExtras (body, s, WaveChunkPlace::beforeFmt);
    // Chunk order: beforeFmt extras, data (when moved first), fmt, afterFmt extras, smpl, data,
    // smpl (when placed after data), afterData extras.
    if (s.dataBeforeFmt && s.writeData)
        putChunk (body, dataChunk (s));
    if (s.writeFmt)
        putChunk (body, fmtChunk (s));
    putExtras (body, s, WaveChunkPlace::afterFmt);
    if (s.hasSmpl && ! s.smplAfterData)
        putChunk (body, smplChunk (s));
    if (! s.dataBeforeFmt && s.writeData)
        putChunk (body, dataChunk (s));
    if (s.hasSmpl && s.smplAfterData)
        putChunk (body, smplChunk (s));
    putExtras (body, s, WaveChunkPlace::afterData);

    Bytes file;
    putTag (file, s.riffTag);
    // The RIFF size excludes the 8-byte header. For 3 mono 16-bit samples: 4 + (8 + 16) + (8 + 6)
    // = 42.
    put32 (file, s.riffSizeField.value_or (static_cast<uint32_t> (body.size())));
    file.insert (file.end(), body.begin(), body.end());
    // Truncation only shortens; a limit at or beyond the file's length leaves it whole.
    if (s.truncateTo && *s.truncateTo < file.size())
        file.resize (*s.truncateTo);
    return file;
}

bool writeWave (const std::string& path, const WaveDesc& desc)
{
    return writeBytes (path, makeWave (desc));
}

WaveDesc rampWave (uint16_t bitsPerSample, uint16_t channels, uint32_t frames)
{
    WaveDesc s;
    s.bitsPerSample = bitsPerSample;
    s.channels = channels;
    s.samples.reserve (static_cast<size_t> (frames) * channels);

    // The depth's full range, min..max, walked in `frames` steps; the second
    // channel walks it backwards so the channels never hold the same value.
    const int bits = bitsPerSample;
    // 8-bit data spans 0..255; other depths span the signed range, for example -32768..32767 at 16
    // bits.
    const double lo = bits == 8 ? 0.0 : -std::ldexp (1.0, bits - 1);
    const double hi = bits == 8 ? 255.0 : std::ldexp (1.0, bits - 1) - 1.0;
    for (uint32_t f = 0; f < frames; ++f)
    {
        // t runs from 0 to 1 across the frames, and a single frame uses 0. For 2 frames at 16
        // bits, channel 0 gives -32768 then 32767.
        const double t = frames > 1 ? static_cast<double> (f) / (frames - 1) : 0.0;
        for (uint16_t c = 0; c < channels; ++c)
        {
            const double u = (c % 2 == 0) ? t : 1.0 - t;
            s.samples.push_back (static_cast<int32_t> (std::llround (lo + u * (hi - lo))));
        }
    }
    return s;
}

int16_t convertedInt16 (uint16_t bitsPerSample, int32_t v)
{
    // Exact integer scaling with truncation toward zero, done in double.
    switch (bitsPerSample)
    {
        // Unsigned 8-bit is recentered and scaled: 0 becomes -32768 and 255 becomes 32512.
        case 8:  return static_cast<int16_t> ((v - 128) * 256);
        case 16: return static_cast<int16_t> (v);
        // Truncation toward zero differs from an arithmetic shift for negative values: -257 gives
        // -1 here, where a shift would give -2.
        case 24: return static_cast<int16_t> (std::trunc (v / 256.0));
        case 32: return static_cast<int16_t> (std::trunc (v / 65536.0));
        default: return 0;
    }
}

float convertedFloat (uint16_t bitsPerSample, int32_t v)
{
    // The value rounded to single precision, then scaled by a power of two
    // (exact in float), as the format's integer-to-float rule states.
    switch (bitsPerSample)
    {
        // 0 maps to -1.0 and 255 to 127/128.
        case 8:  return static_cast<float> (v - 128) * (1.0f / 128.0f);
        case 16: return static_cast<float> (v) * (1.0f / 32768.0f);
        case 24: return static_cast<float> (v) * (1.0f / 8388608.0f);
        // The float conversion rounds first, so 2147483647 becomes 2^31 and yields exactly 1.0f.
        case 32: return static_cast<float> (v) * (1.0f / 2147483648.0f);
        default: return 0.0f;
    }
}
