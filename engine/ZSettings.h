#pragma once
// Persistent settings records of an instrument and of its groups.
//
// Both records are copied byte for byte into instrument files and into the
// plug-in's saved state, so their layout is a file format: every field is a
// little-endian 32-bit value, there is no padding, and reserved bytes are
// carried through untouched.
//
// Cross-thread rule for the whole engine: settings fields and the working
// values derived from them are written by one thread (host parameters,
// editor, loader, MIDI controllers on the audio thread) while another reads
// them, without a lock. Every such access goes through relaxedLoad /
// relaxedStore below (std::atomic_ref with relaxed ordering), which keeps
// the code free of data races and ThreadSanitizer usable; on x86-64 these are
// plain moves. Raw copies of a whole record happen only where no other thread
// can touch it (a load with audio suspended, a state save from a copy).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace zk
{
template <typename T>
inline T relaxedLoad (const T& field) noexcept
{
    static_assert (std::is_trivially_copyable_v<T>);
    return std::atomic_ref<T> (const_cast<T&> (field)).load (std::memory_order_relaxed);
}

// A field read as a 32-bit integer: switches, enumerations and counts.
template <typename T>
inline int32_t relaxedInt (const T& field) noexcept
{
    return static_cast<int32_t> (relaxedLoad (field));
}

template <typename T, typename V>
inline void relaxedStore (T& field, V value) noexcept
{
    static_assert (std::is_trivially_copyable_v<T>);
    std::atomic_ref<T> (field).store (static_cast<T> (value), std::memory_order_relaxed);
}
} // namespace zk

enum ZInterpolation : int32_t { linear = 0, cubic = 1, optimal = 2 };

enum class ZVelocityCurve : int32_t { normal = 0, weak = 1, strong = 2 };

enum class ZVoiceMode : int32_t { poly = 0, mono = 1, legato = 2 };

enum class ZLFOShape : int32_t { triangle = 0, sine = 1, saw = 2, square = 3, exponent = 4 };

enum class ZLfoDestination : int32_t { none = 0, pitch = 1, volume = 2, pan = 3 };

enum class ZLfoDepthSource : int32_t { none = 0, modWheel = 1, polyPressure = 2, velocity = 3 };

enum class ZGroupActivation : int32_t
{
    always = 0,
    midiChannel = 1,
    keySwitch = 2,
    controllerRange = 3,
    programChange = 4,
    manual = 5 // values above 5 behave like manual
};

enum class ZZonePick : int32_t
{
    layer = 0,
    roundRobin = 1,
    random = 2,
    totalRandom = 3 // values above 3 pick like totalRandom
};

struct ZInstrumentSettings
{
    int32_t streamFrames;        // in use (copied from the stored value at load)
    int32_t streamFramesStored;
    int32_t sample16Bit;         // in use
    int32_t sample16BitStored;
    int32_t streaming;           // in use
    int32_t streamingStored;
    int32_t polyphony;           // in use
    int32_t polyphonyStored;
    int32_t interpolation;       // ZInterpolation
    int32_t velocityCurve;       // ZVelocityCurve
    int32_t voiceMode;           // ZVoiceMode
    float glideMs;
    float volumeDb;
    float pan;
    int32_t lfoShape;            // ZLFOShape
    int32_t lfoDestination;      // ZLfoDestination
    int32_t lfoDepthSource;      // ZLfoDepthSource
    float lfoRateHz;
    float lfoDepth;
    float controller91Level;
    int32_t velocityMinDb;
    int32_t velocitySpanDb;
    int32_t reserved88;
    int32_t filterType;          // 0 off, n >= 1: ZBiquadType n - 1
    float filterCutoff;          // 0..1, Hz = trunc (x * 19980 + 20)
    uint32_t colour;             // ARGB
    int32_t clipOutput;
    int32_t distortionOn;
    float distortionDrive;
    float distortionGain;
    float distortionMix;
    int32_t fixedVelocity;
    int32_t cabinetOn;
    int32_t delaySyncRight;
    int32_t delayOn;
    float delayTime;
    int32_t delaySyncLeft;
    float delayFeedback;
    float delayMix;
    int32_t chorusOn;
    float chorusRate;
    float chorusDepth;
    float chorusMix;
    int32_t reverbOn;
    float reverbSize;
    float reverbDamping;
    float reverbWidth;
    float reverbMix;
    uint8_t reserved192[400];

    // Zeroes the record, then writes the in-use/stored pairs and the defaults
    // a new instrument starts with.
    void setToDefaults() noexcept;

    // Keeps every value that a gain, pan, pitch, rate or coefficient is
    // derived from playable: a float that is not finite takes the fallback's
    // value, and a value that no output could follow is brought to a bound
    // far outside the editor's and host's ranges (the effect amounts keep
    // their 0..1). Every other value is left untouched (and unwritten), so a
    // record may be limited while other threads write it, and what a file or
    // state holds is saved back as it came.
    void limitToRange (const ZInstrumentSettings& fallback) noexcept;
    void limitToRange() noexcept; // falling back to the defaults
};

struct ZGroupSettings
{
    int32_t activation;          // ZGroupActivation
    int32_t midiChannel;
    int32_t keySwitchNote;
    int32_t controller;
    int32_t controllerLow;
    int32_t controllerHigh;
    int32_t program;
    int32_t zonePick;            // ZZonePick
    float attackScale;
    float decayScale;
    float sustainScale;
    float releaseScale;
    int32_t keyLow;
    int32_t keyHigh;
    int32_t velocityHigh;
    int32_t velocityLow;
    int32_t releaseTrigger;
    float releaseDecayMs;
    float volumeDb;
    int32_t disabled;
    int32_t outputPair;
    float pan;
    int32_t active;
    float tuneSemitones;
    uint8_t reserved96[484];

    // Zeroes the record and writes the defaults of a new group.
    void setToDefaults() noexcept;

    // As for the instrument record: a float that is not finite takes the
    // fallback's value; gain, envelope scales and tuning stay playable.
    void limitToRange (const ZGroupSettings& fallback) noexcept;
    void limitToRange() noexcept; // falling back to the defaults
};

static_assert (std::is_trivially_copyable_v<ZInstrumentSettings>);
static_assert (std::is_standard_layout_v<ZInstrumentSettings>);
static_assert (sizeof (ZInstrumentSettings) == 592);
static_assert (offsetof (ZInstrumentSettings, streamFrames) == 0);
static_assert (offsetof (ZInstrumentSettings, streamFramesStored) == 4);
static_assert (offsetof (ZInstrumentSettings, sample16Bit) == 8);
static_assert (offsetof (ZInstrumentSettings, sample16BitStored) == 12);
static_assert (offsetof (ZInstrumentSettings, streaming) == 16);
static_assert (offsetof (ZInstrumentSettings, streamingStored) == 20);
static_assert (offsetof (ZInstrumentSettings, polyphony) == 24);
static_assert (offsetof (ZInstrumentSettings, polyphonyStored) == 28);
static_assert (offsetof (ZInstrumentSettings, interpolation) == 32);
static_assert (offsetof (ZInstrumentSettings, velocityCurve) == 36);
static_assert (offsetof (ZInstrumentSettings, voiceMode) == 40);
static_assert (offsetof (ZInstrumentSettings, glideMs) == 44);
static_assert (offsetof (ZInstrumentSettings, volumeDb) == 48);
static_assert (offsetof (ZInstrumentSettings, pan) == 52);
static_assert (offsetof (ZInstrumentSettings, lfoShape) == 56);
static_assert (offsetof (ZInstrumentSettings, lfoDestination) == 60);
static_assert (offsetof (ZInstrumentSettings, lfoDepthSource) == 64);
static_assert (offsetof (ZInstrumentSettings, lfoRateHz) == 68);
static_assert (offsetof (ZInstrumentSettings, lfoDepth) == 72);
static_assert (offsetof (ZInstrumentSettings, controller91Level) == 76);
static_assert (offsetof (ZInstrumentSettings, velocityMinDb) == 80);
static_assert (offsetof (ZInstrumentSettings, velocitySpanDb) == 84);
static_assert (offsetof (ZInstrumentSettings, reserved88) == 88);
static_assert (offsetof (ZInstrumentSettings, filterType) == 92);
static_assert (offsetof (ZInstrumentSettings, filterCutoff) == 96);
static_assert (offsetof (ZInstrumentSettings, colour) == 100);
static_assert (offsetof (ZInstrumentSettings, clipOutput) == 104);
static_assert (offsetof (ZInstrumentSettings, distortionOn) == 108);
static_assert (offsetof (ZInstrumentSettings, distortionDrive) == 112);
static_assert (offsetof (ZInstrumentSettings, distortionGain) == 116);
static_assert (offsetof (ZInstrumentSettings, distortionMix) == 120);
static_assert (offsetof (ZInstrumentSettings, fixedVelocity) == 124);
static_assert (offsetof (ZInstrumentSettings, cabinetOn) == 128);
static_assert (offsetof (ZInstrumentSettings, delaySyncRight) == 132);
static_assert (offsetof (ZInstrumentSettings, delayOn) == 136);
static_assert (offsetof (ZInstrumentSettings, delayTime) == 140);
static_assert (offsetof (ZInstrumentSettings, delaySyncLeft) == 144);
static_assert (offsetof (ZInstrumentSettings, delayFeedback) == 148);
static_assert (offsetof (ZInstrumentSettings, delayMix) == 152);
static_assert (offsetof (ZInstrumentSettings, chorusOn) == 156);
static_assert (offsetof (ZInstrumentSettings, chorusRate) == 160);
static_assert (offsetof (ZInstrumentSettings, chorusDepth) == 164);
static_assert (offsetof (ZInstrumentSettings, chorusMix) == 168);
static_assert (offsetof (ZInstrumentSettings, reverbOn) == 172);
static_assert (offsetof (ZInstrumentSettings, reverbSize) == 176);
static_assert (offsetof (ZInstrumentSettings, reverbDamping) == 180);
static_assert (offsetof (ZInstrumentSettings, reverbWidth) == 184);
static_assert (offsetof (ZInstrumentSettings, reverbMix) == 188);
static_assert (offsetof (ZInstrumentSettings, reserved192) == 192);

static_assert (std::is_trivially_copyable_v<ZGroupSettings>);
static_assert (std::is_standard_layout_v<ZGroupSettings>);
static_assert (sizeof (ZGroupSettings) == 580);
static_assert (offsetof (ZGroupSettings, activation) == 0);
static_assert (offsetof (ZGroupSettings, midiChannel) == 4);
static_assert (offsetof (ZGroupSettings, keySwitchNote) == 8);
static_assert (offsetof (ZGroupSettings, controller) == 12);
static_assert (offsetof (ZGroupSettings, controllerLow) == 16);
static_assert (offsetof (ZGroupSettings, controllerHigh) == 20);
static_assert (offsetof (ZGroupSettings, program) == 24);
static_assert (offsetof (ZGroupSettings, zonePick) == 28);
static_assert (offsetof (ZGroupSettings, attackScale) == 32);
static_assert (offsetof (ZGroupSettings, decayScale) == 36);
static_assert (offsetof (ZGroupSettings, sustainScale) == 40);
static_assert (offsetof (ZGroupSettings, releaseScale) == 44);
static_assert (offsetof (ZGroupSettings, keyLow) == 48);
static_assert (offsetof (ZGroupSettings, keyHigh) == 52);
static_assert (offsetof (ZGroupSettings, velocityHigh) == 56);
static_assert (offsetof (ZGroupSettings, velocityLow) == 60);
static_assert (offsetof (ZGroupSettings, releaseTrigger) == 64);
static_assert (offsetof (ZGroupSettings, releaseDecayMs) == 68);
static_assert (offsetof (ZGroupSettings, volumeDb) == 72);
static_assert (offsetof (ZGroupSettings, disabled) == 76);
static_assert (offsetof (ZGroupSettings, outputPair) == 80);
static_assert (offsetof (ZGroupSettings, pan) == 84);
static_assert (offsetof (ZGroupSettings, active) == 88);
static_assert (offsetof (ZGroupSettings, tuneSemitones) == 92);
static_assert (offsetof (ZGroupSettings, reserved96) == 96);
