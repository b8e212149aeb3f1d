#include "CPanelBackground.h"

#include <cmath>

namespace
{
juce::int64 devicePixels (int size, float scale)
{
    return static_cast<juce::int64> (std::ceil (static_cast<double> (size) * scale));
}

// True when every pixel of area is opaque.
bool isOpaque (const juce::Image::BitmapData& pixels, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        const auto* p = pixels.getPixelPointer (area.getX(), y);
        for (int x = area.getX(); x < area.getRight(); ++x, p += pixels.pixelStride)
            if (reinterpret_cast<const juce::PixelARGB*> (p)->getAlpha() != 0xff)
                return false;
    }
    return true;
}

// The opaque inside of a picture: what is left after peeling off its soft
// edge lines (at most a few on each side); empty when even that is not
// opaque throughout.
juce::Rectangle<int> opaqueInside (const juce::Image& picture)
{
    constexpr int maxPeeledLines = 4;
    const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::readOnly);
    auto area = picture.getBounds();

    for (int peeled = 0; peeled < maxPeeledLines && ! area.isEmpty(); ++peeled)
    {
        const auto top = area.withHeight (1), bottom = area.withTop (area.getBottom() - 1);
        const auto left = area.withWidth (1), right = area.withLeft (area.getRight() - 1);
        const bool peelTop = ! isOpaque (pixels, top), peelBottom = ! isOpaque (pixels, bottom);
        const bool peelLeft = ! isOpaque (pixels, left), peelRight = ! isOpaque (pixels, right);

        if (! (peelTop || peelBottom || peelLeft || peelRight))
            break;

        area = area.withTrimmedTop (peelTop ? 1 : 0).withTrimmedBottom (peelBottom ? 1 : 0);
        area = area.withTrimmedLeft (peelLeft ? 1 : 0).withTrimmedRight (peelRight ? 1 : 0);
    }

    return ! area.isEmpty() && isOpaque (pixels, area) ? area : juce::Rectangle<int>();
}
} // namespace

void CPanelBackground::clear()
{
    pieces.clear();
    source = {};
    keptWidth = keptHeight = 0;
    keptScale = 0.0f;
}

bool CPanelBackground::isCurrent (const juce::Image& image, int width, int height, juce::Colour fill, float scale) const
{
    return ! pieces.empty() && source == image && keptWidth == width && keptHeight == height && keptFill == fill
        && keptScale == scale;
}

void CPanelBackground::rebuild (const juce::Image& image, int width, int height, juce::Colour fill, float scale)
{
    clear(); // the old pixels go before the new ones are made

    // Over a transparent picture the fill and the image come out as they
    // would on the screen, less what lies beneath: drawn later over that,
    // they give the same result. An opaque fill hides what lies beneath.
    juce::Image drawn (fill.isOpaque() ? juce::Image::RGB : juce::Image::ARGB,
                       (int) devicePixels (width, scale), (int) devicePixels (height, scale), true);
    {
        juce::Graphics g (drawn);
        g.addTransform (juce::AffineTransform::scale (scale));
        g.fillAll (fill);
        g.drawImageWithin (image, 0, 0, width, height, juce::RectanglePlacement::stretchToFit, false);
    }

    const auto inside = drawn.hasAlphaChannel() ? opaqueInside (drawn) : drawn.getBounds();
    if (inside.isEmpty())
    {
        pieces.push_back ({ drawn, {} });
    }
    else
    {
        const auto all = drawn.getBounds();
        pieces.push_back ({ drawn.getClippedImage (inside).convertedToFormat (juce::Image::RGB), inside.getPosition() });

        const juce::Rectangle<int> edges[] = {
            all.withBottom (inside.getY()),
            all.withTop (inside.getBottom()),
            inside.withX (0).withWidth (inside.getX()),
            inside.withX (inside.getRight()).withRight (all.getRight()),
        };
        for (const auto& edge : edges)
            if (! edge.isEmpty())
                pieces.push_back ({ drawn.getClippedImage (edge).createCopy(), edge.getPosition() });
    }

    source = image;
    keptWidth = width;
    keptHeight = height;
    keptFill = fill;
    keptScale = scale;
}

void CPanelBackground::paint (juce::Graphics& g, const juce::Image& image, int width, int height, juce::Colour fill)
{
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();

    if (! image.isValid() || width <= 0 || height <= 0 || ! (scale > 0.0f)
        || devicePixels (width, scale) * devicePixels (height, scale) > maxPixels)
    {
        clear();
        g.fillAll (fill);
        if (image.isValid())
            g.drawImageWithin (image, 0, 0, width, height, juce::RectanglePlacement::stretchToFit, false);
        return;
    }

    if (! isCurrent (image, width, height, fill, scale))
        rebuild (image, width, height, fill, scale);

    // Device pixels back to the panel's: a plain copy of the clipped region.
    for (const auto& piece : pieces)
        g.drawImageTransformed (piece.pixels, juce::AffineTransform (1.0f / scale, 0.0f, (float) piece.at.x / scale,
                                                                     0.0f, 1.0f / scale, (float) piece.at.y / scale));
}
