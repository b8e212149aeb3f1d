/*
 * Resets the two persistent settings records to the values a new instrument or a new group starts
 * with.
 */
#include "ZSettings.h"

#include <cstring>

void ZInstrumentSettings::setToDefaults() noexcept
{
    // Zeroing first clears the reserved bytes and every field not named below, such as voiceMode
    // (poly), glideMs and filterType (off).
    std::memset (this, 0, sizeof (*this));
    streamFrames = streamFramesStored = 44100;
    sample16Bit = sample16BitStored = 1;
    streaming = streamingStored = 1;
    polyphony = polyphonyStored = 32;

    interpolation = ZInterpolation::optimal;
    velocityCurve = static_cast<int32_t> (ZVelocityCurve::normal);
    volumeDb = 0.0f;
    pan = 0.0f;
    lfoShape = static_cast<int32_t> (ZLFOShape::triangle);
    lfoDestination = static_cast<int32_t> (ZLfoDestination::pitch);
    lfoDepthSource = static_cast<int32_t> (ZLfoDepthSource::modWheel);
    lfoRateHz = 3.0f;
    lfoDepth = 0.0f;
    controller91Level = 0.0f;
    velocityMinDb = -48;
    velocitySpanDb = 0;
    clipOutput = 1;
    distortionDrive = 1.0f;
    distortionGain = 0.7f;
    distortionMix = 0.5f;
    delayTime = 0.25f;
    delayFeedback = 0.01f;
    delayMix = 0.5f;
    chorusRate = 0.5f;
    chorusDepth = 0.5f;
    chorusMix = 0.5f;
    reverbSize = 0.6f;
    reverbDamping = 1.0f;
    reverbWidth = 0.7f;
    reverbMix = 0.5f;
}

void ZGroupSettings::setToDefaults() noexcept
{
    // Fields left at zero include activation (always), keyLow and velocityLow, so a new group
    // spans keys and velocities 0..127.
    std::memset (this, 0, sizeof (*this));
    controller = 1;
    keyHigh = 127;
    velocityHigh = 127;
    attackScale = decayScale = sustainScale = releaseScale = 1.0f;
}
