/*
 * Builds the byte images of embedded sample records: a 24-byte header of four int32 fields and an
 * int64 frame count, followed by the raw samples. Each value is copied byte for byte through
 * putLE. makeEmbeddedRecord picks int16 or float data by bytesPerSample. appendEmbeddedRecord
 * places a record at the end of a container and returns where its header starts.
 */
#include "EmbeddedRecordWriter.h"

#include <cstring>

namespace
{
template <typename T>
void putLE (std::vector<unsigned char>& out, T value)
{
    unsigned char bytes[sizeof (T)];
    std::memcpy (bytes, &value, sizeof (T)); // the test hosts are little-endian
    out.insert (out.end(), bytes, bytes + sizeof (T));
}
} // namespace

void appendEmbeddedHeader (std::vector<unsigned char>& out, int32_t bytesPerSample, int32_t sampleRate,
                           int32_t numChannels, int64_t numFrames)
{
    putLE<int32_t> (out, bytesPerSample);
    putLE<int32_t> (out, sampleRate);
    putLE<int32_t> (out, numChannels);
    // Four int32 fields and the int64 make 4 * 4 + 8 = 24 header bytes.
    putLE<int32_t> (out, 0); // reserved
    putLE<int64_t> (out, numFrames);
}

std::vector<unsigned char> makeEmbeddedRecord (const EmbeddedRecordDesc& s)
{
    // Only 4 selects float data; every other value, faulty ones included, writes int16Samples.
    const bool wide = s.bytesPerSample == 4;
    const size_t values = wide ? s.floatSamples.size() : s.int16Samples.size();
    // Whole frames only: 10 int16 values over 2 channels give 5; 11 values still give 5, yet all
    // 11 are written. No channels gives 0.
    const int64_t given = s.numChannels > 0 ? static_cast<int64_t> (values / static_cast<size_t> (s.numChannels)) : 0;

    std::vector<unsigned char> out;
    appendEmbeddedHeader (out, s.bytesPerSample, s.sampleRate, s.numChannels, s.numFrames.value_or (given));
    if (wide)
        for (float v : s.floatSamples)
            putLE<float> (out, v);
    else
        for (int16_t v : s.int16Samples)
            putLE<int16_t> (out, v);
    return out;
}

int64_t appendEmbeddedRecord (std::vector<unsigned char>& container, const EmbeddedRecordDesc& desc)
{
    // Taken before the insert, so it is the header's position.
    const auto offset = static_cast<int64_t> (container.size());
    const auto record = makeEmbeddedRecord (desc);
    container.insert (container.end(), record.begin(), record.end());
    return offset;
}
