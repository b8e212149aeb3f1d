// Instrument files holding settings beyond the editor's and the host
// parameters' ranges, loaded through the processor with its editor closed
// and open: they play finite, and the host state saves their settings and
// group records as the file holds them, after the editor has shown them on
// its controls and the host has read its parameters.

#include "EditorFixture.h"
#include "PluginTestSupport.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
using IS = ZInstrumentSettings;
using GS = ZGroupSettings;

// A knob for every knob function, faders and combos for the instrument's
// and the current group's settings.
std::string everyControlLayout()
{
    // Builds a player layout with one control per function, each placed to the right of the last.
    // The function number goes in the attribute named "2".
    std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?><Player width="900" height="200">)";
    int x = 0;
    auto add = [&] (const char* kind, int function, int width, int height)
    {
        xml += "<" + std::string (kind) + " x=\"" + std::to_string (x) + "\" y=\"0\" width=\"" + std::to_string (width)
               + "\" height=\"" + std::to_string (height) + "\" 2=\"" + std::to_string (function) + "\"/>";
        x += width;
    };
    // 32 knobs, 8 faders and 12 combos, the counts the panel is checked against below.
    for (int f : { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 100, 101, 102, 103, 104, 105, 106, 107, 400, 401, 402, 405, 406,
                   407, 408, 409, 410, 411, 412, 413, 414 })
        add ("knob", f, 20, 20);
    for (int f : { 2, 3, 5, 100, 101, 106, 107, 405 })
        add ("fader", f, 10, 100);
    for (int f : { 1, 2, 3, 4, 5, 6, 7, 100, 101, 102, 200, 201 })
        add ("combo", f, 20, 20);
    return xml + "</Player>";
}

struct Case
{
    const char* name;
    std::function<void (IS&, GS&)> change;
};

// Combines thirteen of the single cases. Group release scale 40, LFO depth -0.5, group tune -30
// and velocity floor +12 are not part of it.
void beyondTheEditor (IS& s, GS& g)
{
    s.volumeDb = 10.0f;
    s.pan = -3.0f;
    s.glideMs = 2000.0f;
    s.lfoRateHz = 0.0f;
    s.lfoDepth = 2.0f;
    s.velocityMinDb = -100;
    s.velocitySpanDb = 20;
    s.filterType = 1;
    s.filterCutoff = 1.5f;
    s.delayOn = 1;
    s.delayTime = 10.0f;
    s.controller91Level = 4.0f;
    g.volumeDb = 12.0f;
    g.tuneSemitones = 24.0f;
    g.attackScale = 3.0f;
    g.pan = 5.0f;
}

// Each case sets one or more values the file may hold beyond the editor's ranges; the last case
// applies beyondTheEditor.
const Case cases[] = {
    { "group tune +24", [] (IS&, GS& g) { g.tuneSemitones = 24.0f; } },
    { "group tune -30", [] (IS&, GS& g) { g.tuneSemitones = -30.0f; } },
    { "instrument volume +10 dB", [] (IS& s, GS&) { s.volumeDb = 10.0f; } },
    { "group volume +12 dB", [] (IS&, GS& g) { g.volumeDb = 12.0f; } },
    { "LFO depth 2", [] (IS& s, GS&) { s.lfoDepth = 2.0f; } },
    { "LFO depth -0.5", [] (IS& s, GS&) { s.lfoDepth = -0.5f; } },
    { "LFO rate 0", [] (IS& s, GS&) { s.lfoRateHz = 0.0f; } },
    { "glide 2,000 ms", [] (IS& s, GS&) { s.glideMs = 2000.0f; } },
    { "group attack scale 3", [] (IS&, GS& g) { g.attackScale = 3.0f; } },
    { "group release scale 40", [] (IS&, GS& g) { g.releaseScale = 40.0f; } },
    { "delay time 10 s", [] (IS& s, GS&) { s.delayOn = 1; s.delayTime = 10.0f; } },
    { "velocity floor -100 dB, span +20 dB", [] (IS& s, GS&) { s.velocityMinDb = -100; s.velocitySpanDb = 20; } },
    { "velocity floor +12 dB", [] (IS& s, GS&) { s.velocityMinDb = 12; } },
    { "instrument pan -3", [] (IS& s, GS&) { s.pan = -3.0f; } },
    { "group pan 5", [] (IS&, GS& g) { g.pan = 5.0f; } },
    { "filter cutoff 1.5", [] (IS& s, GS&) { s.filterType = 1; s.filterCutoff = 1.5f; } },
    { "controller 91 level 4", [] (IS& s, GS&) { s.controller91Level = 4.0f; } },
    { "all of them", beyondTheEditor },
};

// Returns false at the first NaN or infinite sample in any channel.
bool finite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;
    return true;
}
} // namespace

TEST (SettingsSavedAsLoaded, FileValuesBeyondTheEditorRangesAreSavedAsTheFileHoldsThem)
{
    // The same cases run once without an editor and once with it open, so showing the values on
    // the controls is also covered.
    for (const bool withEditor : { false, true })
    {
        SCOPED_TRACE (withEditor ? "editor open" : "no editor");
        edtest::EditorHarness h;
        h.processor->prepareToPlay (44100.0, 512);
        if (withEditor)
            h.open();

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            libtest::InstrumentDesc desc;
            // Two groups make the saved state hold two group records; the change touches only the
            // first.
            desc.groupLevels = { 0.25f, 0.25f };
            auto record = libtest::makeRecord (desc);
            record.layout = everyControlLayout();
            record.settings.lfoDepthSource = static_cast<int32_t> (ZLfoDepthSource::none); // no controller rewrites the depth
            // The change edits the record before it is written, so the file holds the out-of-range
            // values.
            c.change (record.settings, record.groups[0].settings);
            const auto path = h.instruments.write (std::string (c.name) + ".qzk", InstrumentFileWriter::build (record));

            // The host parameter values are recorded before the load so they can be compared after
            // it.
            std::vector<float> hostValues;
            for (auto* parameter : h.processor->getParameters())
                hostValues.push_back (parameter->getValue());

            h.processor->loadInstrument (-1, libtest::jpath (path), {}, false);
            // settle lets the load complete before anything is checked.
            h.settle();
            ASSERT_EQ (libtest::currentPath (*h.processor), libtest::jpath (path));

            // Shown on every control, read by the host, played.
            if (withEditor)
            {
                ASSERT_NE (h.editor->playerGUI, nullptr);
                ASSERT_EQ (h.panel().knobs.size(), 32);
                ASSERT_EQ (h.panel().faders.size(), 8);
                ASSERT_EQ (h.panel().combos.size(), 12);
                // Pushes the loaded values onto every control, then pumps messages so any callback
                // from the controls runs before the state is saved.
                h.editor->refreshControls();
                libtest::pumpFor (20);
            }
            // The host's values are its own: nothing of the file, clamped
            // or not, is written into them.
            const auto parameters = h.processor->getParameters();
            for (size_t i = 0; i < hostValues.size(); ++i)
            {
                SCOPED_TRACE (parameters[static_cast<int> (i)]->getName (64).toStdString());
                EXPECT_EQ (parameters[static_cast<int> (i)]->getValue(), hostValues[i]);
                (void) parameters[static_cast<int> (i)]->getCurrentValueAsText();
            }
            // Four blocks with a note in the second, so silence before the note and sound during
            // and after it must all be finite.
            for (int block = 0; block < 4; ++block)
            {
                juce::AudioBuffer<float> buffer (2, 512);
                auto midi = block == 1 ? noteOnAt (60, 100, 0) : juce::MidiBuffer();
                h.processor->processBlock (buffer, midi);
                EXPECT_TRUE (finite (buffer)) << "block " << block;
            }

            const auto state = libtest::saveState (*h.processor);
            // The settings record starts after the path and one byte more.
            const size_t rest = path.size() + 1;
            // The state must be exactly that prefix, 600 bytes from the start of the settings
            // record to the first group record, and then two group records.
            ASSERT_EQ (state.getSize(), rest + 600 + 2 * sizeof (GS));
            const auto* bytes = static_cast<const char*> (state.getData());
            EXPECT_EQ (std::memcmp (bytes + rest, &record.settings, sizeof (IS)), 0) << "settings record";
            for (size_t i = 0; i < 2; ++i)
            {
                SCOPED_TRACE (i);
                // For example, with a 40-character path the settings record is compared from byte
                // 41, group 0 from byte 641, and group 1 from byte 641 + sizeof (GS).
                EXPECT_EQ (std::memcmp (bytes + rest + 600 + i * sizeof (GS), &record.groups[i].settings, sizeof (GS)), 0)
                    << "group record";
            }
        }
    }
}
