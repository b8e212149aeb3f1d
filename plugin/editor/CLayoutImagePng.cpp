// PNG files through libpng, with its errors caught. JUCE's own PNG reader
// returns from its error callback instead of jumping, which crashes on
// damaged files; this one reads the same way otherwise (the same transforms,
// the same pixel format).
#include "CLayoutImage.h"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace
{
struct PngSource
{
    const unsigned char* data;
    size_t size;
    size_t position;
};

struct PngPixels
{
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    bool hasAlpha = false;
    unsigned char* pixels = nullptr; // width * height RGBA quadruplets
    // Row pointers into pixels, one per row, in the form png_read_image wants. Both buffers come
    // from malloc and decodePng frees them, even when reading fails.
    png_bytep* rows = nullptr;
};

// Copies the next length bytes and advances. A request past the end raises a libpng error, which
// jumps back to readPng's setjmp without reading beyond the buffer.
void readPngData (png_structp png, png_bytep out, png_size_t length)
{
    auto* source = static_cast<PngSource*> (png_get_io_ptr (png));
    if (length > source->size - source->position)
        png_error (png, "truncated");

    std::memcpy (out, source->data + source->position, length);
    source->position += length;
}

void onPngError (png_structp png, png_const_charp)
{
    // png_longjmp does not return, so libpng never carries on after an error.
    png_longjmp (png, 1);
}

void onPngWarning (png_structp, png_const_charp) {}

// Plain C in its body: nothing with a destructor lives across the jump.
bool readPng (const unsigned char* data, size_t size, juce::int64 pixelLimit, PngPixels& out)
{
    png_structp png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
    if (png == nullptr)
        return false;

    png_infop info = png_create_info_struct (png);
    if (info == nullptr)
    {
        png_destroy_read_struct (&png, nullptr, nullptr);
        return false;
    }

    PngSource source { data, size, 0 };
    // volatile so that the value set inside the setjmp block survives the jump back; any error
    // before the last step leaves it false.
    volatile bool ok = false;

    // setjmp returns zero on the first pass. Every png_error afterwards lands here with a non-zero
    // value and skips straight to the cleanup.
    if (setjmp (png_jmpbuf (png)) == 0)
    {
        png_set_read_fn (png, &source, readPngData);
        png_set_user_limits (png, CLayoutImage::maxSide, CLayoutImage::maxSide);
        // 8 << 20 bytes caps what libpng may allocate for any single chunk.
        png_set_chunk_malloc_max (png, 8 << 20);
        png_read_info (png, info);

        png_uint_32 width = 0, height = 0;
        int bitDepth = 0, colourType = 0, interlaceType = 0;
        png_get_IHDR (png, info, &width, &height, &bitDepth, &colourType, &interlaceType, nullptr, nullptr);

        // The product is taken in 64 bits so it cannot overflow. For example, 4000 x 3000 =
        // 12,000,000 pixels fails when pixelLimit is 10,000,000.
        if (width == 0 || height == 0 || (juce::int64) width * (juce::int64) height > pixelLimit)
            png_error (png, "image too large");

        // These transforms bring every colour type to 8-bit RGB: 16-bit samples are stripped,
        // palettes and 1, 2 or 4-bit samples are expanded, and grey is copied into three channels.
        if (bitDepth == 16)
            png_set_strip_16 (png);
        if (colourType == PNG_COLOR_TYPE_PALETTE)
            png_set_expand (png);
        if (bitDepth < 8)
            png_set_expand (png);
        if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
            png_set_gray_to_rgb (png);

        png_bytep transAlpha = nullptr;
        png_color_16p transColour = nullptr;
        int numTrans = 0;
        png_get_tRNS (png, info, &transAlpha, &numTrans, &transColour);

        if (png_get_valid (png, info, PNG_INFO_tRNS))
            png_set_expand (png);

        // Images without alpha get an opaque 0xff after each RGB triple, so every row is width * 4
        // bytes.
        png_set_add_alpha (png, 0xff, PNG_FILLER_AFTER);

        out.width = width;
        out.height = height;
        // The opaque filler is not counted; only a real alpha channel or tRNS entries mark the
        // image as having alpha.
        out.hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || numTrans != 0;
        out.pixels = static_cast<unsigned char*> (std::malloc ((size_t) width * height * 4));
        out.rows = static_cast<png_bytep*> (std::malloc ((size_t) height * sizeof (png_bytep)));

        if (out.pixels == nullptr || out.rows == nullptr)
            png_error (png, "out of memory");

        for (png_uint_32 y = 0; y < height; ++y)
            out.rows[y] = out.pixels + (size_t) y * width * 4;

        png_read_image (png, out.rows);
        // The trailing chunks are read too, so damage at the end of the file still fails the
        // decode.
        png_read_end (png, info);
        ok = true;
    }

    png_destroy_read_struct (&png, &info, nullptr);
    return ok;
}
} // namespace

// Returns an empty Image when reading fails.
juce::Image CLayoutImage::decodePng (const unsigned char* data, size_t size, juce::int64 pixelLimit)
{
    PngPixels read;
    juce::Image image;

    if (readPng (data, size, pixelLimit, read))
    {
        const int width = (int) read.width;
        const int height = (int) read.height;
        // Images with alpha are cleared on creation; RGB images are fully overwritten below.
        image = juce::Image (read.hasAlpha ? juce::Image::ARGB : juce::Image::RGB, width, height, read.hasAlpha);
        image.getProperties()->set ("originalImageHadAlpha", image.hasAlphaChannel());

        const bool hasAlpha = image.hasAlphaChannel();
        const juce::Image::BitmapData dest (image, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < height; ++y)
        {
            const unsigned char* src = read.rows[y];
            auto* d = dest.getLinePointer (y);

            for (int x = 0; x < width; ++x, src += 4, d += dest.pixelStride)
            {
                if (hasAlpha)
                {
                    auto* p = reinterpret_cast<juce::PixelARGB*> (d);
                    // libpng supplies R, G, B, A for each pixel. JUCE's ARGB images hold
                    // premultiplied colour, so each stored pixel is premultiplied: for example,
                    // (200, 100, 0) at alpha 128 becomes about (100, 50, 0).
                    p->setARGB (src[3], src[0], src[1], src[2]);
                    p->premultiply();
                }
                else
                {
                    // RGB pixels ignore the alpha argument, and the filler byte src[3] is skipped.
                    reinterpret_cast<juce::PixelRGB*> (d)->setARGB (0, src[0], src[1], src[2]);
                }
            }
        }
    }

    // Freed on every path, including failure, since readPng may leave partly filled buffers in
    // read; freeing nullptr does nothing.
    std::free (read.rows);
    std::free (read.pixels);
    return image;
}
