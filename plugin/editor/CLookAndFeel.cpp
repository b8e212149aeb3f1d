/*
 * Sets four colour defaults in the constructor and overrides the drawing. The pop-up menu font is
 * 15-point plain and the menu bar is a flat fill. Toolbars get no background painting. A combo box
 * is drawn as a filled box with an outline, a glass-lozenge button and two arrow triangles.
 */
#include "CLookAndFeel.h"

CLookAndFeel::CLookAndFeel()
{
    setColour (juce::TextButton::buttonColourId, juce::Colour (0xfffffafa));
    setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xffd3d3d3));
    setColour (juce::ProgressBar::backgroundColourId, juce::Colour (0xff00ffff));
    setColour (juce::ProgressBar::foregroundColourId, juce::Colour (0xff87ceeb));
}

CLookAndFeel::~CLookAndFeel() = default;

juce::Font CLookAndFeel::getPopupMenuFont() { return juce::Font (15.0f, juce::Font::plain); }

void CLookAndFeel::drawMenuBarBackground (juce::Graphics& g, int width, int height, bool, juce::MenuBarComponent&)
{
    g.setColour (juce::Colour (0xffd3d3d3));
    g.fillRect (0, 0, width, height);
}

// Paints no toolbar background.
void CLookAndFeel::paintToolbarBackground (juce::Graphics&, int, int, juce::Toolbar&) {}

juce::Colour CLookAndFeel::createBaseColour (juce::Colour colour, bool hasFocus, bool isDown)
{
    // For example, a colour with saturation 0.5 becomes 0.65 with focus and 0.45 without.
    const auto base = colour.withMultipliedSaturation (hasFocus ? 1.3f : 0.9f);
    return isDown ? base.contrasting (0.2f) : base;
}

void CLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX,
                                 int buttonY, int buttonW, int buttonH, juce::ComboBox& box)
{
    // The box's own colours (falling back to this look-and-feel), never its parents'.
    g.fillAll (box.findColour (juce::ComboBox::backgroundColourId));

    const bool enabled = box.isEnabled();
    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    // The outline is 2 pixels wide while the enabled box has keyboard focus, and 1 pixel
    // otherwise.
    g.drawRect (0, 0, width, height, enabled && box.hasKeyboardFocus (false) ? 2 : 1);

    // The lozenge is inset by this much on each side: 0.3 when disabled, 1.2 while pressed and 0.5
    // otherwise.
    const float outline = ! enabled ? 0.3f : (isButtonDown ? 1.2f : 0.5f);

    const auto buttonColour = box.findColour (juce::ComboBox::buttonColourId);
    const auto base = createBaseColour (buttonColour, box.hasKeyboardFocus (true), isButtonDown)
                          .withMultipliedAlpha (enabled ? 1.0f : 0.5f);

    // A fully transparent button colour draws no lozenge.
    if (buttonColour.getAlpha() != 0)
        drawGlassLozenge (g, static_cast<float> (buttonX) + outline, static_cast<float> (buttonY) + outline,
                          static_cast<float> (buttonW) - 2.0f * outline, static_cast<float> (buttonH) - 2.0f * outline,
                          base, outline, -1.0f, true, true, true, true);

    // A disabled box shows no arrows.
    if (! enabled)
        return;

    const float x = static_cast<float> (buttonX), y = static_cast<float> (buttonY);
    const float w = static_cast<float> (buttonW), h = static_cast<float> (buttonH);
    // The up triangle spans 0.25 to 0.45 of the button height and the down triangle 0.55 to 0.75.
    // For h = 20, they cover y + 5 to y + 9 and y + 11 to y + 15.
    const float arrowTop = 0.45f - 0.2f;

    juce::Path arrows;
    arrows.addTriangle (x + w * 0.5f, y + h * arrowTop, x + w * 0.7f, y + h * 0.45f, x + w * 0.3f, y + h * 0.45f);
    arrows.addTriangle (x + w * 0.5f, y + h * 0.75f, x + w * 0.7f, y + h * 0.55f, x + w * 0.3f, y + h * 0.55f);

    g.setColour (box.findColour (juce::ComboBox::arrowColourId));
    g.fillPath (arrows);
}
