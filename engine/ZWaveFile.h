#pragma once
// Reader of RIFF/WAVE files: integer PCM of 8, 16, 24 or 32 bits, mono or
// stereo, with the first "smpl" loop and the unity note. The file is open
// only while it is read; reopen () parses it again from the start.
//
// Everything read from the file is untrusted: the chunk walk is bounded by
// the file's real size, and a file is refused unless its "fmt " is sound and
// its "data" chunk holds at least one whole frame. A "data" chunk that runs
// past the end of the file (a file cut short) gives the frames present.

#include "ZSoundFile.h"

#include <cstdint>
#include <cstdio>
#include <string>

class ZWaveFile : public ZSoundFile
{
public:
    // Conversions go through a scratch buffer of this size, one per thread
    // (the loader threads of several instances and the streaming thread
    // convert at the same time).
    static constexpr uint64_t kScratchBytes = 264600;

    ZWaveFile() = default;
    ~ZWaveFile() override;

    bool open (const std::string& path, std::FILE* container, int64_t offset) override;
    void reopen() override;
    void close() override;

    // Reads at most up to the end of the "data" chunk; frames past it are
    // zero-filled and not counted.
    uint64_t readInt16 (int16_t* dst, uint64_t frames) override;
    uint64_t readFloat (float* dst, uint64_t frames) override;
    void seek (uint64_t frame) override;

    bool isOpen() const override { return opened; }
    int32_t getSampleRate() const override { return sampleRate; }
    int32_t getNumChannels() const override { return numChannels; }
    uint64_t getNumFrames() const override { return numFrames; }
    uint64_t getDataSize() const override { return riffSize; }
    int32_t getBytesPerSample() const override { return bytesPerSample; }
    const std::string& getPath() const override { return path; }

    bool hasSampleChunk() const override { return sampleChunkFound; }
    bool hasLoop() const override { return loopFound; }
    int64_t getLoopStart() const override { return loopStart; }
    int64_t getLoopEnd() const override { return loopEnd; }
    uint8_t getRootNote() const override { return rootNote; }

private:
    bool parse();
    bool readFormat (uint64_t chunkSize);
    void readSampleChunk (uint64_t chunkSize);
    template <typename Sample>
    uint64_t read (Sample* dst, uint64_t frames);

    std::FILE* file = nullptr;
    uint64_t dataOffset = 0;   // first byte of the "data" contents
    int32_t sampleRate = 44100;
    int32_t numChannels = 2;
    bool opened = false;
    bool sampleChunkFound = false;
    bool loopFound = false;
    int32_t bytesPerSample = 0;
    int64_t loopStart = 0;
    int64_t loopEnd = 0;
    uint64_t blockAlign = 0;
    uint64_t riffSize = 0;
    uint64_t numFrames = 0;
    uint8_t rootNote = 0;
    std::string path;

    uint64_t position = 0;     // frame the file stands at (set by seek, advanced by reads)
};
