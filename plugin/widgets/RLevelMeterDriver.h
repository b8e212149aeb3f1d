#pragma once
// The one timer behind every level meter: while at least one meter exists it
// ticks every 50 ms and lowers each meter by 1 dB. Meters register in their
// constructor and leave in their destructor. The list is guarded by a lock;
// the meters themselves are touched on the message thread only, and never
// while the lock is held.

#include <juce_events/juce_events.h>

class RLevelMeter;

class RLevelMeterDriver : public juce::Timer, public juce::DeletedAtShutdown
{
public:
    ~RLevelMeterDriver() override;

    // Creates the driver on first use.
    static RLevelMeterDriver* getInstance();
    // The driver if it exists (null before the first meter and after shutdown).
    static RLevelMeterDriver* getInstanceWithoutCreating();

    void addMeter (RLevelMeter* meter);
    void removeMeter (RLevelMeter* meter); // every occurrence

    void timerCallback() override;

    static constexpr int tickMs = 50;

    int getNumMeters() const;
    bool containsMeter (const RLevelMeter* meter) const;

private:
    RLevelMeterDriver() = default;

    static RLevelMeterDriver* instance;

    juce::CriticalSection lock;
    juce::Array<RLevelMeter*> meters;

    JUCE_DECLARE_NON_COPYABLE (RLevelMeterDriver)
};
