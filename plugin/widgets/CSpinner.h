#pragma once
// A busy indicator: a ring of twelve faint petals around which a brighter
// petal steps every 75 ms, each bright petal fading out over half a second.

#include <juce_gui_basics/juce_gui_basics.h>

class CSpinner : public juce::Component, private juce::Timer
{
public:
    CSpinner();
    ~CSpinner() override;

    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;

    // The rotation that puts the petal at ring position i (0..12).
    juce::AffineTransform petalTransform (int i) const;

    // One bright petal at currentPetal; it fades out as it is deleted.
    void spawnPetal();

    int getCurrentPetal() const noexcept { return currentPetal; }
    const juce::Array<float>& getAngleFractions() const noexcept { return angleFractions; }
    juce::Rectangle<float> getPetalBounds() const noexcept { return { petalX, petalY, petalWidth, petalHeight }; }

    static constexpr int stepMs = 75;

    // The bright petal: drawn once, then faded out by the desktop's animator.
    class ProgressPetal : public juce::Component
    {
    public:
        ProgressPetal (juce::AffineTransform transform, juce::Path path);
        ~ProgressPetal() override;
        void paint (juce::Graphics& g) override;

    private:
        juce::AffineTransform transform;
        juce::Path path;
    };

    void timerCallback() override;

private:
    void updatePetalPath();

    float petalWidth = 0.0f, petalHeight = 0.0f, petalX = 0.0f, petalY = 0.0f;
    juce::Path petalPath;
    int currentPetal = 0;
    juce::Array<float> angleFractions;
};
