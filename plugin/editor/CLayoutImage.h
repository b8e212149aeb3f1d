#pragma once
// Decodes the images a layout brings: the instrument's background and the
// base-64 images of "Images" elements. PNG, JPEG and GIF files are decoded by
// our own readers on the system libraries, with libpng and libjpeg errors
// caught, so damaged data gives a null image instead of a crash, and within
// limits set where memory is at stake: no side above maxSide, no image above
// maxPixels, and never more pixels in all than the caller's budget (a layout
// gets layoutPixelBudget: its decoded images, the background included, hold
// at most maxLayoutBytes at four bytes a pixel, JUCE's widest format). The results match what
// juce::ImageFileFormat::loadFrom makes of a valid file (the same pixel
// format, premultiplied, and the "originalImageHadAlpha" property).

#include <juce_graphics/juce_graphics.h>

class CLayoutImage
{
public:
    static constexpr int maxSide = 65535;
    static constexpr juce::int64 maxPixels = juce::int64 (64) << 20;
    static constexpr juce::int64 maxLayoutBytes = juce::int64 (512) << 20;
    static constexpr juce::int64 layoutPixelBudget = maxLayoutBytes / 4;
    static constexpr juce::int64 maxFileBytes = juce::int64 (64) << 20;

    // Decodes an image file. On success the image's pixels are taken from
    // pixelBudget; a null image when the bytes are no image we can read or
    // the image exceeds the limits or the budget.
    static juce::Image decode (const void* data, size_t size, juce::int64& pixelBudget);

    // JUCE's own base-64 form (decimal byte count, '.', six bits per
    // character), as juce::MemoryBlock::fromBase64Encoding reads it. False
    // when the text has no '.', or its count is negative, larger than its
    // characters can hold or above maxFileBytes.
    static bool fromBase64 (const juce::String& text, juce::MemoryBlock& out);

private:
    static juce::Image decodePng (const unsigned char* data, size_t size, juce::int64 pixelLimit);
    static juce::Image decodeJpeg (const unsigned char* data, size_t size, juce::int64 pixelLimit);
    static juce::Image decodeGif (const unsigned char* data, size_t size, juce::int64 pixelLimit);
};
