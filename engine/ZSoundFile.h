#pragma once
// The engine's interface to one sample's audio frames. Each zone owns one
// reader: a ZWaveFile for a RIFF/WAVE file on disk or a ZEmbeddedSoundFile
// for a sample stored inside the instrument file. Frames are read
// interleaved, as int16 or as float, whichever the zone stores.
//
// A reader is used by one thread at a time (the loader thread while an
// instrument loads, the streaming thread afterwards).

#include <cstdint>
#include <cstdio>
#include <string>

class ZSoundFile
{
public:
    ZSoundFile() = default;
    virtual ~ZSoundFile() = default;

    ZSoundFile (const ZSoundFile&) = delete;
    ZSoundFile& operator= (const ZSoundFile&) = delete;

    virtual bool open (const std::string& path, std::FILE* container, int64_t offset) = 0;
    virtual void reopen() = 0;
    virtual void close() = 0;

    // Writes the sample as an embedded record (24-byte header, then the
    // frames as int16 for type 2 or float for type 4). The record is built
    // whole in memory first: on any failure nothing is written and the
    // result is false.
    virtual bool writeEmbedded (std::FILE* out, int32_t type);

    // Reads up to `frames` frames at the current position into dst
    // (frames x channels values). Returns the frames read; on a short read
    // the rest of dst is zero-filled. A reader that is not open returns 0
    // and writes nothing.
    virtual uint64_t readInt16 (int16_t* dst, uint64_t frames) = 0;
    virtual uint64_t readFloat (float* dst, uint64_t frames) = 0;
    virtual void seek (uint64_t frame) = 0;

    virtual bool isOpen() const = 0;
    virtual int32_t getSampleRate() const = 0;
    virtual int32_t getNumChannels() const = 0;
    virtual uint64_t getNumFrames() const = 0;
    virtual uint64_t getDataSize() const = 0;
    virtual int32_t getBytesPerSample() const = 0;
    virtual const std::string& getPath() const = 0;

    // The part of getPath () after its last path separator ('\' or '/').
    // A path without a separator leaves the name as it was.
    virtual const std::string& getFileName();

    virtual bool hasSampleChunk() const = 0;
    virtual bool hasLoop() const = 0;
    virtual int64_t getLoopStart() const = 0;
    virtual int64_t getLoopEnd() const = 0;
    virtual uint8_t getRootNote() const = 0;

protected:
    // Stream helpers of the readers. An absolute seek; offsets beyond what
    // the stream can address fail.
    static bool seekTo (std::FILE* file, uint64_t offset) noexcept;
    // The stream's size in bytes, or -1 when it cannot be learned; leaves
    // the position at the end.
    static int64_t streamSize (std::FILE* file) noexcept;

    std::string name;
};
