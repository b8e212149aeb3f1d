#pragma once
// One playable instrument: its settings, its groups of zones, a fixed pool of
// voices, a queue of timed MIDI events, one LFO, a stereo filter, the master
// effects chain, pitch and gain glides, and the strings and image that the
// player panel shows. The owner keeps one instance for its whole life and
// re-fills it by loading instrument files.
//
// Threads:
// - Audio thread: renderBlock (and with it MIDI dispatch, note handling and
//   voice rendering). It never takes the structure mutex and never waits on
//   a lock (queue and active-list locks are try-locked).
// - Loader thread: loadFromFile. It holds the structure mutex only while it
//   changes groups, zones, the voice pool or the embedded container, never
//   while it waits for its owner (loadProgress, locateMissingSample). Audio
//   processing is suspended by the owner during a load.
// - Engine thread: threadCallback (the refill walk) holds the structure mutex
//   when it is free; when it is busy the walk passes the instrument over and
//   the holder wakes the engine thread again as it unlocks.
// - Host and editor threads: settings writers, group and activation calls.
//   Whatever walks groups or zones from these threads goes through
//   StructureTryLock (or updateAllZones / updateGroupZones, which defer the
//   work to the current holder of the structure mutex when it is busy).

#include "ZEngineThread.h"
#include "ZInstrumentState.h"
#include "ZMemoryAccount.h"
#include "ZSettings.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ZGroup;
class ZLFO;
struct ZBiquad;
class ZEffectsChain;
class ZVoice;
class ZZone;

// The owner's callbacks, in this slot order. A null delegate is allowed
// everywhere: then no calls are made.
class QZKDelegate
{
public:
    virtual ~QZKDelegate() = default;

    // After each zone of a load; false aborts the load.
    virtual bool loadProgress (float fraction, const std::string& groupName, const std::string& samplePath) = 0;

    // The active-group list changed (may be called on the audio thread).
    virtual void groupsChanged() = 0;

    // A sample did not open: write a NUL-terminated replacement path of at
    // most 511 bytes into the zero-filled answer, or leave it empty.
    virtual void locateMissingSample (const std::string& resolvedPath, char answer[512]) = 0;

    // The end of every updateParameters.
    virtual void parametersChanged() = 0;
};

// One MIDI message with its sample offset from the start of the block in
// which it is dispatched.
struct ZMidiEvent
{
    uint8_t status = 0; // status nibble | channel nibble
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    int32_t time = 0;

    // Not a MIDI message but a request of the engine's own, queued with the
    // messages so that it keeps its place among them.
    enum Request : uint8_t { none = 0, panic = 1 };
    Request request = none;
};

class ZInstrument : public ZInstrumentState, public QZKThreadClient
{
public:
    ZInstrument();
    ~ZInstrument() override;

    void setDelegate (QZKDelegate* newDelegate) noexcept;
    QZKDelegate* getDelegate() const noexcept;

    //==========================================================================
    // Structure guard: one mutex over groups, each group's zones, the voice
    // pool and the embedded-sample container. unlockStructure runs, before it
    // lets go, the zone updates that other threads deferred while it was held.

    void lockStructure();
    bool tryLockStructure() noexcept;
    void unlockStructure() noexcept;

    class StructureLock
    {
    public:
        explicit StructureLock (ZInstrument& i) : instrument (i) { instrument.lockStructure(); }
        ~StructureLock() { instrument.unlockStructure(); }
        StructureLock (const StructureLock&) = delete;
        StructureLock& operator= (const StructureLock&) = delete;

    private:
        ZInstrument& instrument;
    };

    // For callers that cannot wait (host calls, editor): check owns().
    class StructureTryLock
    {
    public:
        explicit StructureTryLock (ZInstrument& i) noexcept : instrument (i), locked (i.tryLockStructure()) {}
        ~StructureTryLock()
        {
            if (locked)
                instrument.unlockStructure();
        }
        StructureTryLock (const StructureTryLock&) = delete;
        StructureTryLock& operator= (const StructureTryLock&) = delete;
        bool owns() const noexcept { return locked; }

    private:
        ZInstrument& instrument;
        bool locked;
    };

    // Recomputes the zones of every group (or of one group) from a thread
    // that cannot wait: done at once when the structure is free, else left
    // to the current holder, which runs it before it unlocks.
    void updateAllZones() noexcept;
    void updateGroupZones (int index) noexcept;

    // Who holds what: callers of clear, addGroup, createVoices, deleteVoices,
    // ZGroup::addZone and zone destruction hold the structure lock (the loader
    // does; a zone may be constructed and validated before it is locked, as
    // nothing else sees it yet). Activation calls need no structure lock.

    //==========================================================================
    // Voice pool (built by the constructor and the file reader only). The
    // in-use polyphony is clamped to 1..512 and streamFrames to
    // 4,096..1,048,576 when the pool is built; the stored values stay.
    // The pool counts in the process's memory budget: one that would pass
    // the bound is not built (false, and the pool is empty).
    bool createVoices();
    void deleteVoices() noexcept;
    // Bytes a pool built from these values holds (limited as createVoices
    // limits them).
    static uint64_t voicePoolBytes (int polyphony, int streamFrames, bool streaming, bool sample16Bit) noexcept;
    int getNumVoices() const noexcept { return static_cast<int> (voiceSlots.size()); }
    ZVoice* getVoice (int slot) const noexcept;
    // Every per-voice array holds one entry per voice of the pool.
    bool isVoicePoolConsistent() const noexcept;

    //==========================================================================
    // Groups and activation.
    ZGroup* addGroup (const std::string& groupName);
    ZGroup* getGroup (int index) const noexcept;
    int getNumGroups() const noexcept;
    ZGroup* getCurrentGroup() const noexcept;
    void setCurrentGroup (int index) noexcept;
    int getCurrentGroupIndex() const noexcept;

    void activateGroup (ZGroup* group) noexcept;
    void deactivateGroup (ZGroup* group) noexcept;
    void deactivateAllGroups() noexcept;
    bool isGroupActive (const ZGroup* group) const noexcept;
    std::vector<ZGroup*> getActiveGroups() const; // a copy, in activation order

    void clear();
    void setDefaultSettings() noexcept;

    //==========================================================================
    // Derived values.
    void updateParameters() noexcept;
    void setSampleRate (float rate);
    void setTempo (float bpm, int newBeats) noexcept;
    void setPitchBend (float bend) noexcept;
    float getPitchBend() const noexcept;
    float getTempo() const noexcept { return zk::relaxedLoad (tempo); }
    int getBeats() const noexcept { return zk::relaxedLoad (beats); }
    int getBendRange() const noexcept { return zk::relaxedLoad (bendRange); }
    float getGain() const noexcept { return zk::relaxedLoad (gain); }
    float getGainTarget() const noexcept { return zk::relaxedLoad (gainTarget); }
    float getPitchTarget() const noexcept { return zk::relaxedLoad (pitchTarget); }
    bool isSustainDown() const noexcept { return zk::relaxedLoad (sustainDown); }
    uint8_t getControllerValue (int number) const noexcept;
    uint8_t getProgram() const noexcept { return zk::relaxedLoad (program); }
    bool isDisabled() const noexcept { return zk::relaxedLoad (disabled); }

    // Stops every active voice at once (a stolen one starts its queued note).
    void stopAllVoices() noexcept override;
    // Teardown stop: queued notes are dropped first, then every voice stops.
    void dropAllVoices() noexcept override;

    // The engine thread's refill walk over the disk-streaming voices.
    void threadCallback() override;

    //==========================================================================
    // MIDI queue and dispatch.
    void postMidiEvent (int status, int channel, int data1, int data2, int time);

    // Events the queue and the side list below each hold without allocating.
    static constexpr size_t queueCapacity = 8192;

    // For the audio callback, just before renderBlock: never waits and never
    // allocates. When the queue is busy (or full) the event goes into a side
    // list that the next block's hand-over appends after the queued events;
    // false only when that list is full too and the event is dropped.
    bool postMidiEventNoWait (int status, int channel, int data1, int data2, int time) noexcept;
    void resetAllControllers();

    // The panic: queued like a message, it fast-releases every active voice
    // when dispatch reaches it (unless the instrument is disabled) and does
    // nothing else: no group activation, no stored controller value.
    void postPanic();
    void dispatchMidi (int sampleIndex, bool flush) noexcept;
    void updateGroupActivation (const ZMidiEvent& event) noexcept;

    // Note handling (audio thread, inside dispatch).
    void noteOn (ZGroup* group, const ZMidiEvent& event) noexcept;
    void chokeKeyGroup (int keyGroup) noexcept;
    ZVoice* allocateVoice() noexcept;
    ZVoice* findVoiceForNoteOff (uint8_t note, uint8_t channelTag) noexcept;

    // One block into channelCount float channels (pair p = channels 2p, 2p+1).
    void renderBlock (float* const* channels, int channelCount, int sampleCount) noexcept;

    //==========================================================================
    // Instrument files (implemented in ZInstrumentFile.cpp).
    bool loadFromFile (const std::string& path);
    // Whether the last loadFromFile got as far as clearing this instrument
    // (true also when it succeeded). A file refused before that (it cannot
    // be opened, its header is refused, its voice pool is over the memory
    // bound) left the instrument, its settings and groups as they were.
    bool lastLoadChangedInstrument() const noexcept { return loadChangedInstrument; }
    static int32_t readFileHeader (const std::string& path, std::string& out, bool wantVendor);
    static std::string readCString (std::FILE* file, size_t limit);
    static std::string resolveSamplePath (const std::string& samplePath, const std::string& instrumentPath);

    //==========================================================================
    // Members, in the order of the instrument's data model. `settings` and the
    // values zones and voices read live in ZInstrumentState.
    std::string name;
    std::string vendor;
    int32_t imageSize = 0;
    std::unique_ptr<uint8_t[]> imageData;
    std::string infoText;
    std::string layoutXml;

    // What this instrument holds in the process's memory budget: its pool
    // and the zone data of its loads. Declared before what it counts, so it
    // outlives them.
    ZMemoryAccount memoryAccount;

    std::vector<std::unique_ptr<ZGroup>> groups;
    std::vector<std::unique_ptr<ZVoice>> voices;

    std::vector<ZMidiEvent> midiQueue;
    std::vector<ZMidiEvent> blockEvents;
    std::vector<ZGroup*> activeGroups;    // guarded by activeGroupsMutex
    std::vector<ZVoice*> voiceSlots;

    std::array<uint8_t, 128> lastVelocity {};
    std::array<double, 128> noteOnMs {};
    std::array<uint8_t, 128> controllerValues {};
    uint8_t program = 0;
    int32_t blockCursor = 0;
    ZGroup* currentGroup = nullptr;
    bool disabled = false;
    bool sustainDown = false;
    double blockStartMs = 0.0;

    std::mutex queueMutex;
    QZKDelegate* delegate = nullptr;

    std::unique_ptr<ZLFO> lfo;
    std::unique_ptr<ZBiquad> filterLeft;
    std::unique_ptr<ZBiquad> filterRight;
    std::unique_ptr<ZEffectsChain> effects;

    float tempo = 120.0f;
    int32_t beats = 4;
    float pitchTarget = 1.0f;
    float pitchBend = 0.0f;
    int32_t bendRange = 2;
    float panGainLeft = 1.0f;
    float panGainRight = 1.0f;
    float gain = 1.0f;
    float gainTarget = 1.0f;

    // The open instrument file of an embedded instrument: its zones read
    // sample data from it while they play. Closed by clear and the destructor.
    std::FILE* embeddedFile = nullptr;

    // Structure guard (see above) and the small lock over activeGroups.
    // Recursive: a holder (a load, prepareToPlay) may reach updateAllZones,
    // which then runs the update at once instead of try-locking a mutex it owns.
    std::recursive_mutex structureMutex;
    mutable std::mutex activeGroupsMutex;

private:
    bool loadChangedInstrument = false; // loader thread

    // The instrument's pan law: full gain on the side panned to, the other
    // side lowered linearly (pan -1..1).
    static void computePanGains (float pan, float& left, float& right) noexcept;

    void closeEmbeddedFile() noexcept;
    void runDeferredZoneUpdates() noexcept;
    void updateZonesUnlocked() noexcept;

    bool activateLocked (ZGroup* group) noexcept;
    bool deactivateLocked (ZGroup* group) noexcept;
    void deactivateAllLocked() noexcept;
    void notifyGroupsChanged (int changes) noexcept;

    void dispatchDue (int sampleIndex, bool flush) noexcept;
    void takeQueuedEvents() noexcept;
    ZMidiEvent makeEvent (int status, int channel, int data1, int data2, int time) const noexcept;
    int applyActivationRules (const ZMidiEvent& event) noexcept;
    int dispatchToGroups (const ZMidiEvent& event) noexcept; // holds activeGroupsMutex
    // Group activation and the message's effect; false (nothing done) while
    // another thread holds the active list.
    bool dispatchMessage (const ZMidiEvent& event) noexcept;
    void applyMessage (const ZMidiEvent& event) noexcept;
    void handleController (int number, int value) noexcept;
    // With queueMutex held: the queue and the side list into blockEvents.
    void mergeSideEvents() noexcept;
    void fastReleaseActiveVoices() noexcept;
    void releaseNote (uint8_t note, uint8_t channelTag) noexcept;
    void startZone (ZZone* zone, uint8_t note, uint8_t velocity, uint8_t channelTag) noexcept;
    void flushZoneUpdates() noexcept;
    double nowMs() const noexcept;

    // Rendering in spans between events (see ZInstrumentRender.cpp).
    int spanLength (int sampleIndex, int sampleCount) noexcept;
    void advanceInstrumentSample (int spanIndex) noexcept;
    void renderVoices (float* const* channels, int pairCount, int start, int length) noexcept;
    void processPairs (float* const* channels, int pairCount, int sampleIndex) noexcept;

    std::atomic<bool> zoneUpdatePending { false }; // deferred by another thread
    std::atomic<bool> refillsPassedOver { false }; // the refill walk found the structure busy

    std::vector<ZMidiEvent> audioSideEvents; // postMidiEventNoWait's overflow (audio thread)

    // Audio-thread state of the dispatcher.
    bool zonesDirty = false;         // controllers 72-76 at this sample
    bool handOverDue = false;        // the queue is to be taken over
    bool eventsOverdue = false;      // blockEvents left from an earlier block
    bool lfoDrivesPan = false;       // the working pan gains are the LFO's
    size_t controllerResetsLeft = 0; // of the last controller 121, still to dispatch

    // What the pool was built with: render and the refill walk trust these,
    // not the settings, which other threads may rewrite.
    bool poolStreaming = false;
    uint64_t poolBytes = 0; // reserved in memoryAccount

    // Per slot: the voice was stolen and may hand over to its queued note.
    std::vector<uint8_t> handOverPossible;

    // Per-sample values of the span being rendered.
    static constexpr int maxSpan = 256;
    std::array<float, maxSpan> spanGain {};
    std::array<float, maxSpan> spanPanLeft {};
    std::array<float, maxSpan> spanPanRight {};
    std::array<float, maxSpan> spanLeft {};
    std::array<float, maxSpan> spanRight {};
};
