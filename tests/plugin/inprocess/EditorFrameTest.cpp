// The editor frame on a processor: its three faces (no instruments, player,
// loading overlay), opening during and after loads, the reload after a
// failed load, the refresh and its skipping while a load is pending, the
// meters, and closing while work for it is still queued.
#include "CLoadingComponent.h"
#include "CNoInstrumentsPanel.h"
#include "EditorFixture.h"

#include <atomic>
#include <cmath>
#include <thread>

using namespace edtest;

namespace
{
// Holds the engine's structure on another thread: a load waits in it.
class StructureHold
{
public:
    // The worker thread takes the structure lock, and the constructor returns only once it holds
    // it. A load started right after construction therefore finds the structure already taken and
    // stays pending. Meanwhile the test thread stays free to pump messages and open editors.
    explicit StructureHold (ZInstrument& e) : engine (e)
    {
        thread = std::thread ([this]
        {
            // The lock is taken and later released on the worker thread itself, never on the test
            // thread, so the test thread is never the one blocked.
            engine.lockStructure();
            held = true;
            // Spins with yields until finish sets release; only then is the structure unlocked.
            while (! release)
                std::this_thread::yield();
            engine.unlockStructure();
        });
        // Without this wait the test could start its load before the worker had the lock, and the
        // load would run straight through instead of staying pending.
        while (! held)
            std::this_thread::yield();
    }
    // Releasing in the destructor means leaving the scope, including an early return from a failed
    // ASSERT, always lets the held load go on.
    ~StructureHold() { finish(); }
    void finish()
    {
        // release must be set before join, or join would wait on a thread that never stops
        // spinning. The joinable check makes a second call, explicit and then from the destructor,
        // do nothing.
        release = true;
        if (thread.joinable())
            thread.join();
    }

private:
    ZInstrument& engine;
    std::thread thread;
    // Both flags are written on one thread and read on the other, hence atomics.
    std::atomic<bool> held { false }, release { false };
};

// A new meter starts full and falls by itself; this brings it to its floor.
void settleMeters (CPlayerGUI& panel)
{
    // Decays each meter until its level drops below its minimum, so later checks compare against a
    // known floor instead of the start-up level.
    for (auto* meter : panel.meters)
        while (meter->getLevel() >= meter->getMinimum())
            meter->decay();
}

// True only when all three hold: visible, a child of this editor, and covering its whole local
// area. A visible overlay with the wrong parent or size counts as not shown.
bool overlayShows (CTVXGUI& editor)
{
    auto& overlay = *editor.loadingComponent;
    return overlay.isVisible() && overlay.getParentComponent() == &editor && overlay.getBounds() == editor.getLocalBounds();
}
} // namespace

TEST (EditorFrame, EmptyLibraryShowsTheNoInstrumentsPanelUntilAFolderIsChosen)
{
    EditorHarness h;
    auto& editor = h.open();

    EXPECT_EQ (editor.getWidth(), 600);
    EXPECT_EQ (editor.getHeight(), 250);
    ASSERT_NE (editor.noInstrumentsPanel, nullptr);
    auto& panel = *editor.noInstrumentsPanel;
    EXPECT_TRUE (panel.isVisible());
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 600, 250));
    EXPECT_EQ (panel.message.getText(), "Cannot find any instruments.");
    EXPECT_EQ (panel.message.getBounds(), juce::Rectangle<int> (0, 0, 600, 190));
    EXPECT_EQ (panel.chooseButton.getButtonText(), "Choose folder...");
    EXPECT_EQ (panel.chooseButton.getBounds(), juce::Rectangle<int> (225, 110, 150, 30));
    EXPECT_FALSE (editor.playerGUI->isVisible());
    // No player shows, so nothing drives the meter timer yet.
    EXPECT_FALSE (editor.isTimerRunning (CTVXGUI::meterTimerId));

    // A cancelled chooser changes nothing.
    panel.chooseButton.onClick();
    // No answer is queued, so the chooser returns nothing, the cancel case. The stub still records
    // its title and start folder.
    ASSERT_EQ (h.dialogs->chooserTitles.size(), 1u);
    EXPECT_EQ (h.dialogs->chooserTitles[0], "Locate instrument folder");
    EXPECT_EQ (h.dialogs->chooserStarts[0], juce::File::getSpecialLocation (juce::File::userHomeDirectory));
    EXPECT_EQ (h.processor->getNumPrograms(), 0);

    // A folder that does not exist is not scanned.
    h.dialogs->answers.push_back (juce::File (h.folder()).getChildFile ("missing"));
    panel.chooseButton.onClick();
    // The missing folder is not taken: the instruments folder stays the default beside the module.
    EXPECT_EQ (h.processor->instrumentsFolder, CTVX::defaultInstrumentsFolder (CTVX::getModuleFile()));

    // A folder with an instrument: scanned, loaded, and the player shows.
    h.write ("a.qzk", controlsLayout);
    h.dialogs->answers.push_back (juce::File (h.folder()));
    panel.chooseButton.onClick();
    // The scan and load finish off the message thread, and the editor switches faces on it, hence
    // settle and then pump.
    h.settle();
    ASSERT_TRUE (libtest::pumpUntil ([&] { return editor.playerGUI->isVisible(); }));

    EXPECT_EQ (h.processor->getNumPrograms(), 1);
    EXPECT_FALSE (panel.isVisible());
    EXPECT_EQ (editor.noInstrumentsPanel.get(), &panel) << "hidden, not deleted";
    // The size switches from the 600 x 250 frame to the player's size from controlsLayout.
    EXPECT_EQ (editor.getWidth(), 420);
    EXPECT_EQ (editor.getHeight(), 310);
    EXPECT_TRUE (editor.isTimerRunning (CTVXGUI::meterTimerId));
    EXPECT_FALSE (editor.isResizable());
}

TEST (EditorFrame, OpenedAfterALoadShowsThePlayer)
{
    EditorHarness h;
    h.write ("a.qzk", controlsLayout);
    h.scan();
    // The scan has already loaded the first instrument before the editor exists, so opening sees a
    // finished load.
    ASSERT_EQ (libtest::currentPath (*h.processor), libtest::jpath (h.instruments.path().string() + "/a.qzk"));

    auto& editor = h.open();
    // With instruments present at opening, no no-instruments panel is ever built.
    EXPECT_EQ (editor.noInstrumentsPanel, nullptr);
    EXPECT_TRUE (editor.playerGUI->isVisible());
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 420, 310));
    EXPECT_FALSE (editor.isResizable());
    EXPECT_TRUE (editor.isTimerRunning (CTVXGUI::meterTimerId));
    EXPECT_FALSE (overlayShows (editor));
    EXPECT_EQ (h.panel().knobs.size(), 6);
    EXPECT_EQ (h.label (instrumentLabel).getText(), "Test Instrument") << "refreshed on opening";
    // The processor's visibility flag follows whether the editor is showing; off screen both are
    // false.
    EXPECT_TRUE (h.processor->isEditorVisible() == editor.isShowing());
}

TEST (EditorFrame, PanelSizeIsHeldBetweenOnePixelAndWhatAScreenShows)
{
    // Each side is held to 1 to 4096 pixels on its own: a host is never
    // handed an editor without a size.
    struct Case
    {
        const char* name;
        const char* layout;
        int width, height;
    };
    // Each side is clamped separately: above 4096 gives 4096, zero or negative gives 1. For
    // example "-5" x "-99999999999" gives 1 x 1, though the height is beyond an int. A height that
    // is not a number also ends at 1.
    const Case cases[] = {
        { "100,000 x 100,000", "<Player width=\"100000\" height=\"100000\"><knob x=\"20\" y=\"20\"/></Player>", 4096, 4096 },
        { "100,000 wide", "<Player width=\"100000\" height=\"300\"><knob x=\"20\" y=\"20\"/></Player>", 4096, 300 },
        { "100,000 high", "<Player width=\"300\" height=\"100000\"><knob x=\"20\" y=\"20\"/></Player>", 300, 4096 },
        { "0 x 0", "<Player width=\"0\" height=\"0\"><knob x=\"20\" y=\"20\"/></Player>", 1, 1 },
        { "negative", "<Player width=\"-5\" height=\"-99999999999\"><knob x=\"20\" y=\"20\"/></Player>", 1, 1 },
        { "0 wide", "<Player width=\"0\" height=\"300\"><knob x=\"20\" y=\"20\"/></Player>", 1, 300 },
        { "0 high", "<Player width=\"300\" height=\"0\"><knob x=\"20\" y=\"20\"/></Player>", 300, 1 },
        { "not a number high", "<Player width=\"300\" height=\"abc\"><knob x=\"20\" y=\"20\"/></Player>", 300, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh harness per case, so no loaded instrument or editor carries over.
        EditorHarness h;
        h.write ("a.qzk", c.layout);
        h.scan();

        auto& editor = h.open();
        EXPECT_TRUE (editor.playerGUI->isVisible());
        EXPECT_EQ (h.panel().knobs.size(), 1);
        EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, c.width, c.height));
        EXPECT_EQ (h.panel().getBounds(), editor.getLocalBounds());

        // The whole panel paints.
        const auto snapshot = editor.createComponentSnapshot (editor.getLocalBounds());
        // Snapshotting the full bounds, even at 4096 x 4096, must yield an image of exactly that
        // size.
        EXPECT_EQ (snapshot.getBounds(), editor.getLocalBounds());
    }
}

TEST (EditorFrame, OpenedDuringALoadShowsTheOverlayAtOnce)
{
    EditorHarness h;
    h.write ("a.qzk", controlsLayout);
    h.write ("b.qzk", "<Player width=\"300\" height=\"200\"><knob 2=\"2\"/></Player>", 2, "B");
    h.scan();

    CTVXGUI* editor = nullptr;
    {
        StructureHold hold (h.engine());
        // Program 1 (b.qzk) is requested while the structure is held, so its load cannot finish
        // inside this scope.
        h.processor->loadInstrument (1, {}, {}, false);
        ASSERT_TRUE (h.processor->loadRequests.isPending());

        // Opening while a load is pending shows the overlay immediately, without waiting for the
        // delay timer. No panel is built yet, and the frame keeps its 600-pixel width.
        editor = &h.open();
        EXPECT_TRUE (overlayShows (*editor));
        EXPECT_EQ (h.panel().knobs.size(), 0) << "no panel before the load has finished";
        EXPECT_EQ (editor->getWidth(), 600);
    }

    // The hold was released when the scope ended, so the pending load can now complete.
    h.settle();
    ASSERT_TRUE (libtest::pumpUntil ([&] { return h.panel().knobs.size() == 1; }));
    EXPECT_FALSE (editor->loadingComponent->isVisible());
    // After the load the editor takes b.qzk's 300 x 200 layout size.
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 300, 200));
}

TEST (EditorFrame, OverlayGoesByItselfWhenTheAwaitedLoadEndsWithoutAHandBack)
{
    EditorHarness h;
    h.write ("a.qzk", controlsLayout);
    h.write ("b.qzk", "<Player width=\"300\" height=\"200\"><knob 2=\"2\"/></Player>", 2, "B");
    h.scan();

    // The load ends after the editor saw it pending but before the editor
    // is the processor's active one, so nothing is handed back to it.
    std::unique_ptr<CTVXGUI> editor;
    {
        StructureHold hold (h.engine());
        h.processor->loadInstrument (1, {}, {}, false);
        // Created straight from the processor and not through the harness, so the processor has no
        // active editor and will not pass loadFinished to it.
        editor.reset (dynamic_cast<CTVXGUI*> (h.processor->createEditor()));
        ASSERT_NE (editor, nullptr);
        ASSERT_EQ (h.processor->getActiveEditor(), nullptr);
        ASSERT_TRUE (overlayShows (*editor));
    }
    // The hold is gone; the load completes with no editor to tell.
    ASSERT_TRUE (libtest::waitForLoads (*h.processor));

    // The editor notices the finished load on its own, with no loadFinished call, and hides the
    // overlay.
    EXPECT_TRUE (libtest::pumpUntil ([&] { return ! editor->loadingComponent->isVisible(); }));
    EXPECT_EQ (editor->playerGUI->knobs.size(), 1);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 300, 200));
    EXPECT_TRUE (editor->isTimerRunning (CTVXGUI::meterTimerId));

    // The load's end, handed back late, does not build the panel again.
    auto* knob = editor->playerGUI->knobs[0];
    // A late loadFinished after the editor already caught up: the same knob pointer proves the
    // panel was not rebuilt.
    editor->loadFinished (true);
    EXPECT_EQ (editor->playerGUI->knobs[0], knob);
    editor.reset();
}

TEST (EditorFrame, OverlayShowsOnlyForLoadsLongerThanItsDelay)
{
    EditorHarness h;
    h.write ("a.qzk", controlsLayout);
    h.write ("b.qzk", controlsLayout, 2, "B", 0xff204080u);
    h.scan();
    auto& editor = h.open();

    // A quick load: its completion disarms the overlay before the tick.
    h.processor->loadInstrument (1, {}, {}, false);
    // Any load arms the delay timer first; the overlay waits for its tick.
    EXPECT_TRUE (editor.isTimerRunning (CTVXGUI::loadingTimerId));
    h.settle();
    // The load finished before the tick, so completion stopped the timer and the overlay never
    // appeared.
    EXPECT_FALSE (editor.isTimerRunning (CTVXGUI::loadingTimerId));
    EXPECT_FALSE (editor.loadingComponent->isVisible());

    // A slow one: the overlay shows, in the instrument's colour, from the tick on.
    {
        StructureHold hold (h.engine());
        h.processor->loadInstrument (0, {}, {}, false);
        // The background takes the colour of the instrument being loaded as soon as the load
        // starts, before the overlay shows. Here that is a.qzk, written without a colour argument.
        EXPECT_EQ (editor.loadingComponent->getBackgroundColour(), juce::Colour (0xff336699u));
        // Re-armed with 20 ms so the test need not sit out the processor's delay.
        editor.startLoadingOverlay (20); // the processor asks for 1000 ms
        EXPECT_FALSE (overlayShows (editor));
        ASSERT_TRUE (libtest::pumpUntil ([&] { return overlayShows (editor); }));
        // The timer is single-shot: after its tick it is stopped.
        EXPECT_FALSE (editor.isTimerRunning (CTVXGUI::loadingTimerId)) << "one tick";
    }
    h.settle();
    ASSERT_TRUE (libtest::pumpUntil ([&] { return ! editor.loadingComponent->isVisible(); }));
    // Hiding keeps the overlay as the editor's child rather than removing it.
    EXPECT_EQ (editor.loadingComponent->getParentComponent(), &editor) << "stays a child once added";
}

TEST (EditorFrame, LoadingColourAndProgress)
{
    EditorHarness h;
    auto& editor = h.open();
    const juce::Colour colour (0xff102030);
    // One colour sets all four: the background, hint text at contrasting(0.7), the bar's
    // foreground at contrasting(0.5) and the bar's background.
    editor.setLoadingColour (colour);
    auto& overlay = *editor.loadingComponent;
    EXPECT_EQ (overlay.getBackgroundColour(), colour);
    EXPECT_EQ (overlay.getHintLabel().findColour (juce::Label::textColourId), colour.contrasting (0.7f));
    EXPECT_EQ (overlay.getProgressBar().findColour (juce::ProgressBar::foregroundColourId), colour.contrasting (0.5f));
    EXPECT_EQ (overlay.getProgressBar().findColour (juce::ProgressBar::backgroundColourId), colour);

    // While the overlay shows, the load's progress reaches its bar.
    overlay.showIn (editor);
    // The comparison widens the stored float, since 0.4f converted to double is not exactly 0.4.
    h.processor->loadProgressFraction.store (0.4f);
    EXPECT_TRUE (libtest::pumpUntil ([&] { return overlay.progress == static_cast<double> (0.4f); }));

    // From another thread, the value reaches the overlay on the message thread.
    // The poll above would write the load's 0.4 over it at its next tick (the
    // message loop may run both in one pass), so it is stopped first.
    editor.stopTimer (CTVXGUI::midiTimerId);
    // Joined before pumping, so the value is posted from the other thread and applied only on the
    // message thread.
    std::thread ([&] { editor.setLoadingProgress (0.25f); }).join();
    EXPECT_TRUE (libtest::pumpUntil ([&] { return overlay.progress == 0.25; })) << "the bar shows " << overlay.progress;
}

TEST (EditorFrame, HostMidiLeftFromAnEarlierEditorIsNotReplayed)
{
    EditorHarness h;
    h.write ("a.qzk", controlsLayout);
    h.scan();
    h.open();
    h.close();

    // The audio thread queued a note for the editor that has just closed.
    juce::AudioBuffer<float> buffer (32, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    // The visible flag is raised only around processBlock, so the audio path queues the note for
    // an editor. It is then cleared as though that editor had closed.
    h.processor->setEditorVisible (true);
    h.processor->processBlock (buffer, midi);
    h.processor->setEditorVisible (false);
    ASSERT_EQ (h.processor->editorMidi.getNumReady(), 1);

    // The new editor must drop the one stale event; 60 ms of pumping covers several MIDI ticks.
    h.open();
    libtest::pumpFor (60); // several host MIDI ticks
    EXPECT_FALSE (h.panel().keyboardState.isNoteOn (1, 60));
    EXPECT_EQ (h.button (note60a).getState(), juce::Button::buttonNormal);

    // Host MIDI that arrives while it is open still shows.
    h.processor->editorMidi.push ({ 0x90, 60, 100 });
    EXPECT_TRUE (libtest::pumpUntil ([&] { return h.panel().keyboardState.isNoteOn (1, 60); }));
}

TEST (EditorFrame, AfterAFailedLoadTheUsersSettingsStayInEverySaveAndComeBackWithTheReload)
{
    using Failure = libtest::FailingProcessor::Failure;
    struct Case
    {
        const char* name;
        bool refused; // else a valid file whose load fails once it has cleared the instrument
        Failure failure;
    };
    const Case cases[] {
        { "refused before the instrument was cleared", true, Failure::none },
        { "aborted once the instrument was cleared", false, Failure::abort },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditorHarness h;
        auto& p = h.useProcessor<libtest::FailingProcessor>();
        p.loaderWaitMs = 10;
        const auto good = libtest::jpath (h.write ("a.qzk", controlsLayout));
        const auto other = libtest::jpath (h.write ("b.qzk", controlsLayout, 2, "Other"));
        h.scan();
        // The refused case writes 64 'x' bytes under broken/ as a file the loader rejects. The
        // aborted case uses the valid b.qzk with an abort injected.
        const auto bad = c.refused ? libtest::jpath (h.instruments.write ("broken/bad.qzk", std::vector<unsigned char> (64, 'x')))
                                   : other;
        h.open();

        // The user's settings and groups.
        zk::relaxedStore (p.engine.settings.volumeDb, -43.5f);
        // Volume, a group's volume and the current group are changed, the last two under the
        // structure lock, so the snapshot holds user edits.
        p.engine.updateParameters();
        {
            const ZInstrument::StructureLock lock (p.engine);
            zk::relaxedStore (h.group (1)->settings.volumeDb, -3.0f);
            p.engine.setCurrentGroup (2);
        }
        // Every later save, after the failure, after reopening and after the reload, must equal
        // this snapshot.
        const auto before = libtest::saveState (p);

        // The failure box stays open while the editor is closed and opened again.
        h.dialogs->holdMessages = true;
        // Messages are held, not run, so the failure box stays open across the close and reopen.
        p.failNext = c.failure;
        p.loadInstrument (-1, bad, {}, false);
        ASSERT_TRUE (libtest::pumpUntil ([&] { return h.dialogs->heldMessages.size() == 1; }));
        EXPECT_FALSE (p.loadRequests.lastLoadSucceeded());
        EXPECT_EQ (libtest::saveState (p), before);

        h.close();
        h.open();
        // On reopening, a refused load leaves the bad path requested with nothing pending. An
        // abort, which cleared the instrument, queues a reload of good.
        EXPECT_EQ (libtest::requestedPath (p), c.refused ? bad : good); // a reload only of what was cleared
        EXPECT_EQ (p.loadRequests.isPending(), ! c.refused);
        EXPECT_EQ (libtest::saveState (p), before);

        // Running the held callback closes the box. Afterwards, in both cases, the good instrument
        // and the user's settings are in place.
        h.dialogs->heldMessages[0]();
        h.settle();
        EXPECT_EQ (h.dialogs->heldMessages.size(), 1u);
        EXPECT_EQ (p.engine.name, "Test Instrument");
        EXPECT_EQ (libtest::currentPath (p), good);
        EXPECT_EQ (libtest::saveState (p), before);
        EXPECT_FLOAT_EQ (zk::relaxedLoad (p.engine.settings.volumeDb), -43.5f);
        EXPECT_TRUE (h.panel().isVisible());
    }
}

TEST (EditorFrame, FailedFirstLoadAsksForNothing)
{
    EditorHarness h;
    const auto bad = libtest::jpath (h.instruments.write ("bad.qzk", std::vector<unsigned char> (64, 'x')));
    // The failure comes before any instrument was ever loaded, so there is nothing to reload.
    h.processor->loadInstrument (-1, bad, {}, false);
    h.settle();
    ASSERT_FALSE (h.processor->loadRequests.lastLoadSucceeded());

    h.open();
    EXPECT_FALSE (h.processor->loadRequests.isPending());
    EXPECT_EQ (libtest::requestedPath (*h.processor), bad);
}

TEST (EditorFrame, RefreshIsSkippedWhileALoadIsPending)
{
    EditorHarness h;
    h.write ("a.qzk", controlsLayout);
    h.scan();
    auto& editor = h.open();
    // These readings fit a linear map of -30..+6 dB onto 0..1: the start gives 30/36 (0 dB), -30
    // gives 0, and +6 gives 1.
    ASSERT_NEAR (h.knob (volumeKnob).getValue(), 1.0 - 6.0 / 36.0, 1.0e-6);

    zk::relaxedStore (h.engine().settings.volumeDb, -30.0f);
    // Requesting a generation makes loadRequests report a pending load with no load running.
    const auto generation = h.processor->loadRequests.generationsForTesting().request();
    editor.handleAsyncUpdate();
    EXPECT_NEAR (h.knob (volumeKnob).getValue(), 1.0 - 6.0 / 36.0, 1.0e-6) << "no control changes";
    EXPECT_TRUE (editor.isTimerRunning (CTVXGUI::loadingTimerId)) << "a load from elsewhere arms the overlay";

    // Finishing that generation clears the pending state, so the next refresh applies -30 dB and
    // the knob reaches 0.
    h.processor->loadRequests.generationsForTesting().finish (generation);
    editor.handleAsyncUpdate();
    EXPECT_NEAR (h.knob (volumeKnob).getValue(), 0.0, 1.0e-6);
}

TEST (EditorFrame, ProcessorRefreshReachesTheEditorAsynchronously)
{
    EditorHarness h;
    h.write ("a.qzk", controlsLayout);
    h.scan();
    h.open();

    zk::relaxedStore (h.engine().settings.volumeDb, 6.0f);
    // The refresh runs on another thread and is joined. The knob has not moved yet because the
    // update is only posted to the message thread.
    std::thread ([&] { h.processor->parametersChanged(); }).join();
    EXPECT_NE (h.knob (volumeKnob).getValue(), 1.0);
    EXPECT_TRUE (libtest::pumpUntil ([&] { return h.knob (volumeKnob).getValue() == 1.0; }));
}

TEST (EditorFrame, ClosingWithWorkStillQueuedIsSafe)
{
    EditorHarness h;
    h.write ("a.qzk", controlsLayout);
    h.scan();

    // Each round queues every kind of editor work and then closes before pumping. The pump then
    // runs that work with the editor gone.
    for (int round = 0; round < 3; ++round)
    {
        auto& editor = h.open();
        h.processor->requestEditorRefresh();
        editor.setLoadingProgress (0.5f);
        editor.postNoteMessage (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90));
        editor.triggerAsyncUpdate();
        h.processor->editorMidi.push ({ 0x90, 60, 100 });
        h.close();
        libtest::pumpFor (30);
    }

    EXPECT_FALSE (h.processor->editorOpen.load());
    h.processor->requestEditorRefresh(); // no editor: nothing is posted
    libtest::pumpFor (10);
    // Passing here means only that no queued work touched the closed editors.
    SUCCEED();
}

TEST (EditorFrame, RefreshesFromOtherThreadsWhileTheEditorOpensAndCloses)
{
    EditorHarness h;
    h.write ("a.qzk", controlsLayout);
    h.scan();

    std::atomic<bool> stop { false };
    // Three notifications run nonstop from another thread while the main thread opens and closes
    // the editor five times.
    std::thread other ([&]
    {
        while (! stop)
        {
            h.processor->parametersChanged();
            h.processor->groupsChanged();
            h.processor->setGroupParameter (0, 100, -6.0f);
            std::this_thread::yield();
        }
    });

    for (int round = 0; round < 5; ++round)
    {
        h.open();
        libtest::pumpFor (20);
        h.close();
        libtest::pumpFor (5);
    }
    // The worker is stopped and joined before the last pump, so nothing is posted after the final
    // check.
    stop = true;
    other.join();
    libtest::pumpFor (10);
    EXPECT_FALSE (h.processor->editorOpen.load());
}

TEST (EditorFrame, MetersTakeThePeaksAndClearThem)
{
    EditorHarness h;
    h.write ("a.qzk", controlsLayout);
    h.scan();
    auto& editor = h.open();
    editor.stopTimer (CTVXGUI::meterTimerId); // driven by hand below

    auto& meters = h.panel().meters;
    ASSERT_EQ (meters.size(), 4);
    settleMeters (h.panel());
    const float floor = meters[2]->getLevel();

    // Meters read 20·log10(peak): 0.5 gives about -6.02 dB and 0.25 about -12.04 dB.
    h.processor->peakLevels[0] = 0.5f;   // channel 1
    h.processor->peakLevels[32] = 0.25f; // loudest left
    h.processor->peakLevels[7] = 0.9f;   // channel 8: no meter
    editor.updateMeters();

    EXPECT_NEAR (meters[0]->getLevel(), 20.0f * std::log10 (0.5f), 1.0e-4f);
    EXPECT_NEAR (meters[3]->getLevel(), 20.0f * std::log10 (0.5f), 1.0e-4f) << "two meters on one channel";
    EXPECT_NEAR (meters[1]->getLevel(), 20.0f * std::log10 (0.25f), 1.0e-4f);
    EXPECT_EQ (meters[2]->getLevel(), floor) << "channel 35 names no slot";
    // Every slot is cleared after an update, including slot 7, which no meter reads.
    for (int i = 0; i < CTVX::numPeakLevels; ++i)
        EXPECT_EQ (h.processor->peakLevels[i], 0.0f) << i;

    // Without meters the peaks are cleared all the same.
    EditorHarness empty;
    // No instruments, so no meters, yet updateMeters still clears the peaks.
    auto& bare = empty.open();
    empty.processor->peakLevels[3] = 1.0f;
    bare.updateMeters();
    EXPECT_EQ (empty.processor->peakLevels[3], 0.0f);
}

TEST (EditorFrame, MeterTimerFeedsTheMetersFromTheAudioThreadsPeaks)
{
    EditorHarness h;
    h.write ("a.qzk", controlsLayout);
    h.scan();
    auto& editor = h.open();
    editor.stopTimer (CTVXGUI::meterTimerId);
    settleMeters (h.panel());
    // Restarted at its usual interval. A peak of 1.0 reads 0 dB, so a level above -1 shows the
    // timer fed it, and the slot is then cleared.
    editor.startTimer (CTVXGUI::meterTimerId, CTVXGUI::meterIntervalMs);
    h.processor->peakLevels[0] = 1.0f;
    EXPECT_TRUE (libtest::pumpUntil ([&] { return h.panel().meters[0]->getLevel() > -1.0f; }));
    EXPECT_EQ (h.processor->peakLevels[0], 0.0f);
}
