// The layout's image readers: on valid files they give what JUCE's own
// readers give; damaged, truncated and oversized files give a null image;
// large film strips within the limits decode; pixel budgets and JUCE's
// base-64 form are checked.
#include "CLayoutImage.h"
#include "ImageFileWriter.h"

#include <png.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
using Bytes = ImageBytes;

// The default budget of 2^30 pixels is large enough that it never limits the images these tests
// build.
juce::Image decodeOurs (const Bytes& bytes, juce::int64 budget = juce::int64 (1) << 30)
{
    return CLayoutImage::decode (bytes.data(), bytes.size(), budget);
}

// The two images must agree on bounds, pixel format, the originalImageHadAlpha property and every
// pixel.
void expectSameImage (const juce::Image& ours, const juce::Image& juces)
{
    ASSERT_TRUE (ours.isValid());
    ASSERT_TRUE (juces.isValid());
    ASSERT_EQ (ours.getBounds(), juces.getBounds());
    EXPECT_EQ (ours.getFormat(), juces.getFormat());
    EXPECT_EQ (ours.getProperties()->getWithDefault ("originalImageHadAlpha", {}),
               juces.getProperties()->getWithDefault ("originalImageHadAlpha", {}));

    // Differences are counted instead of asserted per pixel, so a mismatch gives one failure
    // rather than thousands.
    int differing = 0;
    for (int y = 0; y < ours.getHeight(); ++y)
        for (int x = 0; x < ours.getWidth(); ++x)
            differing += ours.getPixelAt (x, y) != juces.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);
}

// Copies the block's bytes into the byte vector that the writers and decoder use.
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
        PngDesc desc;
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
                // The seed of 7 makes the noise repeat between runs. The x * 6 and y * 9 gradients
                // stay below 256 for this 37 x 23 image, so they do not wrap.
                source.setPixelAt (x, y, grey ? juce::Colour (v, v, v) : juce::Colour (v, (juce::uint8) (x * 6), (juce::uint8) (y * 9)));
            }

        juce::MemoryOutputStream out;
        juce::JPEGImageFormat().writeImageToStream (source, out);
        const auto bytes = toBytes (out.getMemoryBlock());
        // The same bytes go to both readers, so any difference lies in decoding alone.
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
        GifDesc desc;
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
        // The index pattern mixes columns, rows and a product term, so neighbouring pixels differ
        // and long runs still occur.
        for (int y = 0; y < c.desc.height; ++y)
            for (int x = 0; x < c.desc.width; ++x)
                indices.push_back (((x / 3) + (y / 2) * 5 + (x * y) % 3) % c.desc.colours);

        const auto image = decodeOurs (writeGif (c.desc, indices));
        ASSERT_TRUE (image.isValid());
        ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, c.desc.width, c.desc.height));
        // An alpha channel is expected only when the description gives a transparent index; -1
        // means none.
        EXPECT_EQ (image.hasAlphaChannel(), c.desc.transparent >= 0);

        // The local-palette case expects colours shifted by 9, which separates it from the global
        // palette.
        const int seed = c.desc.localPalette ? 9 : 0;
        int differing = 0;
        for (int y = 0; y < c.desc.height; ++y)
            for (int x = 0; x < c.desc.width; ++x)
            {
                const int i = indices[(size_t) (y * c.desc.width + x)];
                // Channel k of index i is i * 40 + k * 70 + seed, wrapped to 8 bits by the cast.
                const auto channel = [&] (int k) { return (juce::uint8) (i * 40 + k * 70 + seed); };
                // The transparent index decodes to a fully transparent pixel, with all channels
                // zero.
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
    GifDesc gif { 30, 20, 16, false, 3, true, 4 };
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

    // The fixed seed makes the same damaged files appear on every run.
    std::mt19937 random (99);
    for (const auto& [name, original] : originals)
    {
        SCOPED_TRACE (name);
        int decoded = 0;

        for (int trial = 0; trial < 300; ++trial)
        {
            Bytes bytes = original;
            // Every third trial truncates the file to between 8 and size - 1 bytes.
            if (trial % 3 == 0)
                bytes.resize (8 + random() % (bytes.size() - 8));
            // One to eight bytes at offset 6 or later are XORed with a non-zero value, so each
            // flip really changes a byte.
            const int flips = 1 + (int) (random() % 8);
            for (int i = 0; i < flips; ++i)
                bytes[6 + random() % (bytes.size() - 6)] ^= (unsigned char) (1 + random() % 255);

            const auto image = decodeOurs (bytes);
            // Any image that does decode must have a positive width and stay within maxPixels.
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
        // Rewrites the PNG header's big-endian width (bytes 16..19) and height (20..23).
        Bytes b = small;
        for (int i = 0; i < 4; ++i)
        {
            b[(size_t) (16 + i)] = (unsigned char) (width >> (24 - 8 * i));
            b[(size_t) (20 + i)] = (unsigned char) (height >> (24 - 8 * i));
        }
        // The CRC covers the chunk type and the 13 header bytes, starting at byte 12, and is
        // stored at 29..32. Recomputing it means the oversize is caught by the size limits and not
        // by a checksum.
        const auto crc = crc32 (0, b.data() + 12, 17);
        for (int i = 0; i < 4; ++i)
            b[(size_t) (29 + i)] = (unsigned char) (crc >> (24 - 8 * i));
        return b;
    };

    GifDesc gifDesc;
    // Every pixel uses index 1, so only the header changes below.
    Bytes hugeGif = writeGif (gifDesc, std::vector<int> ((size_t) (gifDesc.width * gifDesc.height), 1));
    // The image descriptor's size: 65535 x 65535.
    const auto descriptor = (size_t) (13 + 12 + 7 + 1 + 4); // header, palette, comment, ',', position
    // Setting these four bytes to 0xff gives a width and height of 65535 each.
    hugeGif[descriptor] = hugeGif[descriptor + 1] = hugeGif[descriptor + 2] = hugeGif[descriptor + 3] = 0xff;

    // The small PNG is 20 x 10 = 200 pixels, so a budget of 200 just fits and 199 does not. 8192 *
    // 8193 = 67,117,056 exceeds maxPixels, which is 64 Mi = 67,108,864.
    const Case cases[] = {
        { "fits", small, 1000, true },
        { "exactly the budget", small, 200, true },
        { "over the budget", small, 199, false },
        { "no budget left", small, 0, false },
        { "wider than any side", withSize (CLayoutImage::maxSide + 1, 1), juce::int64 (1) << 40, false },
        { "more pixels than one image may have", withSize (8192, 8193), juce::int64 (1) << 40, false },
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
        // A successful decode takes its pixel count from the budget. A refused one leaves the
        // budget untouched.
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
    // JUCE's form is "count.characters". 4294967312 is 2^32 + 16, so 32-bit wrapping gives 16, the
    // real size, and the text is accepted. 4294967295 wraps to -1 and is refused.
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
        // Only the cases that carry the 16 encoded bytes are checked for content; the empty and
        // zero cases have no bytes to compare.
        if (c.accepted && c.text.isNotEmpty() && c.text != "0.")
        {
            EXPECT_EQ (out, data);
        }
    }
}

// Film strips and wide images that real layouts carry decode in full; the
// limits bite only where memory is at stake.
TEST (LayoutImage, LargeStripsAndSidesWithinTheLimits)
{
    // The checkerboard gives the JPEG real content to compress.
    auto jpegStrip = [] (int width, int height)
    {
        juce::Image source (juce::Image::RGB, width, height, true);
        juce::Graphics (source).fillCheckerBoard (source.getBounds().toFloat(), 50.0f, 150.0f, juce::Colours::red, juce::Colours::blue);
        juce::MemoryOutputStream out;
        juce::JPEGImageFormat().writeImageToStream (source, out);
        return toBytes (out.getMemoryBlock());
    };
    GifDesc gifStrip;
    gifStrip.width = 20;
    gifStrip.height = 19200;
    // The index changes every 3000 pixels, which is every 150 rows of this 20-pixel-wide strip.
    std::vector<int> gifIndices ((size_t) (gifStrip.width * gifStrip.height));
    for (size_t i = 0; i < gifIndices.size(); ++i)
        gifIndices[i] = (int) (i / 3000) % gifStrip.colours;

    struct Case
    {
        const char* name;
        Bytes bytes;
        int width, height; // 0 x 0: refused
    };
    // The PNG strip is 150 * 19200 = 2,880,000 pixels, well under maxPixels. A side of 65535
    // passes and 65536 is refused.
    const Case cases[] = {
        { "128-frame knob strip of 150 px frames (png)", writePng ({ 150, 19200, 8, PNG_COLOR_TYPE_RGB_ALPHA }), 150, 19200 },
        { "the same strip as jpeg", jpegStrip (150, 19200), 150, 19200 },
        { "a tall gif strip", writeGif (gifStrip, gifIndices), 20, 19200 },
        { "the widest side", writePng ({ 65535, 2, 8, PNG_COLOR_TYPE_RGB }), 65535, 2 },
        { "a side too wide", writePng ({ 65536, 1, 8, PNG_COLOR_TYPE_RGB }), 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::int64 start = CLayoutImage::layoutPixelBudget;
        juce::int64 budget = start;
        const auto image = CLayoutImage::decode (c.bytes.data(), c.bytes.size(), budget);
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
        // A refused image has size 0 x 0, so this check also confirms that the budget is
        // unchanged.
        EXPECT_EQ (budget, start - (juce::int64) c.width * c.height);
    }

    // The limits themselves.
    EXPECT_EQ (CLayoutImage::maxSide, 65535);
    // 64 << 20 is 67,108,864 pixels for one image.
    EXPECT_EQ (CLayoutImage::maxPixels, juce::int64 (64) << 20);
    // The layout budget is 512 Mi / 4 = 128 Mi pixels.
    EXPECT_EQ (CLayoutImage::layoutPixelBudget * 4, juce::int64 (512) << 20);
}
