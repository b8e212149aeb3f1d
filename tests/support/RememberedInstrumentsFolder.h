#pragma once
// Writes the instruments folder the plug-in remembers into the settings file
// of the current HOME. Header-only: for the binaries that link JUCE.

#include <juce_data_structures/juce_data_structures.h>

#include <string>

// The plug-in's settings file of the current HOME ("pluginsettings.dat" in
// "Vemra Soundbox", binary, case-insensitive keys), and its key for the
// instruments folder.
inline juce::PropertiesFile::Options pluginSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "pluginsettings";
    options.filenameSuffix = "dat";
    options.folderName = "Vemra Soundbox";
    options.ignoreCaseOfKeyNames = true;
    options.storageFormat = juce::PropertiesFile::storeAsBinary;
    return options;
}

inline constexpr const char* instrumentsFolderSettingsKey = "brelvatone:Dravlin 2 Zede.instruments";

// Remembers an instruments folder under the plug-in's key, in the format the
// plug-in reads. HOME must already be the test's own.
inline bool rememberInstrumentsFolder (const std::string& folder)
{
    juce::PropertiesFile settings (pluginSettingsOptions());
    settings.setValue (instrumentsFolderSettingsKey, juce::String (folder));
    return settings.saveIfNeeded();
}

// The instruments folder the settings file of the current HOME remembers.
inline std::string rememberedInstrumentsFolder()
{
    const juce::PropertiesFile settings (pluginSettingsOptions());
    return settings.getValue (instrumentsFolderSettingsKey).toStdString();
}
