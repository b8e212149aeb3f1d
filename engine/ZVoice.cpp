/*
 * Control and rendering of one voice. startNote either queues the note on a stolen voice, or on a
 * fresh start takes the zone's play points and data, the velocity gain, the start gains and the
 * base pitch ratio; it then sets the glide for fresh and legato starts alike and recomputes the
 * increment. Rendering calls the span function chosen at the fresh start. The envelope step stops
 * the voice when it ends, and stop on a stolen voice starts the queued note, so steal, stop and
 * startQueuedNote hand one voice over to a new note.
 */
#include "ZVoice.h"

#include "ZGroup.h"
#include "ZVoiceKernel.h"

#include <algorithm>
#include <cmath>

using zk::relaxedLoad;

bool ZVoice::startNote (ZZone* newZone, uint8_t newNote, uint8_t velocity, uint8_t channelTag) noexcept
{
    // Without a zone or its instrument nothing is started or queued.
    if (newZone == nullptr || newZone->instrument == nullptr)
        return false;

    // A stolen voice is still fading; the note waits in the queued fields until stop starts it,
    // and a later call overwrites an earlier queued note.
    if (stolen)
    {
        queuedZone = newZone;
        queuedNote = newNote;
        queuedVelocity = velocity;
        queuedChannel = channelTag;
        return false;
    }

    const ZInstrumentState& inst = *newZone->instrument;
    const ZInstrumentSettings& settings = inst.settings;
    // An active voice makes this a legato start, which keeps the zone, position, envelope and
    // gains.
    const bool legato = active;

    if (! legato)
    {
        zone = newZone;
        mono = zone->mono;
        streamed = false;
        int16Storage = relaxedLoad (settings.sample16Bit) != 0;
        chunkFrames = relaxedLoad (settings.streamFrames);
        interpolation = relaxedLoad (settings.interpolation);
        // takeSampleData must run first, because the position starts at the startFrame it sets.
        takeSampleData();

        position = static_cast<double> (startFrame);
        loopPasses = 0;
        level = 0.0f;
        fastReleasing = false;
        increment = 1.0;
        releasing = false;
        attacking = true;
        note = glideBaseNote = newNote;
        glideRatio = 1.0f;
        prevLeft = prevRight = 0.0f;
        pitchFollowing = false;
        ++noteSerial;

        // The span is the magnitude of the two settings' sum (up to +30 dB
        // at full velocity with a negative span): kept as the format has it.
        const int32_t minDb = relaxedLoad (settings.velocityMinDb);
        // The sum is taken in int64, so two extreme int32 settings cannot overflow. For example,
        // minDb -40 and span 20 give |-20| = 20, so db runs from -40 to -20 along the curve.
        const auto span = static_cast<float> (static_cast<int64_t> (minDb) + relaxedLoad (settings.velocitySpanDb));
        const float db = static_cast<float> (minDb)
                         + velocityCurve (relaxedLoad (settings.velocityCurve), velocity) * std::fabs (span);
        // When ignoreVelocity is set, the gain is 1 whatever the velocity.
        velocityGain = zone->settings.ignoreVelocity != 0 ? 1.0f : decibelsToGain (db);

        // A new voice starts at its target gains.
        const auto target = zk::voice::TargetGains::of (*zone, velocityGain);
        gainLeft = target.left;
        gainRight = target.right;

        const float tune = zone->group != nullptr ? relaxedLoad (zone->group->settings.tuneSemitones) : 0.0f;
        // Group tune and fine tune are summed in cents: tune 2 and fine 50 give 2.5 semitones.
        float semitones = (tune * 100.0f + zone->settings.fineTuneCents) / 100.0f;
        if (zone->settings.fixedPitch == 0)
            semitones += static_cast<float> (static_cast<int64_t> (newNote) - zone->settings.rootNote);
        const float hostRate = inst.getSampleRate();
        // The ratio also corrects the sample rate: a 44100 Hz file played at its root on a 48000
        // Hz host advances about 0.919 frames per output sample.
        baseRatio = (static_cast<float> (zone->fileSampleRate) / hostRate) * semitonesToRatio (semitones);
    }

    // Glide, for fresh and legato starts alike.
    const bool poly = relaxedLoad (settings.voiceMode) == static_cast<int32_t> (ZVoiceMode::poly);
    // Poly mode never glides.
    glideTimeMs = poly ? 0.0f : relaxedLoad (settings.glideMs);
    if (legato)
    {
        // The target is relative to the fresh start's note, and glideRatio is kept: base 60 and
        // new note 67 give a target of 2^(7/12), about 1.498, and the glide goes on from the pitch
        // it had reached.
        glideTarget = semitonesToRatio (static_cast<float> (static_cast<int32_t> (newNote) - glideBaseNote));
        note = newNote;
    }
    else
    {
        // A fresh voice starts at the previous note's pitch.
        glideRatio = semitonesToRatio (static_cast<float> (static_cast<int64_t> (inst.getLastNote()) - newNote));
        glideTarget = 1.0f;
    }
    if (glideTimeMs > 0.0f)
        glideStep = (glideTarget - glideRatio) / (glideTimeMs * inst.getSampleRate() / 1000.0f);
    else
        glideRatio = glideTarget;
    if (poly)
        glideRatio = glideTarget = 1.0f;
    updatePitch();

    channel = channelTag;
    active = true;
    // Clearing releasing here lets a legato start revive a releasing voice without restarting its
    // envelope.
    releasing = false;
    sustained = false;
    return true;
}

void ZVoice::takeSampleData() noexcept
{
    const ZZoneSettings& s = zone->settings;
    startFrame = s.startFrame;
    endPos = static_cast<double> (s.endFrame);
    // Loop modes above 2 loop too: the zone's chunk reader unrolls their
    // loop, and both voice kinds must play the same frames.
    looping = s.playMode >= static_cast<int32_t> (ZZonePlayMode::loop) && s.loopEnd > s.loopStart;
    loopStartPos = static_cast<double> (s.loopStart);
    loopEndPos = static_cast<double> (s.loopEnd);
    loopLength = loopEndPos - loopStartPos;
    // loopFrames stays 0 whenever looping is false, including for a looping play mode whose
    // loopEnd is not above loopStart.
    loopFrames = looping ? s.loopEnd - s.loopStart : 0;

    sampleInt16 = zone->int16Storage;
    sampleData = sampleInt16 ? static_cast<const void*> (zone->int16Data.get())
                             : static_cast<const void*> (zone->floatData.get());
    // With no data the frame count is 0, which chooseMemorySpan turns into the silent span.
    sampleFrames = sampleData != nullptr ? zone->dataFrames : 0;
    spanFunction = chooseMemorySpan();
}

void ZVoice::updatePitch() noexcept
{
    const ZInstrumentState& inst = *zone->instrument;
    // The bend ratio times the glide, times the LFO's semitones when the LFO targets pitch.
    float r = inst.getPitchRatio() * glideRatio;
    if (relaxedLoad (inst.settings.lfoDestination) == static_cast<int32_t> (ZLfoDestination::pitch))
        r *= semitonesToRatio (inst.getLfoModulation());
    increment = zk::voice::safeIncrement (static_cast<float> (baseRatio) * r);
}

bool ZVoice::render (float& left, float& right) noexcept
{
    if (! active)
        return false;
    // This uses the same span function as renderBlock, so both paths produce the same frames.
    spanFunction (*this, &left, &right, 1);
    return active;
}

bool ZVoice::renderBlock (float* left, float* right, int numSamples) noexcept
{
    int done = 0;
    while (done < numSamples)
    {
        // Once the voice stops mid-block, the rest of the block is zeroed so the caller can mix
        // all of it.
        if (! active)
        {
            std::fill (left + done, left + numSamples, 0.0f);
            std::fill (right + done, right + numSamples, 0.0f);
            return false;
        }
        // A span ends early when the voice stops. If that stop started a queued note, the voice is
        // active again with a new span function, which the next pass uses.
        done += spanFunction (*this, left + done, right + done, numSamples - done);
    }
    return active;
}

template <typename L>
auto ZVoice::memorySource() const noexcept
{
    using T = typename L::Sample;
    return zk::voice::MemorySource<T, L::interpolation, L::mono> { { static_cast<const T*> (sampleData) },
                                                                  static_cast<int64_t> (sampleFrames) };
}

template <typename L>
int ZVoice::memorySpan (ZVoice& voice, float* left, float* right, int numSamples) noexcept
{
    auto source = voice.memorySource<L>();
    return voice.renderSpan (source, left, right, numSamples);
}

int ZVoice::silentSpan (ZVoice& voice, float* left, float* right, int numSamples) noexcept
{
    zk::voice::SilentSource source;
    return voice.renderSpan (source, left, right, numSamples);
}

ZVoice::SpanFunction ZVoice::chooseMemorySpan() const noexcept
{
    // Missing or empty data still runs the note through renderSpan, so the note can step and end
    // without reading memory.
    if (sampleFrames == 0)
        return &silentSpan;
    // withLayout picks the instantiation for the sample type, the interpolation and the channel
    // count, and the lambda returns its address.
    return zk::voice::withLayout (sampleInt16, interpolation, mono,
                                  [] (auto layout) -> SpanFunction { return &memorySpan<decltype (layout)>; });
}

void ZVoice::readInterpolated (double playPosition, float& left, float& right) noexcept
{
    left = right = 0.0f;
    if (sampleFrames == 0)
        return;
    zk::voice::withLayout (sampleInt16, interpolation, mono, [&] (auto layout) {
        memorySource<decltype (layout)>().read (playPosition, left, right);
    });
}

void ZVoice::readFrame (int64_t frameIndex, float& left, float& right, bool) noexcept
{
    left = right = 0.0f;
    // Negative indices give silence; the zone does the read.
    if (zone != nullptr && frameIndex >= 0)
        zone->readFrame (static_cast<uint64_t> (frameIndex), left, right);
}

void ZVoice::updateEnvelope() noexcept
{
    if (! active)
        return;
    const auto coefs = zk::voice::EnvelopeCoefs::of (*zone);
    // Stolen and fast release reach stepEnvelope as one flag. When it reports the end, stop runs,
    // and stop may start a queued note.
    if (zk::voice::stepEnvelope (level, releasing, stolen || fastReleasing, attacking, coefs))
        stop();
}

void ZVoice::noteOff() noexcept
{
    if (active)
        releasing = true;
}

void ZVoice::fastRelease() noexcept
{
    if (active)
    {
        fastReleasing = true;
        releasing = true;
    }
}

void ZVoice::stop() noexcept
{
    active = false;
    fastReleasing = false;
    if (stolen)
    {
        // stolen is cleared before the queued note starts, because startNote only queues while
        // stolen is set; active is already false, so the start is a fresh one.
        stolen = false;
        startQueuedNote();
    }
}

void ZVoice::startQueuedNote() noexcept
{
    if (queuedZone == nullptr)
        return;
    ZZone* z = queuedZone;
    // The queue is cleared before startNote, so a later stop cannot start the same note again.
    queuedZone = nullptr;
    startNote (z, queuedNote, queuedVelocity, queuedChannel);
}

void ZVoice::steal() noexcept
{
    if (stolen)
    {
        // Stolen again before the queued note could start: that note has
        // been superseded by the one the caller starts next, which must
        // start fresh (not as a legato change of the queued note).
        queuedZone = nullptr;
        stolen = false;
        active = false;
        fastReleasing = false;
        return;
    }
    if (! active)
        return;
    // Only a sounding voice is marked. Setting releasing starts the fade, and stolen counts as a
    // fast release in updateEnvelope.
    stolen = true;
    releasing = true;
}

void ZVoice::drop() noexcept
{
    queuedZone = nullptr;
    stolen = false;
    active = false;
    releasing = false;
    attacking = false;
    fastReleasing = false;
    sustained = false;
    zone = nullptr;
    sampleData = nullptr;
    sampleFrames = 0;
}

void ZVoice::clearQueuedNote() noexcept
{
    stolen = false;
    queuedZone = nullptr;
}

bool ZVoice::isQueuedNote (uint8_t queued, uint8_t channelTag) const noexcept
{
    // A queued note on channel 0 matches any channel.
    return stolen && queuedZone != nullptr && queuedNote == queued
           && (queuedChannel == channelTag || queuedChannel == 0);
}
