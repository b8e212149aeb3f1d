// The fixed host parameter tree, built as the processor's last construction
// step. IDs are exact to the character: hosts store automation under hashes
// of them, blanks included.
#include "CTVX.h"
#include "CTVXParameter.h"
#include "CTVXParameterCode.h"

#include <memory>

namespace
{
using Group = juce::AudioProcessorParameterGroup;

// The third argument is the separator JUCE puts between nested group names when a host shows a
// parameter's path.
std::unique_ptr<Group> makeGroup (const juce::String& id, const juce::String& name)
{
    return std::make_unique<Group> (id, name, "-");
}
} // namespace

void CTVX::createParameters()
{
    namespace code = CTVXParameterCode;
    // Each parameter keeps a raw pointer into these settings, so a host change writes the engine's
    // field directly from valueChanged.
    auto& s = engine.settings;

    auto instrument = makeGroup ("instrument", "Instrument Parameters");
    // Only glide and cutoff get a skewed range in the constructor, so gain moves linearly from -60
    // to 6 dB.
    instrument->addChild (std::make_unique<CTVXParameter> (this, code::gain, "Gain", "dB", -60.0f, 6.0f, 0.0f, &s.volumeDb));
    instrument->addChild (std::make_unique<CTVXParameter> (this, code::pan, "Pan", "", -1.0f, 1.0f, 0.0f, &s.pan));
    // The host sees seconds while the field holds milliseconds: valueChanged multiplies by 1000,
    // so 0.25 s becomes 250 ms.
    instrument->addChild (std::make_unique<CTVXParameter> (this, code::glideTime, "Glide Time", "s", 0.0f, 1.0f, 0.0f, &s.glideMs));
    // The constructor sets skew 0.2 here and for glide, so half the host's travel reaches only
    // 0.5^5 = 0.03125 of the range.
    instrument->addChild (std::make_unique<CTVXParameter> (this, code::filterCutoff, "Filter Cutoff Frequency", "", 0.0f, 1.0f, 1.0f, &s.filterCutoff));
    instrument->addChild (std::make_unique<CTVXParameter> (this, code::lfoRate, "LFO Rate", "hz", 0.001f, 20.0f, 1.0f, &s.lfoRateHz));
    instrument->addChild (std::make_unique<CTVXParameter> (this, code::lfoDepth, "LFO Depth", "", 0.0f, 1.0f, 1.0f, &s.lfoDepth));

    // The effect amounts share one shape: a unitless 0 to 1 range that defaults to 0.
    auto amount = [this] (int c, const char* name, float* target)
    {
        return std::make_unique<CTVXParameter> (this, c, name, "", 0.0f, 1.0f, 0.0f, target);
    };
    // Every effect switch starts off; valueChanged stores 1 or 0 into the int32 field.
    auto toggle = [this] (int c, const char* name, int32_t* target)
    {
        return std::make_unique<CTVXBoolParameter> (this, c, name, false, target);
    };

    auto distortion = makeGroup ("dist", "Distortion Parameters");
    distortion->addChild (toggle (code::distortionEnable, "Distortion Enable", &s.distortionOn));
    distortion->addChild (amount (code::distortionDrive, "Distortion Drive", &s.distortionDrive));
    distortion->addChild (amount (code::distortionGain, "Distortion Gain", &s.distortionGain));
    distortion->addChild (amount (code::distortionMix, "Distortion Mix", &s.distortionMix));

    auto delay = makeGroup ("delay", "Delay Parameters");
    delay->addChild (toggle (code::delayEnable, "Delay Enable", &s.delayOn));
    // Delay time needs its own 0 to 8 s range, and its value is stored unconverted, since only
    // glide is scaled.
    delay->addChild (std::make_unique<CTVXParameter> (this, code::delayTime, "Delay Time", "s", 0.0f, 8.0f, 0.0f, &s.delayTime));
    delay->addChild (amount (code::delayFeedback, "Delay Feedback", &s.delayFeedback));
    delay->addChild (amount (code::delayMix, "Delay Mix", &s.delayMix));

    auto chorus = makeGroup ("chorus", "Chorus Parameters");
    chorus->addChild (toggle (code::chorusEnable, "Chorus Enable", &s.chorusOn));
    // IDs are the codes alone, so adding Mod (409) before Frequency (408) changes only the order a
    // host lists them in.
    chorus->addChild (amount (code::chorusMod, "Chorus Mod", &s.chorusDepth));
    chorus->addChild (amount (code::chorusFrequency, "Chorus Frequency", &s.chorusRate));
    chorus->addChild (amount (code::chorusMix, "Chorus Mix", &s.chorusMix));

    auto reverb = makeGroup ("reverb", "Reverb Parameters");
    reverb->addChild (toggle (code::reverbEnable, "Reverb Enable", &s.reverbOn));
    reverb->addChild (amount (code::reverbSize, "Reverb Size", &s.reverbSize));
    reverb->addChild (amount (code::reverbDamping, "Reverb Damping", &s.reverbDamping));
    reverb->addChild (amount (code::reverbWidth, "Reverb Width", &s.reverbWidth));
    reverb->addChild (amount (code::reverbMix, "Reverb Mix", &s.reverbMix));

    // Group IDs never enter a parameter's ID, so nesting the four effect groups here leaves
    // automation keys unchanged.
    auto effects = makeGroup ("fxs", "Effect Parameters");
    effects->addChild (std::move (distortion));
    effects->addChild (std::move (delay));
    effects->addChild (std::move (chorus));
    effects->addChild (std::move (reverb));

    struct GroupValue
    {
        int code;
        const char* word;
        const char* label;
        float minValue, maxValue, defaultValue;
    };
    // The row order sets the order within each subgroup; the codes are the group codes of 100 and
    // above, which CTVXGroupParameter::valueChanged forwards to setGroupParameter.
    static constexpr GroupValue groupValues[] = {
        { code::groupGain, "Gain", "dB", -60.0f, 6.0f, 0.0f },
        { code::groupPan, "Pan", "", -1.0f, 1.0f, 0.0f },
        { code::groupTune, "Tune", "semitone", -12.0f, 12.0f, 0.0f },
        { code::groupAttack, "Attack", "", 0.0f, 2.0f, 1.0f },
        { code::groupDecay, "Decay", "", 0.0f, 2.0f, 1.0f },
        { code::groupSustain, "Sustain", "", 0.0f, 2.0f, 1.0f },
        { code::groupRelease, "Release", "", 0.0f, 2.0f, 1.0f },
    };

    auto groups = makeGroup ("groups", "Group Parameters");
    // Ten subgroups of seven rows make 70 parameters; g is passed as the 0-based group index while
    // names count from 1.
    for (int g = 0; g < 10; ++g)
    {
        // The ID keeps its trailing blank, and the name gets a second one before "Parameters"; a
        // parameter's own ID is "g code", e.g. "2 107" for group 3's tune, which codeFromId reads
        // back as 107.
        const juce::String subgroupId = "Group " + juce::String (g + 1) + " ";
        auto subgroup = makeGroup (subgroupId, subgroupId + " Parameters");
        for (const auto& v : groupValues)
            subgroup->addChild (std::make_unique<CTVXGroupParameter> (this, v.code, subgroupId + v.word, v.label,
                                                                      v.minValue, v.maxValue, v.defaultValue, g));
        groups->addChild (std::move (subgroup));
    }

    // The three top-level groups reach the host in this order.
    addParameterGroup (std::move (instrument));
    addParameterGroup (std::move (effects));
    addParameterGroup (std::move (groups));
}
