#pragma once
// The player panel's background: a fill colour with an image stretched over
// the whole panel. Stretching resamples every pixel and costs hundreds of
// times a copy on a big panel, so the finished background is kept between
// repaints and each repaint copies only the region being painted. It is
// redrawn when the image, the fill, the panel's size or the device scale
// change; an image is told apart by its pixel data, so replace the panel's
// image rather than drawing into it.
//
// The kept background is drawn at the device's resolution with the same
// calls a repaint would make, so it looks the same as drawing the fill and
// juce::Graphics::drawImageWithin (stretchToFit) on each repaint. Where it
// is opaque (usually all but an edge line the resampling leaves soft) it is
// kept as RGB, which copies straight onto the screen's pixels; the rest is
// kept with its alpha and blended over what lies beneath, as before. It
// holds at most maxPixels; a bigger background is drawn on each repaint.
//
// Message thread only (it is called from paint).

#include <juce_graphics/juce_graphics.h>

#include <vector>

class CPanelBackground
{
public:
    static constexpr juce::int64 maxPixels = juce::int64 (4096) * 4096;

    // Fills (0, 0, width, height) with fill and draws image stretched over
    // it; a null image leaves only the fill.
    void paint (juce::Graphics& g, const juce::Image& image, int width, int height, juce::Colour fill);

    // Releases the kept background.
    void clear();

private:
    // A part of the kept background and where it goes, in device pixels.
    struct Piece
    {
        juce::Image pixels;
        juce::Point<int> at;
    };

    bool isCurrent (const juce::Image& image, int width, int height, juce::Colour fill, float scale) const;
    void rebuild (const juce::Image& image, int width, int height, juce::Colour fill, float scale);

    std::vector<Piece> pieces;
    juce::Image source; // what the pieces were drawn from: held, so its identity stays unique
    int keptWidth = 0, keptHeight = 0;
    juce::Colour keptFill;
    float keptScale = 0.0f;
};
