// The layout's image readers: on valid files they give what JUCE's own
// readers give; damaged, truncated and oversized files give a null image;
// pixel budgets and JUCE's base-64 form are checked.
#include "CLayoutImage.h"

#include <png.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace
{
using Bytes = std::vector<unsigned char>;

// A PNG written by libpng: width x height of the given type and depth,
// samples from sample(x, y, channel).
struct PngSpec
{
    int width = 8, height = 6, bitDepth = 8, colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    bool interlaced = false;
    int paletteSize = 0;      // palette images: entries
    int transparentCount = 0; // tRNS entries (palette) or 1 (colour key)
};

void appendPngData (png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<Bytes*> (png_get_io_ptr (png));
    out->insert (out->end(), data, data + length);
}

void flushPng (png_structp) {}

Bytes writePng (const PngSpec& s)
{
    Bytes out;
    png_structp png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct (png);
    png_set_write_fn (png, &out, appendPngData, flushPng);
    png_set_IHDR (png, info, (png_uint_32) s.width, (png_uint_32) s.height, s.bitDepth, s.colourType,
                  s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);

    std::vector<png_color> palette ((size_t) s.paletteSize);
    for (int i = 0; i < s.paletteSize; ++i)
        palette[(size_t) i] = { (png_byte) (i * 37), (png_byte) (255 - i * 11), (png_byte) (i * 5) };
    if (s.paletteSize > 0)
        png_set_PLTE (png, info, palette.data(), s.paletteSize);

    std::vector<png_byte> alphas ((size_t) std::max (1, s.transparentCount));
    for (size_t i = 0; i < alphas.size(); ++i)
        alphas[i] = (png_byte) (i * 60);
    png_color_16 key {};
    key.red = key.green = key.blue = key.gray = 3;
    if (s.transparentCount > 0)
        png_set_tRNS (png, info, s.colourType == PNG_COLOR_TYPE_PALETTE ? alphas.data() : nullptr, s.transparentCount,
                      s.colourType == PNG_COLOR_TYPE_PALETTE ? nullptr : &key);

    png_write_info (png, info);
    if (s.interlaced)
        png_set_interlace_handling (png);

    const int channels = png_get_channels (png, info);
    const size_t rowBytes = png_get_rowbytes (png, info);
    std::vector<png_byte> pixels (rowBytes * (size_t) s.height);
    std::vector<png_bytep> rows ((size_t) s.height);
    const int maxSample = (1 << s.bitDepth) - 1;

    for (int y = 0; y < s.height; ++y)
    {
        rows[(size_t) y] = pixels.data() + rowBytes * (size_t) y;
        for (int x = 0; x < s.width; ++x)
            for (int c = 0; c < channels; ++c)
            {
                const int limit = s.colourType == PNG_COLOR_TYPE_PALETTE ? s.paletteSize - 1 : maxSample;
                const int value = (x * 7 + y * 13 + c * 29) % (limit + 1);
                const int sample = x * channels + c;

                if (s.bitDepth == 16)
                {
                    rows[(size_t) y][sample * 2] = (png_byte) (value >> 8);
                    rows[(size_t) y][sample * 2 + 1] = (png_byte) value;
                }
                else if (s.bitDepth == 8)
                {
                    rows[(size_t) y][sample] = (png_byte) value;
                }
                else
                {
                    const int perByte = 8 / s.bitDepth;
                    const int shift = 8 - s.bitDepth * (1 + sample % perByte);
                    rows[(size_t) y][sample / perByte] |= (png_byte) (value << shift);
                }
            }
    }

    png_write_image (png, rows.data());
    png_write_end (png, info);
    png_destroy_write_struct (&png, &info);
    return out;
}

// A GIF with real LZW compression: optional global and local palettes, a
// transparent index and interlaced rows.
struct GifSpec
{
    int width = 10, height = 7;
    int colours = 4;          // palette entries, a power of two
    bool localPalette = false;
    int transparent = -1;
    bool interlaced = false;
    int minimumCodeSize = 2;
};

void putBits (Bytes& data, juce::uint32& buffer, int& count, int code, int bits)
{
    buffer |= (juce::uint32) code << count;
    count += bits;
    while (count >= 8)
    {
        data.push_back ((unsigned char) buffer);
        buffer >>= 8;
        count -= 8;
    }
}

Bytes lzw (const std::vector<int>& indices, int minimumCodeSize)
{
    const int clear = 1 << minimumCodeSize;
    Bytes data;
    juce::uint32 buffer = 0;
    int count = 0, codeSize = minimumCodeSize + 1, next = clear + 2;
    std::map<std::pair<int, int>, int> table;

    putBits (data, buffer, count, clear, codeSize);
    int prefix = -1;
    int emittedSinceClear = 0;

    for (int index : indices)
    {
        if (prefix < 0)
        {
            prefix = index;
            continue;
        }
        if (auto found = table.find ({ prefix, index }); found != table.end())
        {
            prefix = found->second;
            continue;
        }

        putBits (data, buffer, count, prefix, codeSize);
        ++emittedSinceClear;
        if (next < 4096)
        {
            table[{ prefix, index }] = next++;
            if (next > (1 << codeSize) && codeSize < 12)
                ++codeSize;
        }
        else
        {
            putBits (data, buffer, count, clear, codeSize);
            table.clear();
            codeSize = minimumCodeSize + 1;
            next = clear + 2;
            emittedSinceClear = 0;
        }
        prefix = index;
    }

    putBits (data, buffer, count, prefix, codeSize);
    // Reading that last code, the decoder adds the entry the encoder added
    // last and may widen its codes for the end code.
    if (emittedSinceClear > 0 && next < 4096 && next + 1 > (1 << codeSize) && codeSize < 12)
        ++codeSize;
    putBits (data, buffer, count, clear + 1, codeSize);
    if (count > 0)
        data.push_back ((unsigned char) buffer);
    return data;
}

Bytes writeGif (const GifSpec& s, const std::vector<int>& indices)
{
    Bytes out { 'G', 'I', 'F', '8', '9', 'a' };
    auto put16 = [&] (int v) { out.push_back ((unsigned char) v); out.push_back ((unsigned char) (v >> 8)); };
    int bits = 0;
    while ((2 << bits) < s.colours)
        ++bits;

    auto palette = [&] (int seed)
    {
        for (int i = 0; i < s.colours; ++i)
            for (int c = 0; c < 3; ++c)
                out.push_back ((unsigned char) (i * 40 + c * 70 + seed));
    };

    put16 (s.width);
    put16 (s.height);
    out.push_back ((unsigned char) (s.localPalette ? 0 : 0x80 | bits));
    out.push_back (0);
    out.push_back (0);
    if (! s.localPalette)
        palette (0);

    if (s.transparent >= 0)
        out.insert (out.end(), { '!', 0xf9, 4, 1, 0, 0, (unsigned char) s.transparent, 0 });
    out.insert (out.end(), { '!', 0xfe, 3, 'a', 'b', 'c', 0 }); // a comment

    out.push_back (',');
    put16 (0);
    put16 (0);
    put16 (s.width);
    put16 (s.height);
    out.push_back ((unsigned char) ((s.localPalette ? 0x80 | bits : 0) | (s.interlaced ? 0x40 : 0)));
    if (s.localPalette)
        palette (9);

    // Interlaced files store rows in pass order.
    std::vector<int> stored;
    std::vector<int> order;
    if (s.interlaced)
    {
        for (auto [start, step] : { std::pair { 0, 8 }, { 4, 8 }, { 2, 4 }, { 1, 2 } })
            for (int y = start; y < s.height; y += step)
                order.push_back (y);
    }
    else
    {
        for (int y = 0; y < s.height; ++y)
            order.push_back (y);
    }
    for (int y : order)
        for (int x = 0; x < s.width; ++x)
            stored.push_back (indices[(size_t) (y * s.width + x)]);

    out.push_back ((unsigned char) s.minimumCodeSize);
    const auto data = lzw (stored, s.minimumCodeSize);
    for (size_t i = 0; i < data.size(); i += 255)
    {
        const auto n = std::min<size_t> (255, data.size() - i);
        out.push_back ((unsigned char) n);
        out.insert (out.end(), data.begin() + (long) i, data.begin() + (long) (i + n));
    }
    out.push_back (0);
    out.push_back (';');
    return out;
}

juce::Image decodeOurs (const Bytes& bytes, juce::int64 budget = juce::int64 (1) << 30)
{
    return CLayoutImage::decode (bytes.data(), bytes.size(), budget);
}

void expectSameImage (const juce::Image& ours, const juce::Image& juces)
{
    ASSERT_TRUE (ours.isValid());
    ASSERT_TRUE (juces.isValid());
    ASSERT_EQ (ours.getBounds(), juces.getBounds());
    EXPECT_EQ (ours.getFormat(), juces.getFormat());
    EXPECT_EQ (ours.getProperties()->getWithDefault ("originalImageHadAlpha", {}),
               juces.getProperties()->getWithDefault ("originalImageHadAlpha", {}));

    int differing = 0;
    for (int y = 0; y < ours.getHeight(); ++y)
        for (int x = 0; x < ours.getWidth(); ++x)
            differing += ours.getPixelAt (x, y) != juces.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);
}

Bytes toBytes (const juce::MemoryBlock& block)
{
    const auto* p = static_cast<const unsigned char*> (block.getData());
    return Bytes (p, p + block.getSize());
}
} // namespace

TEST (LayoutImage, PngMatchesJuceOnValidFiles)
{
    struct Case
    {
        const char* name;
        PngSpec desc;
    };
    const Case cases[] = {
        { "rgba", { 9, 5, 8, PNG_COLOR_TYPE_RGB_ALPHA } },
        { "rgb", { 9, 5, 8, PNG_COLOR_TYPE_RGB } },
        { "grey", { 9, 5, 8, PNG_COLOR_TYPE_GRAY } },
        { "grey and alpha", { 9, 5, 8, PNG_COLOR_TYPE_GRAY_ALPHA } },
        { "one-bit grey", { 13, 5, 1, PNG_COLOR_TYPE_GRAY } },
        { "four-bit palette", { 11, 5, 4, PNG_COLOR_TYPE_PALETTE, false, 16 } },
        { "palette with transparency", { 11, 5, 8, PNG_COLOR_TYPE_PALETTE, false, 40, 5 } },
        { "colour key", { 9, 5, 8, PNG_COLOR_TYPE_RGB, false, 0, 1 } },
        { "sixteen bits", { 9, 5, 16, PNG_COLOR_TYPE_RGB_ALPHA } },
        { "interlaced", { 17, 11, 8, PNG_COLOR_TYPE_RGB_ALPHA, true } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bytes = writePng (c.desc);
        expectSameImage (decodeOurs (bytes), juce::ImageFileFormat::loadFrom (bytes.data(), bytes.size()));
    }
}

TEST (LayoutImage, JpegMatchesJuceOnValidFiles)
{
    for (bool grey : { false, true })
    {
        SCOPED_TRACE (grey ? "grey" : "colour");
        juce::Image source (juce::Image::RGB, 37, 23, true);
        juce::Random random (7);
        for (int y = 0; y < source.getHeight(); ++y)
            for (int x = 0; x < source.getWidth(); ++x)
            {
                const auto v = (juce::uint8) random.nextInt (256);
                source.setPixelAt (x, y, grey ? juce::Colour (v, v, v) : juce::Colour (v, (juce::uint8) (x * 6), (juce::uint8) (y * 9)));
            }

        juce::MemoryOutputStream out;
        juce::JPEGImageFormat().writeImageToStream (source, out);
        const auto bytes = toBytes (out.getMemoryBlock());
        expectSameImage (decodeOurs (bytes), juce::ImageFileFormat::loadFrom (bytes.data(), bytes.size()));
    }
}

TEST (LayoutImage, GifGivesItsFirstImage)
{
    // JUCE's own GIF reader indexes out of bounds even on valid files, so the
    // expected pixels come from the palette the writer used.
    struct Case
    {
        const char* name;
        GifSpec desc;
    };
    const Case cases[] = {
        { "four colours", { 10, 7, 4 } },
        { "long runs", { 64, 40, 4 } },
        { "256 colours", { 40, 30, 256, false, -1, false, 8 } },
        { "local palette", { 10, 7, 16, true, -1, false, 4 } },
        { "transparent index", { 10, 7, 4, false, 2 } },
        { "interlaced", { 9, 19, 8, false, -1, true, 3 } },
        { "interlaced, two rows", { 5, 2, 4, false, -1, true } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<int> indices;
        for (int y = 0; y < c.desc.height; ++y)
            for (int x = 0; x < c.desc.width; ++x)
                indices.push_back (((x / 3) + (y / 2) * 5 + (x * y) % 3) % c.desc.colours);

        const auto image = decodeOurs (writeGif (c.desc, indices));
        ASSERT_TRUE (image.isValid());
        ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, c.desc.width, c.desc.height));
        EXPECT_EQ (image.hasAlphaChannel(), c.desc.transparent >= 0);

        const int seed = c.desc.localPalette ? 9 : 0;
        int differing = 0;
        for (int y = 0; y < c.desc.height; ++y)
            for (int x = 0; x < c.desc.width; ++x)
            {
                const int i = indices[(size_t) (y * c.desc.width + x)];
                const auto channel = [&] (int k) { return (juce::uint8) (i * 40 + k * 70 + seed); };
                const auto expected = i == c.desc.transparent ? juce::Colour()
                                                              : juce::Colour (channel (0), channel (1), channel (2));
                differing += image.getPixelAt (x, y) != expected ? 1 : 0;
            }
        EXPECT_EQ (differing, 0);
    }
}

TEST (LayoutImage, DamagedFilesGiveNullOrValidImages)
{
    // JUCE's PNG and GIF readers crash or read out of bounds on some of
    // these; ours must return, with a null or a whole image.
    GifSpec gif { 30, 20, 16, false, 3, true, 4 };
    std::vector<int> indices;
    for (int i = 0; i < gif.width * gif.height; ++i)
        indices.push_back ((i * 7 + i / 13) % 16);

    juce::Image jpegSource (juce::Image::RGB, 40, 30, true);
    jpegSource.clear (jpegSource.getBounds(), juce::Colours::orange);
    juce::MemoryOutputStream jpegOut;
    juce::JPEGImageFormat().writeImageToStream (jpegSource, jpegOut);

    const std::pair<const char*, Bytes> originals[] = {
        { "png", writePng ({ 30, 20, 8, PNG_COLOR_TYPE_RGB_ALPHA }) },
        { "palette png", writePng ({ 30, 20, 4, PNG_COLOR_TYPE_PALETTE, true, 16, 3 }) },
        { "jpeg", toBytes (jpegOut.getMemoryBlock()) },
        { "gif", writeGif (gif, indices) },
    };

    std::mt19937 random (99);
    for (const auto& [name, original] : originals)
    {
        SCOPED_TRACE (name);
        int decoded = 0;

        for (int trial = 0; trial < 300; ++trial)
        {
            Bytes bytes = original;
            if (trial % 3 == 0)
                bytes.resize (8 + random() % (bytes.size() - 8));
            const int flips = 1 + (int) (random() % 8);
            for (int i = 0; i < flips; ++i)
                bytes[6 + random() % (bytes.size() - 6)] ^= (unsigned char) (1 + random() % 255);

            const auto image = decodeOurs (bytes);
            if (image.isValid())
            {
                ++decoded;
                EXPECT_LE ((juce::int64) image.getWidth() * image.getHeight(), CLayoutImage::maxPixels);
                EXPECT_GT (image.getWidth(), 0);
            }
        }

        // Some damage is harmless (ancillary data, pixel values).
        EXPECT_LT (decoded, 300);
    }
}

TEST (LayoutImage, SizeLimitsAndBudget)
{
    const auto small = writePng ({ 20, 10, 8, PNG_COLOR_TYPE_RGB_ALPHA });

    struct Case
    {
        const char* name;
        Bytes bytes;
        juce::int64 budget;
        bool valid;
    };

    // Headers that promise more than the limits allow.
    auto withSize = [&] (juce::uint32 width, juce::uint32 height)
    {
        Bytes b = small;
        for (int i = 0; i < 4; ++i)
        {
            b[(size_t) (16 + i)] = (unsigned char) (width >> (24 - 8 * i));
            b[(size_t) (20 + i)] = (unsigned char) (height >> (24 - 8 * i));
        }
        const auto crc = crc32 (0, b.data() + 12, 17);
        for (int i = 0; i < 4; ++i)
            b[(size_t) (29 + i)] = (unsigned char) (crc >> (24 - 8 * i));
        return b;
    };

    GifSpec gifSpec;
    Bytes hugeGif = writeGif (gifSpec, std::vector<int> ((size_t) (gifSpec.width * gifSpec.height), 1));
    // The image descriptor's size: 65535 x 65535.
    const auto descriptor = (size_t) (13 + 12 + 7 + 1 + 4); // header, palette, comment, ',', position
    hugeGif[descriptor] = hugeGif[descriptor + 1] = hugeGif[descriptor + 2] = hugeGif[descriptor + 3] = 0xff;

    const Case cases[] = {
        { "fits", small, 1000, true },
        { "exactly the budget", small, 200, true },
        { "over the budget", small, 199, false },
        { "no budget left", small, 0, false },
        { "wider than any side", withSize (CLayoutImage::maxSide + 1, 1), juce::int64 (1) << 40, false },
        { "more pixels than one image may have", withSize (8192, 8192), juce::int64 (1) << 40, false },
        { "huge gif", hugeGif, juce::int64 (1) << 40, false },
        { "too short", Bytes { 0x89, 'P', 'N', 'G' }, 1000, false },
        { "unknown format", Bytes (100, 'B'), 1000, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::int64 budget = c.budget;
        const auto image = CLayoutImage::decode (c.bytes.data(), c.bytes.size(), budget);
        EXPECT_EQ (image.isValid(), c.valid);
        EXPECT_EQ (budget, c.valid ? c.budget - 200 : c.budget);
    }
}

TEST (LayoutImage, Base64Form)
{
    const juce::MemoryBlock data ("some image bytes", 16);
    const auto encoded = data.toBase64Encoding();

    struct Case
    {
        const char* name;
        juce::String text;
        bool accepted;
    };
    const Case cases[] = {
        { "as JUCE writes it", encoded, true },
        { "with layout white space", "\n    " + encoded + "\n  ", true },
        { "empty", "", false },
        { "no dot", "16abcdef", false },
        { "count beyond the characters", "2000000000.abcdef", false },
        { "negative count", "-16." + encoded.fromFirstOccurrenceOf (".", false, false), false },
        { "count that wraps to a small one", "4294967312." + encoded.fromFirstOccurrenceOf (".", false, false), true },
        { "count that wraps to a negative one", "4294967295." + encoded.fromFirstOccurrenceOf (".", false, false), false },
        { "zero", "0.", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryBlock out;
        EXPECT_EQ (CLayoutImage::fromBase64 (c.text, out), c.accepted);
        if (c.accepted && c.text.isNotEmpty() && c.text != "0.")
        {
            EXPECT_EQ (out, data);
        }
    }
}
