// Writes the seed corpus of fuzz_layout_image into the folder given as
// argv[1]: PNG files of every colour type and depth (palettes,
// transparency, interlacing), GIF files (global and local palettes, a
// transparent index, interlaced rows), JPEG files in colour and grey, and
// one PNG as the base-64 text of a layout's image element.
#include "FileBytes.h"
#include "ImageFileWriter.h"
#include "SeedMaker.h"

#include <juce_graphics/juce_graphics.h>

#include <string>
#include <vector>

namespace
{
// Fills width * height palette indices with (i * 7 + i / width) % colours, the row term shifting
// the pattern from row to row; with 16 colours, index 3 of row 0 gives 21 % 16 = 5.
ImageBytes gif (const GifDesc& desc)
{
    std::vector<int> indices ((size_t) (desc.width * desc.height));
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = (int) ((i * 7 + i / (size_t) desc.width) % (size_t) desc.colours);
    return writeGif (desc, indices);
}

// A 24 by 16 RGB image encoded by JUCE's JPEG writer; grey puts the same value in all three
// channels.
ImageBytes jpeg (bool grey)
{
    juce::Image source (juce::Image::RGB, 24, 16, true);
    for (int y = 0; y < source.getHeight(); ++y)
        for (int x = 0; x < source.getWidth(); ++x)
        {
            // The uint8 casts wrap: at x = 23, y = 15 the value 230 + 75 = 305 becomes 49.
            const auto v = (juce::uint8) (x * 10 + y * 5);
            source.setPixelAt (x, y, grey ? juce::Colour (v, v, v) : juce::Colour (v, (juce::uint8) (x * 9), (juce::uint8) (y * 15)));
        }
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat().writeImageToStream (source, out);
    const auto* p = static_cast<const unsigned char*> (out.getData());
    // Copies the stream's bytes so that the result outlives out.
    return ImageBytes (p, p + out.getDataSize());
}

ImageBytes text (const ImageBytes& bytes)
{
    // Base-64 text of the given bytes, returned as the character bytes of that text.
    const auto encoded = juce::MemoryBlock (bytes.data(), bytes.size()).toBase64Encoding().toStdString();
    return ImageBytes (encoded.begin(), encoded.end());
}
} // namespace

int main (int argc, char** argv)
{
    return runSeedMaker (argc, argv, [] (const std::string& folder)
    {
        // Each desc starts from the GifDesc defaults and changes only its own fields; local's
        // minimum code size of 4 covers its 16 colours, since 2^4 = 16.
        GifDesc plain, local, transparent, interlaced;
        local.localPalette = true;
        local.colours = 16;
        local.minimumCodeSize = 4;
        transparent.transparent = 2;
        interlaced.interlaced = true;
        // 19 rows is not a multiple of 8, so the interlace passes end unevenly.
        interlaced.height = 19;

        // Sixteen seeds: nine PNG, four GIF, two JPEG and one PNG as base-64 text.
        const std::vector<ImageBytes> seeds {
            writePng ({ 9, 5, 8, PNG_COLOR_TYPE_RGB_ALPHA }),
            writePng ({ 9, 5, 8, PNG_COLOR_TYPE_RGB }),
            writePng ({ 9, 5, 8, PNG_COLOR_TYPE_GRAY_ALPHA }),
            writePng ({ 13, 5, 1, PNG_COLOR_TYPE_GRAY }),
            writePng ({ 11, 5, 4, PNG_COLOR_TYPE_PALETTE, false, 16 }),
            writePng ({ 11, 5, 8, PNG_COLOR_TYPE_PALETTE, false, 40, 5 }),
            writePng ({ 9, 5, 8, PNG_COLOR_TYPE_RGB, false, 0, 1 }),
            writePng ({ 9, 5, 16, PNG_COLOR_TYPE_RGB_ALPHA }),
            writePng ({ 17, 11, 8, PNG_COLOR_TYPE_RGB_ALPHA, true }),
            gif (plain),
            gif (local),
            gif (transparent),
            gif (interlaced),
            jpeg (false),
            jpeg (true),
            text (writePng ({ 6, 4, 8, PNG_COLOR_TYPE_RGB_ALPHA })),
        };

        // Files are named seed-0 to seed-15 without an extension; the first failed write returns
        // false.
        int index = 0;
        for (const auto& seed : seeds)
            if (! writeBytes (folder + "/seed-" + std::to_string (index++), seed))
                return false;
        return true;
    });
}
