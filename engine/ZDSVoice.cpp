/*
 * Plays a disk-streaming zone by mapping the voice's play position onto a chunk ring. Chunk 0 is
 * read from the zone's resident data, and later chunks come from two half buffers chosen by
 * parity. On the audio thread, startNote, the ring reader, enterChunk and wantChunks record which
 * chunk each half should hold and raise request bits. The engine thread, in processRefill and
 * refillHalf, snapshots the note's zone settings once per generation, fills the requested halves
 * and publishes a (generation, chunk) tag. Readers use a half only while its tag matches and read
 * zeros otherwise.
 */
#include "ZDSVoice.h"

#include "ZEngineThread.h"
#include "ZSoundFile.h"
#include "ZVoiceKernel.h"

#include <algorithm>

// Reads the chunk ring of a streaming note at the voice's play position.
template <typename T, int32_t Type, bool Mono>
struct ZDSRingSource
{
    ZDSVoice& voice;
    zk::voice::Frames<T, Mono> firstChunk; // the zone's first chunk
    int64_t firstCount;               // frames held there (at least 1)
    // halves[h] is the start of half h in sample type T; chunk k >= 1 is read from halves[(k - 1)
    // & 1].
    const T* halves[2];
    // Frames per chunk, equal to the voice's halfFrames; it also divides a ring frame to find its
    // chunk.
    int64_t chunkLength;

    void halfFrame (int32_t half, int64_t j, float& l, float& r) const noexcept
    {
        // No readiness check here; callers decide whether the half may be read.
        zk::voice::Frames<T, Mono> { halves[half] }.get (j, l, r);
    }

    // Frame j of chunk c; ready tells whether a half chunk may be read.
    void chunkFrame (int64_t c, int64_t j, bool ready, float& l, float& r) const noexcept
    {
        // Chunk 0 clamps j to its last held frame, so with firstCount 100 a read of j = 150
        // returns frame 99.
        if (c == 0)
            firstChunk.get (j < firstCount ? j : firstCount - 1, l, r);
        else if (ready)
            halfFrame (static_cast<int32_t> ((c - 1) & 1), j, l, r);
        else
            l = r = 0.0f;
    }

    void nextChunkFrame (int64_t j, float& l, float& r) const noexcept
    {
        // Readiness of the next chunk is looked up from its tag on every call, because chunkReady
        // covers only the playing chunk.
        const int64_t next = voice.ringChunk + 1;
        chunkFrame (next, j, voice.isHalfReady (static_cast<int32_t> ((next - 1) & 1), static_cast<uint64_t> (next)), l, r);
    }

    // Moves the ring to the chunk that holds ring frame `ring`.
    void enter (int64_t ring) noexcept
    {
        // Before switching chunks, keep the last frame of the preceding chunk so a read at j = 0
        // still has its left neighbour; a jump back to chunk 0 leaves it at zero.
        const int64_t chunk = ring / chunkLength;
        float l = 0.0f, r = 0.0f;
        // A step forward by one reuses the cached readiness of the chunk being left; on a jump it
        // is looked up again, and chunk 0 (the predecessor of chunk 1) is always readable.
        if (chunk == voice.ringChunk + 1)
            chunkFrame (voice.ringChunk, chunkLength - 1, voice.chunkReady, l, r);
        else if (chunk >= 1)
            chunkFrame (chunk - 1, chunkLength - 1,
                        chunk == 1 || voice.isHalfReady (static_cast<int32_t> ((chunk - 2) & 1), static_cast<uint64_t> (chunk - 1)),
                        l, r);
        voice.prevLeft = l;
        voice.prevRight = r;
        voice.enterChunk (chunk);
    }

    void read (double position, float& left, float& right) noexcept
    {
        const auto i = static_cast<int64_t> (position);
        const double f = position - static_cast<double> (i);

        // Position in the unrolled stream: e.g. startFrame 1000, 2 loop passes of 500 frames,
        // position 1200.5 give ring 200 + 1000 = 1200.
        int64_t ring = i - static_cast<int64_t> (voice.startFrame)
                       + static_cast<int64_t> (voice.loopPasses * voice.loopFrames);
        if (ring < 0)
            ring = 0;
        // The ring moves only when the frame leaves [chunkBase, chunkBase + chunkLength).
        if (ring < voice.chunkBase || ring - voice.chunkBase >= chunkLength)
            enter (ring);

        const int64_t c = voice.ringChunk;
        // A chunk not yet published is polled on every read; once ready, it stays ready until the
        // next enterChunk.
        if (! voice.chunkReady)
            voice.chunkReady = voice.isHalfReady (static_cast<int32_t> ((c - 1) & 1), static_cast<uint64_t> (c));
        const bool ready = voice.chunkReady;
        const int64_t j = ring - voice.chunkBase;

        // A whole position needs no neighbours.
        if (f == 0.0)
        {
            chunkFrame (c, j, ready, left, right);
            return;
        }

#if defined(__SSE2__)
        // Fast path when every needed frame lies in one readable buffer: linear uses j..j+1, the
        // others j-1..j+2. For chunk 0 the bound is firstCount rather than readiness; e.g. a cubic
        // read at j = chunkLength - 1 has last past the chunk and falls through.
        if constexpr (! Mono && Type <= ZInterpolation::optimal)
        {
            // All frames inside one ready chunk.
            const int64_t first = Type == ZInterpolation::linear ? j : j - 1;
            const int64_t last = j + (Type == ZInterpolation::linear ? 1 : 2);
            if (first >= 0 && last < chunkLength && (c > 0 ? ready : last < firstCount))
            {
                // Frames are interleaved stereo here, so frame `first` starts at value first * 2.
                const T* base = c == 0 ? firstChunk.data : halves[(c - 1) & 1];
                zk::voice::interpolateStereo<T, Type> (base + first * 2, static_cast<float> (f), left, right);
                return;
            }
        }
#endif
        // l and r hold frames j-1, j, j+1, j+2; linear uses only slots 1 and 2.
        float l[4], r[4];
        l[0] = r[0] = l[3] = r[3] = 0.0f;
        if constexpr (Type != ZInterpolation::linear)
        {
            if (j > 0)
                chunkFrame (c, j - 1, ready, l[0], r[0]);
            else
            {
                l[0] = voice.prevLeft;
                r[0] = voice.prevRight;
            }
        }
        chunkFrame (c, j, ready, l[1], r[1]);
        // Frames past the end of the chunk come from the next chunk at offset j + 1 - chunkLength.
        if (j + 1 < chunkLength)
            chunkFrame (c, j + 1, ready, l[2], r[2]);
        else
            nextChunkFrame (j + 1 - chunkLength, l[2], r[2]);
        if constexpr (Type != ZInterpolation::linear)
        {
            if (j + 2 < chunkLength)
                chunkFrame (c, j + 2, ready, l[3], r[3]);
            else
                nextChunkFrame (j + 2 - chunkLength, l[3], r[3]);
        }
        zk::voice::interpolateFrames<Type, Mono> (static_cast<float> (f), l, r, left, right);
    }
};

// Blocks until a refillHalf running on the engine thread has released the lock.
ZDSVoice::~ZDSVoice()
{
    // A chunk read of this voice still in flight finishes first.
    const std::lock_guard<std::mutex> lock (refillMutex);
}

void ZDSVoice::allocateBuffers (int32_t frames, bool use16Bit)
{
    // A half holds at least one frame.
    halfFrames = std::max (frames, 1);
    halves16 = use16Bit;
    // Two values per frame even for mono zones.
    const auto values = static_cast<size_t> (halfFrames) * 2;
    for (int h = 0; h < 2; ++h)
    {
        // Only the chosen sample type keeps a buffer; the other stays null.
        halfInt16[h].reset();
        halfFloat[h].reset();
        if (use16Bit)
            halfInt16[h] = std::make_unique<int16_t[]> (values); // zero-filled
        else
            halfFloat[h] = std::make_unique<float[]> (values);
    }
}

bool ZDSVoice::canStream (const ZZone& z) const noexcept
{
    // Ring indexing assumes every chunk has the same length, so the zone's first chunk must be
    // exactly one half long and of the same sample type.
    if (halfFrames <= 0 || z.preloadFrames != halfFrames || z.int16Storage != halves16)
        return false;
    // The zone keeps mono or stereo frames, so a chunk fits a half.
    return (halves16 ? static_cast<const void*> (z.int16Data.get()) : static_cast<const void*> (z.floatData.get())) != nullptr;
}

bool ZDSVoice::startNote (ZZone* z, uint8_t newNote, uint8_t velocity, uint8_t channelTag) noexcept
{
    if (z == nullptr)
        return false;
    // Queued and legato notes leave the ring alone; a zone held whole in
    // memory plays as in an in-memory voice.
    if (stolen || active || ! z->streamed)
        return ZVoice::startNote (z, newNote, velocity, channelTag);
    // If the base start fails, the ring is left as it was.
    if (! canStream (*z) || ! ZVoice::startNote (z, newNote, velocity, channelTag))
        return false;

    streamed = true;
    spanFunction = chooseRingSpan();
    chunkFrames = halfFrames;
    ringChunk = 0;
    chunkBase = 0;
    // Chunk 0 is the zone's own data, so it is readable at once while halves 0 and 1 are asked for
    // chunks 1 and 2.
    chunkReady = true;
    halfWanted[0] = 1;
    halfWanted[1] = 2;

    // Publish the note: its zone, then its generation, then the requests.
    noteZone.store (z, std::memory_order_relaxed);
    // audioGeneration takes the incremented value, so tags from the previous note no longer match.
    audioGeneration = generation.fetch_add (1, std::memory_order_release) + 1;
    halfTarget[0].store (1, std::memory_order_relaxed);
    halfTarget[1].store (2, std::memory_order_relaxed);
    // requestStart makes the engine thread snapshot the zone's settings for this generation before
    // it fills halves.
    requests.fetch_or (requestStart | requestHalf0 | requestHalf1, std::memory_order_release);
    ZEngineThread::signal();
    return true;
}

void ZDSVoice::drop() noexcept
{
    ZVoice::drop();
    streamed = false;
    noteZone.store (nullptr, std::memory_order_relaxed);
    // Bumping the generation makes an in-flight refill fail its final check and publish nothing;
    // the lock then waits for that refill to finish.
    generation.fetch_add (1, std::memory_order_release);
    const std::lock_guard<std::mutex> lock (refillMutex);
    servedZone = nullptr;
}

bool ZDSVoice::isHalfReady (int32_t half, uint64_t chunk) const noexcept
{
    // Tag layout: generation in the upper 32 bits, chunk in the lower 32.
    return readyTag[half].load (std::memory_order_acquire) == tagOf (audioGeneration, chunk);
}

bool ZDSVoice::isStreamReady() const noexcept
{
    if (! active || ! streamed)
        return true;
    return isHalfReady (0, halfWanted[0]) && isHalfReady (1, halfWanted[1]);
}

void ZDSVoice::enterChunk (int64_t chunk) noexcept
{
    ringChunk = chunk;
    // e.g. chunk 3 with 4096-frame halves starts at ring frame 12288.
    chunkBase = chunk * halfFrames;
    chunkReady = chunk == 0 || isHalfReady (static_cast<int32_t> ((chunk - 1) & 1), static_cast<uint64_t> (chunk));
    wantChunks (chunk);
}

void ZDSVoice::wantChunks (int64_t chunk) noexcept
{
    // Each half should hold one of the playing chunk and the next one; a
    // half that holds an earlier chunk is no longer read and is handed over.
    const auto base = static_cast<uint64_t> (std::max<int64_t> (chunk, 1));
    for (int32_t h = 0; h < 2; ++h)
    {
        // e.g. at chunk 3, half 0 wants 3 and half 1 wants 4; at chunk 4, half 1 wants 4 and half
        // 0 wants 5. Only halves whose target changed are requested.
        const uint64_t desired = static_cast<int32_t> ((base - 1) & 1) == h ? base : base + 1;
        if (halfWanted[h] != desired)
        {
            halfWanted[h] = desired;
            halfTarget[h].store (desired, std::memory_order_relaxed);
            requestRefill (h);
        }
    }
}

void ZDSVoice::requestRefill (int32_t half) noexcept
{
    // The release pairs with processRefill's acquire exchange, so the halfTarget stored before
    // this call is visible there.
    requests.fetch_or (half == 0 ? requestHalf0 : requestHalf1, std::memory_order_release);
    ZEngineThread::signal();
}

void ZDSVoice::processRefill()
{
    // A cheap check lets idle voices skip the lock.
    if (requests.load (std::memory_order_relaxed) == 0)
        return;

    const std::lock_guard<std::mutex> lock (refillMutex);
    // All pending bits are taken at once; bits set after this are served on the next wake-up.
    const uint32_t bits = requests.exchange (0, std::memory_order_acquire);

    if ((bits & requestStart) != 0)
    {
        const uint32_t g = generation.load (std::memory_order_acquire);
        // Settings are snapshotted once per generation; looping needs a loop play mode and a
        // non-empty loop.
        if (g != servedGeneration)
        {
            servedGeneration = g;
            servedZone = noteZone.load (std::memory_order_relaxed);
            if (servedZone != nullptr)
            {
                const ZZoneSettings& s = servedZone->settings;
                servedStart = s.startFrame;
                servedLooping = s.playMode >= static_cast<int32_t> (ZZonePlayMode::loop) && s.loopEnd > s.loopStart;
                servedLoopStart = s.loopStart;
                servedLoopEnd = s.loopEnd;
            }
        }
    }

    // The earlier chunk first.
    const int32_t first = halfTarget[0].load (std::memory_order_relaxed) <= halfTarget[1].load (std::memory_order_relaxed) ? 0 : 1;
    for (const int32_t h : { first, 1 - first })
        if ((bits & (h == 0 ? requestHalf0 : requestHalf1)) != 0)
            refillHalf (h);
}

uint64_t ZDSVoice::chunkFilePosition (uint64_t chunk) const noexcept
{
    // Past loopEnd the position wraps into the loop: start 0, halfFrames 1000, loop 500..2500,
    // chunk 3 gives u = 3000 and then 500 + 500 % 2000 = 1000.
    const uint64_t u = servedStart + chunk * static_cast<uint64_t> (halfFrames);
    if (servedLooping && u > servedLoopEnd)
        return servedLoopStart + (u - servedLoopEnd) % (servedLoopEnd - servedLoopStart);
    return u;
}

void* ZDSVoice::halfData (int32_t half) const noexcept
{
    return halves16 ? static_cast<void*> (halfInt16[half].get()) : static_cast<void*> (halfFloat[half].get());
}

void ZDSVoice::refillHalf (int32_t half)
{
    // Callers hold refillMutex (processRefill).
    const uint32_t g = servedGeneration;
    if (servedZone == nullptr || generation.load (std::memory_order_acquire) != g)
        return;
    const uint64_t chunk = halfTarget[half].load (std::memory_order_acquire);
    const uint64_t want = tagOf (g, chunk);
    // The half already holds this chunk for this note.
    if (readyTag[half].load (std::memory_order_relaxed) == want)
        return;

    ZZone& z = *servedZone;
    const uint64_t position = chunkFilePosition (chunk);
    const auto frames = static_cast<uint64_t> (halfFrames);
    const ZSoundFile* file = z.getSoundFile();
    const uint64_t total = file != nullptr ? file->getNumFrames() : 0;

    // Past the end of a sample that does not loop, frames read as its last
    // frame, as an in-memory zone reads them.
    uint64_t available = frames;
    // e.g. total 10000, position 9500, 1000 frames read 500; at position 12000 only frame 9999 is
    // read, and it fills the whole half.
    if (! servedLooping && total > 0 && total - std::min (position, total) < frames)
    {
        available = position < total ? total - position : 1;
        readChunkInto (z, std::min (position, total - 1), halfData (half), available);
    }
    else
    {
        readChunkInto (z, position, halfData (half), frames);
    }
    if (available < frames)
    {
        // The last read frame is repeated per channel across the rest of the half.
        const size_t stride = z.mono ? 1 : 2;
        const auto fill = [&] (auto* data) {
            for (size_t k = available; k < frames; ++k)
                std::copy_n (data + (available - 1) * stride, stride, data + k * stride);
        };
        if (halves16)
            fill (halfInt16[half].get());
        else
            fill (halfFloat[half].get());
    }

    // A chunk of a note that was replaced meanwhile is never published.
    if (generation.load (std::memory_order_acquire) != g)
        return;
    // The release pairs with isHalfReady's acquire, so a reader that sees the tag also sees the
    // samples.
    readyTag[half].store (want, std::memory_order_release);
}

uint64_t ZDSVoice::readChunkInto (ZZone& z, uint64_t position, void* half, uint64_t frames)
{
    return z.readChunk (position, half, frames);
}

template <typename L>
auto ZDSVoice::ringSource() noexcept
{
    using T = typename L::Sample;
    // Two-byte samples select the int16 halves, any other size the float halves.
    const T* halves[2];
    if constexpr (sizeof (T) == 2)
        halves[0] = halfInt16[0].get(), halves[1] = halfInt16[1].get();
    else
        halves[0] = halfFloat[0].get(), halves[1] = halfFloat[1].get();
    // firstCount is at least 1, so the clamp in chunkFrame never reaches index -1.
    return ZDSRingSource<T, L::interpolation, L::mono> { *this, { static_cast<const T*> (sampleData) },
                                                         static_cast<int64_t> (std::max<uint64_t> (sampleFrames, 1)),
                                                         { halves[0], halves[1] }, halfFrames };
}

template <typename L>
int ZDSVoice::ringSpan (ZVoice& voice, float* left, float* right, int numSamples) noexcept
{
    // The static span entry point, installed by startNote on this voice, recovers the ZDSVoice and
    // renders through the ring reader.
    auto& v = static_cast<ZDSVoice&> (voice);
    auto source = v.ringSource<L>();
    return v.renderSpan (source, left, right, numSamples);
}

ZVoice::SpanFunction ZDSVoice::chooseRingSpan() const noexcept
{
    // withLayout turns the runtime sample type, interpolation and channel flags into a
    // compile-time layout, giving one instantiation per combination.
    return zk::voice::withLayout (halves16, interpolation, mono,
                                  [] (auto layout) -> SpanFunction { return &ringSpan<decltype (layout)>; });
}

void ZDSVoice::readInterpolated (double playPosition, float& left, float& right) noexcept
{
    if (! streamed)
    {
        ZVoice::readInterpolated (playPosition, left, right);
        return;
    }
    zk::voice::withLayout (halves16, interpolation, mono, [&] (auto layout) {
        ringSource<decltype (layout)>().read (playPosition, left, right);
    });
}

void ZDSVoice::readFrame (int64_t frameIndex, float& left, float& right, bool otherChunk) noexcept
{
    if (! streamed)
    {
        ZVoice::readFrame (frameIndex, left, right, otherChunk);
        return;
    }
    // The index is clamped into one half.
    const int64_t j = std::clamp<int64_t> (frameIndex, 0, halfFrames - 1);
    zk::voice::withLayout (halves16, interpolation, mono, [&] (auto layout) {
        const auto source = ringSource<decltype (layout)>();
        // otherChunk reads from the chunk after the playing one.
        if (otherChunk)
            source.nextChunkFrame (j, left, right);
        else
            source.chunkFrame (ringChunk, j, chunkReady, left, right);
    });
}
