// Interim bodies of the instrument library, loading, host state and
// missing-sample members, so the processor stands before they exist: no
// folder is scanned, no load is queued, the host sees one empty program and
// an empty state. CTVXLibrary.cpp, CTVXLoading.cpp, CTVXState.cpp and
// CTVXMissingSample.cpp replace this file; delete it when they land.
#include "CTVX.h"

// Library
void CTVX::scanInstrumentFolder (const juce::String& folderList)
{
    const std::lock_guard<std::mutex> lock (libraryMutex);
    instrumentFiles.clearQuick();
    instrumentNames.clear();
    currentInstrumentIndex.store (-1);
    instrumentsFolder = folderList;
}

void CTVX::showInfoBox() {}

int CTVX::getNumPrograms() { return 1; }
int CTVX::getCurrentProgram() { return 0; }
void CTVX::setCurrentProgram (int) {}
const juce::String CTVX::getProgramName (int) { return {}; }
void CTVX::changeProgramName (int, const juce::String&) {}

int CTVX::getNumRows()
{
    const std::lock_guard<std::mutex> lock (libraryMutex);
    return instrumentFiles.size();
}

void CTVX::paintListBoxItem (int, juce::Graphics&, int, int, bool) {}
void CTVX::listBoxItemDoubleClicked (int, const juce::MouseEvent&) {}

// Loading
void CTVX::loadInstrument (int, juce::String, juce::MemoryBlock, bool) {}
void CTVX::runLoadJob (juce::String, int, juce::MemoryBlock) {}
void CTVX::runStateJob (juce::MemoryBlock) {}
void CTVX::onInstrumentLoaded() {}

bool CTVX::loadProgress (float fraction, const std::string&, const std::string&)
{
    loadProgressFraction.store (fraction);
    return ! loaderStopping.load();
}

// Host state
void CTVX::getStateInformation (juce::MemoryBlock&) {}
void CTVX::setStateInformation (const void*, int) {}
void CTVX::applySavedState (juce::MemoryBlock) {}

// Missing samples
void CTVX::locateMissingSample (const std::string&, char[512]) {}
void* CTVX::resolveMissingSampleCallback (void*) { return nullptr; }
juce::String CTVX::resolveMissingSample (const juce::String&) { return {}; }
juce::String CTVX::findFileInFolders (const juce::String&, const juce::String&) { return {}; }
