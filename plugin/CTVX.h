#pragma once
// The plug-in's audio processor: owns the sampler engine for its whole life,
// the per-user settings file, the look-and-feel, the one-thread loader pool,
// the instrument list with its load bookkeeping, and the peak levels the
// editor's meters show.
//
// Threads. On Linux the VST3 wrapper runs its own message thread until a host
// editor attaches, so construction, state, program, prepareToPlay and reset
// calls may arrive on the host's thread rather than the message thread.
// - libraryMutex guards the library (the instrument list, names, vendor and
//   folder). It is held only briefly: never across a wait for another
//   thread, never on the audio thread, never together with another lock.
// - loadRequests keeps the order of load requests and what they did (the
//   requested and loaded paths, the kept host restore, what saves return)
//   under its own lock; the engine's structure lock goes before it.
// - The engine's structure lock keeps host calls away from a running load:
//   prepareToPlay try-locks it (a rate it cannot apply now waits in
//   pendingSampleRate and the load applies it before it lets go), reset
//   try-locks it (skipped during a load, which replaces the voices) and group
//   parameters try-lock it (a change during a load is dropped).
// - What the audio and parameter threads hand to the editor goes through
//   objects owned here: editorMidi (lock-free FIFO of short messages),
//   editorVisible, loadProgressFraction and editorRefresh (an AsyncUpdater
//   that forwards a refresh to the current editor on the message thread).
//   The audio thread never dereferences the editor and never allocates.

#include "CDialogs.h"
#include "CLoadRequests.h"
#include "CLoaderPool.h"
#include "CLookAndFeel.h"
#include "CMessageHandBack.h"
#include "CMidiNoteFifo.h"
#include "CPendingGroupValues.h"
#include "ZInstrument.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CTVX : public juce::AudioProcessor, public juce::ListBoxModel, public QZKDelegate
{
public:
    CTVX();
    ~CTVX() override;

    //==========================================================================
    // juce::AudioProcessor
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Host programs: one per instrument of the list (library).
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    // Host state (path, settings record, groups).
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==========================================================================
    // juce::ListBoxModel over the instrument list (library).
    int getNumRows() override;
    void paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent& event) override;

    //==========================================================================
    // QZKDelegate
    bool loadProgress (float fraction, const std::string& groupName, const std::string& samplePath) override;
    void groupsChanged() override;
    void locateMissingSample (const std::string& resolvedPath, char answer[512]) override;
    void parametersChanged() override;

    //==========================================================================
    // Instrument library. Scans and the list's readers take libraryMutex, so
    // the host's thread and the message thread may both call them.
    void scanInstrumentFolder (const juce::String& folderList);
    static juce::Array<juce::File> findInstrumentFiles (const juce::String& folderList); // unsorted, unchecked
    static void sortInstrumentFiles (juce::Array<juce::File>& files);
    juce::String getInstrumentPath (int index);  // "" outside the list

    // "Choose folder...": the editor shows dialogs->chooseFolder with this
    // title, starting at the user's home folder, and hands the pick here
    // (message thread): a pick that exists is scanned, anything else
    // (cancelled, gone) changes nothing.
    static constexpr const char* instrumentFolderChooserTitle = "Locate instrument folder";
    void scanChosenFolder (const juce::File& chosen);

    // The info box (message thread): modeless in form, modal in effect.
    void showInfoBox();
    juce::String infoBoxText();
    juce::Colour infoBoxColour() const; // background; the text takes its contrast

    // Loading: requests from the message thread or the host's thread, job
    // bodies on the loader thread.
    void loadInstrument (int index, juce::String path, juce::MemoryBlock state, bool applyState);
    void request (CLoadRequests::Request request);
    void runLoadJob (const CLoadRequests::LoadJob& job);
    bool readAndCommit (const CLoadRequests::LoadJob& job); // processing suspended
    void handBackLoad (bool succeeded, const juce::String& path);
    void runStateJob (const CLoadRequests::StateJob& job);
    // Message thread: the end of a load with an editor open; calls finished
    // once the failure box (if any) has been closed.
    void onInstrumentLoaded (bool succeeded, const juce::String& path, std::function<void()> finished);

    // An editor that opens after a failed load that had cleared the
    // instrument asks for the instrument that loaded last again, with the
    // settings and groups it had when the failed load began. A load refused
    // before it changed anything leaves nothing to reload.
    void reloadAfterFailedLoad();

    // Editor side of a load (message thread). The editor gives these bodies.
    void editorLoadStarted (juce::Colour overlayColour);
    void editorLoadFinished (bool succeeded);

    // The ARGB colour in an instrument file's header (0 when it cannot be
    // read), for the loading overlay: read on the requesting thread before
    // a new load is queued. Tests stand in for a slow disk here.
    virtual juce::uint32 readInstrumentColour (const juce::String& path);

    // The wait cursor while a load reads its file (loader thread; the cursor
    // itself changes on the message thread).
    virtual void showWaitCursor (bool show);

    // Tests: runs on the loader thread once the engine has read a file,
    // before the load takes effect (processing is still suspended).
    std::function<void()> fileReadHookForTesting;

    // Host state: applies a saved state's rest (loader thread, processing
    // suspended and the structure held by the job).
    void applySavedState (const juce::MemoryBlock& rest);

    // Missing samples. locateMissingSample runs on the loader thread; the
    // folder searches run there too, and only the chooser is handed to the
    // message thread.
    juce::String resolveMissingSample (const juce::String& samplePath);
    static juce::String findFileInFolders (const juce::String& folderList, const juce::String& fileName);
    juce::File askForSampleFolder (const juce::String& fileName, const juce::String& rememberedFolder);
    static constexpr size_t missingAnswerBytes = 512;

    //==========================================================================
    // Sample rate. prepareToPlay stores the rate in pendingSampleRate and
    // applies it when the structure lock is free and no load runs. A load job
    // sets loadRunning before its engine load and, when the engine load has
    // returned: clears loadRunning, takes the structure lock, calls
    // applyPendingSampleRate, releases the lock (all before processing resumes).
    void applyPendingSampleRate();

    // A group parameter's write (any thread, the audio thread included):
    // false when the group does not exist or a load runs (the change is
    // dropped). When only the engine thread's refill walk holds the
    // structure, the change is kept and the next audio block applies it.
    // Made on the audio thread, the value is written at once and the group's
    // zones are recomputed at the next block's start, once for all its changes.
    bool setGroupParameter (int groupIndex, int code, float value) noexcept;

    // After a host parameter wrote an instrument or effect setting (any
    // thread): the engine's derived values follow, at once, or on the audio
    // thread at the next block's start, once for all of that block's changes.
    void instrumentSettingsChanged() noexcept;

    //==========================================================================
    // Peak levels: slots 0..31 are output channels 0..31, 32 the loudest
    // even (left) channel and 33 the loudest odd (right) channel.
    static constexpr int numPeakLevels = 34;
    void resetPeakLevels() noexcept;
    float getPeakLevel (int slot) const noexcept;  // 0 outside 0..33
    float takePeakLevel (int slot) noexcept;       // reads and clears; 0 outside 0..33

    //==========================================================================
    // Editor links. All callable from any thread.
    void setEditorVisible (bool isVisible) noexcept { editorVisible.store (isVisible); }
    bool isEditorVisible() const noexcept { return editorVisible.load(); }
    void setEditorOpen (bool isOpen) noexcept { editorOpen.store (isOpen); }
    void requestEditorRefresh() noexcept;
    bool takeEditorRefreshDue() noexcept { return editorRefreshDue.exchange (false, std::memory_order_relaxed); }
    float getLoadProgress() const noexcept { return loadProgressFraction.load(); }

    // Message thread: hands the refresh to the current editor, if any.
    void refreshEditor();

    //==========================================================================
    // Folders and settings.
    static juce::File getModuleFile();
    static juce::String defaultInstrumentsFolder (const juce::File& module);
    static juce::String instrumentsFolderKey (const juce::String& vendor, const juce::String& product);
    static juce::PropertiesFile::Options settingsFileOptions();
    static constexpr const char* missingFolderKey = "missing folder";
    static constexpr const char* loadInstrumentKey = "load instrument";

    static constexpr const char* pluginName = "Dravlin 2 Zede";
    static constexpr const char* pluginVendor = "brelvatone";
    static constexpr const char* pluginVersion = "2.9.3";
    static constexpr int numOutputBuses = 16;

    //==========================================================================
    // Members, in construction order. The library, loading and state code and
    // the editor read and write these directly.
    ZInstrument engine;
    juce::String vendorName;                                       // libraryMutex (scans)
    juce::String productName;
    juce::Array<juce::File> instrumentFiles;                       // libraryMutex
    juce::HashMap<juce::String, juce::String> instrumentNames { 101 }; // libraryMutex
    juce::String missingSamplePath;                                // loader thread
    std::unique_ptr<juce::PropertiesFile> settingsFile;
    CLookAndFeel lookAndFeel;
    juce::String instrumentsFolder;                                // libraryMutex (scans)
    float peakLevels[numPeakLevels] {};                            // relaxed atomics
    CLoaderPool loaderPool;
    CLoadRequests loadRequests { loaderPool, makeJobs() };

    // Thread design: see the top of this file.
    std::mutex libraryMutex;
    int loaderWaitMs = 1000;            // a new request's wait for the running job
    std::unique_ptr<CDialogs> dialogs { std::make_unique<CDialogs>() }; // message thread
    std::atomic<double> pendingSampleRate { 0.0 };
    std::atomic<bool> loadRunning { false };  // a load job is inside its engine load
    std::atomic<bool> loaderStopping { false }; // the destructor runs: loads give up
    std::atomic<float> loadProgressFraction { -1.0f };
    std::atomic<bool> editorOpen { false };    // set by the editor while it exists
    std::atomic<bool> editorVisible { false }; // set by the editor while it shows
    CMidiNoteFifo editorMidi;
    CMessageHandBack handBack;
    CPendingGroupValues pendingGroupValues;
    // The thread of the latest audio callback, and what waits for the next
    // block's start after changes made on that thread: groups whose zones
    // are due, and the engine's values derived from its settings.
    std::atomic<std::thread::id> audioThread {};
    std::atomic<uint32_t> groupZonesDue { 0 };
    std::atomic<bool> settingsChangesDue { false };
    static constexpr int maxDeferredGroups = 32; // bits of groupZonesDue

private:
    CLoadRequests::JobMaker makeJobs();
    void loadFailedAtOnce (const juce::String& path);
    void appendEngineRecords (juce::MemoryBlock& dest);  // structure lock held

    struct EditorRefresh : public juce::AsyncUpdater
    {
        explicit EditorRefresh (CTVX& p) : processor (p) {}
        void handleAsyncUpdate() override { processor.refreshEditor(); }
        CTVX& processor;
    };
    EditorRefresh editorRefresh { *this };
    std::atomic<bool> editorRefreshDue { false }; // the audio thread's requests, for the editor's timer

    static BusesProperties makeBuses();
    void createParameters();
    bool writeGroupValue (int groupIndex, int code, float value) noexcept; // structure held
    void applyPendingGroupValues() noexcept;
    bool onAudioThread() const noexcept;
    void forwardMidi (juce::MidiBuffer& midi) noexcept;
    void updateTempo() noexcept;
    int mapOutputPairs (juce::AudioBuffer<float>& buffer, std::array<float*, 2 * numOutputBuses>& outputs) noexcept;
    void raisePeakLevels (const std::array<float*, 2 * numOutputBuses>& outputs, int pairs, int samples) noexcept;
    void stopLoader();
    void releaseLookAndFeel();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CTVX)
};
