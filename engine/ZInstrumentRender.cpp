// One block of audio, strictly sample by sample: MIDI due at the sample, the
// pitch and gain glides, the LFO, every voice into its group's output pair,
// the filter and the master effects on pair 0, then the clip.

#include "ZInstrument.h"

#include "ZGroup.h"
#include "ZLFO.h"
#include "ZVoice.h"
#include "ZZone.h"
#include "effects/ZBiquad.h"
#include "effects/ZEffectsChain.h"

#include <cmath>
#include <cstring>

namespace
{
template <typename T>
int32_t loadInt (const T& field) noexcept
{
    return static_cast<int32_t> (zk::relaxedLoad (field));
}

// Moves value toward target: onto it when closer than 0.01, else by 0.01.
float glideToward (float value, float target) noexcept
{
    const float difference = target - value;
    if (std::fabs (difference) < 0.01f)
        return target;
    return difference > 0.0f ? value + 0.01f : value - 0.01f;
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

    for (int i = 0; i < sampleCount; ++i)
    {
        dispatchMidi (i, i == sampleCount - 1);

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

        const auto destination = static_cast<ZLfoDestination> (loadInt (settings.lfoDestination));
        const float depth = zk::relaxedLoad (settings.lfoDepth);
        if (destination == ZLfoDestination::volume)
        {
            g = std::fabs (lfoValue * depth * 0.5f + 0.5f);
        }
        else if (destination == ZLfoDestination::pan)
        {
            // Working gains only: the stored pan setting stays what the user
            // or the host set.
            const float p = lfoValue * depth;
            if (p <= 0.0f)
            {
                panLeft = 1.0f;
                panRight = std::fabs (p + 1.0f);
            }
            else
            {
                panRight = 1.0f;
                panLeft = std::fabs (1.0f - p);
            }
            zk::relaxedStore (panGainLeft, panLeft);
            zk::relaxedStore (panGainRight, panRight);
        }
        zk::relaxedStore (gain, g);

        for (auto* voice : voiceSlots)
        {
            float left, right;
            if (! voice->render (left, right))
                continue;

            int pair = 0;
            if (const auto* zone = voice->getZone(); zone != nullptr && zone->group != nullptr)
            {
                const int p = loadInt (zone->group->settings.outputPair);
                if (p >= 0 && p < pairCount)
                    pair = p;
            }

            channels[2 * pair][i] += left * g * panLeft;
            channels[2 * pair + 1][i] += right * g * panRight;
        }

        const bool clip = loadInt (settings.clipOutput) != 0;
        for (int k = 0; k < pairCount; ++k)
        {
            float& l = channels[2 * k][i];
            float& r = channels[2 * k + 1][i];

            if (k == 0)
            {
                if (loadInt (settings.filterType) > 0)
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
}
