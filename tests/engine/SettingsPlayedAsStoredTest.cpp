// Settings beyond the editor's and host parameters' ranges, read from
// instrument files: kept bit for bit in the records and heard as the engine
// computes them (pitch, level, glide, envelope, LFO, delay, velocity, pan).

#include "InstrumentFileWriter.h"
#include "Signals.h"
#include "TempDir.h"
#include "WaveWriter.h"
#include "ZGroup.h"
#include "ZInstrument.h"
#include "ZLFO.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using IS = ZInstrumentSettings;
using GS = ZGroupSettings;

// Writes instrument files whose settings lie outside the editor's and host's ranges, loads each
// file into a fresh engine instrument, plays one note and measures the output. Each Case pairs a
// change to the base instrument and group records with a check on the rendered left and right
// channels. An optional previous setter loads an earlier file into the same instrument, so a case
// can see what survives a second load. SetUp writes one looped sine wave, and each case then calls
// write and play in that order. The helpers read pitch from interpolated zero crossings and level
// from peaks within sample windows.
constexpr double rate = 44100.0;
// pitchRatio scales the crossing count by this, so a tone at the sample's own pitch reads 1.
constexpr int period = 100;       // the sample's cycle in frames: 441 Hz at 44,100 Hz
constexpr float amplitude = 0.5f; // the sample's peak

// Truncates toward zero: 100 ms gives 4,410 frames, 30 ms gives 1,323 and 10 ms gives 441.
int samplesAt (double ms) { return static_cast<int> (ms * rate / 1000.0); }

// The tone's frequency relative to the sample's own, from the rising zero
// crossings in [from, to).
double pitchRatio (const std::vector<float>& x, int from, int to)
{
    // first and last hold the fractional frame positions of the first and last crossings found,
    // and stay -1 until one is seen.
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (int i = from + 1; i < to; ++i)
    {
        const auto a = static_cast<size_t> (i - 1), b = static_cast<size_t> (i);
        // A rising crossing is a negative sample followed by one at or above zero. Falling
        // crossings, and runs that stay at zero, are not counted.
        if (x[a] < 0.0f && x[b] >= 0.0f)
        {
            // Linear interpolation places the crossing between the two frames: with x[a] = -0.1
            // and x[b] = 0.3, it lies 0.25 of a frame after i - 1.
            const double t = (i - 1) + static_cast<double> (x[a]) / static_cast<double> (x[a] - x[b]);
            if (crossings++ == 0)
                first = t;
            last = t;
        }
    }
    // At the sample's own pitch, crossings are 100 frames apart, so counting cycles times period
    // over the span gives the ratio. Five crossings spanning 100 frames read 100 x 4 / 100 = 4,
    // two octaves up. With fewer than two crossings there is no span, and the result is 0.
    return crossings < 2 ? 0.0 : period * (crossings - 1) / (last - first);
}

// Returns the largest absolute value in [from, to), or 0 for an empty window.
float peak (const std::vector<float>& x, int from, int to)
{
    float p = 0.0f;
    for (int i = from; i < to; ++i)
        p = std::max (p, std::fabs (x[static_cast<size_t> (i)]));
    return p;
}

// Returns the index of the first frame whose magnitude reaches value, or -1 if no frame does.
int firstAtLeast (const std::vector<float>& x, float value)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs (x[i]) >= value)
            return static_cast<int> (i);
    return -1;
}

// Holds the rendered note's two channels, each as long as the case asks.
struct Output
{
    std::vector<float> left, right;
};

// Describes one setting under test. change edits the records before they are written, and check
// judges the output and may also look into the instrument.
struct Case
{
    std::string name;
    std::function<void (IS&, GS&)> change;
    std::function<void (const Output&, ZInstrument&)> check;
    // 4,410 frames, unless a case needs a longer note.
    int samples = samplesAt (100.0);
    int note = 60;
    std::function<void (IS&)> previous = nullptr; // settings of an instrument loaded before
};

class SettingsPlayedAsStored : public testing::Test
{
protected:
    // Writes the sine once per test; every case's zone refers to this same file.
    void SetUp() override
    {
        // A looped sine: 4,401 frames, so the end and loop end clamp to frame
        // 4,400 and the loop holds 44 whole cycles.
        WaveDesc wave;
        for (int i = 0; i <= 44 * period; ++i)
            wave.samples.push_back (static_cast<int32_t> (std::lround (16384.0 * std::sin (2.0 * M_PI * i / period))));
        wavePath = dir.write ("sine.wav", makeWave (wave));
    }

    // An active group.
    static GS baseGroup() { return groupRecord ("G", ZGroupActivation::always, 1).settings; }

    // Clip off, in-memory samples, the LFO's depth left to the settings.
    static IS baseSettings()
    {
        auto s = InstrumentRecord::defaultSettings();
        s.clipOutput = 0;
        s.lfoDepthSource = static_cast<int32_t> (ZLfoDepthSource::none);
        s.velocityCurve = static_cast<int32_t> (ZVelocityCurve::strong); // velocity 127: curve value 1
        return s;
    }

    // Builds a file with one group holding one looping zone over the shared sine. The zone's 10 ms
    // attack is what the sustained-level window and the attack-scale case count from.
    std::string write (const std::string& file, const IS& settings, const GS& groupSettings)
    {
        InstrumentRecord r;
        r.settings = settings;
        GroupRecord group;
        group.name = "G";
        group.settings = groupSettings;
        auto zone = zoneRecord (wavePath, 60, 0, 127);
        zone.settings.playMode = static_cast<int32_t> (ZZonePlayMode::loop);
        zone.settings.attackMs = 10.0f;
        group.zones = { zone };
        r.groups = { group };
        return dir.write (file, InstrumentFileWriter::build (r));
    }

    // Renders one 512-frame block before the note, so queued resets land there and not in the
    // measured signal. It then posts note-on at velocity 127 and renders the rest in 512-frame
    // blocks: 4,410 frames take eight full blocks and one of 314.
    static Output play (ZInstrument& instrument, int note, int samples)
    {
        constexpr int blockSize = 512;
        Output out;
        out.left.assign (static_cast<size_t> (blockSize), 0.0f);
        out.right.assign (static_cast<size_t> (blockSize), 0.0f);

        // A load queues controller resets "now": they and anything queued
        // after them go with the first block.
        float* first[] = { out.left.data(), out.right.data() };
        instrument.renderBlock (first, 2, blockSize);

        // The warm-up block's output is dropped, so the measured buffers start with the note.
        out.left.assign (static_cast<size_t> (samples), 0.0f);
        out.right.assign (static_cast<size_t> (samples), 0.0f);
        instrument.postMidiEvent (0x90, 0, note, 127, 0);
        for (int at = 0; at < samples; at += blockSize)
        {
            float* channels[] = { out.left.data() + at, out.right.data() + at };
            instrument.renderBlock (channels, 2, std::min (blockSize, samples - at));
        }
        return out;
    }

    TempDir dir;
    std::string wavePath;
};

// Sustained level of the note (the zone's attack is 10 ms) on one channel.
float level (const std::vector<float>& x) { return peak (x, samplesAt (50.0), samplesAt (100.0)); }

// Each expected value follows from the settings. +10 dB gives 0.5 x 10^0.5 ≈ 1.58 and +12 dB gives
// 0.5 x 10^0.6 ≈ 1.99. Tune +24 reads a ratio of 4, and -30 reads 2^-2.5 ≈ 0.177.
std::vector<Case> cases()
{
    return {
        { "group tune +24 plays two octaves up", [] (IS&, GS& g) { g.tuneSemitones = 24.0f; },
          [] (const Output& o, ZInstrument&) { EXPECT_NEAR (pitchRatio (o.left, 0, samplesAt (100.0)), 4.0, 0.004); } },
        { "group tune -30 plays two and a half octaves down", [] (IS&, GS& g) { g.tuneSemitones = -30.0f; },
          [] (const Output& o, ZInstrument&) { EXPECT_NEAR (pitchRatio (o.left, 0, samplesAt (100.0)), std::pow (2.0, -2.5), 0.0005); } },
        { "instrument volume +10 dB", [] (IS& s, GS&) { s.volumeDb = 10.0f; },
          [] (const Output& o, ZInstrument&) { EXPECT_NEAR (level (o.left), amplitude * std::pow (10.0, 0.5), 0.005); } },
        { "group volume +12 dB", [] (IS&, GS& g) { g.volumeDb = 12.0f; },
          [] (const Output& o, ZInstrument&) { EXPECT_NEAR (level (o.left), amplitude * std::pow (10.0, 0.6), 0.005); } },
        { "LFO depth 2 on pitch: two semitones per unit",
          [] (IS& s, GS&)
          {
              s.lfoShape = static_cast<int32_t> (ZLFOShape::square); // +1 at phase 0
              s.lfoRateHz = 0.0f;
              s.lfoDestination = static_cast<int32_t> (ZLfoDestination::pitch);
              // A standing +1 shifts the pitch by the full depth: 2 semitones, a ratio of 2^(2/12)
              // ≈ 1.122.
              s.lfoDepth = 2.0f;
          },
          [] (const Output& o, ZInstrument&) { EXPECT_NEAR (pitchRatio (o.left, 0, samplesAt (100.0)), std::pow (2.0, 2.0 / 12.0), 0.001); } },
        { "negative LFO depth on volume inverts the LFO",
          [] (IS& s, GS&)
          {
              s.lfoShape = static_cast<int32_t> (ZLFOShape::square);
              s.lfoRateHz = 0.0f;
              s.lfoDestination = static_cast<int32_t> (ZLfoDestination::volume);
              s.lfoDepth = -3.0f; // gain |1 x -3 x 0.5 + 0.5| = 1
          },
          [] (const Output& o, ZInstrument&) { EXPECT_NEAR (level (o.left), amplitude, 0.002); } },
        { "LFO rate 0 stops the phase",
          [] (IS& s, GS&)
          {
              s.lfoShape = static_cast<int32_t> (ZLFOShape::triangle); // 0 at phase 0, rising
              s.lfoRateHz = 0.0f;
              s.lfoDestination = static_cast<int32_t> (ZLfoDestination::volume);
              s.lfoDepth = 1.0f; // gain 0.5 while the phase stands
          },
          [] (const Output& o, ZInstrument& instrument)
          {
              // A rate of 0 gives the LFO no phase step at all.
              EXPECT_EQ (instrument.lfo->getIncrement(), 0u);
              // The equality is exact: a window three seconds in matches one near the start only
              // if nothing moves the gain in between.
              EXPECT_EQ (peak (o.left, samplesAt (3000.0), samplesAt (3100.0)), peak (o.left, samplesAt (50.0), samplesAt (150.0)));
              // Half the sample's peak, which is 0.25.
              EXPECT_NEAR (peak (o.left, samplesAt (3000.0), samplesAt (3100.0)), amplitude * 0.5f, 0.0005);
          },
          samplesAt (3100.0) },
        { "glide of 2,000 ms is three quarters through after 1,500 ms",
          [] (IS& s, GS&)
          {
              s.voiceMode = static_cast<int32_t> (ZVoiceMode::mono);
              // A 2,000 ms glide reaches ratio 1 + 0.75 x (2 - 1) = 1.75 after 1,500 ms. The
              // window from 1,450 to 1,550 ms is centred there, and the render stops at its end.
              s.glideMs = 2000.0f;
          },
          // From the last note (60, ratio 1) to 72 (ratio 2), linear in the ratio.
          [] (const Output& o, ZInstrument&) { EXPECT_NEAR (pitchRatio (o.left, samplesAt (1450.0), samplesAt (1550.0)), 1.75, 0.01); },
          samplesAt (1550.0), 72 },
        { "group attack scale 3 makes the 10 ms attack 30 ms", [] (IS&, GS& g) { g.attackScale = 3.0f; },
          [] (const Output& o, ZInstrument&)
          {
              // The tone peaks every 100 samples: full level at its first peak after 30 ms.
              const int full = firstAtLeast (o.left, amplitude);
              // The scaled attack ends at 1,323 frames, and full level shows at a peak within one
              // more period, so by 1,423.
              EXPECT_GE (full, samplesAt (30.0));
              EXPECT_LE (full, samplesAt (30.0) + period);
          } },
        { "delay time above 8 s keeps the side's previous time",
          [] (IS& s, GS&)
          {
              s.delayOn = 1;
              // 10 s lies above the 8 s that the case's name gives as the limit, so the echo
              // follows the 0.01 s set by the previous file.
              s.delayTime = 10.0f;
              s.delayFeedback = 0.0f;
              s.delayMix = 1.0f; // the echo alone
          },
          [] (const Output& o, ZInstrument&)
          {
              // With the mix at the echo alone, the first non-zero sample marks where the echo
              // starts.
              const int echo = firstNonZero (o.left);
              EXPECT_GE (echo, samplesAt (10.0));
              // 10 ms is 441 frames, with four frames of slack.
              EXPECT_LE (echo, samplesAt (10.0) + 4);
          },
          samplesAt (100.0), 60,
          [] (IS& s)
          {
              // This file is loaded first into the same instrument, and its 0.01 s becomes the
              // side's previous time.
              s.delayOn = 1;
              s.delayTime = 0.01f;
              s.delayFeedback = 0.0f;
              s.delayMix = 1.0f;
          } },
        { "velocity floor -100 dB with span +20: -20 dB at full velocity",
          [] (IS& s, GS&)
          {
              // -20 dB is a factor of 0.1 on the 0.5 peak, giving 0.05.
              s.velocityMinDb = -100;
              s.velocitySpanDb = 20; // -100 + 1 x |-100 + 20|
          },
          [] (const Output& o, ZInstrument&) { EXPECT_NEAR (level (o.left), amplitude * 0.1, 0.0005); } },
        { "velocity floor +12 dB: +24 dB at full velocity", [] (IS& s, GS&) { s.velocityMinDb = 12; },
          [] (const Output& o, ZInstrument&) { EXPECT_NEAR (level (o.left), amplitude * std::pow (10.0, 1.2), 0.02); } },
        { "instrument pan -3: right gain |p + 1| = 2", [] (IS& s, GS&) { s.pan = -3.0f; },
          [] (const Output& o, ZInstrument&)
          {
              // Pan -3 leaves the left at the sample's peak and doubles the right.
              EXPECT_NEAR (level (o.left), amplitude, 0.001);
              EXPECT_NEAR (level (o.right), 2.0 * amplitude, 0.002);
          } },
        { "group pan +5: the zone's sum stops at the right", [] (IS&, GS& g) { g.pan = 5.0f; },
          [] (const Output& o, ZInstrument&)
          {
              // Exactly 0: nothing of the zone reaches the left.
              EXPECT_EQ (level (o.left), 0.0f);
              EXPECT_NEAR (level (o.right), amplitude, 0.001);
          } },
    };
}
} // namespace

// The cases run in order within one test. Each gets a new instrument, so nothing carries over
// between cases.
TEST_F (SettingsPlayedAsStored, FileValuesBeyondTheEditorRangesAreKeptAndHeard)
{
    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.name);
        auto s = baseSettings();
        auto g = baseGroup();
        c.change (s, g);
        const auto path = write ("case.qzk", s, g);

        auto instrument = std::make_unique<ZInstrument>();
        instrument->setSampleRate (static_cast<float> (rate));
        // Only the delay case has an earlier file; it is loaded into this instrument before the
        // case's own.
        if (c.previous)
        {
            auto before = baseSettings();
            c.previous (before);
            ASSERT_TRUE (instrument->loadFromFile (write ("previous.qzk", before, baseGroup())));
        }
        ASSERT_TRUE (instrument->loadFromFile (path));

        // memcmp compares every byte of the record, so a load that changed any field would fail
        // here.
        EXPECT_EQ (std::memcmp (&instrument->settings, &s, sizeof (s)), 0) << "the instrument record as the file has it";
        ASSERT_EQ (instrument->getNumGroups(), 1);
        EXPECT_EQ (std::memcmp (&instrument->getGroup (0)->settings, &g, sizeof (g)), 0) << "the group record as the file has it";

        const auto out = play (*instrument, c.note, c.samples);
        // A non-finite sample stops the case before its check, which would otherwise measure
        // meaningless numbers.
        for (const auto* channel : { &out.left, &out.right })
            for (float v : *channel)
                ASSERT_TRUE (std::isfinite (v));
        c.check (out, *instrument);

        // Played, the records still hold what the file holds.
        EXPECT_EQ (std::memcmp (&instrument->settings, &s, sizeof (s)), 0);
        EXPECT_EQ (std::memcmp (&instrument->getGroup (0)->settings, &g, sizeof (g)), 0);
    }
}
