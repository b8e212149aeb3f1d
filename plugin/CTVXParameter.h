#pragma once
// Host parameters. The link runs one way: a host change writes the engine
// setting the parameter drives and asks the editor for a refresh; nothing
// ever writes the engine's values back into a parameter.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

class CTVX;

// A float setting of the instrument (gain, pan, glide, LFO, filter, effects).
class CTVXParameter : public juce::AudioParameterFloat
{
public:
    CTVXParameter (CTVX* owner, int code, const juce::String& name, const juce::String& label, float minValue,
                   float maxValue, float defaultValue, float* target);
    ~CTVXParameter() override;

    int getCode() const noexcept { return code; }

protected:
    void valueChanged (float newValue) override;

private:
    float* target;
    CTVX* owner;
    int code;
};

// An effect's on/off switch.
class CTVXBoolParameter : public juce::AudioParameterBool
{
public:
    CTVXBoolParameter (CTVX* owner, int code, const juce::String& name, bool defaultValue, int32_t* target);
    ~CTVXBoolParameter() override;

protected:
    void valueChanged (bool newValue) override;

private:
    int32_t* target;
    CTVX* owner;
};

// A setting of one of the engine's groups, looked up by index at every
// change, so it follows whatever instrument is loaded.
class CTVXGroupParameter : public juce::AudioParameterFloat
{
public:
    CTVXGroupParameter (CTVX* owner, int code, const juce::String& name, const juce::String& label, float minValue,
                        float maxValue, float defaultValue, int groupIndex);
    ~CTVXGroupParameter() override;

    int getGroupIndex() const noexcept { return groupIndex; }
    int getCode() const noexcept { return code; }

protected:
    void valueChanged (float newValue) override;

private:
    CTVX* owner;
    int groupIndex;
    int code; // read once from the ID's last token; -1 when the ID has none
};
