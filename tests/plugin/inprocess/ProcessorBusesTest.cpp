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

TEST (Processor, AcceptsOnlyStereoOrDisabledOutputsWithAStereoMain)
{
    CTVX processor;
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mono = juce::AudioChannelSet::mono();
    const auto off = juce::AudioChannelSet::disabled();
    const auto wide = juce::AudioChannelSet::create5point1();

    struct Case
    {
        const char* name;
        juce::AudioChannelSet main;
        juce::AudioChannelSet others;
        int odd = -1; // a bus (1..15) given `oddSet` instead of `others`
        juce::AudioChannelSet oddSet {};
        bool accepted;
    };
    const Case cases[] = {
        { "all stereo", stereo, stereo, -1, {}, true },
        { "stereo main, disabled aux", stereo, off, -1, {}, true },
        { "stereo main, one aux disabled", stereo, stereo, 7, off, true },
        { "stereo main, mono aux", stereo, mono, -1, {}, false },
        { "stereo main, 5.1 aux", stereo, wide, -1, {}, false },
        { "bus 2 mono", stereo, stereo, 1, mono, false },
        { "bus 16 mono", stereo, stereo, 15, mono, false },
        { "bus 9 5.1", stereo, stereo, 8, wide, false },
        { "bus 3 mono, others disabled", stereo, off, 2, mono, false },
        { "mono main", mono, stereo, -1, {}, false },
        { "5.1 main", wide, stereo, -1, {}, false },
        { "disabled main", off, stereo, -1, {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (c.main);
        for (int i = 1; i < 16; ++i)
            layout.outputBuses.add (i == c.odd ? c.oddSet : c.others);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted);
    }

    // A host that asks for a mono second bus keeps the stereo one.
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
