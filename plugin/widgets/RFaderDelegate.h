#pragma once
// What a fader tells about the changes it makes itself. The flag is false for
// a change made while the thumb is dragged, true for a click, a double-click
// or a wheel turn.

class RFader;

class RFaderDelegate
{
public:
    virtual ~RFaderDelegate() = default;
    virtual void faderValueChanged (RFader* fader, bool flag) = 0;
};
