// The processor's buses, layout acceptance and fixed framework answers.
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

TEST (Processor, AcceptsOnlyAStereoMainOutput)
{
    CTVX processor;

    struct Case
    {
        const char* name;
        juce::AudioChannelSet main;
        juce::AudioChannelSet others;
        bool accepted;
    };
    const Case cases[] = {
        { "all stereo", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true },
        { "stereo main, mono aux", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), true },
        { "stereo main, disabled aux", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::disabled(), true },
        { "stereo main, 5.1 aux", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::create5point1(), true },
        { "mono main", juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), false },
        { "5.1 main", juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::stereo(), false },
        { "disabled main", juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (c.main);
        for (int i = 1; i < 16; ++i)
            layout.outputBuses.add (c.others);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted);
    }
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
    EXPECT_FALSE (processor.loadPending.load());
    EXPECT_TRUE (processor.loadSucceeded.load());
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
