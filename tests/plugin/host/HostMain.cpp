// Test main for the VST3 host tests: the main thread is JUCE's message
// thread, as in a host, so plug-in instances are created and destroyed here.
// Each test has its own HOME and instruments folder.
#include "PerTestHome.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ::testing::InitGoogleTest (&argc, argv);
    PerTestHome::install();
    return RUN_ALL_TESTS();
}
