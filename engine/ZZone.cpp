/*
 * Loads one zone's sample, serves it to voices and derives the values they play with. openSample
 * picks the reader: an embedded record when a container is given, a WAV file otherwise. On first
 * open it takes the loop and root note from the sample as defaults, then either loads the whole
 * sample into memory or preloads one chunk for streaming. A whole sample is adopted from the
 * sample store when the same key is already there. readChunk gives the streaming thread later
 * chunks, unrolling the loop and fading each loop end into the crossfade source. Each read reopens
 * the reader, checks that its channel count still matches the zone's, and closes it afterwards;
 * data arrays are reserved from the store's memory budget, and a refusal fails the open.
 */
#include "ZZone.h"

#include "ZEmbeddedSoundFile.h"
#include "ZGroup.h"
#include "ZInstrumentState.h"
#include "ZWaveFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

ZZone::ZZone (ZInstrumentState* owner, const std::string& path, std::FILE* container, int64_t offset)
    : instrument (owner)
{
    // Zeroes every field, so startFrame, gainDb, pan, fine tune and the key and velocity ranges
    // start at 0; openSample then sets the play points and, on first open, the envelope.
    std::memset (&settings, 0, sizeof (settings));
    if (instrument != nullptr)
    {
        const auto& s = instrument->settings;
        streamed = zk::relaxedLoad (s.streaming) != 0;
        int16Storage = zk::relaxedLoad (s.sample16Bit) != 0;
        // A streamFrames of 0 or below gives one-frame chunks; anything above 1 << 20 is cut to 1
        // << 20.
        preloadFrames = std::clamp (zk::relaxedLoad (s.streamFrames), 1, kMaxPreloadFrames);
    }
    openSample (path, container, offset);
}

ZZone::~ZZone()
{
    // Stops every voice and drops the notes queued on stolen voices, so no
    // voice goes on reading this zone once it is freed.
    if (instrument != nullptr)
        instrument->dropAllVoices();
}

bool ZZone::openSample (const std::string& path, std::FILE* container, int64_t offset)
{
    // On a reopen the play mode, envelope and root note the user may have set are kept; only the
    // first open takes them from defaults and the file.
    const bool firstOpen = soundFile == nullptr;
    soundFile.reset();
    loaded = false;
    refusedByBound = false;
    freeData(); // no data may outlive the reader whose layout it has

    if (container != nullptr)
        soundFile = std::make_unique<ZEmbeddedSoundFile>();
    else
        soundFile = std::make_unique<ZWaveFile>();

    const bool ok = soundFile->open (path, container, offset);
    // Set before the failure return, so channels() follows what the reader reports even for a
    // refused file.
    mono = soundFile->getNumChannels() == 1;
    if (! ok)
        return false;
    // A file is keyed by its path, an embedded sample by container pointer and offset; the storage
    // type is part of the key, so int16 and float copies of one sample are never shared.
    sampleKey = ZSampleKey { container != nullptr ? std::string() : path, reinterpret_cast<uintptr_t> (container),
                             container != nullptr ? offset : 0, int16Storage };
    fileSampleRate = soundFile->getSampleRate();

    auto& s = settings;
    // The last frame index: a sample of 1000 frames gives 999.
    s.endFrame = soundFile->getNumFrames() - 1;
    if (firstOpen)
    {
        s.playMode = static_cast<int32_t> (ZZonePlayMode::noLoop);
        s.attackMs = 0.0f;
        s.decayMs = 0.0f;
        s.sustainDb = 0.0f;
        s.releaseMs = 100.0f;
    }
    if (soundFile->hasLoop())
    {
        if (firstOpen)
            s.playMode = static_cast<int32_t> (ZZonePlayMode::loop);
        s.loopStart = static_cast<uint64_t> (soundFile->getLoopStart());
        s.loopEnd = static_cast<uint64_t> (soundFile->getLoopEnd()); // the stored end, used as exclusive end
    }
    else
    {
        // With no loop in the file the loop spans the whole sample, so switching to loop mode
        // later loops from frame 0.
        s.loopStart = 0;
        s.loopEnd = s.endFrame;
    }
    if (soundFile->hasSampleChunk() && firstOpen)
        s.rootNote = static_cast<int8_t> (soundFile->getRootNote());

    if (streamed)
    {
        // The first chunk unrolls the loop: its points must be inside the
        // sample before it is read.
        clampPoints (soundFile->getNumFrames());
        preloadStart();
    }
    else
    {
        loadWholeSample();
    }
    if (refusedByBound)
        return false; // the load may not hold this sample: not loaded

    // Voices read the coefficients only once the load has succeeded, so they are derived before
    // loaded is set.
    updateCoefficients();
    loaded = true;
    return true;
}

// The order matters: the end is bounded by the data first, the start is kept below the end, and
// then the loop is kept inside the start and end and made at least one frame long. Example: n =
// 100, endFrame 500, startFrame 200, loopStart 10 and loopEnd 300 become end 99, start 98,
// loopStart 98 and loopEnd 99.
void ZZone::clampPoints (uint64_t n) noexcept
{
    auto& s = settings;
    if (s.endFrame >= n)
        s.endFrame = n - 1;
    if (s.startFrame >= n)
        s.startFrame = n - 1;
    if (s.endFrame < 1)
        s.endFrame = 1;
    if (s.startFrame >= s.endFrame)
        s.startFrame = s.endFrame - 1;
    if (s.loopEnd > s.endFrame)
        s.loopEnd = s.endFrame;
    if (s.loopStart < s.startFrame)
        s.loopStart = s.startFrame;
    if (s.loopEnd < 1)
        s.loopEnd = 1;
    if (s.loopStart >= s.loopEnd)
        s.loopStart = s.loopEnd - 1;
}

// Runs after the play points change: both the crossfade source and a streamed zone's first chunk
// depend on them, so both are rebuilt.
void ZZone::validatePoints()
{
    if (! loaded || soundFile == nullptr)
        return;
    const uint64_t n = soundFile->getNumFrames();
    if (n == 0)
        return;

    clampPoints (n);

    // The source comes first: the first chunk already fades its loop ends.
    fillCrossfadeSource();
    if (streamed)
        preloadStart();
}

// reopen parses the file again, and a different channel count would make its frames no longer fit
// the zone's arrays.
bool ZZone::readerMatches() const
{
    return soundFile != nullptr && soundFile->isOpen() && soundFile->getNumChannels() == channels();
}

void ZZone::fillCrossfadeSource()
{
    // Only streamed zones in loop mode with loopCrossfade set keep a source; any other zone frees
    // it.
    const bool used = streamed && settings.playMode >= static_cast<int32_t> (ZZonePlayMode::loop)
                      && settings.loopCrossfade != 0;
    if (! used)
    {
        crossfadeSource.reset();
        return;
    }

    // Room for kCrossfadeFrames stereo frames; a mono zone uses only the first half.
    constexpr uint64_t sourceValues = 2 * kCrossfadeFrames;
    if (crossfadeSource == nullptr)
    {
        constexpr uint64_t sourceBytes = sourceValues * sizeof (float);
        ZMemoryAccount* account = nullptr;
        if (! charge (sourceBytes, account))
            return; // the load fails; no crossfade meanwhile
        crossfadeSource = makeChargedArray<float> (sourceValues, account, sourceBytes);
    }
    // Zeroed on every refill, so a loop near the start or a short read leaves silence where no
    // material was read.
    std::fill_n (crossfadeSource.get(), sourceValues, 0.0f);

    // A loop that starts before frame 4,000 crossfades against silence.
    if (settings.loopStart < kCrossfadeFrames || soundFile == nullptr)
        return;

    soundFile->reopen();
    if (! readerMatches())
    {
        soundFile->close();
        return;
    }
    // The read ends exactly at loopStart: with loopStart 10000, frames 6000 to 9999 are read.
    soundFile->seek (settings.loopStart - kCrossfadeFrames);
    if (soundFile->getBytesPerSample() == 2)
    {
        // int16 material (an int16 embedded record has no float read).
        std::vector<int16_t> values (kCrossfadeFrames * static_cast<uint64_t> (channels()));
        const uint64_t got = soundFile->readInt16 (values.data(), kCrossfadeFrames);
        // Only the frames actually read are converted; the rest of the source stays zero.
        for (uint64_t i = 0; i < got * static_cast<uint64_t> (channels()); ++i)
            crossfadeSource[i] = static_cast<float> (values[i]) / 32768.0f;
    }
    else
    {
        soundFile->readFloat (crossfadeSource.get(), kCrossfadeFrames);
    }
    soundFile->close();
}

// Combines the zone's envelope, gain and pan with its group's scales, volume and pan, and stores
// the results relaxed for the voices on the audio thread.
void ZZone::updateCoefficients() noexcept
{
    float attackScale = 1.0f, decayScale = 1.0f, sustainScale = 1.0f, releaseScale = 1.0f;
    float groupVolumeDb = 0.0f, groupPan = 0.0f;
    if (group != nullptr)
    {
        const auto& g = group->settings;
        attackScale = zk::relaxedLoad (g.attackScale);
        decayScale = zk::relaxedLoad (g.decayScale);
        sustainScale = zk::relaxedLoad (g.sustainScale);
        releaseScale = zk::relaxedLoad (g.releaseScale);
        groupVolumeDb = zk::relaxedLoad (g.volumeDb);
        groupPan = zk::relaxedLoad (g.pan);
    }

    const auto& s = settings;
    const float sr = instrument != nullptr ? instrument->getSampleRate() : 44100.0f;
    const float a = attackScale * s.attackMs;
    float d = decayScale * s.decayMs;
    float r = releaseScale * s.releaseMs;
    // Each unit of sustainScale away from 1 moves the sustain by 30 dB, capped at 0 dB. Example:
    // sustainDb -6 with scale 0.5 gives -6 - 15 = -21 dB.
    const float sustain = std::min (0.0f, s.sustainDb + (sustainScale - 1.0f) * 30.0f);

    // A sustain below full level needs a decay stage to reach it, so a decay of zero becomes 1 ms
    // and decayCoef is not 0.
    if (sustain < 0.0f && d == 0.0f)
        d = 1.0f;
    // Release is at least 1 ms, except in one-shot mode, where a release of zero leaves
    // releaseCoef at 0.
    if (r <= 0.0f && s.playMode != static_cast<int32_t> (ZZonePlayMode::oneShot))
        r = 1.0f;

    // The per-sample step of a one-pole approach whose time constant is ms. Example: 10 ms at
    // 48000 Hz is 480 samples, giving 1 - exp(-1/480), about 0.00208.
    auto coefficient = [sr] (float ms) { return 1.0f - std::exp (-1.0f / (ms * sr / 1000.0f)); };
    // A zero attack gives coefficient 1, a jump to the peak in one sample.
    zk::relaxedStore (attackCoef, a > 0.0f ? coefficient (a) : 1.0f);
    zk::relaxedStore (decayCoef, d > 0.0f ? coefficient (d) : 0.0f);
    zk::relaxedStore (releaseCoef, r > 0.0f ? coefficient (r) : 0.0f);
    // dB to linear: -6 dB gives about 0.501.
    zk::relaxedStore (sustainLevel, std::pow (10.0f, sustain / 20.0f));

    // A group volume at or below -30 dB mutes the zone; otherwise the group and zone gains add in
    // dB. Example: -6 and +3 give 10^(-3/20), about 0.708.
    const float g = groupVolumeDb <= -30.0f ? 0.0f : std::pow (10.0f, (groupVolumeDb + s.gainDb) / 20.0f);
    zk::relaxedStore (gain, g);

    float p = s.pan + groupPan;
    // A pan sum outside -1..1 is clamped, and NaN centres it.
    p = std::isnan (p) ? 0.0f : std::clamp (p, -1.0f, 1.0f);
    // Panning only lowers the far side: p = -0.5 gives left 1 and right 0.5, p = 0.25 gives left
    // 0.75 and right 1.
    zk::relaxedStore (panGainLeft, p <= 0.0f ? 1.0f : 1.0f - p);
    zk::relaxedStore (panGainRight, p <= 0.0f ? 1.0f + p : 1.0f);
}

void ZZone::readFrame (uint64_t frameIndex, float& left, float& right) const noexcept
{
    if (dataFrames == 0)
    {
        left = right = 0.0f;
        return;
    }
    // Indexes past the data return the last frame.
    const uint64_t i = std::min (frameIndex, dataFrames - 1);
    const int32_t ch = channels();
    if (int16Storage)
    {
        const int16_t* frame = int16Data.get() + i * static_cast<uint64_t> (ch);
        left = static_cast<float> (frame[0]) / 32768.0f;
        // For a mono zone ch - 1 is 0, so both sides get the same value.
        right = static_cast<float> (frame[ch - 1]) / 32768.0f;
    }
    else
    {
        const float* frame = floatData.get() + i * static_cast<uint64_t> (ch);
        left = frame[0];
        right = frame[ch - 1];
    }
}

// Drops only this zone's references; a shared array lives on while the store or other zones still
// hold it.
void ZZone::freeData() noexcept
{
    dataFrames = 0;
    floatData.reset();
    int16Data.reset();
}

// With no store nothing is counted: it succeeds with a null account. A refusal sets
// refusedByBound, which makes openSample fail.
bool ZZone::charge (uint64_t bytes, ZMemoryAccount*& account)
{
    account = nullptr;
    ZSampleStore* store = instrument != nullptr ? instrument->sampleStore : nullptr;
    if (store == nullptr)
        return true;
    if (! store->reserve (bytes))
    {
        refusedByBound = true;
        return false;
    }
    account = &store->account();
    return true;
}

// A fresh array of the storage type, zero-filled, that only this zone
// holds; null (and no data) when the memory budget refuses it. Its bytes go
// back to the budget with the last zone that holds it.
void* ZZone::allocateData (uint64_t frames)
{
    freeData(); // gives the previous array's bytes back first
    const uint64_t bytes = ZSampleStore::bytesFor (frames, channels(), int16Storage);
    ZMemoryAccount* account = nullptr;
    if (! charge (bytes, account))
        return nullptr;

    const auto values = static_cast<size_t> (frames * static_cast<uint64_t> (channels()));
    void* data = nullptr;
    if (int16Storage)
    {
        auto array = makeChargedArray<int16_t> (values, account, bytes);
        data = array.get();
        int16Data = std::move (array);
    }
    else
    {
        auto array = makeChargedArray<float> (values, account, bytes);
        data = array.get();
        floatData = std::move (array);
    }
    // Set only after the allocation succeeds, so a refused budget leaves dataFrames 0 and
    // readFrame gives silence.
    dataFrames = frames;
    return data;
}

bool ZZone::adoptSharedFrames()
{
    ZSampleStore* store = instrument != nullptr ? instrument->sampleStore : nullptr;
    ZSharedFrames shared;
    // A stored copy with another channel count is not adopted, because its frames would not fit
    // this zone's layout.
    if (store == nullptr || ! store->find (sampleKey, shared) || shared.channels != channels())
        return false;
    freeData();
    int16Data = std::move (shared.int16);
    floatData = std::move (shared.floats);
    dataFrames = shared.frames;
    return true;
}

// Gives the store references to this zone's arrays under the sample key, so later zones with the
// same key adopt them instead of reading the file.
void ZZone::shareFrames()
{
    if (auto* store = instrument != nullptr ? instrument->sampleStore : nullptr)
        store->remember (sampleKey, ZSharedFrames { int16Data, floatData, dataFrames, channels() });
}

void ZZone::loadWholeSample()
{
    if (soundFile == nullptr || ! readerMatches())
        return;
    // The reader is closed in both paths once the frames are in memory.
    if (adoptSharedFrames())
    {
        soundFile->close();
        return;
    }
    soundFile->seek (0);
    void* data = allocateData (soundFile->getNumFrames());
    if (data != nullptr)
    {
        readFromFile (data, dataFrames, 0);
        shareFrames();
    }
    soundFile->close();
}

void ZZone::preloadStart()
{
    if (soundFile == nullptr)
        return;
    soundFile->reopen();
    if (! readerMatches())
    {
        soundFile->close();
        return;
    }
    // One chunk read from startFrame with the loop unrolled, exactly as readChunk streams later
    // chunks; the returned next position is not kept.
    void* data = allocateData (static_cast<uint64_t> (preloadFrames));
    if (data != nullptr)
        readChunk (settings.startFrame, data, dataFrames);
    soundFile->close();
}

uint64_t ZZone::readFromFile (void* dst, uint64_t frames, uint64_t frameOffset)
{
    if (soundFile == nullptr)
        return 0;
    // frameOffset counts frames into dst; it is turned into values by the channel count.
    const uint64_t at = frameOffset * static_cast<uint64_t> (channels());
    if (int16Storage)
        return soundFile->readInt16 (static_cast<int16_t*> (dst) + at, frames);
    return soundFile->readFloat (static_cast<float*> (dst) + at, frames);
}

void ZZone::copyFrames (void* dst, uint64_t from, uint64_t to, uint64_t count) const noexcept
{
    // Frame size in bytes: a stereo float frame is 8, a mono int16 frame 2.
    const uint64_t frameBytes = static_cast<uint64_t> (channels()) * (int16Storage ? sizeof (int16_t) : sizeof (float));
    auto* bytes = static_cast<unsigned char*> (dst);
    std::memmove (bytes + to * frameBytes, bytes + from * frameBytes, static_cast<size_t> (count * frameBytes));
}

uint64_t ZZone::readChunk (uint64_t p, void* dst, uint64_t n)
{
    const auto& s = settings;
    // A loop shorter than one frame reads as no loop.
    const bool looping = s.playMode >= static_cast<int32_t> (ZZonePlayMode::loop) && s.loopEnd > s.loopStart;
    // Unrolls when the chunk reaches the loop end or already lies past it.
    const bool unroll = looping && (p >= s.loopEnd || n > s.loopEnd - p);
    // The position returned when nothing is read: loopStart after a loop crossing, otherwise p
    // unchanged.
    const uint64_t noRead = unroll ? s.loopStart : p;

    if (soundFile == nullptr || dst == nullptr || n == 0)
        return noRead;
    soundFile->reopen();
    if (! readerMatches())
    {
        soundFile->close(); // reopened with another layout: its frames would not fit
        return noRead;
    }

    const bool crossfade = s.loopCrossfade != 0 && crossfadeSource != nullptr;
    auto fadeEnd = [&] (uint64_t offset, uint64_t length) {
        // Fades at most the last kCrossfadeFrames frames before a loop end.
        const uint64_t fade = std::min (length, kCrossfadeFrames);
        applyLoopCrossfade (dst, offset + length - fade, fade);
    };

    uint64_t next = 0;
    if (unroll)
    {
        // The part before the loop end (none when the position lies behind
        // it: the chunk is then made of loop passes only).
        const uint64_t loopLength = s.loopEnd - s.loopStart;
        const uint64_t head = p < s.loopEnd ? s.loopEnd - p : 0; // < n
        if (head > 0)
        {
            soundFile->seek (p);
            readFromFile (dst, head, 0);
            if (crossfade)
                fadeEnd (0, head);
        }

        // Example: loop 100..150, p = 120 and n = 200 give head 30, remaining 170, three full
        // passes of 50 and a rest of 20; next becomes 120.
        const uint64_t remaining = n - head;
        const uint64_t full = remaining / loopLength;
        const uint64_t rest = remaining % loopLength;
        next = s.loopStart;
        if (remaining > 0)
        {
            // Read the loop once and repeat it in memory: a short loop would
            // otherwise cost a seek and a read per pass.
            soundFile->seek (s.loopStart);
            // When no full pass fits, only the rest is read; otherwise one whole pass is read and
            // the others are copied from it.
            const uint64_t got = readFromFile (dst, full > 0 ? loopLength : rest, head);
            for (uint64_t i = 1; i < full; ++i)
                copyFrames (dst, head, head + i * loopLength, loopLength);
            if (full > 0 && rest > 0)
                copyFrames (dst, head, head + full * loopLength, rest);
            // next stays within what the reader returned when the read comes up short.
            next += std::min (rest, got);

            if (crossfade) // the rest (the loop's beginning) is not faded
                for (uint64_t i = 0; i < full; ++i)
                    fadeEnd (head + i * loopLength, loopLength);
        }
    }
    else
    {
        soundFile->seek (p);
        // next advances only by the frames read, so a read that stops at the data end leaves next
        // there.
        next = p + readFromFile (dst, n, 0);
    }

    soundFile->close();
    return next;
}

// A linear crossfade from the chunk's material into the material just before loopStart. Frame k of
// the range gets weight t = k / n on the source, so at loopEnd playback continues from the same
// blend it jumps into.
void ZZone::applyLoopCrossfade (void* dst, uint64_t frameIndex, uint64_t count) noexcept
{
    if (crossfadeSource == nullptr || dst == nullptr || count == 0)
        return;
    const uint64_t n = std::min (count, kCrossfadeFrames);
    const uint64_t ch = static_cast<uint64_t> (channels());
    const float* source = crossfadeSource.get();

    for (uint64_t k = 0; k < n; ++k)
    {
        const float t = static_cast<float> (k) / static_cast<float> (n);
        for (uint64_t c = 0; c < ch; ++c)
        {
            // Aligns the ends: with fewer than kCrossfadeFrames frames, only the last n frames of
            // the source are used.
            const float sv = source[(kCrossfadeFrames - n + k) * ch + c];
            const uint64_t at = (frameIndex + k) * ch + c;
            if (int16Storage)
            {
                int16_t& x = static_cast<int16_t*> (dst)[at];
                // The mix is truncated toward zero and clamped to the int16 range, and NaN becomes
                // 0.
                const float kept = std::trunc (static_cast<float> (x) * (1.0f - t));
                float mixed = std::trunc (sv * 32768.0f * t + kept);
                if (std::isnan (mixed))
                    mixed = 0.0f;
                x = static_cast<int16_t> (std::clamp (mixed, -32768.0f, 32767.0f));
            }
            else
            {
                float& x = static_cast<float*> (dst)[at];
                x = (1.0f - t) * x + t * sv;
            }
        }
    }
}
