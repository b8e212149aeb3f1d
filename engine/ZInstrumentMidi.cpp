// The instrument's MIDI event queue and its dispatch at sample positions:
// group activation, notes, release triggers, controllers, program change and
// pitch bend.

#include "ZInstrument.h"

#include "ZGroup.h"
#include "ZTables.h"
#include "ZVoice.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Posting threads stamp events with makeEvent and append them to midiQueue under queueMutex, or,
// when the lock is busy or the queue is full, to audioSideEvents. The audio thread calls
// dispatchMidi at sample positions; at a block's first sample it requests a hand-over that moves
// the queued events into blockEvents, and it never waits for the lock. dispatchDue then reads
// blockEvents from blockCursor and stops at the first event later than the current sample, unless
// the block is being flushed or events are overdue. Each message first goes through group
// activation and note starts under activeGroupsMutex, then changes instrument state through
// applyMessage and handleController. A controller 121 queues the reset table, which is dispatched
// ahead of any later event. A dispatch that cannot take its lock leaves the event in place for the
// next call.
constexpr uint8_t noteOffStatus = 0x80;
constexpr uint8_t noteOnStatus = 0x90;
constexpr uint8_t polyPressureStatus = 0xA0;
constexpr uint8_t controllerStatus = 0xB0;
constexpr uint8_t programStatus = 0xC0;
constexpr uint8_t pitchBendStatus = 0xE0;

// True for every controller number outside the fifteen listed; those fifteen are left out of the
// reset table, so a reset keeps their values.
constexpr bool isResetController (int n) noexcept
{
    switch (n)
    {
        case 6: case 7: case 8: case 10: case 11: case 40: case 43:
        case 72: case 73: case 74: case 75: case 76: case 89: case 91: case 121:
            return false;
        default:
            return true;
    }
}

// The controller resets of a load or a controller 121 (113 events). Built at
// compile time: the audio thread reads it without a first-use guard.
struct ResetEvents
{
    // Collects the reset controllers in ascending number order, each as a controller message on
    // channel 0 with value 0 and time 0.
    constexpr ResetEvents()
    {
        for (int n = 0; n < 128; ++n)
            if (isResetController (n))
                events[count++] = ZMidiEvent { controllerStatus, static_cast<uint8_t> (n), 0, 0 };
    }

    // Room for all 128 controller numbers; only the first count entries are filled, and both
    // readers stop at count.
    ZMidiEvent events[128] {};
    size_t count = 0;
};

constexpr ResetEvents resetTable;

// The one table shared by the posting side (resetAllControllers) and the audio side (dispatchDue),
// so both walk the same order.
const ResetEvents& resetEvents() noexcept
{
    return resetTable;
}

// A note-on with velocity 0 counts as a note-off, as the MIDI standard allows; the channel nibble
// is masked off, so every channel matches.
bool isNoteOff (const ZMidiEvent& e) noexcept
{
    const auto type = e.status & 0xF0;
    return type == noteOffStatus || (type == noteOnStatus && e.data2 == 0);
}
} // namespace

//==============================================================================
ZMidiEvent ZInstrument::makeEvent (int status, int channel, int data1, int data2, int time) const noexcept
{
    // Data bytes are masked to 7 bits, so out-of-range values wrap rather than clamp: 130 becomes
    // 2. Any time other than -1 is kept as given, in samples from the block start.
    ZMidiEvent event;
    // A channel message takes its channel from the channel argument; a
    // system message (0xF0..0xFF) has none and keeps its status byte.
    const int statusByte = status & 0xFF;
    // Example: status 0x93 with channel 5 gives 0x95, because the argument replaces the status's
    // own channel; 0xF8 stays 0xF8.
    event.status = static_cast<uint8_t> (statusByte >= 0xF0 ? statusByte : (statusByte & 0xF0) | (channel & 0x0F));
    event.data1 = static_cast<uint8_t> (data1 & 0x7F);
    event.data2 = static_cast<uint8_t> (data2 & 0x7F);
    event.time = time;

    if (time == -1)
    {
        // Samples since the start of the block being rendered; before the
        // first block this is an arbitrary value, handled like any other.
        const double elapsed = (nowMs() - zk::relaxedLoad (blockStartMs)) * getSampleRate() / 1000.0;
        // The clamp keeps the double-to-int64 conversion in range, and a NaN or infinite elapsed
        // time becomes 0.
        constexpr double limit = 9.0e18;
        const auto samples = static_cast<int64_t> (std::clamp (std::isfinite (elapsed) ? elapsed : 0.0, -limit, limit));
        // Only the low 32 bits are kept, going through unsigned types. Times are compared as
        // unsigned later, so a negative elapsed value reads as a very large time and waits for the
        // block's last sample, where flush dispatches it.
        event.time = static_cast<int32_t> (static_cast<uint32_t> (static_cast<uint64_t> (samples)));
    }
    return event;
}

void ZInstrument::postMidiEvent (int status, int channel, int data1, int data2, int time)
{
    // The event is stamped before the lock is taken, so time spent waiting for the lock does not
    // move its sample position.
    const auto event = makeEvent (status, channel, data1, data2, time);
    std::lock_guard<std::mutex> lock (queueMutex);
    midiQueue.push_back (event);
}

bool ZInstrument::postMidiEventNoWait (int status, int channel, int data1, int data2, int time) noexcept
{
    // Returns false only when the side list already holds queueCapacity events; side events reach
    // blockEvents through mergeSideEvents on the audio thread.
    const auto event = makeEvent (status, channel, data1, data2, time);

    // Once an event is in the side list, later ones follow it there, so
    // this thread's events keep their order.
    if (audioSideEvents.empty() && queueMutex.try_lock())
    {
        // The push happens only within the reserved capacity, so the vector never reallocates
        // while the lock is held here.
        const bool fits = midiQueue.size() < midiQueue.capacity();
        if (fits)
            midiQueue.push_back (event);
        queueMutex.unlock();
        if (fits)
            return true;
    }

    // The side list is bounded by queueCapacity; beyond it the event is dropped and the caller is
    // told so by the false return.
    if (audioSideEvents.size() >= queueCapacity)
        return false;
    audioSideEvents.push_back (event);
    return true;
}

void ZInstrument::postPanic()
{
    // A panic travels through the queue as a request, so it takes effect at its stamped sample, in
    // order with the other events; dispatchDue fast-releases active voices for it instead of
    // dispatching a message. Status 0 masks to channel 0.
    auto event = makeEvent (0, 0, 0, 0, -1);
    event.request = ZMidiEvent::panic;
    std::lock_guard<std::mutex> lock (queueMutex);
    midiQueue.push_back (event);
}

void ZInstrument::resetAllControllers()
{
    const auto& resets = resetEvents();
    // Each reset goes through the blocking queue with the current time, so the resets arrive in
    // table order after anything already queued.
    for (size_t i = 0; i < resets.count; ++i)
        postMidiEvent (controllerStatus, 0, resets.events[i].data1, 0, -1);
}

//==============================================================================
void ZInstrument::dispatchMidi (int sampleIndex, bool flush) noexcept
{
    // Sample 0 starts a block: the clock reference that makeEvent measures from moves here, and a
    // hand-over of the queue is requested.
    if (sampleIndex == 0)
    {
        zk::relaxedStore (blockStartMs, nowMs());
        handOverDue = true;
        // Events still unread from the previous block are already due, so they are dispatched
        // without comparing their times.
        if (blockCursor < static_cast<int32_t> (blockEvents.size()))
            eventsOverdue = true;
    }

    // handOverDue stays set until takeQueuedEvents wins the lock, so a busy lock at sample 0 is
    // retried at every later sample.
    if (handOverDue)
        takeQueuedEvents();

    dispatchDue (sampleIndex, flush);
    // Controller changes during dispatch only mark the zones dirty; they are recomputed once here
    // for the sample.
    flushZoneUpdates();
}

void ZInstrument::takeQueuedEvents() noexcept
{
    // Events left over from an earlier block go first.
    if (blockCursor < static_cast<int32_t> (blockEvents.size()))
        return;

    // Never wait here: a poster holding the lock is at most a push_back away
    // from letting go, so the next sample tries again.
    if (! queueMutex.try_lock())
        return;

    // Every earlier event has been read at this point, and clear keeps the capacity. With no side
    // events the vectors are swapped, so the queue gets back the emptied buffer and its capacity,
    // and nothing is allocated here.
    blockEvents.clear();
    if (audioSideEvents.empty())
        std::swap (midiQueue, blockEvents);
    else
        mergeSideEvents();

    queueMutex.unlock();

    // Reading restarts at the first event, and clearing handOverDue ends the per-sample retries.
    blockCursor = 0;
    handOverDue = false;
}

void ZInstrument::mergeSideEvents() noexcept
{
    // The side list's events come after the queued ones; what finds no room
    // waits, in the same order, for the next block.
    auto take = [this] (std::vector<ZMidiEvent>& from)
    {
        // room is what fits without reallocating. Example: capacity 256 with 250 queued and 10
        // side events: all 250 queued events move, then 6 side events, and 4 stay in the side
        // list.
        const size_t room = blockEvents.capacity() - blockEvents.size();
        const auto count = static_cast<std::ptrdiff_t> (std::min (from.size(), room));
        blockEvents.insert (blockEvents.end(), from.begin(), from.begin() + count);
        from.erase (from.begin(), from.begin() + count);
    };
    take (midiQueue);
    take (audioSideEvents);
}

void ZInstrument::dispatchDue (int sampleIndex, bool flush) noexcept
{
    // Reads events from blockCursor until one lies in the future or a lock is busy; only reaching
    // the end of blockEvents clears the buffer and the overdue flag.
    const auto& resets = resetEvents();
    for (;;)
    {
        // Controller 121's resets take its place: right after it, ahead of
        // every later event.
        if (controllerResetsLeft > 0)
        {
            // The index counts up through the table: with count 113, 113 left reads entry 0 and 1
            // left reads entry 112. On a busy lock the count stays, so the same reset is retried
            // at the next call.
            if (! dispatchMessage (resets.events[resets.count - controllerResetsLeft]))
                return;
            --controllerResetsLeft;
            continue;
        }

        if (blockCursor >= static_cast<int32_t> (blockEvents.size()))
            break;

        const ZMidiEvent event = blockEvents[static_cast<size_t> (blockCursor)];

        // Example: an event stamped 40 waits while sampleIndex is below 40. On the block's last
        // sample flush is true, and everything left is dispatched.
        if (! eventsOverdue && ! flush && static_cast<uint32_t> (event.time) > static_cast<uint32_t> (sampleIndex))
            return;

        // A panic takes no lock, so it cannot stall the queue.
        if (event.request == ZMidiEvent::panic)
            fastReleaseActiveVoices();
        else if (! dispatchMessage (event))
            return;
        // The cursor moves only after a successful dispatch; a stalled event is read again at the
        // next call.
        ++blockCursor;
    }

    blockEvents.clear();
    blockCursor = 0;
    eventsOverdue = false;
}

bool ZInstrument::dispatchMessage (const ZMidiEvent& event) noexcept
{
    // An editor thread is changing the active list: the event waits for the
    // next sample (or, at the block's end, for the next block).
    if (! activeGroupsMutex.try_lock())
        return false;

    // dispatchToGroups runs before applyMessage, so the activation rules read controllerValues and
    // program as they were before this event.
    const int changes = dispatchToGroups (event);
    activeGroupsMutex.unlock();
    notifyGroupsChanged (changes);

    applyMessage (event);
    return true;
}

int ZInstrument::dispatchToGroups (const ZMidiEvent& event) noexcept
{
    // Activation is applied for every event type, before any note is started.
    const int changes = applyActivationRules (event);
    const auto type = event.status & 0xF0;
    const auto note = event.data1;

    // Groups with releaseTrigger 0 play on the note-on. Velocity and time are stored only when
    // some group is active, for the release triggers that follow.
    if (type == noteOnStatus && event.data2 > 0)
    {
        // Zone recomputation still pending from earlier controllers is applied before any zone is
        // picked.
        flushZoneUpdates();
        for (auto* group : activeGroups)
            if (zk::relaxedInt (group->settings.releaseTrigger) == 0)
                noteOn (group, event);

        if (! activeGroups.empty())
        {
            zk::relaxedStore (lastVelocity[note], event.data2);
            zk::relaxedStore (noteOnMs[note], nowMs());
        }
    }
    else if (isNoteOff (event) && ! isSustainDown())
    {
        // Release-trigger groups play on the note-off, but only while sustain is up.
        flushZoneUpdates();
        for (auto* group : activeGroups)
        {
            if (zk::relaxedInt (group->settings.releaseTrigger) == 0)
                continue;

            // A note with no stored velocity plays its release at 127.
            double velocity = zk::relaxedLoad (lastVelocity[note]);
            if (velocity == 0)
                velocity = 127;

            const double decayMs = zk::relaxedLoad (group->settings.releaseDecayMs);
            if (decayMs > 0)
            {
                const double elapsed = nowMs() - zk::relaxedLoad (noteOnMs[note]);
                // Example: stored velocity 100, decay 500 ms, release 125 ms after the note-on: (1
                // - 0.25) * 100 = 75. At 500 ms or later the release plays at velocity 0.
                velocity = elapsed < decayMs ? std::trunc ((1.0 - elapsed / decayMs) * velocity) : 0.0;
            }

            ZMidiEvent release = event;
            // The clamp keeps the byte in range; the note number comes from the note-off itself.
            release.data2 = static_cast<uint8_t> (std::clamp (velocity, 0.0, 127.0));
            noteOn (group, release);
        }
    }

    return changes;
}

void ZInstrument::applyMessage (const ZMidiEvent& event) noexcept
{
    const auto type = event.status & 0xF0;

    // Every note-off goes to releaseNote, sustain or not; findVoiceForNoteOff decides whether a
    // voice is released or only marked sustained.
    if (isNoteOff (event))
    {
        // The tag is the channel plus one, so tag 0 stays free for voices started without a
        // channel (see noteOn).
        releaseNote (event.data1, static_cast<uint8_t> ((event.status & 0x0F) + 1));
    }
    else if (type == pitchBendStatus)
    {
        // 14-bit bend with data2 as the high byte. Example: 8192 gives x = 0, 0 gives -1, and
        // 16383 gives just under +1. The target is the bend range in semitones times x; the
        // per-sample glide moves the pitch toward it.
        const int bend = event.data2 * 128 + event.data1;
        const float x = bend == 8192 ? 0.0f : static_cast<float> (bend) / 8192.0f - 1.0f;
        zk::relaxedStore (pitchTarget, semitonesToRatio (static_cast<float> (getBendRange()) * x));
    }
    else if (type == polyPressureStatus)
    {
        // Poly pressure acts only when it is the LFO depth source, and its note number is ignored.
        if (zk::relaxedInt (settings.lfoDepthSource) == static_cast<int32_t> (ZLfoDepthSource::polyPressure))
            zk::relaxedStore (settings.lfoDepth, static_cast<float> (event.data2) / 127.0f);
    }
    else if (type == programStatus)
    {
        // Only stored; groups with programChange activation compare against it on the next event.
        zk::relaxedStore (program, event.data1);
    }
    else if (type == controllerStatus)
    {
        // The value is stored for every controller number, including those handleController
        // ignores, so controllerRange activation can read it.
        zk::relaxedStore (controllerValues[event.data1], event.data2);
        handleController (event.data1, event.data2);
    }
}

void ZInstrument::releaseNote (uint8_t note, uint8_t channelTag) noexcept
{
    // Every returned voice is releasing afterwards, so the pool size bounds
    // the loop even if a voice ignored its note-off.
    for (int guard = 0; guard <= getNumVoices(); ++guard)
    {
        // Each pass releases one voice, and the loop ends when none matches. Under sustain,
        // findVoiceForNoteOff marks voices sustained and returns null, so nothing is released.
        auto* voice = findVoiceForNoteOff (note, channelTag);
        if (voice == nullptr)
            return;
        voice->noteOff();
    }
}

void ZInstrument::handleController (int number, int value) noexcept
{
    const float v = static_cast<float> (value);

    // Writes one field of every group, active or not, and leaves the zone recompute to
    // flushZoneUpdates.
    auto setEveryGroup = [this] (float ZGroupSettings::*field, float x)
    {
        for (auto& group : groups)
            zk::relaxedStore (group->settings.*field, x);
        zonesDirty = true; // recomputed once for this sample
    };

    switch (number)
    {
        case 1:
            if (zk::relaxedInt (settings.lfoDepthSource) == static_cast<int32_t> (ZLfoDepthSource::modWheel))
                zk::relaxedStore (settings.lfoDepth, v / 127.0f);
            break;

        case 6:
            // A value of 0 leaves the bend range as it was.
            if (value != 0)
                zk::relaxedStore (bendRange, value);
            break;

        case 7:
            // Linear in dB: 127 gives 0 dB, 0 gives -60 dB, 64 gives about -29.8 dB.
            zk::relaxedStore (settings.volumeDb, -60.0f * static_cast<float> (127 - value) / 127.0f);
            updateParameters();
            break;

        case 8:
        case 10:
            // Controllers 8 and 10 both set pan: 64 is centre, 0 gives -1, 127 gives about +0.98.
            zk::relaxedStore (settings.pan, (v - 64.0f) / 64.0f);
            updateParameters();
            break;

        case 11:
            // Up to 30 dB of attenuation: 127 gives gain 1 and 0 gives about 0.032; the per-sample
            // gain glide then moves toward this target.
            zk::relaxedStore (gainTarget, std::pow (10.0f, -30.0f * static_cast<float> (127 - value) / 127.0f / 20.0f));
            break;

        case 64:
            // The pedal counts as down from 64 up. When it is lifted, voices held by it get their
            // note-off now.
            if (value >= 64)
            {
                zk::relaxedStore (sustainDown, true);
            }
            else
            {
                zk::relaxedStore (sustainDown, false);
                if (! isDisabled())
                    for (auto* voice : voiceSlots)
                        if (voice->isActive() && voice->isSustained())
                        {
                            voice->noteOff();
                            voice->setSustained (false);
                        }
            }
            break;

        // 63.5 maps to a scale of 1, so 127 doubles the scale and 0 zeroes it; sustainScale uses
        // the same mapping.
        case 72: setEveryGroup (&ZGroupSettings::releaseScale, v / 63.5f); updateParameters(); break;
        case 73: setEveryGroup (&ZGroupSettings::attackScale, v / 63.5f); updateParameters(); break;
        case 75: setEveryGroup (&ZGroupSettings::decayScale, v / 63.5f); updateParameters(); break;
        case 76: setEveryGroup (&ZGroupSettings::sustainScale, 2.0f * v / 127.0f); updateParameters(); break;

        case 74:
            // Computes (v/127)^5: 127 gives 1, 64 gives about 0.032. 0 is set directly because the
            // log of 0 is minus infinity.
            zk::relaxedStore (settings.filterCutoff, value == 0 ? 0.0f : static_cast<float> (std::exp (std::log (v / 127.0f) / 0.2f)));
            updateParameters();
            break;

        case 91:
            zk::relaxedStore (settings.controller91Level, v / 127.0f);
            updateParameters();
            break;

        case 120:
        case 123:
            // Controllers 120 and 123 both fast-release every active voice, including those held
            // by the pedal.
            fastReleaseActiveVoices();
            break;

        case 121:
            // The resets follow at once (dispatchDue), at the 121's sample:
            // they undo what came before it, never what comes after it.
            controllerResetsLeft = resetEvents().count;
            break;

        default:
            break;
    }
}

void ZInstrument::fastReleaseActiveVoices() noexcept
{
    if (isDisabled())
        return;
    for (auto* voice : voiceSlots)
        if (voice->isActive())
            voice->fastRelease();
}

void ZInstrument::flushZoneUpdates() noexcept
{
    // However many controllers changed in the sample, every group is recomputed only once.
    if (! zonesDirty)
        return;
    zonesDirty = false;
    for (auto& group : groups)
        group->updateZones();
}

//==============================================================================
void ZInstrument::updateGroupActivation (const ZMidiEvent& event) noexcept
{
    int changes;
    {
        // Blocking counterpart of the activation step in dispatchMessage: it waits for
        // activeGroupsMutex instead of giving up, and notifies after unlocking, as that step does.
        std::lock_guard<std::mutex> lock (activeGroupsMutex);
        changes = applyActivationRules (event);
    }
    notifyGroupsChanged (changes);
}

int ZInstrument::applyActivationRules (const ZMidiEvent& event) noexcept
{
    // Runs with activeGroupsMutex held. Returns how many activate and deactivate calls reported a
    // change, with each group judged by its own activation mode.
    const auto type = event.status & 0xF0;
    const int channel = event.status & 0x0F;
    const bool channelMessage = event.status >= 0x80 && event.status <= 0xEF;
    const bool anyNoteOn = type == noteOnStatus;

    int changes = 0;
    bool keySwitchSeen = false;

    for (auto& owned : groups)
    {
        auto* group = owned.get();
        const auto& gs = group->settings;

        // A disabled group is deactivated on every event, whatever its mode.
        if (zk::relaxedInt (gs.disabled) != 0)
        {
            changes += deactivateLocked (group) ? 1 : 0;
            continue;
        }

        bool activate = false, deactivate = false;
        switch (static_cast<ZGroupActivation> (zk::relaxedInt (gs.activation)))
        {
            case ZGroupActivation::always:
                activate = true;
                break;

            case ZGroupActivation::midiChannel:
                // System messages carry no channel.
                if (channelMessage)
                    (channel == zk::relaxedInt (gs.midiChannel) ? activate : deactivate) = true;
                break;

            case ZGroupActivation::keySwitch:
                if (anyNoteOn && event.data1 == zk::relaxedInt (gs.keySwitchNote))
                {
                    // Only the first matching group clears the active list, so several groups
                    // keyed to the same note all end up active. A note that matches no key switch
                    // changes nothing.
                    if (! keySwitchSeen)
                        deactivateAllLocked();
                    keySwitchSeen = true;
                    activate = true;
                }
                break;

            case ZGroupActivation::controllerRange:
            {
                const int controller = zk::relaxedInt (gs.controller);
                bool inRange = false;
                // A controller number outside 0..127 never matches. Example: a range of 0..63 with
                // a stored value of 64 deactivates the group.
                if (controller >= 0 && controller <= 127)
                {
                    const int value = zk::relaxedLoad (controllerValues[static_cast<size_t> (controller)]);
                    inRange = value >= zk::relaxedInt (gs.controllerLow) && value <= zk::relaxedInt (gs.controllerHigh);
                }
                (inRange ? activate : deactivate) = true;
                break;
            }

            case ZGroupActivation::programChange:
                (zk::relaxedInt (gs.program) == zk::relaxedLoad (program) ? activate : deactivate) = true;
                break;

            default:
                break;
        }

        if (activate)
            changes += activateLocked (group) ? 1 : 0;
        else if (deactivate)
            changes += deactivateLocked (group) ? 1 : 0;
    }

    return changes;
}
