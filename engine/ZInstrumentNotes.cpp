// Note handling: a note-on of one group becomes voices (zone choice, key-group
// choke, allocation with stealing); a note-off finds the voices to release.

#include "ZInstrument.h"

#include "ZGroup.h"
#include "ZTables.h"
#include "ZVoice.h"
#include "ZZone.h"

// A group's note-on becomes voices: noteOn picks zones by the velocity as played, either every
// matching layer zone or one picked zone, and hands each zone to startZone. startZone
// fast-releases voices of the zone's key group, takes a voice from allocateVoice and starts it.
// allocateVoice applies the mono and legato modes first, then takes a free slot, or else steals
// the voice with the earliest start time and flags its slot in handOverPossible. releaseNote calls
// findVoiceForNoteOff repeatedly, and each call returns one voice to release; under sustain it
// marks the matching voices sustained and returns none.
void ZInstrument::noteOn (ZGroup* group, const ZMidiEvent& event) noexcept
{
    if (group == nullptr)
        return;

    const auto& gs = group->settings;
    const uint8_t note = event.data1;
    const uint8_t played = event.data2;

    // Tag 0 means no channel; midiChannel groups tag their voices with the channel plus one, the
    // same tag applyMessage gives note-offs.
    const uint8_t tag = zk::relaxedInt (gs.activation) == static_cast<int32_t> (ZGroupActivation::midiChannel)
                            ? static_cast<uint8_t> (zk::relaxedInt (gs.midiChannel) + 1)
                            : 0;

    const int32_t fixed = zk::relaxedInt (settings.fixedVelocity);
    // A fixed velocity outside 1..127 is ignored, and the played velocity is used.
    const uint8_t velocity = fixed >= 1 && fixed <= 127 ? static_cast<uint8_t> (fixed) : played;

    // Zones are chosen by the velocity as played.
    if (zk::relaxedInt (gs.zonePick) == static_cast<int32_t> (ZZonePick::layer))
    {
        while (auto* zone = group->nextLayerZone (note, played))
            startZone (zone, note, velocity, tag);
    }
    else if (auto* zone = group->pickZone (note, played))
    {
        startZone (zone, note, velocity, tag);
    }

    if (zk::relaxedInt (settings.lfoDepthSource) == static_cast<int32_t> (ZLfoDepthSource::velocity))
        zk::relaxedStore (settings.lfoDepth, velocityCurve (zk::relaxedInt (settings.velocityCurve), played));
}

void ZInstrument::startZone (ZZone* zone, uint8_t note, uint8_t velocity, uint8_t channelTag) noexcept
{
    chokeKeyGroup (zone->settings.keyGroup);

    auto* voice = allocateVoice();
    // With no voice slots the note is dropped, after the choke.
    if (voice == nullptr)
        return;

    voice->setStartTime (nowMs());
    voice->startNote (zone, note, velocity, channelTag);
    zk::relaxedStore (lastNote, static_cast<int32_t> (note));
}

void ZInstrument::chokeKeyGroup (int keyGroup) noexcept
{
    // Key group 0 means no key group, so nothing is choked.
    if (keyGroup == 0)
        return;

    for (auto* voice : voiceSlots)
    {
        if (! voice->isActive())
            continue;
        const auto* zone = voice->getZone();
        if (zone != nullptr && zone->settings.keyGroup == keyGroup)
            voice->fastRelease();
    }
}

ZVoice* ZInstrument::allocateVoice() noexcept
{
    if (voiceSlots.empty())
        return nullptr;

    const auto mode = static_cast<ZVoiceMode> (zk::relaxedInt (settings.voiceMode));

    if (mode == ZVoiceMode::mono)
    {
        // Mono fast-releases every sounding voice; the new note still takes a free slot, or steals
        // below when none is free.
        if (! isDisabled())
            for (auto* voice : voiceSlots)
                if (voice->isActive())
                    voice->fastRelease();
    }
    else if (mode == ZVoiceMode::legato)
    {
        // Legato reuses the first active voice: a releasing one is stolen and flagged for
        // hand-over, while one still sounding is returned as it is for startNote.
        for (size_t j = 0; j < voiceSlots.size(); ++j)
        {
            auto* voice = voiceSlots[j];
            if (voice->isActive())
            {
                if (voice->isReleasing())
                {
                    voice->steal();
                    handOverPossible[j] = 1;
                }
                return voice;
            }
        }
    }

    for (auto* voice : voiceSlots)
        if (! voice->isActive())
            return voice;

    // Every voice sounds: steal the oldest; of equal start times the lowest
    // slot wins.
    size_t candidate = 0;
    // Strict < keeps the first of equal times. Example: start times 5, 3 and 3 ms pick slot 1.
    double bound = 1.0e37;
    for (size_t j = 0; j < voiceSlots.size(); ++j)
    {
        const double started = voiceSlots[j]->getStartTime();
        if (started < bound)
        {
            bound = started;
            candidate = j;
        }
    }

    voiceSlots[candidate]->steal();
    handOverPossible[candidate] = 1;
    return voiceSlots[candidate];
}

ZVoice* ZInstrument::findVoiceForNoteOff (uint8_t note, uint8_t channelTag) noexcept
{
    for (auto* voice : voiceSlots)
    {
        // Releasing voices are skipped, so repeated calls never return the same voice twice;
        // voices of one-shot zones and release-trigger groups ignore note-offs.
        if (voice->isActive() && ! voice->isReleasing())
        {
            const auto* zone = voice->getZone();
            if (zone != nullptr && zone->settings.playMode == static_cast<int32_t> (ZZonePlayMode::oneShot))
                continue;
            if (voice->getNote() != note)
                continue;
            const auto tag = voice->getChannel();
            // A voice with tag 0 answers a note-off on any channel.
            if (tag != 0 && tag != channelTag)
                continue;
            if (zone != nullptr && zone->group != nullptr && zk::relaxedInt (zone->group->settings.releaseTrigger) != 0)
                continue;

            // Under sustain the voice is marked and the search goes on, so every matching voice is
            // marked and null is returned.
            if (! isSustainDown())
                return voice;
            if (! voice->isSustained())
                voice->setSustained (true);
        }
        else if (voice->isQueuedNote (note, channelTag))
        {
            // A voice holding this note and tag queued has that queued note cleared.
            voice->clearQueuedNote();
        }
    }

    return nullptr;
}
