#pragma once
// The editor's loading overlay: a solid background in the loading
// instrument's colour, a spinner, the hint "Please wait..." and a progress
// bar that follows the load's progress.

#include "CSpinner.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class CLoadingComponent : public juce::Component
{
public:
    CLoadingComponent();
    ~CLoadingComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The instrument colour, with hint and bar in contrasting shades.
    void setBackgroundColour (juce::Colour colour);
    juce::Colour getBackgroundColour() const noexcept { return backgroundColour; }

    // Shows the overlay over the whole of parent, in front of its children,
    // with its progress back at the start (indeterminate until a report).
    void showIn (juce::Component& parent);
    void hide();

    // Outside 0..1 the bar shows its indeterminate animation.
    double progress = -1.0;

    juce::ProgressBar& getProgressBar() noexcept { return *progressBar; }
    juce::Label& getHintLabel() noexcept { return *hintLabel; }
    CSpinner& getSpinner() noexcept { return *spinner; }

private:
    void restartProgressBar();

    std::unique_ptr<juce::ProgressBar> progressBar;
    std::unique_ptr<juce::Label> hintLabel;
    std::unique_ptr<CSpinner> spinner;
    juce::Colour backgroundColour { 0xffd3d3d3 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CLoadingComponent)
};
