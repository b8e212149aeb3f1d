#pragma once
// Test-only image file writers for the layout image readers' tests and the
// fuzz seeds: PNG through libpng (every colour type and depth, palettes,
// transparency, interlacing) and GIF with real LZW compression, written
// byte by byte.

#include <png.h>

#include <vector>

using ImageBytes = std::vector<unsigned char>;

// A PNG written by libpng: width x height of the given type and depth,
// samples from a fixed pattern.
struct PngDesc
{
    int width = 8, height = 6, bitDepth = 8, colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    bool interlaced = false;
    int paletteSize = 0;      // palette images: entries
    int transparentCount = 0; // tRNS entries (palette) or 1 (colour key)
};
ImageBytes writePng (const PngDesc& desc);

// A GIF with real LZW compression: optional global and local palettes, a
// transparent index and interlaced rows.
struct GifDesc
{
    int width = 10, height = 7;
    int colours = 4;          // palette entries, a power of two
    bool localPalette = false;
    int transparent = -1;
    bool interlaced = false;
    int minimumCodeSize = 2;
};

// The image's palette indices row by row, width x height of them.
ImageBytes writeGif (const GifDesc& desc, const std::vector<int>& indices);
