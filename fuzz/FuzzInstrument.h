#pragma once
// The narrow instrument view that zones need, for the fuzz targets.

#include "ZInstrumentState.h"

class FuzzInstrument : public ZInstrumentState
{
public:
    FuzzInstrument (bool streaming, bool int16Storage, int32_t streamFrames)
    {
        settings.streaming = streaming ? 1 : 0;
        settings.sample16Bit = int16Storage ? 1 : 0;
        settings.streamFrames = streamFrames;
    }
    void stopAllVoices() noexcept override {}
    void dropAllVoices() noexcept override {}
};
