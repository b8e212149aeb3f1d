// The editor through the VST3 bundle: a host opens it in a window, plays
// while it shows, and closes it, with and without instruments, with an
// instrument whose layout cannot be read, and around a refused load's box.
// Needs a display (run under scripts/with-display.sh); skipped without one.
#include "HostFixture.h"
#include "HostXErrors.h"
#include "X11Windows.h"
#include "ZSettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace
{
bool hasDisplay()
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return false;
    quietXErrorsLikeAHost();
    return true;
}

// Plays a few blocks with notes and controllers while the message loop runs,
// so the editor's keyboard, note buttons, knobs and meters get work.
void playWhileShowing (juce::AudioPluginInstance& p, int blocks)
{
    juce::AudioBuffer<float> buffer (p.getTotalNumOutputChannels(), 256);
    for (int i = 0; i < blocks; ++i)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60 + i % 12, (juce::uint8) 100), 0);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, i % 128), 10);
        midi.addEvent (juce::MidiMessage::pitchWheel (1, 8192 + i), 20);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60 + (i + 6) % 12), 30);
        buffer.clear();
        p.processBlock (buffer, midi);
        pumpMessages (5);
    }
}

struct OpenEditor
{
    explicit OpenEditor (juce::AudioPluginInstance& p) : editor (p.createEditorIfNeeded())
    {
        if (editor != nullptr)
        {
            editor->setVisible (true);
            editor->addToDesktop (0);
        }
    }

    ~OpenEditor()
    {
        if (editor != nullptr)
            editor->removeFromDesktop();
        editor.reset();
        pumpMessages (50);
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace

TEST (Vst3BundleEditor, OpensAndClosesWithAnInstrument)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";

    HostFixtureHome home;
    ToneInstrumentDesc desc;
    desc.layout = R"(<Player width="420" height="310">
        <label x="0" y="0" width="200" height="20" 2="1"/>
        <knob x="0" y="30" width="40" height="40" 2="2"/>
        <knob x="40" y="30" width="40" height="40" 2="207"/>
        <knob x="80" y="30" width="40" height="40" 2="9"/>
        <button x="120" y="30" width="40" height="20" 2="10" 10="60"/>
        <meter x="200" y="0" width="2" height="14" 2="1"/>
        <meter x="204" y="0" width="2" height="14" 2="33"/>
        <keyboard x="0" y="250" width="420" height="60" 4="36,95"/>
      </Player>)";
    const auto tone = home.addInstrument ("Tone.qzk", desc);
    ASSERT_TRUE (home.rememberInstrumentsFolder());

    auto hosted = loadBundle (48000.0, 256);
    ASSERT_NE (hosted.instance, nullptr);
    auto& p = *hosted.instance;
    ASSERT_TRUE (p.hasEditor());
    p.prepareToPlay (48000.0, 256);
    playWhileShowing (p, 20);

    ASSERT_TRUE (waitForInstrument (p, tone, 0));
    juce::AudioBuffer<float> buffer (p.getTotalNumOutputChannels(), 256);
    ASSERT_TRUE (renderUntilSound (p, buffer)) << describeInstance (p);

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        OpenEditor open (p);
        ASSERT_NE (open.editor, nullptr);
        // The plug-in's editor takes the size of the instrument's layout.
        pumpMessagesUntil ([&] { return open.editor->getWidth() == 420 && open.editor->getHeight() == 310; }, 10000);
        EXPECT_EQ (open.editor->getWidth(), 420);
        EXPECT_EQ (open.editor->getHeight(), 310);
        playWhileShowing (p, 20);
    }

    playWhileShowing (p, 5); // processing after the editor has gone
    p.releaseResources();
}

TEST (Vst3BundleEditor, OpensWithoutInstruments)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";

    HostFixtureHome home; // no remembered folder: nothing to scan

    auto hosted = loadBundle (48000.0, 256);
    ASSERT_NE (hosted.instance, nullptr);
    auto& p = *hosted.instance;
    p.prepareToPlay (48000.0, 256);
    {
        OpenEditor open (p);
        ASSERT_NE (open.editor, nullptr);
        pumpMessages (200);
        EXPECT_EQ (open.editor->getWidth(), 600);
        EXPECT_EQ (open.editor->getHeight(), 250);
        playWhileShowing (p, 10);
    }
    p.releaseResources();
}

TEST (Vst3BundleEditor, ClosesWhileTheFirstLoadIsStillRunning)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";

    HostFixtureHome home;
    ToneInstrumentDesc big;
    big.frames = 4410 * 200; // a longer read
    home.addInstrument ("Big.qzk", big);
    ASSERT_TRUE (home.rememberInstrumentsFolder());

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        auto hosted = loadBundle (48000.0, 256);
        ASSERT_NE (hosted.instance, nullptr);
        {
            OpenEditor open (*hosted.instance); // the constructor's load has only just been queued
            ASSERT_NE (open.editor, nullptr);
            pumpMessages (round * 20);
        }
        hosted.instance.reset();
        pumpMessages (20);
    }
}

TEST (Vst3BundleEditor, OpensOnAnInstrumentWhoseLayoutCannotBeRead)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";

    HostFixtureHome home;
    ToneInstrumentDesc broken;
    broken.layout = ""; // no document: the layout error box
    const auto brokenPath = home.addInstrument ("Broken.qzk", broken);
    ASSERT_TRUE (home.rememberInstrumentsFolder());

    auto hosted = loadBundle (48000.0, 256);
    ASSERT_NE (hosted.instance, nullptr);
    auto& p = *hosted.instance;
    p.prepareToPlay (48000.0, 256);

    // Opened once the load has ended, the editors show its built-in panel at once.
    ASSERT_TRUE (waitForInstrument (p, brokenPath, 0));
    juce::AudioBuffer<float> buffer (p.getTotalNumOutputChannels(), 256);
    ASSERT_TRUE (renderUntilSound (p, buffer)) << describeInstance (p);

    X11Windows screen;
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);

        // The view is made with the plug-in's message thread held: a dialog
        // opened from inside it would wait for that thread for ever.
        std::atomic<bool> made { false };
        std::thread watchdog ([&made]
        {
            for (int i = 0; i < 3000 && ! made.load(); ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            if (! made.load())
            {
                std::fprintf (stderr, "creating the editor waited on a dialog\n");
                std::_Exit (1);
            }
        });
        {
            OpenEditor open (p);
            made.store (true);
            watchdog.join();
            ASSERT_NE (open.editor, nullptr);

            // The built-in panel, and the box once the view is made.
            EXPECT_EQ (open.editor->getWidth(), 593);
            EXPECT_EQ (open.editor->getHeight(), 242);
            pumpMessagesUntil ([&] { return screen.countShowing ("Layout XML Format Error") >= round + 1; }, 10000);
            EXPECT_EQ (screen.countShowing ("Layout XML Format Error"), round + 1);
        }
    }

    // Released with both boxes open: the plug-in closes them itself.
    p.releaseResources();
    hosted.instance.reset();
    EXPECT_TRUE (pumpMessagesUntil ([&] { return screen.countShowing ("Layout XML Format Error") == 0; }, 5000));
}

TEST (Vst3BundleEditor, ARefusedLoadCostsNoSettingsThroughItsBoxAndAnEditorOpenedAgain)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";
    X11Windows screen;
    const std::string boxTitle = "Dravlin 2 Zede";

    // Program 1's file has version 199, which the reader refuses.
    HostFixtureHome home;
    const auto first = home.addInstrument ("A.qzk", ToneInstrumentDesc {});
    auto refused = buildToneInstrument ({});
    const int32_t oldVersion = 199;
    std::memcpy (refused.data() + 4, &oldVersion, sizeof (oldVersion));
    home.addFile ("B.qzk", refused);
    ASSERT_TRUE (home.rememberInstrumentsFolder());

    auto hosted = loadBundle (48000.0, 512);
    ASSERT_NE (hosted.instance, nullptr);
    auto& p = *hosted.instance;
    p.prepareToPlay (48000.0, 512);
    ASSERT_EQ (p.getNumPrograms(), 2);
    ASSERT_TRUE (waitForInstrument (p, first, 0));
    const float loud = notePeak (p);
    ASSERT_GT (loud, 0.001f) << "program 0 does not play; " << describeInstance (p);

    // Gain to -43.5 dB.
    juce::AudioProcessorParameter* gain = nullptr;
    for (auto* parameter : p.getParameters())
        if (parameter->getName (64) == "Gain")
            gain = parameter;
    ASSERT_NE (gain, nullptr);
    gain->setValueNotifyingHost ((-43.5f + 60.0f) / 66.0f);
    const float quiet = loud * std::pow (10.0f, -43.5f / 20.0f);
    auto isQuiet = [quiet] (float peak) { return std::abs (peak - quiet) <= 0.1f * quiet; };
    ASSERT_TRUE (isQuiet (waitForPeak (p, isQuiet)));

    // What every save must hold from here on: program 0's path and records,
    // the Gain change included.
    juce::MemoryBlock saved;
    ASSERT_TRUE (waitForInstrument (p, first, 0, &saved));
    const auto savedDb = savedVolumeDb (saved);
    ASSERT_TRUE (savedDb.has_value()) << describeBlock (saved);
    ASSERT_FLOAT_EQ (*savedDb, -43.5f);

    auto editor = std::make_unique<OpenEditor> (p);
    ASSERT_NE (editor->editor, nullptr);
    pumpMessages (200);
    ASSERT_EQ (screen.countShowing (boxTitle), 0);

    p.setCurrentProgram (1);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return screen.countShowing (boxTitle) == 1; }, 10000))
        << "no failure box";
    EXPECT_EQ (componentState (p), saved) << describeInstance (p, &saved);

    // Closed and opened again while the box waits for its answer.
    editor.reset();
    editor = std::make_unique<OpenEditor> (p);
    ASSERT_NE (editor->editor, nullptr);
    for (int save = 0; save < 3; ++save)
    {
        SCOPED_TRACE (save);
        pumpMessages (100);
        EXPECT_EQ (componentState (p), saved) << describeInstance (p, &saved);
    }

    EXPECT_EQ (screen.closeShowing (boxTitle), 1);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return screen.countShowing (boxTitle) == 0; }, 5000));
    pumpMessages (500); // what the answer lets run has run

    EXPECT_EQ (componentState (p), saved) << describeInstance (p, &saved);
    EXPECT_TRUE (isQuiet (waitForPeak (p, [] (float peak) { return peak > 0.0f; })));
    EXPECT_EQ (componentState (p), saved) << describeInstance (p, &saved);

    editor.reset();
    p.releaseResources();
}
