#include "ZInstrument.h"

#include "ZDSVoice.h"
#include "ZDefaultLayout.h"
#include "ZGroup.h"
#include "ZLFO.h"
#include "ZSampleStore.h"
#include "ZTables.h"
#include "ZVoice.h"
#include "ZZone.h"
#include "effects/ZBiquad.h"
#include "effects/ZEffectsChain.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
constexpr int minPolyphony = 1;
constexpr int maxPolyphony = 512;
constexpr int minStreamFrames = 4096;
constexpr int maxStreamFrames = 1048576;
} // namespace

//==============================================================================
ZInstrument::ZInstrument()
    : lfo (std::make_unique<ZLFO>()),
      filterLeft (std::make_unique<ZBiquad>()),
      filterRight (std::make_unique<ZBiquad>()),
      effects (std::make_unique<ZEffectsChain>())
{
    // Both queues keep their capacity: the hand-over swaps them, and posts
    // from the audio thread (host MIDI) stay within it in any sane block.
    midiQueue.reserve (queueCapacity);
    blockEvents.reserve (queueCapacity);
    audioSideEvents.reserve (queueCapacity);

    settings.setToDefaults();
    setDefaultSettings();

    lastVelocity.fill (127);
    noteOnMs.fill (0.0);
    controllerValues.fill (0);

    {
        StructureLock lock (*this);
        createVoices();
        clear();
        activateGroup (addGroup ("Default Group"));
        currentGroup = groups.front().get();
    }

    setDefaultSettings();
    updateParameters();

    ZEngineThread::addClient (this);
    ZEngineThread::retain();
}

ZInstrument::~ZInstrument()
{
    zk::relaxedStore (disabled, true);
    ZEngineThread::removeClient (this);
    ZEngineThread::release();

    StructureLock lock (*this);
    clear();
    deleteVoices();
}

void ZInstrument::setDelegate (QZKDelegate* newDelegate) noexcept { zk::relaxedStore (delegate, newDelegate); }
QZKDelegate* ZInstrument::getDelegate() const noexcept { return zk::relaxedLoad (delegate); }

//==============================================================================
// Structure guard

void ZInstrument::lockStructure() { structureMutex.lock(); }

bool ZInstrument::tryLockStructure() noexcept { return structureMutex.try_lock(); }

void ZInstrument::unlockStructure() noexcept
{
    // Work deferred by callers that found the structure busy is done by the
    // holder before it lets go; a request that arrives while we unlock is
    // picked up by re-taking the lock when it is free.
    for (;;)
    {
        runDeferredZoneUpdates();
        structureMutex.unlock();

        if (! zoneUpdatePending.load() || ! structureMutex.try_lock())
            break;
    }

    // The streaming thread passed this instrument over while it was held:
    // its refill requests are still pending, so wake the thread for them.
    if (refillsPassedOver.exchange (false))
        ZEngineThread::signal();
}

void ZInstrument::runDeferredZoneUpdates() noexcept
{
    if (zoneUpdatePending.exchange (false))
        updateZonesUnlocked();
}

void ZInstrument::updateZonesUnlocked() noexcept
{
    for (auto& group : groups)
        group->updateZones();
}

void ZInstrument::updateAllZones() noexcept
{
    zoneUpdatePending.store (true);
    if (tryLockStructure())
        unlockStructure();
}

void ZInstrument::updateGroupZones (int index) noexcept
{
    if (! tryLockStructure())
    {
        updateAllZones(); // the holder recomputes every group for us
        return;
    }

    if (auto* group = getGroup (index))
        group->updateZones();
    unlockStructure();
}

//==============================================================================
// Voice pool

uint64_t ZInstrument::voicePoolBytes (int polyphony, int streamFrames, bool streaming, bool sample16Bit) noexcept
{
    // A streaming voice keeps two half buffers of stereo chunks, zero-filled
    // up front.
    const auto voices = static_cast<uint64_t> (std::clamp (polyphony, minPolyphony, maxPolyphony));
    if (! streaming)
        return voices * sizeof (ZVoice);
    const auto frames = static_cast<uint64_t> (std::clamp (streamFrames, minStreamFrames, maxStreamFrames));
    const uint64_t halves = 2 * ZSampleStore::bytesFor (frames, 2, sample16Bit);
    return voices * (sizeof (ZDSVoice) + halves); // at most 512 x 8 GiB / 512: no overflow
}

bool ZInstrument::createVoices()
{
    deleteVoices();

    const int poly = std::clamp (zk::relaxedInt (settings.polyphony), minPolyphony, maxPolyphony);
    const int frames = std::clamp (zk::relaxedInt (settings.streamFrames), minStreamFrames, maxStreamFrames);
    zk::relaxedStore (settings.polyphony, poly);
    zk::relaxedStore (settings.streamFrames, frames);

    const bool streaming = zk::relaxedInt (settings.streaming) != 0;
    const bool int16 = zk::relaxedInt (settings.sample16Bit) != 0;

    const uint64_t bytes = voicePoolBytes (poly, frames, streaming, int16);
    if (! memoryAccount.reserve (bytes))
        return false;
    ZMemoryCharge pending (&memoryAccount, bytes); // given back if a build throws

    // All or nothing: the pool is built aside and moved in whole, so an
    // allocation that fails part way leaves the empty pool of deleteVoices,
    // never per-voice arrays of different lengths for render to run past.
    const auto count = static_cast<size_t> (poly);
    std::vector<std::unique_ptr<ZVoice>> built;
    std::vector<ZVoice*> slots;
    std::vector<uint8_t> handOver (count, 0);
    built.reserve (count);
    slots.reserve (count);

    for (size_t i = 0; i < count; ++i)
    {
        std::unique_ptr<ZVoice> voice;
        if (streaming)
        {
            auto streamingVoice = std::make_unique<ZDSVoice>();
            streamingVoice->allocateBuffers (frames, int16);
            voice = std::move (streamingVoice);
        }
        else
        {
            voice = std::make_unique<ZVoice>();
        }

        slots.push_back (voice.get());
        built.push_back (std::move (voice));
    }

    voices = std::move (built);
    voiceSlots = std::move (slots);
    handOverPossible = std::move (handOver);
    poolStreaming = streaming;
    pending.keep();
    poolBytes = bytes;
    return true;
}

void ZInstrument::deleteVoices() noexcept
{
    dropAllVoices();
    voiceSlots.clear();
    voices.clear();
    handOverPossible.clear();
    poolStreaming = false;
    memoryAccount.release (std::exchange (poolBytes, uint64_t { 0 }));
}

ZVoice* ZInstrument::getVoice (int slot) const noexcept
{
    if (slot < 0 || slot >= getNumVoices())
        return nullptr;
    return voiceSlots[static_cast<size_t> (slot)];
}

bool ZInstrument::isVoicePoolConsistent() const noexcept
{
    return voiceSlots.size() == voices.size() && handOverPossible.size() == voices.size();
}

void ZInstrument::stopAllVoices() noexcept
{
    for (auto& voice : voices)
        if (voice->isActive())
            voice->stop();
}

void ZInstrument::dropAllVoices() noexcept
{
    // A voice's drop forgets its queued note before it stops: stopping a
    // stolen voice would otherwise start that note, possibly on a zone that
    // is being freed.
    for (auto& voice : voices)
        voice->drop();
}

void ZInstrument::threadCallback()
{
    if (zk::relaxedLoad (disabled))
        return;

    // The streaming thread serves every instrument of the process, and a
    // load holds the structure for as long as it builds its pool: never wait
    // for it. A busy instrument is passed over; the flag, raised before the
    // attempt, makes the holder wake the thread again as it unlocks.
    refillsPassedOver.store (true);
    StructureTryLock lock (*this);
    if (! lock.owns())
        return;
    refillsPassedOver.store (false);

    // The pool's kind is what it was built as; the setting alone could name
    // streaming voices that a plain pool does not have.
    if (! poolStreaming || zk::relaxedInt (settings.streaming) == 0)
        return;

    // Every voice, active or not: a request made as a note starts must not
    // wait for a later wake-up. An idle voice with nothing pending returns
    // at once.
    for (auto& voice : voices)
        static_cast<ZDSVoice*> (voice.get())->processRefill();
}

//==============================================================================
// Groups and activation

ZGroup* ZInstrument::addGroup (const std::string& groupName)
{
    auto group = std::make_unique<ZGroup> (groupName);
    group->settings.setToDefaults();
    group->name = groupName;
    auto* raw = group.get();

    {
        // Every group can be active at once: activation never allocates.
        std::lock_guard<std::mutex> lock (activeGroupsMutex);
        activeGroups.reserve (groups.size() + 1);
    }

    groups.push_back (std::move (group));
    zk::relaxedStore (currentGroup, raw);
    return raw;
}

ZGroup* ZInstrument::getGroup (int index) const noexcept
{
    if (index < 0 || index >= getNumGroups())
        return nullptr;
    return groups[static_cast<size_t> (index)].get();
}

int ZInstrument::getNumGroups() const noexcept { return static_cast<int> (groups.size()); }

ZGroup* ZInstrument::getCurrentGroup() const noexcept { return zk::relaxedLoad (currentGroup); }

void ZInstrument::setCurrentGroup (int index) noexcept { zk::relaxedStore (currentGroup, getGroup (index)); }

int ZInstrument::getCurrentGroupIndex() const noexcept
{
    const auto* current = getCurrentGroup();
    if (current == nullptr)
        return -1;

    for (size_t i = 0; i < groups.size(); ++i)
        if (groups[i].get() == current)
            return static_cast<int> (i);
    return -1;
}

bool ZInstrument::activateLocked (ZGroup* group) noexcept
{
    if (group == nullptr || std::find (activeGroups.begin(), activeGroups.end(), group) != activeGroups.end())
        return false;

    activeGroups.push_back (group);
    zk::relaxedStore (group->settings.active, 1);
    return true;
}

bool ZInstrument::deactivateLocked (ZGroup* group) noexcept
{
    auto it = std::find (activeGroups.begin(), activeGroups.end(), group);
    if (group == nullptr || it == activeGroups.end())
        return false;

    activeGroups.erase (it);
    zk::relaxedStore (group->settings.active, 0);
    return true;
}

void ZInstrument::deactivateAllLocked() noexcept
{
    for (auto* group : activeGroups)
        zk::relaxedStore (group->settings.active, 0);
    activeGroups.clear();
}

void ZInstrument::notifyGroupsChanged (int changes) noexcept
{
    if (auto* d = getDelegate())
        for (int i = 0; i < changes; ++i)
            d->groupsChanged();
}

void ZInstrument::activateGroup (ZGroup* group) noexcept
{
    bool changed;
    {
        std::lock_guard<std::mutex> lock (activeGroupsMutex);
        changed = activateLocked (group);
    }
    notifyGroupsChanged (changed ? 1 : 0);
}

void ZInstrument::deactivateGroup (ZGroup* group) noexcept
{
    bool changed;
    {
        std::lock_guard<std::mutex> lock (activeGroupsMutex);
        changed = deactivateLocked (group);
    }
    notifyGroupsChanged (changed ? 1 : 0);
}

void ZInstrument::deactivateAllGroups() noexcept
{
    std::lock_guard<std::mutex> lock (activeGroupsMutex);
    deactivateAllLocked();
}

bool ZInstrument::isGroupActive (const ZGroup* group) const noexcept
{
    std::lock_guard<std::mutex> lock (activeGroupsMutex);
    return std::find (activeGroups.begin(), activeGroups.end(), group) != activeGroups.end();
}

std::vector<ZGroup*> ZInstrument::getActiveGroups() const
{
    std::lock_guard<std::mutex> lock (activeGroupsMutex);
    return activeGroups;
}

void ZInstrument::clear()
{
    zk::relaxedStore (currentGroup, static_cast<ZGroup*> (nullptr));
    {
        std::lock_guard<std::mutex> lock (activeGroupsMutex);
        activeGroups.clear();
    }

    // Each zone's destruction drops every voice of the pool.
    for (auto& group : groups)
        group.reset();
    groups.clear();

    // Only after the zones that read from it are gone.
    closeEmbeddedFile();

    imageData.reset();
    imageSize = 0;
    infoText.clear();
}

void ZInstrument::closeEmbeddedFile() noexcept
{
    if (embeddedFile != nullptr)
    {
        std::fclose (embeddedFile);
        embeddedFile = nullptr;
    }
}

void ZInstrument::setDefaultSettings() noexcept
{
    ZInstrumentSettings d;
    d.setToDefaults();

    auto& s = settings;
    zk::relaxedStore (s.interpolation, d.interpolation);
    zk::relaxedStore (s.velocityCurve, d.velocityCurve);
    zk::relaxedStore (s.volumeDb, d.volumeDb);
    zk::relaxedStore (s.pan, d.pan);
    zk::relaxedStore (s.lfoShape, d.lfoShape);
    zk::relaxedStore (s.lfoDestination, d.lfoDestination);
    zk::relaxedStore (s.lfoDepthSource, d.lfoDepthSource);
    zk::relaxedStore (s.lfoRateHz, d.lfoRateHz);
    zk::relaxedStore (s.lfoDepth, d.lfoDepth);
    zk::relaxedStore (s.controller91Level, d.controller91Level);
    zk::relaxedStore (s.velocityMinDb, d.velocityMinDb);
    zk::relaxedStore (s.velocitySpanDb, d.velocitySpanDb);
    zk::relaxedStore (s.clipOutput, d.clipOutput);
    zk::relaxedStore (s.distortionDrive, d.distortionDrive);
    zk::relaxedStore (s.distortionGain, d.distortionGain);
    zk::relaxedStore (s.distortionMix, d.distortionMix);
    zk::relaxedStore (s.delayTime, d.delayTime);
    zk::relaxedStore (s.delayFeedback, d.delayFeedback);
    zk::relaxedStore (s.delayMix, d.delayMix);
    zk::relaxedStore (s.chorusRate, d.chorusRate);
    zk::relaxedStore (s.chorusDepth, d.chorusDepth);
    zk::relaxedStore (s.chorusMix, d.chorusMix);
    zk::relaxedStore (s.reverbSize, d.reverbSize);
    zk::relaxedStore (s.reverbDamping, d.reverbDamping);
    zk::relaxedStore (s.reverbWidth, d.reverbWidth);
    zk::relaxedStore (s.reverbMix, d.reverbMix);

    name = "Untitled";
    vendor = "Quorblane";
    imageData.reset();
    imageSize = 0;
    layoutXml = defaultLayoutXml;
}

//==============================================================================
// Derived values

void ZInstrument::computePanGains (float p, float& left, float& right) noexcept
{
    if (p <= 0.0f)
    {
        left = 1.0f;
        right = std::fabs (p + 1.0f);
    }
    else
    {
        right = 1.0f;
        left = std::fabs (1.0f - p);
    }
}

void ZInstrument::updateParameters() noexcept
{
    // Every writer ends here: whatever a file, host or editor stored is made
    // playable before anything is derived from it.
    settings.limitToRange();

    float target = std::pow (10.0f, zk::relaxedLoad (settings.volumeDb) / 20.0f);
    if (target < 1.0e-6f)
        target = 0.0f;
    zk::relaxedStore (gainTarget, target);

    float left, right;
    computePanGains (zk::relaxedLoad (settings.pan), left, right);
    zk::relaxedStore (panGainLeft, left);
    zk::relaxedStore (panGainRight, right);

    lfo->setFrequency (zk::relaxedLoad (settings.lfoRateHz));
    lfo->setShape (zk::relaxedInt (settings.lfoShape));

    const int filterType = zk::relaxedInt (settings.filterType);
    if (filterType > 0)
    {
        // The cutoff comes from files and hosts: keep the float in int range
        // before truncating (the filter design clamps to the usable band).
        float cutoffHz = zk::relaxedLoad (settings.filterCutoff) * 19980.0f + 20.0f;
        if (! (cutoffHz >= 1.0f))
            cutoffHz = 1.0f;
        cutoffHz = std::min (cutoffHz, 1.0e7f);
        const auto hz = static_cast<int> (cutoffHz);
        const double rate = getSampleRate();
        filterLeft->setCoefficients (filterType - 1, hz, rate, 1.0, 0.0);
        filterRight->setCoefficients (filterType - 1, hz, rate, 1.0, 0.0);
    }

    effects->setParameters (settings);

    if (auto* d = getDelegate())
        d->parametersChanged();
}

void ZInstrument::setSampleRate (float rate)
{
    zk::relaxedStore (sampleRate, rate);
    effects->prepare (static_cast<double> (rate));
    effects->setTempo (getTempo(), getBeats());
    lfo->setSampleRate (rate);

    // Envelope coefficients depend on the rate.
    if (! isDisabled())
        updateAllZones();

    // The LFO increment, the filter design and the effect lengths follow
    // the new rate at once.
    updateParameters();
}

void ZInstrument::setTempo (float bpm, int newBeats) noexcept
{
    if (std::fabs (getTempo() - bpm) <= 0.1f && newBeats == getBeats())
        return;

    zk::relaxedStore (tempo, bpm);
    zk::relaxedStore (beats, newBeats);
    effects->setTempo (bpm, newBeats);

    if (zk::relaxedInt (settings.delayOn) != 0)
        effects->setParameters (settings);
}

void ZInstrument::setPitchBend (float bend) noexcept
{
    zk::relaxedStore (pitchBend, bend);
    zk::relaxedStore (pitchTarget, semitonesToRatio (static_cast<float> (getBendRange()) * bend));
}

float ZInstrument::getPitchBend() const noexcept { return zk::relaxedLoad (pitchBend); }

uint8_t ZInstrument::getControllerValue (int number) const noexcept
{
    if (number < 0 || number > 127)
        return 0;
    return zk::relaxedLoad (controllerValues[static_cast<size_t> (number)]);
}

double ZInstrument::nowMs() const noexcept { return getTimeMs(); }
