#pragma once
// A sample stored inside an instrument file: a 24-byte header followed by
// the raw frames (int16 or float, channels interleaved). The reader works
// on the instrument file's open FILE*, which it neither owns nor closes; all
// embedded zones of an instrument share that FILE* and its position, so
// every read is preceded by a seek.

#include "ZSoundFile.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

static_assert (std::endian::native == std::endian::little, "records are read byte for byte");

struct ZEmbeddedSampleHeader
{
    int32_t bytesPerSample;  // 2: int16 samples, 4: float samples
    int32_t sampleRate;
    int32_t numChannels;     // 1 or 2
    uint8_t reserved12[4];   // written as zeros, ignored
    int64_t numFrames;
};

static_assert (std::is_trivially_copyable_v<ZEmbeddedSampleHeader>);
static_assert (sizeof (ZEmbeddedSampleHeader) == 24);
static_assert (offsetof (ZEmbeddedSampleHeader, bytesPerSample) == 0);
static_assert (offsetof (ZEmbeddedSampleHeader, sampleRate) == 4);
static_assert (offsetof (ZEmbeddedSampleHeader, numChannels) == 8);
static_assert (offsetof (ZEmbeddedSampleHeader, reserved12) == 12);
static_assert (offsetof (ZEmbeddedSampleHeader, numFrames) == 16);

class ZEmbeddedSoundFile : public ZSoundFile
{
public:
    ZEmbeddedSoundFile() = default;
    ~ZEmbeddedSoundFile() override = default;

    // Reads the header at `offset` in the container. Refused: no container,
    // a header that cannot be read whole, a width other than 2 or 4, a
    // channel count other than 1 or 2, no frames, or frames that do not all
    // fit in the container after the header.
    bool open (const std::string& path, std::FILE* container, int64_t offset) override;
    void reopen() override {}
    void close() override {}

    // Reads in the record's own type only; the other type returns 0 and
    // leaves dst unchanged. Reads stop at the record's end.
    uint64_t readInt16 (int16_t* dst, uint64_t frames) override;
    uint64_t readFloat (float* dst, uint64_t frames) override;
    void seek (uint64_t frame) override;

    bool isOpen() const override { return opened; }
    int32_t getSampleRate() const override { return header.sampleRate; }
    int32_t getNumChannels() const override { return header.numChannels; }
    uint64_t getNumFrames() const override { return static_cast<uint64_t> (header.numFrames); }
    uint64_t getDataSize() const override;
    int32_t getBytesPerSample() const override { return header.bytesPerSample; }
    const std::string& getPath() const override { return name; }
    const std::string& getFileName() override { return name; }

    bool hasSampleChunk() const override { return false; }
    bool hasLoop() const override { return false; }
    int64_t getLoopStart() const override { return 0; }
    int64_t getLoopEnd() const override { return 0; }
    uint8_t getRootNote() const override { return 0; }

private:
    uint64_t readRaw (void* dst, uint64_t frames, int32_t width);

    std::FILE* container = nullptr; // not owned
    int64_t headerOffset = 0;
    bool opened = false;
    ZEmbeddedSampleHeader header {};
    uint64_t position = 0;          // frame the container stands at (set by seek)
};
