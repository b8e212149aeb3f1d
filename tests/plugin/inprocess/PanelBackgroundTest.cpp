// The panel's background: the stretched image kept between repaints looks
// exactly like stretching the image on every repaint, follows every change
// of image, panel size and device scale, and a repaint only copies it.
#include "PlayerPanelFixture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace
{
const juce::Colour untouched (0xff13e07a); // what the canvas holds before painting

// A picture that changes from pixel to pixel, so any resampling difference
// shows; with alpha, its alpha varies too.
juce::Image patternImage (int width, int height, bool withAlpha, int seed)
{
    juce::Image image (withAlpha ? juce::Image::ARGB : juce::Image::RGB, width, height, true);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto v = static_cast<juce::uint8> ((x * 37 + y * 91 + seed * 53) & 0xff);
            const auto alpha = withAlpha ? static_cast<juce::uint8> ((x * 13 + y * 29 + seed) % 256) : juce::uint8 (0xff);
            image.setPixelAt (x, y, juce::Colour (v, static_cast<juce::uint8> (255 - v), static_cast<juce::uint8> ((v * 7) & 0xff), alpha));
        }
    return image;
}

juce::Image blankCanvas (int width, int height, float scale)
{
    juce::Image canvas (juce::Image::RGB, (int) std::ceil ((float) width * scale), (int) std::ceil ((float) height * scale), false);
    canvas.clear (canvas.getBounds(), untouched);
    return canvas;
}

// The panel painted onto a canvas at the given device scale, only within
// `dirty` (panel pixels) when it is not empty.
juce::Image painted (CPlayerGUI& panel, float scale, juce::Rectangle<int> dirty = {})
{
    auto canvas = blankCanvas (panel.getWidth(), panel.getHeight(), scale);
    juce::Graphics g (canvas);
    g.addTransform (juce::AffineTransform::scale (scale));
    if (! dirty.isEmpty())
        g.reduceClipRegion (dirty);
    panel.paintEntireComponent (g, true);
    return canvas;
}

// What the panel showed when it stretched its image on every repaint.
juce::Image stretchedDrawing (const juce::Image& image, int width, int height, juce::Colour fill, float scale)
{
    auto canvas = blankCanvas (width, height, scale);
    juce::Graphics g (canvas);
    g.addTransform (juce::AffineTransform::scale (scale));
    g.fillAll (fill);
    if (image.isValid())
        g.drawImageWithin (image, 0, 0, width, height, juce::RectanglePlacement::stretchToFit, false);
    return canvas;
}

// The largest difference of any channel of any pixel; -1 for images of
// different sizes.
int largestDifference (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return -1;

    int worst = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            worst = std::max ({ worst, std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                std::abs (p.getBlue() - q.getBlue()) });
        }
    return worst;
}

constexpr int tolerance = 1; // rounding of one blend step

// Records the images a repaint draws and how it places them.
class DrawRecorder : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

    void drawImage (const juce::Image& image, const juce::AffineTransform& t) override
    {
        draws.push_back ({ image.getBounds(), t });
        juce::LowLevelGraphicsSoftwareRenderer::drawImage (image, t);
    }

    struct Draw
    {
        juce::Rectangle<int> imageBounds;
        juce::AffineTransform transform;
    };
    std::vector<Draw> draws;
};
} // namespace

class PanelBackgroundTest : public PlayerPanelTest
{
protected:
    juce::Colour fill() const { return juce::Colour (zk::relaxedLoad (instrument->settings.colour)); }

    // Loads an empty layout of the given size over the given instrument image
    // (a null image: the built-in background).
    void loadPanel (const juce::Image& image, int width, int height)
    {
        instrument->imageSize = 0;
        instrument->imageData.reset();
        if (image.isValid())
            setInstrumentImage (encodePng (image));
        loadBody ("", "width=\"" + std::to_string (width) + "\" height=\"" + std::to_string (height) + "\"");
        ASSERT_TRUE (boxes.empty());
        ASSERT_EQ (panel->getBounds(), juce::Rectangle<int> (0, 0, width, height));
    }

    void expectLooksStretched (float scale)
    {
        const auto expected = stretchedDrawing (panel->backgroundImage, panel->getWidth(), panel->getHeight(), fill(), scale);
        // The first repaint builds what the next ones copy: both must match.
        for (int repaint = 1; repaint <= 2; ++repaint)
        {
            SCOPED_TRACE ("repaint " + std::to_string (repaint));
            const auto difference = largestDifference (painted (*panel, scale), expected);
            EXPECT_GE (difference, 0) << "canvas sizes differ";
            EXPECT_LE (difference, tolerance);
        }
    }
};

TEST_F (PanelBackgroundTest, LooksLikeTheImageStretchedOverThePanel)
{
    struct Case
    {
        const char* name;
        juce::Image image; // null: the built-in background
        int width, height;
        juce::uint32 colour;
        float scale;
    };

    const Case cases[] = {
        { "built-in background at its own size", {}, 593, 242, 0xff204080, 1.0f },
        { "built-in background stretched", {}, 901, 403, 0xff204080, 1.0f },
        { "opaque image stretched", patternImage (31, 17, false, 1), 400, 300, 0xff204080, 1.0f },
        { "translucent image over the colour", patternImage (31, 17, true, 2), 401, 157, 0xff204080, 1.0f },
        { "translucent image over a translucent colour", patternImage (23, 29, true, 3), 300, 200, 0x80ff2000, 1.0f },
        { "opaque image, colour without alpha", patternImage (31, 17, false, 7), 400, 300, 0x00204080, 1.0f },
        { "image shrunk", patternImage (300, 200, true, 4), 120, 50, 0xff204080, 1.0f },
        { "opaque image on a display at twice the scale", patternImage (31, 17, false, 5), 300, 200, 0xff204080, 2.0f },
        { "translucent image on a display at 1.5 times", patternImage (31, 17, true, 6), 400, 300, 0xff102030, 1.5f },
        { "colour without alpha on a display at 1.5 times", patternImage (31, 17, false, 8), 333, 201, 0x00102030, 1.5f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        zk::relaxedStore (instrument->settings.colour, c.colour);
        loadPanel (c.image, c.width, c.height);
        ASSERT_TRUE (panel->backgroundImage.isValid());
        expectLooksStretched (c.scale);
    }
}

TEST_F (PanelBackgroundTest, FollowsEveryChangeOfImageSizeAndScale)
{
    zk::relaxedStore (instrument->settings.colour, 0xff204080u);

    struct Step
    {
        const char* name;
        std::function<void()> change;
        float scale;
    };

    const Step steps[] = {
        { "first layout", [&] { loadPanel (patternImage (31, 17, false, 1), 400, 300); }, 1.0f },
        { "panel made smaller", [&] { panel->setSize (250, 120); }, 1.0f },
        { "panel made bigger", [&] { panel->setSize (520, 330); }, 1.0f },
        { "image replaced, same size", [&] { panel->backgroundImage = patternImage (31, 17, false, 9); }, 1.0f },
        { "display scale changed", [] {}, 2.0f },
        { "display scale back", [] {}, 1.0f },
        { "new layout, translucent image", [&] { loadPanel (patternImage (40, 20, true, 2), 593, 242); }, 1.0f },
        { "instrument colour changed", [&] { zk::relaxedStore (instrument->settings.colour, 0xffe0c000u); }, 1.0f },
        { "new layout, same size, opaque image", [&] { loadPanel (patternImage (40, 20, false, 3), 593, 242); }, 1.0f },
        { "image dropped", [&] { panel->backgroundImage = {}; }, 1.0f },
        { "image back", [&] { panel->backgroundImage = patternImage (40, 20, true, 4); }, 1.0f },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        step.change();
        expectLooksStretched (step.scale);
    }
}

TEST_F (PanelBackgroundTest, RepaintCopiesOnlyTheDirtyRegion)
{
    struct Case
    {
        const char* name;
        juce::uint32 colour;
        bool imageAlpha;
    };

    // Over a colour without alpha the image's soft right edge is blended
    // over what lies beneath; over an opaque one all of it is opaque.
    const Case cases[] = {
        { "opaque colour", 0xff204080, false },
        { "colour without alpha", 0x00204080, false },
        { "translucent image, translucent colour", 0x80204080, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        zk::relaxedStore (instrument->settings.colour, c.colour);
        loadPanel (patternImage (31, 17, c.imageAlpha, 1), 1000, 700);

        const auto whole = painted (*panel, 1.0f); // the first repaint stretches the image
        const juce::Rectangle<int> dirty (130, 210, 57, 43);

        auto canvas = blankCanvas (panel->getWidth(), panel->getHeight(), 1.0f);
        DrawRecorder recorder (canvas);
        {
            juce::Graphics g (recorder);
            g.reduceClipRegion (dirty);
            panel->paintEntireComponent (g, true);
        }

        // No resampling: plain copies of pictures that cover the panel once.
        ASSERT_FALSE (recorder.draws.empty());
        juce::int64 copied = 0;
        for (const auto& draw : recorder.draws)
        {
            EXPECT_TRUE (draw.transform.isOnlyTranslation());
            copied += juce::int64 (draw.imageBounds.getWidth()) * draw.imageBounds.getHeight();
        }
        EXPECT_EQ (copied, juce::int64 (panel->getWidth()) * panel->getHeight());

        for (int y = 0; y < canvas.getHeight(); y += 3)
            for (int x = 0; x < canvas.getWidth(); x += 3)
            {
                const auto expected = dirty.contains (x, y) ? whole.getPixelAt (x, y) : untouched;
                ASSERT_EQ (canvas.getPixelAt (x, y), expected) << "at " << x << ", " << y;
            }
    }
}
