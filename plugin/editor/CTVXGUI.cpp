// The editor frame: construction, the three faces (player, no instruments,
// loading overlay), the refresh, the timers and the host MIDI hand-over.
#include "CTVXGUI.h"

#include "CDialogs.h"
#include "CLoadingComponent.h"
#include "CNoInstrumentsPanel.h"
#include "CNoteButtonMessage.h"
#include "CStructureAccess.h"
#include "CTVX.h"
#include "CWebAddress.h"

#include <array>
#include <cmath>

namespace
{
void showMenuAsync (const juce::PopupMenu& menu, std::function<void (int)> done)
{
    if (! CDialogs::hasDisplay())
    {
        done (0);
        return;
    }
    juce::PopupMenu shown (menu);
    shown.showMenuAsync (juce::PopupMenu::Options(), [done = std::move (done)] (int result) { done (result); });
}
} // namespace

//==============================================================================
CTVXGUI::CTVXGUI (CTVX& processor)
    : juce::AudioProcessorEditor (processor),
      audioProcessor (&processor),
      selfReference (this)
{
    showMenu = showMenuAsync;
    // The processor owns the choosers, so none outlives it.
    chooseFile = [this] (const juce::String& title, const juce::File& start, const juce::String& patterns,
                         std::function<void (const juce::File&)> done)
    {
        audioProcessor->dialogs->chooseFile (title, start, patterns, std::move (done));
    };
    openWebAddress = [] (const juce::String& address) { CWebAddress::open (address); };

    setSize (defaultWidth, defaultHeight);

    playerGUI = std::make_unique<CPlayerGUI> (&processor.engine, this);
    addAndMakeVisible (*playerGUI);

    // A layout's error box is shown once the call that rebuilt the panel has
    // returned: this constructor may run inside a host call whose thread
    // JUCE's message thread is waiting for, and must never wait on a dialog.
    playerGUI->showMessageBox = [editor = selfReference] (const juce::String& title, const juce::String& message)
    {
        juce::MessageManager::callAsync ([editor, title, message]
        {
            if (editor != nullptr)
                editor->audioProcessor->dialogs->showMessage (title, message, [] {});
        });
    };

    bool libraryEmpty;
    {
        const std::lock_guard<std::mutex> lock (processor.libraryMutex);
        libraryEmpty = processor.instrumentFiles.isEmpty();
    }
    const auto currentPath = processor.loadRequests.currentPath();

    if (libraryEmpty)
    {
        noInstrumentsPanel = std::make_unique<CNoInstrumentsPanel> (getWidth(), getHeight(), [this] { chooseInstrumentFolder(); });
        addAndMakeVisible (*noInstrumentsPanel);
        playerGUI->setVisible (false);
    }

    loadingComponent = std::make_unique<CLoadingComponent>();
    if (isPending())
    {
        awaitingLoad = true;
        loadingComponent->showIn (*this);
    }

    // Host MIDI left from an earlier editor ended long ago: replayed here it
    // would show keys as held.
    processor.editorMidi.clear();
    processor.setEditorOpen (true);
    startTimer (midiTimerId, midiIntervalMs);

    if (! isPending() && currentPath.isNotEmpty())
        instrumentLoaded();

    // The last load failed after it had cleared the instrument: back to the
    // instrument that loaded last, with the user's settings (nothing when
    // none ever loaded, or when the failed load changed nothing).
    processor.reloadAfterFailedLoad();
}

CTVXGUI::~CTVXGUI()
{
    audioProcessor->setEditorOpen (false);
    audioProcessor->setEditorVisible (false);
    stopTimer (meterTimerId);
    stopTimer (loadingTimerId);
    stopTimer (midiTimerId);
    stopTimer (instrumentMenuTimerId);
    cancelPendingUpdate();

    loadingComponent.reset();
    noInstrumentsPanel.reset();
    playerGUI.reset();
}

bool CTVXGUI::isPending() const
{
    return audioProcessor->loadRequests.isPending();
}

//==============================================================================
void CTVXGUI::instrumentLoaded()
{
    if (playerGUI == nullptr)
        return;

    builtForGeneration = audioProcessor->loadRequests.latestFinished();

    // A layout that cannot be read leaves the built-in panel, from which
    // the user can still play and choose another instrument.
    if (! playerGUI->loadLayout())
        playerGUI->loadDefaultLayout();

    setBounds (0, 0, playerGUI->getWidth(), playerGUI->getHeight());
    refreshControls();
    setResizable (false, false);
    startTimer (meterTimerId, meterIntervalMs);

    playerGUI->setVisible (true);
    if (noInstrumentsPanel != nullptr)
        noInstrumentsPanel->setVisible (false);
}

void CTVXGUI::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xffd3d3d3));
}

void CTVXGUI::refreshControls()
{
    if (playerGUI == nullptr)
        return;

    // One hold for the whole refresh; when a load or the streaming thread
    // keeps the structure, the refresh runs again a little later.
    const CStructureAccess access (audioProcessor->engine);
    if (! access.owns())
    {
        triggerAsyncUpdate();
        return;
    }

    refreshSliders();
    refreshComboBoxes();
    refreshButtons();
    refreshInstrumentLabels();
    refreshGroupLabels();
}

void CTVXGUI::handleAsyncUpdate()
{
    if (isPending())
    {
        // A load requested from the host's thread armed no overlay timer.
        if (! isTimerRunning (loadingTimerId) && ! loadingComponent->isVisible())
            startLoadingOverlay (1000);
        awaitingLoad = true;
        return;
    }

    if (playerGUI == nullptr)
        return;
    refreshControls();
}

void CTVXGUI::timerCallback (int timerID)
{
    switch (timerID)
    {
        case meterTimerId:
            updateMeters();
            break;

        case loadingTimerId:
            if (isPending())
                loadingComponent->showIn (*this);
            stopTimer (loadingTimerId);
            break;

        case instrumentMenuTimerId:
            stopTimer (instrumentMenuTimerId);
            showInstrumentMenu();
            break;

        case midiTimerId:
            drainHostMidi();
            if (audioProcessor->takeEditorRefreshDue())
                handleAsyncUpdate();
            if (awaitingLoad && ! isPending())
                loadFinished (audioProcessor->loadRequests.lastLoadSucceeded());
            else if (loadingComponent->isVisible())
                applyLoadingProgress (audioProcessor->getLoadProgress());
            break;

        default:
            break;
    }
}

void CTVXGUI::updateMeters()
{
    // Every slot is read and cleared in one step, so a peak raised meanwhile
    // waits for the next update instead of being lost; meters sharing a
    // channel see the same value.
    std::array<float, CTVX::numPeakLevels> peaks {};
    for (int i = 0; i < CTVX::numPeakLevels; ++i)
        peaks[static_cast<size_t> (i)] = audioProcessor->takePeakLevel (i);

    if (playerGUI == nullptr)
        return;
    for (auto* meter : playerGUI->meters)
        meter->feedFromPeaks (peaks.data(), CTVX::numPeakLevels);
}

void CTVXGUI::setLoadingColour (juce::Colour colour)
{
    loadingComponent->setBackgroundColour (colour);
}

void CTVXGUI::startLoadingOverlay (int delayMs)
{
    awaitingLoad = true;
    stopTimer (loadingTimerId);
    startTimer (loadingTimerId, delayMs);
}

void CTVXGUI::hideLoadingOverlay()
{
    loadingComponent->hide();
    stopTimer (loadingTimerId);
}

void CTVXGUI::loadFinished (bool succeeded)
{
    awaitingLoad = isPending(); // a newer load is still to come
    hideLoadingOverlay();
    if (succeeded && builtForGeneration != audioProcessor->loadRequests.latestFinished())
        instrumentLoaded();
}

void CTVXGUI::applyLoadingProgress (float fraction)
{
    loadingComponent->progress = static_cast<double> (fraction);
}

void CTVXGUI::setLoadingProgress (float fraction)
{
    juce::MessageManager::callAsync ([editor = selfReference, fraction]
    {
        if (editor != nullptr)
            editor->applyLoadingProgress (fraction);
    });
}

void CTVXGUI::visibilityChanged()
{
    audioProcessor->setEditorVisible (isShowing());
}

void CTVXGUI::parentHierarchyChanged()
{
    audioProcessor->setEditorVisible (isShowing());
}

//==============================================================================
// MIDI for the panel

void CTVXGUI::postNoteMessage (const juce::MidiMessage& message)
{
    postMessage (new CNoteButtonMessage (message));
}

void CTVXGUI::handleMessage (const juce::Message& message)
{
    if (const auto* note = dynamic_cast<const CNoteButtonMessage*> (&message))
        reflectMidi (note->message);
}

void CTVXGUI::drainHostMidi()
{
    std::array<CMidiNoteFifo::Message, 64> batch;
    for (;;)
    {
        const int count = audioProcessor->editorMidi.pop (batch.data(), static_cast<int> (batch.size()));
        for (int i = 0; i < count; ++i)
        {
            const auto& bytes = batch[static_cast<size_t> (i)];
            const juce::MidiMessage message (bytes[0], bytes[1], bytes[2]);

            if (playerGUI != nullptr)
            {
                const juce::ScopedValueSetter<bool> fromHost (feedingHostMidi, true);
                playerGUI->keyboardState.processNextMidiEvent (message);
            }
            reflectMidi (message);
        }
        if (count < static_cast<int> (batch.size()))
            break;
    }
}

void CTVXGUI::handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity)
{
    if (! juce::MessageManager::existsAndIsCurrentThread() || feedingHostMidi)
        return;
    const int velocityByte = juce::jlimit (0, 127, static_cast<int> (velocity * 127.0f));
    audioProcessor->engine.postMidiEvent (0x90, midiChannel - 1, midiNoteNumber, velocityByte, -1);
}

void CTVXGUI::handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float)
{
    if (! juce::MessageManager::existsAndIsCurrentThread() || feedingHostMidi)
        return;
    audioProcessor->engine.postMidiEvent (0x80, midiChannel - 1, midiNoteNumber, 0, -1);
}
