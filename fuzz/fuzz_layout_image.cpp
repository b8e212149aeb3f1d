// Feeds arbitrary bytes to the layout's image readers (PNG through libpng,
// JPEG through libjpeg, our own GIF decoder), as an instrument's background
// or as a decoded "Images" element, and the same bytes read as the base-64
// text of such an element (one character per byte, as the layout's text
// is). Under AddressSanitizer a read or write outside the data or the image
// fails the run; a decoded image must keep to the limits and the budget it
// was given, its pixels premultiplied.
//
// The readers need juce_graphics (compiled into juce_shared for the fuzz
// build) and the system's libpng and libjpeg, so their sources are compiled
// in here.
#include "../plugin/editor/CLayoutImage.cpp"
#include "../plugin/editor/CLayoutImageGif.cpp"
#include "../plugin/editor/CLayoutImageJpeg.cpp"
#include "../plugin/editor/CLayoutImagePng.cpp"
#include "../plugin/editor/CLayoutValues.cpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
// Small enough that every run stays quick, large enough for real strips.
constexpr juce::int64 fuzzPixelBudget = juce::int64 (1) << 22;

void decodeChecked (const void* data, size_t size)
{
    juce::int64 budget = fuzzPixelBudget;
    const auto image = CLayoutImage::decode (data, size, budget);
    if (! image.isValid())
    {
        if (budget != fuzzPixelBudget)
            std::abort();
        return;
    }

    const auto pixels = (juce::int64) image.getWidth() * image.getHeight();
    if (image.getWidth() > CLayoutImage::maxSide || image.getHeight() > CLayoutImage::maxSide
        || pixels > CLayoutImage::maxPixels || budget != fuzzPixelBudget - pixels || budget < 0)
        std::abort();

    // Images with alpha hold premultiplied pixels, as JUCE's readers make them.
    if (image.getFormat() != juce::Image::ARGB)
        return;
    const juce::Image::BitmapData pixelsRead (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto* p = reinterpret_cast<const juce::PixelARGB*> (pixelsRead.getPixelPointer (x, y));
            const auto alpha = p->getAlpha();
            if (p->getRed() > alpha || p->getGreen() > alpha || p->getBlue() > alpha)
                std::abort();
        }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    decodeChecked (data, size);

    // The text as the layout reads it: each byte one character.
    const auto text = CLayoutValues::fromBytes (std::string (reinterpret_cast<const char*> (data), std::min<size_t> (size, 1 << 20)));
    juce::MemoryBlock bytes;
    if (CLayoutImage::fromBase64 (text, bytes))
        decodeChecked (bytes.getData(), bytes.getSize());

    return 0;
}
