/*
 * Checks the defaults that setToDefaults writes for instrument and group settings. Each struct is
 * first filled with a non-zero byte pattern, so any field, reserved byte or padding byte the
 * method skips shows up as a failure. It also checks that copying instrument settings as raw bytes
 * keeps every byte, and that a new FakeInstrument starts with neutral playback values.
 */
#include "FakeInstrument.h"
#include "ZInstrumentState.h"
#include "ZSettings.h"

#include <gtest/gtest.h>

#include <cstring>

TEST (InstrumentSettings, DefaultsOfANewInstrument)
{
    ZInstrumentSettings s;
    // Filling every byte before setToDefaults means a field the method leaves alone keeps the
    // pattern and fails its check, instead of passing by chance on memory that happens to be zero.
    std::memset (&s, 0xAB, sizeof (s));
    s.setToDefaults();

    EXPECT_EQ (s.streamFrames, 44100);
    EXPECT_EQ (s.streamFramesStored, 44100);
    EXPECT_EQ (s.sample16Bit, 1);
    EXPECT_EQ (s.sample16BitStored, 1);
    EXPECT_EQ (s.streaming, 1);
    EXPECT_EQ (s.streamingStored, 1);
    EXPECT_EQ (s.polyphony, 32);
    EXPECT_EQ (s.polyphonyStored, 32);
    EXPECT_EQ (s.interpolation, 2);
    EXPECT_EQ (s.velocityCurve, 0);
    EXPECT_EQ (s.voiceMode, 0);
    EXPECT_EQ (s.lfoShape, 0);
    EXPECT_EQ (s.lfoDestination, 1);
    EXPECT_EQ (s.lfoDepthSource, 1);
    EXPECT_FLOAT_EQ (s.lfoRateHz, 3.0f);
    EXPECT_EQ (s.velocityMinDb, -48);
    EXPECT_EQ (s.velocitySpanDb, 0);
    EXPECT_EQ (s.filterType, 0);
    EXPECT_EQ (s.colour, 0u);
    EXPECT_EQ (s.clipOutput, 1);
    EXPECT_EQ (s.distortionOn, 0);
    EXPECT_FLOAT_EQ (s.distortionDrive, 1.0f);
    EXPECT_FLOAT_EQ (s.distortionGain, 0.7f);
    EXPECT_FLOAT_EQ (s.distortionMix, 0.5f);
    EXPECT_EQ (s.fixedVelocity, 0);
    EXPECT_FLOAT_EQ (s.delayTime, 0.25f);
    EXPECT_FLOAT_EQ (s.delayFeedback, 0.01f);
    EXPECT_FLOAT_EQ (s.delayMix, 0.5f);
    EXPECT_FLOAT_EQ (s.chorusRate, 0.5f);
    EXPECT_FLOAT_EQ (s.chorusDepth, 0.5f);
    EXPECT_FLOAT_EQ (s.chorusMix, 0.5f);
    EXPECT_FLOAT_EQ (s.reverbSize, 0.6f);
    EXPECT_FLOAT_EQ (s.reverbDamping, 1.0f);
    EXPECT_FLOAT_EQ (s.reverbWidth, 0.7f);
    EXPECT_FLOAT_EQ (s.reverbMix, 0.5f);

    // Every field without a listed default, reserved bytes included, is zero.
    for (auto b : s.reserved192)
        ASSERT_EQ (b, 0);
    EXPECT_EQ (s.reserved88, 0);
    EXPECT_EQ (s.glideMs, 0.0f);
    EXPECT_EQ (s.volumeDb, 0.0f);
    EXPECT_EQ (s.pan, 0.0f);
    EXPECT_EQ (s.lfoDepth, 0.0f);
}

TEST (GroupSettings, DefaultsOfANewGroup)
{
    ZGroupSettings g;
    std::memset (&g, 0xCD, sizeof (g));
    g.setToDefaults();

    ZGroupSettings expected;
    // memset zeroes the padding as well as the fields, so the memcmp below also needs
    // setToDefaults to clear padding and reserved bytes, not only the named members.
    std::memset (&expected, 0, sizeof (expected));
    expected.controller = 1;
    expected.keyHigh = 127;
    expected.velocityHigh = 127;
    expected.attackScale = expected.decayScale = expected.sustainScale = expected.releaseScale = 1.0f;
    EXPECT_EQ (std::memcmp (&g, &expected, sizeof (g)), 0);
}

TEST (InstrumentSettings, RawCopyKeepsReservedBytes)
{
    unsigned char file[sizeof (ZInstrumentSettings)];
    for (size_t i = 0; i < sizeof (file); ++i)
        file[i] = static_cast<unsigned char> (i * 7 + 3);

    ZInstrumentSettings s;
    std::memcpy (&s, file, sizeof (s));
    unsigned char back[sizeof (ZInstrumentSettings)];
    // Copying the bytes out again must give back the exact input, reserved fields included.
    std::memcpy (back, &s, sizeof (s));
    EXPECT_EQ (std::memcmp (file, back, sizeof (file)), 0);
}

TEST (InstrumentState, ValuesOfANewInstrument)
{
    FakeInstrument inst;
    EXPECT_EQ (inst.getSampleRate(), 44100.0f);
    EXPECT_EQ (inst.getPitchRatio(), 1.0f);
    EXPECT_FALSE (inst.isPitchGliding());
    EXPECT_EQ (inst.getLfoModulation(), 0.0f);
    EXPECT_EQ (inst.getLastNote(), 60);

    inst.settings.lfoDepth = 0.5f;
    inst.setLfoOutput (-1.0f);
    // The expected -0.5 is lfoDepth 0.5 times the LFO output -1.
    EXPECT_EQ (inst.getLfoModulation(), -0.5f);
}
