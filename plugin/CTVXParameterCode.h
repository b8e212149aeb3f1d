#pragma once
// The numeric codes of the host parameters. The editor uses the same numbers
// as function ids for the same settings. Group codes name a field of a
// group's settings; 105 is an editor function without a host parameter.

namespace CTVXParameterCode
{
enum : int
{
    glideTime = 1,
    gain = 2,
    pan = 3,
    lfoRate = 4,
    lfoDepth = 5,
    filterCutoff = 10,

    groupGain = 100,
    groupAttack = 101,
    groupDecay = 102,
    groupSustain = 103,
    groupRelease = 104,
    groupPan = 106,
    groupTune = 107,

    distortionEnable = 200,
    delayEnable = 201,
    chorusEnable = 202,
    reverbEnable = 203,

    distortionDrive = 400,
    distortionGain = 401,
    distortionMix = 402,
    delayTime = 405,
    delayFeedback = 406,
    delayMix = 407,
    chorusFrequency = 408,
    chorusMod = 409,
    chorusMix = 410,
    reverbSize = 411,
    reverbDamping = 412,
    reverbWidth = 413,
    reverbMix = 414
};
} // namespace CTVXParameterCode
