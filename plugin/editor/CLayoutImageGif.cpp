// GIF files: the first image of the file, read the way JUCE's GIF reader
// reads it (the image descriptor's size, the last palette read, the graphic
// control extension's transparent colour, interlaced rows), with a decoder
// that checks every code, table link and palette index. JUCE's own reader
// indexes its tables and palette with unchecked codes from the file.
#include "CLayoutImage.h"

#include <array>
#include <cstring>

namespace
{
class ByteCursor
{
public:
    ByteCursor (const unsigned char* d, size_t n) : data (d), size (n) {}

    bool read (unsigned char* out, size_t n)
    {
        if (n > size - position)
        {
            position = size;
            return false;
        }
        for (size_t i = 0; i < n; ++i)
            out[i] = data[position++];
        return true;
    }

    int readByte()
    {
        return position < size ? data[position++] : -1;
    }

private:
    const unsigned char* data;
    size_t size;
    size_t position = 0;
};

// The image data's sub-blocks as one stream of codes, least significant bit
// first.
class CodeReader
{
public:
    explicit CodeReader (ByteCursor& c) : cursor (c) {}

    // The next code of `bits` bits, or -1 when the data ends.
    int read (int bits)
    {
        while (available < bits)
        {
            if (blockLeft == 0)
            {
                const int n = ended ? -1 : cursor.readByte();
                if (n <= 0)
                {
                    ended = true;
                    return -1;
                }
                blockLeft = n;
            }

            const int b = cursor.readByte();
            if (b < 0)
            {
                ended = true;
                return -1;
            }

            --blockLeft;
            buffer |= (juce::uint32) b << available;
            available += 8;
        }

        const int code = (int) (buffer & ((1u << bits) - 1));
        buffer >>= bits;
        available -= bits;
        return code;
    }

private:
    ByteCursor& cursor;
    juce::uint32 buffer = 0;
    int available = 0;
    int blockLeft = 0;
    bool ended = false;
};

constexpr int maxCodes = 4096;

// Skips sub-blocks up to and including the terminator; false at the end of
// the data.
bool skipBlocks (ByteCursor& cursor)
{
    for (;;)
    {
        const int n = cursor.readByte();
        if (n < 0)
            return false;
        if (n == 0)
            return true;

        unsigned char skipped[255];
        if (! cursor.read (skipped, (size_t) n))
            return false;
    }
}

void readPalette (ByteCursor& cursor, std::array<juce::PixelARGB, 256>& palette, int count)
{
    for (int i = 0; i < count; ++i)
    {
        unsigned char rgb[3] {};
        cursor.read (rgb, 3);
        palette[(size_t) i].setARGB (0xff, rgb[0], rgb[1], rgb[2]);
    }
}
} // namespace

juce::Image CLayoutImage::decodeGif (const unsigned char* data, size_t size, juce::int64 pixelLimit)
{
    ByteCursor cursor (data, size);

    unsigned char header[13];
    if (! cursor.read (header, sizeof (header))
        || (std::memcmp (header, "GIF87a", 6) != 0 && std::memcmp (header, "GIF89a", 6) != 0)
        || (header[6] | (header[7] << 8)) == 0 || (header[8] | (header[9] << 8)) == 0)
        return {};

    std::array<juce::PixelARGB, 256> palette {};
    if ((header[10] & 0x80) != 0)
        readPalette (cursor, palette, 2 << (header[10] & 7));

    int transparent = -1;

    for (;;)
    {
        const int blockType = cursor.readByte();
        if (blockType < 0 || blockType == ';')
            return {};

        if (blockType == '!')
        {
            const int type = cursor.readByte();
            if (type < 0)
                return {};

            if (type == 0xf9)
            {
                const int n = cursor.readByte();
                unsigned char control[255] {};
                if (n < 0 || ! cursor.read (control, (size_t) n))
                    return {};
                if (n >= 4 && (control[0] & 1) != 0)
                    transparent = control[3];
                if (n == 0)
                    continue; // the terminator came first
            }

            if (! skipBlocks (cursor))
                return {};

            continue;
        }

        if (blockType == ',')
            break;
    }

    unsigned char descriptor[9];
    if (! cursor.read (descriptor, sizeof (descriptor)))
        return {};

    const int width = descriptor[4] | (descriptor[5] << 8);
    const int height = descriptor[6] | (descriptor[7] << 8);
    const bool interlaced = (descriptor[8] & 0x40) != 0;

    if (width == 0 || height == 0 || width > maxSide || height > maxSide || (juce::int64) width * height > pixelLimit)
        return {};

    if ((descriptor[8] & 0x80) != 0)
        readPalette (cursor, palette, 2 << (descriptor[8] & 7));

    // Palette indices are bytes: minimum code sizes above 8 name none.
    const int minimumCodeSize = cursor.readByte();
    if (minimumCodeSize < 1 || minimumCodeSize > 8)
        return {};

    for (auto& entry : palette)
        entry.premultiply();
    if (transparent >= 0)
        palette[(size_t) transparent].setARGB (0, 0, 0, 0);

    juce::Image image (transparent >= 0 ? juce::Image::ARGB : juce::Image::RGB, width, height, true);
    image.getProperties()->set ("originalImageHadAlpha", transparent >= 0);

    const juce::Image::BitmapData dest (image, juce::Image::BitmapData::writeOnly);
    const bool hasAlpha = image.hasAlphaChannel();

    int x = 0, y = 0, yStep = 8, pass = 0;

    // Places one pixel; false once the image is full.
    auto put = [&] (int index)
    {
        auto* p = dest.getPixelPointer (x, y);
        if (hasAlpha)
            reinterpret_cast<juce::PixelARGB*> (p)->set (palette[(size_t) index]);
        else
            reinterpret_cast<juce::PixelRGB*> (p)->set (palette[(size_t) index]);

        if (++x < width)
            return true;

        x = 0;
        if (! interlaced)
            return ++y < height;

        y += yStep;
        while (y >= height)
        {
            switch (++pass)
            {
                case 1:  y = 4; yStep = 8; break;
                case 2:  y = 2; yStep = 4; break;
                case 3:  y = 1; yStep = 2; break;
                default: return false;
            }
        }
        return true;
    };

    // LZW: each table entry is a prefix code and a last byte.
    const int clearCode = 1 << minimumCodeSize;
    const int endCode = clearCode + 1;
    std::array<juce::uint16, maxCodes> prefix {};
    std::array<juce::uint8, maxCodes> suffix {};
    std::array<juce::uint8, maxCodes + 1> stack {};

    for (int i = 0; i < clearCode; ++i)
        suffix[(size_t) i] = (juce::uint8) i;

    CodeReader codes (cursor);
    int codeSize = minimumCodeSize + 1;
    int nextCode = clearCode + 2;
    int previous = -1;
    juce::uint8 firstByte = 0;

    for (;;)
    {
        const int code = codes.read (codeSize);
        if (code < 0 || code == endCode)
            break;

        if (code == clearCode)
        {
            codeSize = minimumCodeSize + 1;
            nextCode = clearCode + 2;
            previous = -1;
            continue;
        }

        if (previous < 0)
        {
            if (code >= clearCode)
                break; // no string yet to refer to
            firstByte = (juce::uint8) code;
            previous = code;
            if (! put (code))
                break;
            continue;
        }

        if (code > nextCode || (code == nextCode && nextCode >= maxCodes))
            break;

        // The string of the code (or, for the code being defined, of the
        // previous one plus its first byte), last byte first.
        size_t depth = 0;
        int walk = code;
        if (code == nextCode)
        {
            stack[depth++] = firstByte;
            walk = previous;
        }

        while (walk >= clearCode && depth < stack.size())
        {
            stack[depth++] = suffix[(size_t) walk];
            walk = prefix[(size_t) walk];
        }

        if (depth >= stack.size())
            break;

        stack[depth++] = (juce::uint8) walk;
        firstByte = (juce::uint8) walk;

        if (nextCode < maxCodes)
        {
            prefix[(size_t) nextCode] = (juce::uint16) previous;
            suffix[(size_t) nextCode] = firstByte;
            ++nextCode;
            if (nextCode == (1 << codeSize) && codeSize < 12)
                ++codeSize;
        }

        previous = code;

        bool full = false;
        while (depth > 0 && ! full)
            full = ! put (stack[--depth]);
        if (full)
            break;
    }

    return image;
}
