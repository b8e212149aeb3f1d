#pragma once
// One note on one zone: reads the zone's sample at a fractional position that
// advances by the pitch increment, shapes it with the exponential envelope,
// applies the zone's gain and pan and the velocity gain through per-sample
// ramps, glides in mono and legato modes and wraps at the zone's loop.
//
// The instrument owns a fixed pool of voices. Note handling calls the control
// operations, block rendering calls render (or renderBlock) once per sample.
// Everything here runs on the audio thread, except drop(), the teardown stop
// used while audio is suspended.

#include <cstdint>

class ZZone;
class ZInstrumentState;

class ZVoice
{
public:
    ZVoice() noexcept = default;
    virtual ~ZVoice() = default;

    ZVoice (const ZVoice&) = delete;
    ZVoice& operator= (const ZVoice&) = delete;

    // Starts the note: a fresh start on an idle voice, a legato change of
    // pitch on an active one. A stolen voice only queues the note. Returns
    // true when the note started, false when it was queued or the zone is
    // null (or cannot be played by this voice).
    virtual bool startNote (ZZone* zone, uint8_t note, uint8_t velocity, uint8_t channelTag) noexcept;

    // Produces one frame; returns whether the voice reports a frame (it is
    // active after the step). An idle voice returns false.
    bool render (float& left, float& right) noexcept;

    // Produces numSamples frames, exactly what as many render calls would
    // give (a frame that render does not report is written as 0), provided
    // the instrument's pitch ratio, glide flag and LFO modulation stay the
    // same during the block. Returns whether the voice is active afterwards.
    bool renderBlock (float* left, float* right, int numSamples) noexcept;

    ZZone* getZone() const noexcept { return zone; }
    bool isActive() const noexcept { return active; }
    bool isReleasing() const noexcept { return releasing; }

    void noteOff() noexcept;
    void fastRelease() noexcept;

    // Silences the voice at once; a stolen voice then starts its queued note.
    void stop() noexcept;

    // First call: mark stolen and release fast. A second call while still
    // stolen drops the queued note (it has been superseded by the note the
    // caller starts next) and stops at once. No-op on an idle voice.
    void steal() noexcept;

    // Teardown stop: drops the queued note, then silences the voice and
    // forgets its zone, so nothing can start on a zone that is being freed.
    // Zone destruction and pool deletion use it (audio suspended).
    virtual void drop() noexcept;

    void clearQueuedNote() noexcept;

    uint8_t getNote() const noexcept { return note; }
    uint8_t getChannel() const noexcept { return channel; }
    double getStartTime() const noexcept { return startTimeMs; }
    void setStartTime (double milliseconds) noexcept { startTimeMs = milliseconds; }
    bool isSustained() const noexcept { return sustained; }
    void setSustained (bool held) noexcept { sustained = held; }

    // stolen, with a queued note of this number on this channel (a queued
    // note on channel 0 matches any channel).
    bool isQueuedNote (uint8_t queued, uint8_t channelTag) const noexcept;

    // One envelope step.
    void updateEnvelope() noexcept;

    // The interpolated frame at a play position.
    virtual void readInterpolated (double playPosition, float& left, float& right) noexcept;

    // One frame of the zone's data (the last argument only matters for a
    // streaming voice: read the chunk after the playing one).
    virtual void readFrame (int64_t frameIndex, float& left, float& right, bool otherChunk) noexcept;

    double getPosition() const noexcept { return position; }
    double getIncrement() const noexcept { return increment; }
    float getLevel() const noexcept { return level; }
    float getGlideRatio() const noexcept { return glideRatio; }

protected:
    // Recomputes the increment from the base ratio, the glide, the
    // instrument's pitch bend and the LFO.
    void updatePitch() noexcept;

    // Renders up to numSamples frames of the current note, reading through
    // `source`; stops early (after the step) when the voice stops. Returns
    // the number of samples written.
    template <typename Source>
    int renderSpan (Source& source, float* left, float* right, int numSamples) noexcept;

    // Renders a span of the current note with the inner loop chosen for it
    // at its start (sample type, interpolation, channels; ZDSVoice: its
    // chunk ring), so a step costs no dispatch.
    using SpanFunction = int (*) (ZVoice&, float*, float*, int) noexcept;
    SpanFunction spanFunction = nullptr;
    SpanFunction chooseMemorySpan() const noexcept;

    ZZone* zone = nullptr;            // not owned
    bool mono = false;
    bool streamed = false;
    bool int16Storage = false;
    int32_t chunkFrames = 0;
    int32_t interpolation = 0;        // ZInterpolation
    bool active = false;
    bool releasing = false;
    bool attacking = false;
    bool sustained = false;
    double startTimeMs = 0.0;
    bool stolen = false;
    bool fastReleasing = false;
    ZZone* queuedZone = nullptr;
    uint8_t queuedNote = 0;
    uint8_t queuedVelocity = 0;
    uint8_t queuedChannel = 0;
    double increment = 0.0;
    double baseRatio = 1.0;
    double position = 0.0;
    uint8_t note = 0;
    uint8_t glideBaseNote = 0;
    uint8_t channel = 0;
    double gainLeft = 0.0;
    double gainRight = 0.0;
    float level = 0.0f;
    float velocityGain = 1.0f;
    float glideRatio = 1.0f;
    float glideTarget = 1.0f;
    float glideStep = 0.0f;
    float glideTimeMs = 0.0f;
    float prevLeft = 0.0f;
    float prevRight = 0.0f;

    // Play points of the note, taken from the zone at the fresh start (the
    // zone's record changes only while audio is suspended).
    bool looping = false;
    double loopStartPos = 0.0;
    double loopEndPos = 0.0;
    double loopLength = 0.0;
    uint64_t loopFrames = 0;          // loop length in frames (0: no loop)
    double endPos = 0.0;
    uint64_t startFrame = 0;
    // Loop lengths removed by wraps since the note started: file frame i
    // then lies (i - startFrame) + loopPasses * loop length frames into the
    // unrolled stream, which is what a streaming voice's chunks hold.
    uint64_t loopPasses = 0;

    // The zone's sample data, taken at the fresh start.
    const void* sampleData = nullptr;
    uint64_t sampleFrames = 0;
    bool sampleInt16 = false;

    // The pitch was recomputed at the last step for a pitch-bend glide or the
    // LFO: recompute once more, so a voice does not keep a stale offset.
    bool pitchFollowing = false;

    // Counts fresh starts, so a step can tell that a queued note started.
    uint32_t noteSerial = 0;

private:
    // The reader of the note's in-memory data, and the span function built
    // on it, for one sample layout (zk::voice::Layout).
    template <typename L>
    auto memorySource() const noexcept;
    template <typename L>
    static int memorySpan (ZVoice& voice, float* left, float* right, int numSamples) noexcept;
    static int silentSpan (ZVoice& voice, float* left, float* right, int numSamples) noexcept;

    void startQueuedNote() noexcept;
    void takeSampleData() noexcept;
};
