#include "CTVX.h"

#include "ZGroup.h"
#include "ZTables.h"
#include "ZVoice.h"

#include <algorithm>
#include <cmath>
#include <thread>

//==============================================================================
// Construction and destruction

juce::AudioProcessor::BusesProperties CTVX::makeBuses()
{
    auto buses = BusesProperties();
    for (int i = 1; i <= numOutputBuses; ++i)
        buses = buses.withOutput ("Output " + juce::String (i), juce::AudioChannelSet::stereo(), true);
    return buses;
}

CTVX::CTVX() : juce::AudioProcessor (makeBuses())
{
    settingsFile = std::make_unique<juce::PropertiesFile> (settingsFileOptions());
    resetPeakLevels();

    // The callback sets the same mode for its own duration; this thread keeps it.
    juce::FloatVectorOperations::disableDenormalisedNumberSupport (true);

    instrumentsFolder = defaultInstrumentsFolder (getModuleFile());
    productName = pluginName;
    vendorName = pluginVendor;

    const auto remembered = settingsFile->getValue (instrumentsFolderKey (vendorName, productName), {});
    if (remembered.isNotEmpty() && juce::File::isAbsolutePath (remembered) && juce::File (remembered).isDirectory())
        instrumentsFolder = remembered;

    {
        // Other threads' components may be painting with the old default.
        const juce::MessageManagerLock messageLock;
        juce::Desktop::getInstance().setDefaultLookAndFeel (&lookAndFeel);
    }

    engine.setDelegate (this);

    scanInstrumentFolder (instrumentsFolder);

    createParameters();
}

CTVX::~CTVX()
{
    // The loader first: its jobs use everything below.
    stopLoader();
    editorRefresh.cancelPendingUpdate();

    if (settingsFile != nullptr)
        settingsFile->saveIfNeeded();
    settingsFile.reset();

    releaseLookAndFeel();
}

void CTVX::stopLoader()
{
    // A running load learns it should stop through loadProgress; a job that
    // waits for the message thread is woken by cancelling the hand-back, as
    // the message thread may be this one, waiting below.
    loaderStopping.store (true);
    handBack.cancelAll();

    // Every dialog still open goes before this processor and before JUCE
    // shuts down; a chooser the loader waited for answers as cancelled.
    dialogs->closeAll();

    loaderPool.stop();
    engine.setDelegate (nullptr);
}

void CTVX::releaseLookAndFeel()
{
    // Another instance's editor must not paint with a destroyed look-and-feel:
    // the default returns to JUCE's own if it is still ours.
    const juce::MessageManagerLock messageLock;
    auto& desktop = juce::Desktop::getInstance();
    if (&desktop.getDefaultLookAndFeel() == &lookAndFeel)
        desktop.setDefaultLookAndFeel (nullptr);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    raiseOpenFileLimit();
    return new CTVX();
}

//==============================================================================
// Folders and the settings file

juce::File CTVX::getModuleFile()
{
    // In a plug-in JUCE reports the shared object that holds this code.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

juce::String CTVX::defaultInstrumentsFolder (const juce::File& module)
{
    if (module == juce::File())
        return {}; // no module path: nothing to scan

    // Inside a bundle (X.vst3/Contents/<arch>/X.so) the bundle is the module
    // the user sees, so the folder lies beside the bundle.
    auto visible = module;
    const auto archFolder = module.getParentDirectory();
    const auto contents = archFolder.getParentDirectory();
    const auto bundle = contents.getParentDirectory();
    if (contents.getFileName() == "Contents" && bundle.hasFileExtension ("vst3"))
        visible = bundle;

    // A dot inside a folder name does not count; a name without a dot stays whole.
    const auto fileName = visible.getFileName();
    const int dot = fileName.lastIndexOfChar ('.');
    const auto name = dot > 0 ? fileName.substring (0, dot) : fileName;

    return visible.getParentDirectory().getChildFile (name + ".instruments").getFullPathName();
}

juce::String CTVX::instrumentsFolderKey (const juce::String& vendor, const juce::String& product)
{
    return vendor + ":" + product + ".instruments";
}

juce::PropertiesFile::Options CTVX::settingsFileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "pluginsettings";
    options.filenameSuffix = "dat";
    options.folderName = "Vemra Soundbox";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = true;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsBinary;
    options.processLock = nullptr;
    return options;
}

//==============================================================================
// Framework overrides

const juce::String CTVX::getName() const { return productName; }

void CTVX::prepareToPlay (double sampleRate, int)
{
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return;

    pendingSampleRate.store (sampleRate);

    // A load applies the rate itself before it lets go of the structure; the
    // engine thread holds the structure only for a refill walk, so wait it out.
    for (;;)
    {
        if (loadRunning.load())
            return;
        if (engine.tryLockStructure())
        {
            if (! loadRunning.load())
                applyPendingSampleRate();
            engine.unlockStructure();
            return;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

void CTVX::applyPendingSampleRate()
{
    const double rate = pendingSampleRate.exchange (0.0);
    if (rate > 0.0)
        engine.setSampleRate (static_cast<float> (rate));
}

void CTVX::releaseResources() {}

double CTVX::getTailLengthSeconds() const { return 0.0; }
bool CTVX::acceptsMidi() const { return true; }
bool CTVX::producesMidi() const { return false; }

void CTVX::reset()
{
    // During a load the voices are being replaced; nothing to release.
    const ZInstrument::StructureTryLock lock (engine);
    if (! lock.owns() || loadRunning.load() || engine.isDisabled())
        return;

    for (int slot = 0; slot < engine.getNumVoices(); ++slot)
        if (auto* voice = engine.getVoice (slot); voice != nullptr && voice->isActive())
            voice->noteOff();
}

bool CTVX::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Output pair p renders into channels 2p and 2p + 1: a bus of any other
    // width would move every later pair onto the wrong bus.
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;
    for (const auto& bus : layouts.outputBuses)
        if (bus != juce::AudioChannelSet::stereo() && ! bus.isDisabled())
            return false;
    return true;
}

bool CTVX::setGroupParameter (int groupIndex, int code, float value) noexcept
{
    if (loadRunning.load())
        return false;

    const ZInstrument::StructureTryLock lock (engine);
    if (! lock.owns())
    {
        if (! loadRunning.load())
            pendingGroupValues.store (groupIndex, code, value);
        return false;
    }
    if (loadRunning.load())
        return false;
    return writeGroupValue (groupIndex, code, value);
}

// The callback stores its thread with every block: no lock may hide in that.
static_assert (std::atomic<std::thread::id>::is_always_lock_free);

void CTVX::requestEditorRefresh() noexcept
{
    // Nothing to refresh without an editor: no message is posted then.
    if (! editorOpen.load (std::memory_order_relaxed))
        return;

    // Posting a message can allocate (the message queue grows), so the audio
    // thread only raises a flag that the editor's timer picks up.
    if (onAudioThread())
        editorRefreshDue.store (true, std::memory_order_relaxed);
    else
        editorRefresh.triggerAsyncUpdate();
}

bool CTVX::onAudioThread() const noexcept
{
    return std::this_thread::get_id() == audioThread.load (std::memory_order_relaxed);
}

void CTVX::instrumentSettingsChanged() noexcept
{
    // A VST3 host's parameter changes arrive on the audio thread just before
    // the block, dozens at once after a program change or a state restore.
    if (onAudioThread())
        settingsChangesDue.store (true, std::memory_order_relaxed);
    else
        engine.updateParameters();
}

void CTVX::applyPendingGroupValues() noexcept
{
    if ((! pendingGroupValues.hasAny() && groupZonesDue.load (std::memory_order_relaxed) == 0) || loadRunning.load())
        return;

    const ZInstrument::StructureTryLock lock (engine);
    if (! lock.owns() || loadRunning.load())
        return;
    pendingGroupValues.drain ([this] (int group, int code, float value) { writeGroupValue (group, code, value); });

    // Once per group, however many of its values changed since the last block.
    const uint32_t due = groupZonesDue.exchange (0, std::memory_order_relaxed);
    for (int g = 0; g < engine.getNumGroups() && g < maxDeferredGroups; ++g)
        if ((due & (1u << g)) != 0)
            if (auto* group = engine.getGroup (g))
                group->updateZones();
}

bool CTVX::writeGroupValue (int groupIndex, int code, float value) noexcept
{
    if (groupIndex < 0 || groupIndex >= engine.getNumGroups())
        return false;
    auto* group = engine.getGroup (groupIndex);
    if (group == nullptr)
        return false;

    auto& s = group->settings;
    switch (code)
    {
        case 100: zk::relaxedStore (s.volumeDb, value); break;
        case 101: zk::relaxedStore (s.attackScale, value); break;
        case 102: zk::relaxedStore (s.decayScale, value); break;
        case 103: zk::relaxedStore (s.sustainScale, value); break;
        case 104: zk::relaxedStore (s.releaseScale, value); break;
        case 106: zk::relaxedStore (s.pan, value); break;
        case 107: zk::relaxedStore (s.tuneSemitones, value); break;
        default: break;
    }

    // A VST3 host delivers parameter changes on the audio thread, all of them
    // at once after a program change or a state restore: there the zones
    // follow at the start of the next block, once per group, rather than
    // once per value (each pass recomputes every zone of the group).
    if (groupIndex < maxDeferredGroups && onAudioThread())
        groupZonesDue.fetch_or (1u << groupIndex, std::memory_order_relaxed);
    else
        group->updateZones();
    return true;
}

//==============================================================================
// The audio callback

void CTVX::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    audioThread.store (std::this_thread::get_id(), std::memory_order_relaxed);
    if (settingsChangesDue.exchange (false, std::memory_order_relaxed))
        engine.updateParameters();
    applyPendingGroupValues();
    forwardMidi (midi);
    midi.clear();
    updateTempo();

    const int channels = buffer.getNumChannels();
    const int samples = buffer.getNumSamples();

    // A voice mixes into a stereo pair: with fewer channels nothing renders.
    if (channels < 2 || samples < 1)
    {
        buffer.clear();
        return;
    }

    // Output pair p belongs to bus p. A host that disables a bus takes its
    // channels out of the buffer, so the later buses' channels move down:
    // find each pair's channels by its bus. A disabled bus's pair mixes into
    // the first, as a pair beyond the buffer's channels does.
    std::array<float*, 2 * numOutputBuses> outputs {};
    const int pairs = mapOutputPairs (buffer, outputs);

    engine.renderBlock (outputs.data(), 2 * pairs, samples);

    // Channels no bus owns (a buffer wider than the buses) carry nothing.
    for (int ch = getTotalNumOutputChannels(); ch < channels; ++ch)
        buffer.clear (ch, 0, samples);

    if (! isNonRealtime())
        raisePeakLevels (outputs, pairs, samples);
}

int CTVX::mapOutputPairs (juce::AudioBuffer<float>& buffer, std::array<float*, 2 * numOutputBuses>& outputs) noexcept
{
    const int channels = buffer.getNumChannels();
    const int buses = std::min (getBusCount (false), numOutputBuses);
    int pairs = 1;
    outputs[0] = buffer.getWritePointer (0);
    outputs[1] = buffer.getWritePointer (1);

    for (int b = 1; b < buses; ++b)
    {
        const auto* bus = getBus (false, b);
        const int first = bus != nullptr && bus->isEnabled() && bus->getNumberOfChannels() == 2
                              ? getChannelIndexInProcessBlockBuffer (false, b, 0)
                              : -1;
        if (first >= 0 && first + 1 < channels)
        {
            outputs[(size_t) (2 * b)] = buffer.getWritePointer (first);
            outputs[(size_t) (2 * b + 1)] = buffer.getWritePointer (first + 1);
            pairs = b + 1;
        }
        else
        {
            outputs[(size_t) (2 * b)] = outputs[0];
            outputs[(size_t) (2 * b + 1)] = outputs[1];
        }
    }
    return pairs;
}

void CTVX::forwardMidi (juce::MidiBuffer& midi) noexcept
{
    const bool toEditor = ! isNonRealtime() && editorVisible.load (std::memory_order_relaxed);

    for (const auto metadata : midi)
    {
        const int size = metadata.numBytes;
        if (size < 1 || size > 3)
            continue; // system exclusive and the like

        const auto* bytes = metadata.data;
        const int status = bytes[0];
        const int data1 = size > 1 ? bytes[1] : 0;
        const int data2 = size > 2 ? bytes[2] : 0;

        const int kind = status & 0xF0;
        if (toEditor && (kind == 0x80 || kind == 0x90 || kind == 0xB0 || kind == 0xE0))
            editorMidi.push ({ static_cast<uint8_t> (status), static_cast<uint8_t> (data1), static_cast<uint8_t> (data2) });

        engine.postMidiEventNoWait (kind, status & 0x0F, data1, data2, metadata.samplePosition);
    }
}

void CTVX::updateTempo() noexcept
{
    auto* playHead = getPlayHead();
    if (playHead == nullptr)
        return;

    const auto position = playHead->getPosition();
    if (! position.hasValue())
        return;

    const auto bpm = position->getBpm();
    if (! bpm.hasValue() || ! std::isfinite (*bpm) || *bpm <= 0.0)
        return;

    // The denominator is what scales the synced delay; keep ours without one.
    int beats = engine.getBeats();
    if (const auto signature = position->getTimeSignature(); signature.hasValue() && signature->denominator >= 1)
        beats = signature->denominator;

    engine.setTempo (static_cast<float> (*bpm), beats);
}

//==============================================================================
// Peak levels

namespace
{
void raiseTo (float& slot, float level) noexcept
{
    std::atomic_ref<float> peak (slot);
    float current = peak.load (std::memory_order_relaxed);
    while (level > current && ! peak.compare_exchange_weak (current, level, std::memory_order_relaxed))
    {
    }
}
} // namespace

void CTVX::raisePeakLevels (const std::array<float*, 2 * numOutputBuses>& outputs, int pairs, int samples) noexcept
{
    float evenMax = 0.0f, oddMax = 0.0f;

    for (int ch = 0; ch < 2 * pairs; ++ch)
    {
        // A disabled bus's pair shares the first pair's channels: not its own level.
        const auto* channel = outputs[(size_t) ch];
        if (ch >= 2 && channel == outputs[(size_t) (ch % 2)])
            continue;
        const auto range = juce::FloatVectorOperations::findMinAndMax (channel, samples);
        const float level = std::max (std::abs (range.getStart()), std::abs (range.getEnd()));
        raiseTo (peakLevels[ch], level);
        float& runningMax = (ch % 2 == 0) ? evenMax : oddMax;
        runningMax = std::max (runningMax, level);
    }

    raiseTo (peakLevels[32], evenMax);
    raiseTo (peakLevels[33], oddMax);
}

void CTVX::resetPeakLevels() noexcept
{
    for (auto& level : peakLevels)
        zk::relaxedStore (level, 0.0f);
}

float CTVX::getPeakLevel (int slot) const noexcept
{
    if (slot < 0 || slot >= numPeakLevels)
        return 0.0f;
    return zk::relaxedLoad (peakLevels[slot]);
}

float CTVX::takePeakLevel (int slot) noexcept
{
    if (slot < 0 || slot >= numPeakLevels)
        return 0.0f;
    return std::atomic_ref<float> (peakLevels[slot]).exchange (0.0f, std::memory_order_relaxed);
}

//==============================================================================
// Engine callbacks that only refresh the editor

void CTVX::groupsChanged() { requestEditorRefresh(); }
void CTVX::parametersChanged() { requestEditorRefresh(); }
