#pragma once
// A private home folder whose settings file remembers an instruments folder
// made for the test, so the bundle's processor scans it at construction and
// loads its first instrument, as it does for a user.

#include "HostLoader.h"
#include "TempDir.h"
#include "ToneInstrument.h"

#include <cstdlib>
#include <string>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); // JUCE's Linux message pump
}

class HostFixtureHome
{
public:
    HostFixtureHome()
    {
        if (const char* old = std::getenv ("HOME"))
            previous = old;
        setenv ("HOME", home.path().c_str(), 1);
    }

    ~HostFixtureHome()
    {
        if (previous.empty())
            unsetenv ("HOME");
        else
            setenv ("HOME", previous.c_str(), 1);
    }

    // Writes an instrument into the instruments folder.
    void addInstrument (const std::string& fileName, const ToneInstrumentSpec& desc)
    {
        instruments.write (fileName, buildToneInstrument (desc));
    }

    // Remembers the instruments folder under the plug-in's key, in the
    // settings file format the plug-in reads ("pluginsettings.dat" in
    // "Vemra Soundbox", binary, case-insensitive keys).
    void rememberInstrumentsFolder() const
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "pluginsettings";
        options.filenameSuffix = "dat";
        options.folderName = "Vemra Soundbox";
        options.ignoreCaseOfKeyNames = true;
        options.storageFormat = juce::PropertiesFile::storeAsBinary;
        juce::PropertiesFile settings (options);
        settings.setValue ("brelvatone:Dravlin 2 Zede.instruments", juce::String (instruments.path().string()));
        settings.save();
    }

private:
    TempDir home;
    TempDir instruments;
    std::string previous;
};

// Runs the message loop for a moment (the test thread is the message thread).
inline void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}
