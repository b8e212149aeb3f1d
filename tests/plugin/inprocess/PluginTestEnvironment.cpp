// One JUCE GUI initialiser for the whole binary, X errors kept from ending
// the process as a host keeps them, and private home folders
// (one for the binary, one per test) so no test reads or writes the user's
// real settings file or finds the user's instruments.
#include "HostXErrors.h"
#include "PerTestHome.h"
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
        quietXErrorsLikeAHost(); // as the host that loads the plug-in does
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

// And each test its own HOME, settings file and instruments folder.
[[maybe_unused]] const bool perTestHome = (PerTestHome::install(), true);
} // namespace
