// One JUCE GUI initialiser for the whole binary, and a private home folder so
// no test reads or writes the user's real settings file.
#include "TempDir.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace
{
class PluginTestEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        home = std::make_unique<TempDir>();
        setenv ("HOME", home->path().c_str(), 1);
        juceInitialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override
    {
        juceInitialiser.reset();
        home.reset();
    }

private:
    std::unique_ptr<TempDir> home;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInitialiser;
};

[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment (new PluginTestEnvironment);
} // namespace
