#pragma once
// Suspends the processor's audio callback for a scope: the engine's reading
// of an instrument file and the structural changes of a state restore run
// while the callback outputs silence. Nested scopes resume only what they
// suspended (only the loader thread suspends).

#include <juce_audio_processors/juce_audio_processors.h>

class ScopedSuspension
{
public:
    explicit ScopedSuspension (juce::AudioProcessor& p) : processor (p), outermost (! p.isSuspended())
    {
        if (outermost)
            processor.suspendProcessing (true);
    }
    ~ScopedSuspension()
    {
        if (outermost)
            processor.suspendProcessing (false);
    }
    ScopedSuspension (const ScopedSuspension&) = delete;
    ScopedSuspension& operator= (const ScopedSuspension&) = delete;

private:
    juce::AudioProcessor& processor;
    const bool outermost;
};
