#pragma once
// One sample region of a group: a key range and a velocity range mapped to a
// sample, with its play points, gain, pan, envelope times and tuning. The
// persistent part is the 608-byte ZZoneSettings record stored raw in
// instrument files.

#include "ZSampleStore.h"
#include "ZSettings.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class ZGroup;
class ZInstrumentState;
class ZSoundFile;

enum class ZZonePlayMode : int32_t { noLoop = 0, oneShot = 1, loop = 2 };

struct ZZoneSettings
{
    int32_t rootNote;
    int32_t lowKey;
    int32_t highKey;
    int32_t highVelocity;
    int32_t lowVelocity;
    int32_t playMode;         // ZZonePlayMode
    uint64_t startFrame;
    uint64_t endFrame;        // exclusive end
    uint64_t loopStart;
    uint64_t loopEnd;         // exclusive end of the loop
    float gainDb;
    float pan;
    float attackMs;
    float decayMs;
    float sustainDb;
    float releaseMs;
    float fineTuneCents;
    int32_t fixedPitch;
    int32_t ignoreVelocity;
    int32_t keyGroup;
    int32_t loopCrossfade;
    uint8_t reserved100[508];
};

static_assert (std::is_trivially_copyable_v<ZZoneSettings>);
static_assert (std::is_standard_layout_v<ZZoneSettings>);
static_assert (sizeof (ZZoneSettings) == 608);
static_assert (offsetof (ZZoneSettings, rootNote) == 0);
static_assert (offsetof (ZZoneSettings, lowKey) == 4);
static_assert (offsetof (ZZoneSettings, highKey) == 8);
static_assert (offsetof (ZZoneSettings, highVelocity) == 12);
static_assert (offsetof (ZZoneSettings, lowVelocity) == 16);
static_assert (offsetof (ZZoneSettings, playMode) == 20);
static_assert (offsetof (ZZoneSettings, startFrame) == 24);
static_assert (offsetof (ZZoneSettings, endFrame) == 32);
static_assert (offsetof (ZZoneSettings, loopStart) == 40);
static_assert (offsetof (ZZoneSettings, loopEnd) == 48);
static_assert (offsetof (ZZoneSettings, gainDb) == 56);
static_assert (offsetof (ZZoneSettings, pan) == 60);
static_assert (offsetof (ZZoneSettings, attackMs) == 64);
static_assert (offsetof (ZZoneSettings, decayMs) == 68);
static_assert (offsetof (ZZoneSettings, sustainDb) == 72);
static_assert (offsetof (ZZoneSettings, releaseMs) == 76);
static_assert (offsetof (ZZoneSettings, fineTuneCents) == 80);
static_assert (offsetof (ZZoneSettings, fixedPitch) == 84);
static_assert (offsetof (ZZoneSettings, ignoreVelocity) == 88);
static_assert (offsetof (ZZoneSettings, keyGroup) == 92);
static_assert (offsetof (ZZoneSettings, loopCrossfade) == 96);
static_assert (offsetof (ZZoneSettings, reserved100) == 100);

class ZZone
{
public:
    // Opens the sample: a resolved WAV path with no container, or an empty
    // path with the open instrument file and the byte offset of the embedded
    // sample's record.
    ZZone (ZInstrumentState* instrument, const std::string& path, std::FILE* container, int64_t offset);
    ~ZZone();

    ZZone (const ZZone&) = delete;
    ZZone& operator= (const ZZone&) = delete;

    bool openSample (const std::string& path, std::FILE* container, int64_t offset);
    bool isLoaded() const noexcept { return loaded; }
    ZSoundFile* getSoundFile() const noexcept { return soundFile.get(); }

    void validatePoints();
    void updateCoefficients() noexcept;

    // One frame of the zone's data as floats (index clamped to the data).
    void readFrame (uint64_t frameIndex, float& left, float& right) const noexcept;

    // Reads one chunk of `chunkFrames` frames from `position` into dst (the
    // zone's storage type, channels interleaved: dst holds chunkFrames x
    // channels values), unrolling the loop; returns the next stream
    // position. The streaming thread calls it for voices. Nothing is ever
    // written past chunkFrames frames, whatever the play points hold.
    uint64_t readChunk (uint64_t position, void* dst, uint64_t chunkFrames);

    void preloadStart();
    void loadWholeSample();
    uint64_t readFromFile (void* dst, uint64_t frames, uint64_t frameOffset);
    void applyLoopCrossfade (void* dst, uint64_t frameIndex, uint64_t count) noexcept;

    // Frames of material before the loop start that each loop end fades
    // into (streamed, looped zones with loopCrossfade set).
    static constexpr uint64_t kCrossfadeFrames = 4000;
    // The chunk length is the instrument's streamFrames clamped to 1..this.
    static constexpr int32_t kMaxPreloadFrames = 1 << 20;

    ZZoneSettings settings {};

    // Working values derived by updateCoefficients (read by voices on the
    // audio thread, written on other threads: relaxed access).
    float attackCoef = 1.0f;
    float decayCoef = 0.0f;
    float releaseCoef = 0.0f;
    float sustainLevel = 1.0f;
    float panGainLeft = 1.0f;
    float panGainRight = 1.0f;
    float gain = 1.0f;

    ZInstrumentState* instrument = nullptr; // not owned
    ZGroup* group = nullptr;                // set by ZGroup::addZone

    bool loaded = false;
    std::unique_ptr<ZSoundFile> soundFile;
    bool mono = false;
    // The sample's rate, kept at open: voices read it on the audio thread
    // while the streaming thread reopens (and re-parses) the reader.
    int32_t fileSampleRate = 44100;
    bool streamed = false;
    bool int16Storage = true;
    int32_t preloadFrames = 44100;       // chunk length in frames (clamped at load)
    uint64_t dataFrames = 0;             // frames held in the data array
    // Channels x frames, interleaved. In-memory zones that read the same
    // sample share one copy, which nothing writes once it is read; a
    // streamed zone's first chunk is its own.
    std::shared_ptr<const float[]> floatData;
    std::shared_ptr<const int16_t[]> int16Data;
    ZChargedArray<float> crossfadeSource; // 8,000 floats, only for zones that crossfade

private:
    int32_t channels() const noexcept { return mono ? 1 : 2; }
    bool readerMatches() const;        // the reader is open with the zone's channel count
    void clampPoints (uint64_t frames) noexcept;
    void fillCrossfadeSource();
    void freeData() noexcept;
    void* allocateData (uint64_t frames);
    // Reserves an allocation's bytes in the memory budget; `account` is the
    // one charged (null outside a load, where nothing is counted).
    bool charge (uint64_t bytes, ZMemoryAccount*& account);
    bool adoptSharedFrames();
    void shareFrames();
    void copyFrames (void* dst, uint64_t from, uint64_t to, uint64_t count) const noexcept;

    ZSampleKey sampleKey;              // what the reader reads, for sharing
    bool refusedByBound = false;       // the memory budget refused the data
};
