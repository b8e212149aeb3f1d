#include "CLoadingComponent.h"

CLoadingComponent::CLoadingComponent()
{
    setOpaque (false);

    progressBar = std::make_unique<juce::ProgressBar> (progress);
    addAndMakeVisible (*progressBar);

    hintLabel = std::make_unique<juce::Label> ("Hint", "Please wait...");
    hintLabel->setJustificationType (juce::Justification::centred);
    addAndMakeVisible (*hintLabel);

    spinner = std::make_unique<CSpinner>();
    addAndMakeVisible (*spinner);
}

CLoadingComponent::~CLoadingComponent()
{
    removeAllChildren();
}

void CLoadingComponent::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
}

void CLoadingComponent::resized()
{
    // Spinner, hint and bar form one block of 125 pixels, centred vertically.
    const int w = getWidth(), h = getHeight();
    spinner->setBounds ((w - 50) / 2, (h - 125) / 2, 50, 50);
    hintLabel->setBounds (0, spinner->getBottom() + 10, w, 50);
    progressBar->setBounds (50, hintLabel->getBottom() + 10, w - 100, 25);
}

void CLoadingComponent::setBackgroundColour (juce::Colour colour)
{
    backgroundColour = colour;
    hintLabel->setColour (juce::Label::textColourId, colour.contrasting (0.7f));
    progressBar->setColour (juce::ProgressBar::foregroundColourId, colour.contrasting (0.5f));
    progressBar->setColour (juce::ProgressBar::backgroundColourId, colour);
    repaint();
}

void CLoadingComponent::showIn (juce::Component& parent)
{
    // Each showing starts from the beginning: a bar left from an earlier
    // load would show that load's end until its own timer caught up.
    progress = -1.0;
    restartProgressBar();

    setVisible (true);
    parent.addChildComponent (this);
    toFront (false);
    setBounds (0, 0, parent.getWidth(), parent.getHeight());
}

void CLoadingComponent::restartProgressBar()
{
    // A new bar starts empty; the colours the old one was given go over.
    auto bar = std::make_unique<juce::ProgressBar> (progress);
    for (const auto id : { juce::ProgressBar::foregroundColourId, juce::ProgressBar::backgroundColourId })
        if (progressBar->isColourSpecified (id))
            bar->setColour (id, progressBar->findColour (id));

    removeChildComponent (progressBar.get());
    progressBar = std::move (bar);
    addAndMakeVisible (*progressBar);
    resized();
}

void CLoadingComponent::hide()
{
    setVisible (false);
}
