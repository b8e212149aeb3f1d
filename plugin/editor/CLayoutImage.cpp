#include "CLayoutImage.h"

juce::Image CLayoutImage::decode (const void* data, size_t size, juce::int64& pixelBudget)
{
    // The formats in JUCE's order, told apart by the same signature tests.
    const auto* bytes = static_cast<const unsigned char*> (data);
    if (bytes == nullptr || size <= 4 || (juce::int64) size > maxFileBytes || pixelBudget <= 0)
        return {};

    const auto limit = juce::jmin (maxPixels, pixelBudget);
    juce::Image image;

    if (bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G')
        image = decodePng (bytes, size, limit);
    else if (size >= 24 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff)
        image = decodeJpeg (bytes, size, limit);
    else if (bytes[0] == 'G' && bytes[1] == 'I' && bytes[2] == 'F')
        image = decodeGif (bytes, size, limit);

    if (image.isValid())
        pixelBudget -= (juce::int64) image.getWidth() * image.getHeight();

    return image;
}

bool CLayoutImage::fromBase64 (const juce::String& text, juce::MemoryBlock& out)
{
    const auto dot = text.indexOfChar ('.');
    if (dot < 0)
        return false;

    // The count as the decoder reads it (juce::String::getIntValue).
    const auto count = text.substring (0, dot).getIntValue();

    // What the characters after the dot can hold: six bits for each one the
    // decoder uses.
    juce::int64 usable = 0;
    for (auto p = text.getCharPointer() + (dot + 1); ! p.isEmpty(); ++p)
    {
        const auto c = (int) *p - 43;
        if (c >= 0 && c < 80)
            ++usable;
    }

    if (count < 0 || count > maxFileBytes || count > usable * 6 / 8 + 1)
        return false;

    return out.fromBase64Encoding (text);
}
