// One block of audio. The result is that of a strictly per-sample loop: MIDI
// due at the sample, the pitch and gain glides, the LFO, every voice into its
// group's output pair, the filter and the master effects on pair 0, then the
// clip. Between two events, while nothing the voices read per sample moves
// (no pitch glide, no LFO on pitch), the voices render whole spans at once;
// each voice only reads instrument values that stay fixed over the span, and
// the mix adds the same products in the same voice order per sample, so the
// output is bit for bit that of the per-sample loop.

#include "ZInstrument.h"

#include "ZGroup.h"
#include "ZLFO.h"
#include "ZVoice.h"
#include "ZZone.h"
#include "effects/ZBiquad.h"
#include "effects/ZEffectsChain.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Moves value toward target: onto it when closer than 0.01, else by 0.01.
float glideToward (float value, float target) noexcept
{
    const float difference = target - value;
    if (std::fabs (difference) < 0.01f)
        return target;
    return difference > 0.0f ? value + 0.01f : value - 0.01f;
}

// The output pair a voice plays into: its group's pair when the block has
// it, else pair 0 (a pair from a file or host state may be anything).
int pairOf (const ZVoice& voice, int pairCount) noexcept
{
    if (const auto* zone = voice.getZone(); zone != nullptr && zone->group != nullptr)
    {
        const int p = zk::relaxedInt (zone->group->settings.outputPair);
        if (p >= 0 && p < pairCount)
            return p;
    }
    return 0;
}
} // namespace

void ZInstrument::renderBlock (float* const* channels, int channelCount, int sampleCount) noexcept
{
    if (channels == nullptr || channelCount < 1 || sampleCount < 1)
        return;

    for (int c = 0; c < channelCount; ++c)
        if (channels[c] != nullptr)
            std::memset (channels[c], 0, sizeof (float) * static_cast<size_t> (sampleCount));

    // A stereo pair is the smallest thing a voice can be mixed into.
    if (isDisabled() || channelCount < 2)
        return;

    for (int c = 0; c < channelCount; ++c)
        if (channels[c] == nullptr)
            return;

    const int pairCount = channelCount / 2;

    for (int i = 0; i < sampleCount;)
    {
        dispatchMidi (i, i == sampleCount - 1);
        const int length = spanLength (i, sampleCount);

        for (int s = 0; s < length; ++s)
            advanceInstrumentSample (s);

        renderVoices (channels, pairCount, i, length);

        for (int s = i; s < i + length; ++s)
            processPairs (channels, pairCount, s);

        i += length;
    }
}

int ZInstrument::spanLength (int sampleIndex, int sampleCount) noexcept
{
    int end = std::min (sampleCount, sampleIndex + maxSpan);

    // Values voices read per sample: one sample at a time while they move,
    // and while controller 121's resets wait for the active list.
    const bool lfoOnPitch = zk::relaxedInt (settings.lfoDestination) == static_cast<int32_t> (ZLfoDestination::pitch)
                            && zk::relaxedLoad (settings.lfoDepth) != 0.0f;
    if (lfoOnPitch || getPitchRatio() != zk::relaxedLoad (pitchTarget) || handOverDue || controllerResetsLeft > 0)
        return 1;

    // Up to the next event's sample; the last sample dispatches what is left.
    if (blockCursor < static_cast<int32_t> (blockEvents.size()))
    {
        const auto due = static_cast<uint32_t> (blockEvents[static_cast<size_t> (blockCursor)].time);
        if (eventsOverdue || due <= static_cast<uint32_t> (sampleIndex))
            return 1; // waiting for a lock: try again at the next sample
        end = std::min (end, sampleCount - 1);
        if (due < static_cast<uint32_t> (end))
            end = static_cast<int> (due);
    }

    return std::max (1, end - sampleIndex);
}

void ZInstrument::advanceInstrumentSample (int s) noexcept
{
    // Pitch glide.
    const float ratio = getPitchRatio();
    const float ratioTarget = zk::relaxedLoad (pitchTarget);
    if (ratio == ratioTarget)
    {
        zk::relaxedStore (pitchGliding, false);
    }
    else
    {
        zk::relaxedStore (pitchGliding, true);
        zk::relaxedStore (pitchRatio, glideToward (ratio, ratioTarget));
    }

    // Gain glide.
    float g = glideToward (zk::relaxedLoad (gain), zk::relaxedLoad (gainTarget));

    // LFO: its output at this sample drives the voices of this sample.
    const float lfoValue = lfo->tick();
    zk::relaxedStore (lfoOutput, lfoValue);

    float panLeft = zk::relaxedLoad (panGainLeft);
    float panRight = zk::relaxedLoad (panGainRight);

    const auto destination = static_cast<ZLfoDestination> (zk::relaxedInt (settings.lfoDestination));
    const float depth = zk::relaxedLoad (settings.lfoDepth);
    if (destination == ZLfoDestination::pan)
    {
        // Centre plus depth times the LFO at every depth, so the wheel moves
        // it continuously from the centre. Working gains only: the stored
        // pan setting stays what the user or the host set.
        computePanGains (lfoValue * depth, panLeft, panRight);
        zk::relaxedStore (panGainLeft, panLeft);
        zk::relaxedStore (panGainRight, panRight);
        lfoDrivesPan = true;
    }
    else if (lfoDrivesPan)
    {
        // The LFO has let go of pan (another destination): the stored pan is
        // heard again from this sample on, as it is saved.
        computePanGains (zk::relaxedLoad (settings.pan), panLeft, panRight);
        zk::relaxedStore (panGainLeft, panLeft);
        zk::relaxedStore (panGainRight, panRight);
        lfoDrivesPan = false;
    }

    if (destination == ZLfoDestination::volume)
        g = std::fabs (lfoValue * depth * 0.5f + 0.5f);
    zk::relaxedStore (gain, g);

    spanGain[static_cast<size_t> (s)] = g;
    spanPanLeft[static_cast<size_t> (s)] = panLeft;
    spanPanRight[static_cast<size_t> (s)] = panRight;
}

void ZInstrument::renderVoices (float* const* channels, int pairCount, int start, int length) noexcept
{
    for (size_t j = 0; j < voiceSlots.size(); ++j)
    {
        auto* voice = voiceSlots[j];
        if (! voice->isActive())
        {
            handOverPossible[j] = 0;
            continue;
        }

        // A stolen voice may hand over to a note of another group mid-span:
        // it plays sample by sample, routed at every sample.
        if (handOverPossible[j] != 0 && voice->isReleasing())
        {
            for (int s = 0; s < length; ++s)
            {
                float left, right;
                if (! voice->render (left, right))
                    continue;
                const int pair = pairOf (*voice, pairCount);
                const auto k = static_cast<size_t> (s);
                channels[2 * pair][start + s] += left * spanGain[k] * spanPanLeft[k];
                channels[2 * pair + 1][start + s] += right * spanGain[k] * spanPanRight[k];
            }
            continue;
        }
        handOverPossible[j] = 0;

        const int pair = pairOf (*voice, pairCount);
        voice->renderBlock (spanLeft.data(), spanRight.data(), length);

        float* left = channels[2 * pair] + start;
        float* right = channels[2 * pair + 1] + start;
        for (int s = 0; s < length; ++s)
        {
            const auto k = static_cast<size_t> (s);
            left[s] += spanLeft[k] * spanGain[k] * spanPanLeft[k];
            right[s] += spanRight[k] * spanGain[k] * spanPanRight[k];
        }
    }
}

void ZInstrument::processPairs (float* const* channels, int pairCount, int i) noexcept
{
    const bool clip = zk::relaxedInt (settings.clipOutput) != 0;
    for (int k = 0; k < pairCount; ++k)
    {
        float& l = channels[2 * k][i];
        float& r = channels[2 * k + 1][i];

        if (k == 0)
        {
            if (zk::relaxedInt (settings.filterType) > 0)
            {
                l = filterLeft->processSample (l);
                r = filterRight->processSample (r);
            }
            effects->processSample (l, r);
        }

        if (clip)
        {
            l = l > 1.0f ? 1.0f : (l < -1.0f ? -1.0f : l);
            r = r > 1.0f ? 1.0f : (r < -1.0f ? -1.0f : r);
        }
    }
}
