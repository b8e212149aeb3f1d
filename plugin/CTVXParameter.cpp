#include "CTVXParameter.h"

#include "CTVX.h"
#include "CTVXParameterCode.h"

namespace
{
juce::ParameterID idFor (const juce::String& id) { return juce::ParameterID { id, 1 }; }

juce::NormalisableRange<float> linearRange (float minValue, float maxValue)
{
    return juce::NormalisableRange<float> (minValue, maxValue, 0.0f, 1.0f);
}

// The code is the ID's last blank-separated token, read as atoi reads it;
// -1 when the ID holds no token at all.
int codeFromId (const juce::String& id)
{
    juce::StringArray tokens;
    tokens.addTokens (id, " ", "");
    tokens.removeEmptyStrings();
    return tokens.isEmpty() ? -1 : tokens[tokens.size() - 1].getIntValue();
}
} // namespace

//==============================================================================
CTVXParameter::CTVXParameter (CTVX* p, int c, const juce::String& name, const juce::String& label, float minValue,
                              float maxValue, float defaultValue, float* t)
    : juce::AudioParameterFloat (idFor (juce::String (c)), name, linearRange (minValue, maxValue), defaultValue,
                                 juce::AudioParameterFloatAttributes().withLabel (label)),
      target (t), owner (p), code (c)
{
    // Most of the host's travel covers the short times and low cutoffs.
    if (code == CTVXParameterCode::glideTime || code == CTVXParameterCode::filterCutoff)
        range.skew = 0.2f;
}

CTVXParameter::~CTVXParameter() = default;

void CTVXParameter::valueChanged (float newValue)
{
    // The glide field holds milliseconds; the parameter is in seconds.
    zk::relaxedStore (*target, code == CTVXParameterCode::glideTime ? newValue * 1000.0f : newValue);
    owner->instrumentSettingsChanged();
    owner->requestEditorRefresh();
}

//==============================================================================
CTVXBoolParameter::CTVXBoolParameter (CTVX* p, int code, const juce::String& name, bool defaultValue, int32_t* t)
    : juce::AudioParameterBool (idFor (juce::String (code)), name, defaultValue), target (t), owner (p)
{
}

CTVXBoolParameter::~CTVXBoolParameter() = default;

void CTVXBoolParameter::valueChanged (bool newValue)
{
    zk::relaxedStore (*target, newValue ? 1 : 0);
    owner->instrumentSettingsChanged();
    owner->requestEditorRefresh();
}

//==============================================================================
CTVXGroupParameter::CTVXGroupParameter (CTVX* p, int c, const juce::String& name, const juce::String& label,
                                        float minValue, float maxValue, float defaultValue, int index)
    : juce::AudioParameterFloat (idFor (juce::String (index) + " " + juce::String (c)), name,
                                 linearRange (minValue, maxValue), defaultValue,
                                 juce::AudioParameterFloatAttributes().withLabel (label)),
      owner (p), groupIndex (index), code (codeFromId (paramID))
{
}

CTVXGroupParameter::~CTVXGroupParameter() = default;

void CTVXGroupParameter::valueChanged (float newValue)
{
    if (code < 0)
        return;

    // A group the instrument lacks, or one being replaced by a load, ignores
    // the change; the editor refreshes either way.
    if (code >= 100)
        owner->setGroupParameter (groupIndex, code, newValue);
    owner->requestEditorRefresh();
}
