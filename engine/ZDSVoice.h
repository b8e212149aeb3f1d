#pragma once
// A voice that plays a disk-streaming zone: the zone's first chunk (held by
// the zone), then chunks of the file that the engine thread reads into two
// half buffers of the voice while it plays.
//
// Chunk k of a note is the k-th run of N frames of the note's unrolled
// stream (the file from the start frame, the loop repeated); chunk 0 is the
// zone's first chunk, chunk k >= 1 lies in half (k - 1) mod 2. The voice's
// play position (ZVoice's, in file frames) decides everything; the frame it
// reads in the ring is derived from it, so a streaming voice plays exactly
// what an in-memory voice plays from the same file.
//
// Hand-over between the audio thread and the engine thread, lock-free on the
// audio side:
// - the audio thread publishes a new note (its zone, then a new generation)
//   and asks for halves by setting request bits (start, half 0, half 1) with
//   the chunk it wants in each half, then signals the engine thread; it never
//   takes a lock;
// - the engine thread, on every wake-up, takes all pending bits of the voice
//   and fills each requested half, then publishes the half's ready tag
//   (generation, chunk) with release; a chunk whose generation went stale
//   while it was read is never published;
// - the audio thread reads a half only while its ready tag (acquire) names
//   the note and chunk it plays, and outputs silence for that stretch
//   otherwise. It asks for a half only once it no longer reads it, so a half
//   is never read while it is written.

#include "ZVoice.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class ZDSVoice : public ZVoice
{
public:
    ZDSVoice() noexcept = default;
    ~ZDSVoice() override;

    // Allocates the two zero-filled halves of `frames` stereo frames, int16
    // or float. Called once by the pool builder, before any note.
    void allocateBuffers (int32_t frames, bool use16Bit);

    // A fresh note on a streamed zone resets the ring and asks the engine
    // thread for chunks 1 and 2; a zone held whole in memory plays as in
    // ZVoice. A streamed zone whose chunk length or storage type differs from
    // the halves cannot be played (false).
    bool startNote (ZZone* zone, uint8_t note, uint8_t velocity, uint8_t channelTag) noexcept override;

    void readInterpolated (double playPosition, float& left, float& right) noexcept override;
    void readFrame (int64_t frameIndex, float& left, float& right, bool otherChunk) noexcept override;

    // Teardown stop; also waits until no chunk read of this voice is in
    // flight, so the zone may be freed afterwards (not on the audio thread).
    void drop() noexcept override;

    // Asks the engine thread to fill a half with the chunk the voice wants
    // there (audio thread).
    void requestRefill (int32_t half) noexcept;

    // Engine thread: serves every pending request of the voice. Called on
    // every wake-up for every voice of the pool, active or not.
    void processRefill();

    // Engine thread: fills one half with the chunk asked for, unless the
    // request went stale.
    void refillHalf (int32_t half);

    // Both halves hold the chunks the playing note wants next (audio thread;
    // true for a note that does not stream).
    bool isStreamReady() const noexcept;

    int32_t getHalfFrames() const noexcept { return halfFrames; }
    bool hasInt16Halves() const noexcept { return halves16; }

protected:
    // Reads one chunk from the zone into a half; the hook the tests use to
    // slow the read down. Returns the next stream position.
    virtual uint64_t readChunkInto (ZZone& zone, uint64_t position, void* half, uint64_t frames);

private:
    template <typename T, int32_t Type, bool Mono>
    friend struct ZDSRingSource;

    static constexpr uint32_t requestStart = 1;
    static constexpr uint32_t requestHalf0 = 2;
    static constexpr uint32_t requestHalf1 = 4;

    static uint64_t tagOf (uint32_t generation, uint64_t chunk) noexcept
    {
        return (static_cast<uint64_t> (generation) << 32) | (chunk & 0xffffffffu);
    }

    bool canStream (const ZZone& z) const noexcept;
    void* halfData (int32_t half) const noexcept;
    bool isHalfReady (int32_t half, uint64_t chunk) const noexcept;
    void enterChunk (int64_t chunk) noexcept;
    void wantChunks (int64_t chunk) noexcept;
    uint64_t chunkFilePosition (uint64_t chunk) const noexcept;

    // The reader of the note's chunk ring, and the span function built on
    // it, for one sample layout (zk::voice::Layout).
    template <typename L>
    auto ringSource() noexcept;
    template <typename L>
    static int ringSpan (ZVoice& voice, float* left, float* right, int numSamples) noexcept;
    SpanFunction chooseRingSpan() const noexcept;

    // Halves, their length in frames and type (fixed at allocation).
    std::unique_ptr<int16_t[]> halfInt16[2];
    std::unique_ptr<float[]> halfFloat[2];
    int32_t halfFrames = 0;
    bool halves16 = true;

    // Audio thread: the ring position of the playing note.
    int64_t ringChunk = 0;        // chunk index being played
    int64_t chunkBase = 0;        // ring frame of its first frame
    bool chunkReady = true;       // the playing chunk can be read
    uint64_t halfWanted[2] = { 1, 2 };
    uint32_t audioGeneration = 0;

    // Shared between the audio thread and the engine thread.
    std::atomic<uint32_t> requests { 0 };
    std::atomic<uint32_t> generation { 0 };
    std::atomic<ZZone*> noteZone { nullptr };
    std::atomic<uint64_t> halfTarget[2] { { 0 }, { 0 } };
    std::atomic<uint64_t> readyTag[2] { { 0 }, { 0 } };

    // Engine thread: the note being served. refillMutex is held across a
    // chunk read; only the engine thread and teardown take it, never the
    // audio thread.
    std::mutex refillMutex;
    uint32_t servedGeneration = 0;
    ZZone* servedZone = nullptr;
    uint64_t servedStart = 0;
    bool servedLooping = false;
    uint64_t servedLoopStart = 0;
    uint64_t servedLoopEnd = 0;
};
