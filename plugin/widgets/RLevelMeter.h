#pragma once
// An image level meter: lights the lower part of a tall image, the left part
// of a wide one, or (fade mode) draws the whole image with an opacity from
// the level. The level is in dB; it only rises when fed and falls by itself,
// 1 dB per tick of the shared RLevelMeterDriver, until below the minimum.
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

class RLevelMeter : public juce::Component
{
public:
    explicit RLevelMeter (juce::Image meterImage);
    ~RLevelMeter() override;

    // Stores the image and sizes the meter to it.
    void setImage (juce::Image newImage);
    void setFadeMode (bool shouldFade);
    void setMinimum (float dB);
    void setMaximum (float dB); // ignored unless above the minimum

    // Raises the level (a lower one is ignored) and repaints.
    void setLevel (float dB);
    // 20 log10 (gain), at least -100 dB; -100 dB for a gain of 0 or below.
    void setLevelFromGain (float gain);
    // One driver tick: 1 dB down while at or above the minimum.
    void decay();

    // Lit width of a horizontal meter, and unlit height at the top of a
    // vertical one, for a level.
    int levelToPixelsX (float dB) const;
    int levelToPixelsY (float dB) const;

    void paint (juce::Graphics& g) override;

    // Meter channels named by the layout's function id (property "2"):
    // 1..32 the output channels, 33 the loudest left and 34 the loudest right
    // channel of all pairs.
    static constexpr int numChannels = 34;
    // The meter's channel, or 0 when its property "2" names none.
    int getChannel() const;
    // Feeds the peak of the meter's channel from peaks[0..numPeaks), slot
    // channel - 1; a meter that names no channel is fed silence.
    void feedFromPeaks (const float* peaks, int numPeaks);

    float getLevel() const noexcept { return levelDb; }
    float getMinimum() const noexcept { return minimumDb; }
    float getMaximum() const noexcept { return maximumDb; }
    bool isFadeMode() const noexcept { return fadeMode; }
    bool isHorizontal() const noexcept { return horizontal; }
    const juce::Image& getImage() const noexcept { return image; }

    // The lit and unlit fractions (0..1) the drawings use for a level: linear
    // in dB from the minimum to the maximum, nothing lit at or below the
    // minimum, everything at or above the maximum. Each is computed directly
    // from its own end of the range, so whole-pixel results do not depend on
    // rounding the other one.
    float litFraction (float dB) const noexcept;
    float unlitFraction (float dB) const noexcept;

protected:
    juce::Image image;
    bool fadeMode = false;
    float minimumDb = -30.0f;
    float maximumDb = 0.0f;
    float levelDb = -30.0f;
    bool horizontal = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RLevelMeter)
};
