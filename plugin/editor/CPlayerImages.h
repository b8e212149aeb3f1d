#pragma once
// The player panel's built-in PNG files (tools/make_player_images.py), and
// their decoding. The panel decodes them whenever it needs them; nothing is
// cached between rebuilds.

#include <juce_graphics/juce_graphics.h>

extern const unsigned char defaultBackgroundPng[];   // 593 x 242: background without instrument image
extern const int defaultBackgroundPngSize;
extern const unsigned char defaultButtonPng[];       // 34 x 17: left half normal, right half pressed
extern const int defaultButtonPngSize;
extern const unsigned char defaultFaderThumbPng[];   // 31 x 34
extern const int defaultFaderThumbPngSize;
extern const unsigned char defaultMeterPng[];        // 2 x 14
extern const int defaultMeterPngSize;
extern const unsigned char defaultVuStripPng[];      // 100 x 6000: 60 frames of 100 x 100
extern const int defaultVuStripPngSize;

namespace CPlayerImages
{
inline juce::Image decode (const unsigned char* png, int size)
{
    return juce::ImageFileFormat::loadFrom (png, (size_t) size);
}
} // namespace CPlayerImages
