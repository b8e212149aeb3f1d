/*
 * Gives the host tests a plug-in instance. loadBundle scans the bundle at the build-defined
 * ZK_VST3_BUNDLE path, takes the first description found and instantiates it, and HostedPlugin
 * keeps that description next to the owning instance pointer.
 */
#pragma once
// Loads the built VST3 bundle through JUCE's VST3 hosting, as a host would.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

struct HostedPlugin
{
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

inline juce::String bundlePath() { return juce::File (ZK_VST3_BUNDLE).getFullPathName(); }

inline HostedPlugin loadBundle (double sampleRate = 48000.0, int blockSize = 512)
{
    HostedPlugin hosted;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundlePath());
    // If the scan finds no type, the instance stays null, and callers check for that before use.
    if (found.isEmpty())
        return hosted;
    hosted.description = *found.getFirst();
    juce::String error;
    // The error text is dropped, so a failed creation shows only as a null instance.
    hosted.instance = format.createInstanceFromDescription (hosted.description, sampleRate, blockSize, error);
    return hosted;
}
