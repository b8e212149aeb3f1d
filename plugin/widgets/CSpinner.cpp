#include "CSpinner.h"

CSpinner::CSpinner()
{
    // Thirteen steps of 0.0833 of a turn, accumulated in single precision as
    // the ring has always been drawn: the last lies a hair short of a full turn.
    for (float x = 0.0f; x <= 1.0f; x += 0.0833f)
        angleFractions.add (x);

    // The ring is drawn into a cached image; only the bright petals move.
    setBufferedToImage (true);
}

CSpinner::~CSpinner()
{
    stopTimer();
    deleteAllChildren();
}

void CSpinner::visibilityChanged()
{
    if (isVisible())
        startTimer (stepMs);
    else
        stopTimer();
}

void CSpinner::updatePetalPath()
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    petalWidth = w / 11.0f;
    petalHeight = h / 3.8f;
    petalX = w * 0.5f - petalWidth * 0.5f;
    petalY = h - petalHeight;

    petalPath.clear();
    petalPath.addRoundedRectangle (petalX, petalY, petalWidth, petalHeight, h / 40.0f, h / 40.0f, true, true, true, true);
}

void CSpinner::paint (juce::Graphics& g)
{
    updatePetalPath();
    g.setColour (juce::Colours::darkgrey.withAlpha (static_cast<juce::uint8> (0x4c)));
    for (int i = 0; i < angleFractions.size() - 1; ++i)
        g.fillPath (petalPath, petalTransform (i));
}

juce::AffineTransform CSpinner::petalTransform (int i) const
{
    // About the horizontal centre, a little above the vertical centre; the
    // unrotated petal hangs below the pivot and positive angles turn clockwise.
    return juce::AffineTransform::rotation (angleFractions[i] * 6.2831855f, petalWidth * 0.5f + petalX,
                                            petalY - petalHeight / 1.1f);
}

void CSpinner::timerCallback()
{
    currentPetal = currentPetal < angleFractions.size() - 1 ? currentPetal + 1 : 1;
    spawnPetal();
}

void CSpinner::spawnPetal()
{
    if (petalPath.isEmpty())
        updatePetalPath(); // not painted yet: the petal still has the right shape

    auto* petal = new ProgressPetal (petalTransform (currentPetal), petalPath);
    addAndMakeVisible (petal);
    petal->toFront (false);
    petal->setBounds (getLocalBounds());
    delete petal; // its destructor hands the fade to the animator
}

CSpinner::ProgressPetal::ProgressPetal (juce::AffineTransform t, juce::Path p) : transform (t), path (std::move (p)) {}

CSpinner::ProgressPetal::~ProgressPetal()
{
    // A proxy image of the petal fades out over half a second while the
    // petal itself goes; a petal that is not showing just goes.
    juce::Desktop::getInstance().getAnimator().fadeOut (this, 500);
}

void CSpinner::ProgressPetal::paint (juce::Graphics& g)
{
    g.setColour (juce::Colours::darkgrey.withAlpha (static_cast<juce::uint8> (0xcc)));
    g.fillPath (path, transform);
}
