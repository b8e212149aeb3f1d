#include "CTVX.h"

#include <gtest/gtest.h>

TEST (Processor, SixteenStereoOutputs)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    CTVX processor;
    ASSERT_EQ (processor.getBusCount (false), 16);
    EXPECT_EQ (processor.getBusCount (true), 0);
    EXPECT_EQ (processor.getBus (false, 15)->getName(), "Output 16");
}
