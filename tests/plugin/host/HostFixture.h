#pragma once
// A private home folder whose settings file remembers an instruments folder
// made for the test, so the bundle's processor scans it at construction and
// loads its first instrument, as it does for a user.

#include "HostLoader.h"
#include "ScopedHome.h"
#include "TempDir.h"
#include "ToneInstrument.h"

#include <cstdlib>
#include <string>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); // JUCE's Linux message pump
}

// Remembers an instruments folder under the plug-in's key, in the settings
// file format the plug-in reads ("pluginsettings.dat" in "Vemra Soundbox",
// binary, case-insensitive keys). HOME must already be the test's own.
inline bool rememberInstrumentsFolder (const std::string& folder)
{
    juce::PropertiesFile::Options options;
    options.applicationName = "pluginsettings";
    options.filenameSuffix = "dat";
    options.folderName = "Vemra Soundbox";
    options.ignoreCaseOfKeyNames = true;
    options.storageFormat = juce::PropertiesFile::storeAsBinary;
    juce::PropertiesFile settings (options);
    settings.setValue ("brelvatone:Dravlin 2 Zede.instruments", juce::String (folder));
    return settings.saveIfNeeded();
}

class HostFixtureHome : public ScopedHome
{
public:
    // Writes an instrument into the instruments folder.
    void addInstrument (const std::string& fileName, const ToneInstrumentSpec& desc)
    {
        instruments.write (fileName, buildToneInstrument (desc));
    }

    void rememberInstrumentsFolder() const { ::rememberInstrumentsFolder (instruments.path().string()); }

private:
    TempDir instruments;
};

// Runs the message loop for a moment (the test thread is the message thread).
inline void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}
