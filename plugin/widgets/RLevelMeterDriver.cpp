#include "RLevelMeterDriver.h"

#include "RLevelMeter.h"

RLevelMeterDriver* RLevelMeterDriver::instance = nullptr;

namespace
{
// Guards the creation and clearing of the one instance.
juce::CriticalSection& instanceLock()
{
    static juce::CriticalSection lock;
    return lock;
}
} // namespace

RLevelMeterDriver* RLevelMeterDriver::getInstance()
{
    const juce::ScopedLock sl (instanceLock());
    if (instance == nullptr)
        instance = new RLevelMeterDriver();
    return instance;
}

RLevelMeterDriver* RLevelMeterDriver::getInstanceWithoutCreating()
{
    const juce::ScopedLock sl (instanceLock());
    return instance;
}

RLevelMeterDriver::~RLevelMeterDriver()
{
    {
        const juce::ScopedLock sl (lock);
        meters.clear();
        const juce::ScopedLock il (instanceLock());
        if (instance == this)
            instance = nullptr;
    }
    stopTimer();
}

// The timer starts and stops inside the lock, so it runs exactly while the
// list is not empty even when meters come and go on several threads.
void RLevelMeterDriver::addMeter (RLevelMeter* meter)
{
    const juce::ScopedLock sl (lock);
    if (meters.isEmpty())
        startTimer (tickMs);
    meters.add (meter);
}

void RLevelMeterDriver::removeMeter (RLevelMeter* meter)
{
    const juce::ScopedLock sl (lock);
    for (int i = meters.size(); --i >= 0;)
        if (meters.getUnchecked (i) == meter)
            meters.remove (i);
    if (meters.isEmpty())
        stopTimer();
}

void RLevelMeterDriver::timerCallback()
{
    // The lock is held only to read the list, never while a meter repaints.
    for (int i = 0;; ++i)
    {
        RLevelMeter* meter = nullptr;
        {
            const juce::ScopedLock sl (lock);
            if (i >= meters.size())
                break;
            meter = meters.getUnchecked (i);
        }
        meter->decay();
    }
}

int RLevelMeterDriver::getNumMeters() const
{
    const juce::ScopedLock sl (lock);
    return meters.size();
}

bool RLevelMeterDriver::containsMeter (const RLevelMeter* meter) const
{
    const juce::ScopedLock sl (lock);
    return meters.contains (const_cast<RLevelMeter*> (meter));
}
