#include "CTVX.h"

juce::AudioProcessor::BusesProperties CTVX::makeBuses()
{
    auto buses = juce::AudioProcessor::BusesProperties();
    for (int i = 1; i <= 16; ++i)
        buses = buses.withOutput ("Output " + juce::String (i), juce::AudioChannelSet::stereo(), i == 1);
    return buses;
}

CTVX::CTVX() : juce::AudioProcessor (makeBuses()) {}
CTVX::~CTVX() = default;

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CTVX();
}
