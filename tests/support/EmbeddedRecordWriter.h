#pragma once
// Test-only writer of embedded sample records: the 24-byte header
// (bytesPerSample, sampleRate, numChannels, 4 reserved bytes, int64
// numFrames) followed by the frames, as instrument files carry them.
//
// Header fields can be set to any value (faults included); the data written
// is exactly what the caller gives, whatever the header claims.

#include <cstdint>
#include <optional>
#include <vector>

struct EmbeddedRecordDesc
{
    int32_t bytesPerSample = 2;   // 2 int16, 4 float
    int32_t sampleRate = 44100;
    int32_t numChannels = 1;
    std::optional<int64_t> numFrames;  // unset: the frames actually given
    std::vector<int16_t> int16Samples; // written when bytesPerSample is 2
    std::vector<float> floatSamples;   // written when bytesPerSample is 4
};

// Appends a header with these fields, as given.
void appendEmbeddedHeader (std::vector<unsigned char>& out, int32_t bytesPerSample, int32_t sampleRate,
                           int32_t numChannels, int64_t numFrames);

// The record's bytes.
std::vector<unsigned char> makeEmbeddedRecord (const EmbeddedRecordDesc& desc);

// Appends the record to `container` and returns the offset of its header.
int64_t appendEmbeddedRecord (std::vector<unsigned char>& container, const EmbeddedRecordDesc& desc);
