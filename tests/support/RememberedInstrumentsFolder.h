#pragma once
// Writes the instruments folder the plug-in remembers into the settings file
// of the current HOME. Header-only: for the binaries that link JUCE.

#include <juce_data_structures/juce_data_structures.h>

#include <string>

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
