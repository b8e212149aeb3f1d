// The processor's buses and fixed framework answers (the layouts a host may
// arrange are tested through the bundle).
#include "CTVX.h"
#include "CTVXGUI.h"

#include <gtest/gtest.h>

TEST (Processor, SixteenStereoOutputsNamedInOrder)
{
    CTVX processor;
    ASSERT_EQ (processor.getBusCount (false), 16);
    EXPECT_EQ (processor.getBusCount (true), 0);
    for (int i = 0; i < 16; ++i)
    {
        SCOPED_TRACE (i);
        auto* bus = processor.getBus (false, i);
        ASSERT_NE (bus, nullptr);
        EXPECT_EQ (bus->getName(), "Output " + juce::String (i + 1));
        EXPECT_EQ (bus->getDefaultLayout(), juce::AudioChannelSet::stereo());
        EXPECT_TRUE (bus->isEnabledByDefault());
        EXPECT_TRUE (bus->isEnabled());
    }
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 32);
    EXPECT_EQ (processor.getTotalNumInputChannels(), 0);
}

// One bus arranged at a time: the processor's own answers (JUCE's VST3
// wrapper asks for them and, when a host deactivates the main bus all the
// same, keeps the processor's buses enabled).
TEST (Processor, MainBusStaysStereoAndEnabledOthersRefuseMonoButMayBeDisabled)
{
    CTVX processor;
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mono = juce::AudioChannelSet::mono();

    auto* main = processor.getBus (false, 0);
    ASSERT_NE (main, nullptr);
    EXPECT_FALSE (main->setCurrentLayout (mono));
    EXPECT_FALSE (main->enable (false));
    EXPECT_TRUE (main->isEnabled());
    EXPECT_EQ (main->getCurrentLayout(), stereo);

    auto* second = processor.getBus (false, 1);
    ASSERT_NE (second, nullptr);
    EXPECT_FALSE (second->setCurrentLayout (mono));
    EXPECT_EQ (second->getCurrentLayout(), stereo);
    EXPECT_TRUE (second->enable (false));
    EXPECT_FALSE (second->isEnabled());
    EXPECT_TRUE (second->enable (true));
    EXPECT_EQ (second->getCurrentLayout(), stereo);
}

TEST (Processor, NameFlagsAndEditor)
{
    CTVX processor;
    EXPECT_EQ (processor.getName(), "Dravlin 2 Zede");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        EXPECT_NE (dynamic_cast<CTVXGUI*> (editor.get()), nullptr);
        EXPECT_EQ (processor.getActiveEditor(), editor.get());
    }
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
    EXPECT_EQ (processor.vendorName, "brelvatone");
    EXPECT_EQ (processor.productName, "Dravlin 2 Zede");
    EXPECT_FALSE (processor.loadRequests.isPending());
    EXPECT_TRUE (processor.loadRequests.lastLoadSucceeded());
    EXPECT_EQ (processor.engine.getNumGroups(), 1);
    EXPECT_EQ (processor.engine.getDelegate(), static_cast<QZKDelegate*> (&processor));
}

TEST (Processor, LookAndFeelIsTheDefaultWhileItsOwnerLives)
{
    auto& desktop = juce::Desktop::getInstance();
    auto first = std::make_unique<CTVX>();
    EXPECT_EQ (&desktop.getDefaultLookAndFeel(), &first->lookAndFeel);

    auto second = std::make_unique<CTVX>();
    EXPECT_EQ (&desktop.getDefaultLookAndFeel(), &second->lookAndFeel);

    // The first instance's look-and-feel is no longer the default: its
    // destruction must leave the second one's in place.
    auto* secondLook = &second->lookAndFeel;
    first.reset();
    EXPECT_EQ (&desktop.getDefaultLookAndFeel(), secondLook);

    // The last one's destruction falls back to JUCE's own, never to a
    // destroyed look-and-feel.
    second.reset();
    EXPECT_NE (&desktop.getDefaultLookAndFeel(), secondLook);
    EXPECT_NE (dynamic_cast<juce::LookAndFeel_V4*> (&desktop.getDefaultLookAndFeel()), nullptr);
}
