/*
 * Builds PNG and GIF files in memory for the image readers' tests. writePng hands libpng a write
 * callback that appends to a local byte vector. It then writes the header, an optional palette and
 * tRNS chunk, and a fixed sample pattern packed to the requested bit depth. writeGif writes the
 * GIF blocks by hand: header, screen descriptor, optional global palette, transparency and comment
 * extensions, and image descriptor with an optional local palette. It then reorders rows into
 * interlace passes when asked, runs them through lzw and splits the codes into length-prefixed
 * sub-blocks.
 */
#include "ImageFileWriter.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

namespace
{
using Bytes = ImageBytes;

// libpng calls this for every piece of output; the io pointer is the vector registered in
// writePng, so the bytes arrive in file order.
void appendPngData (png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<Bytes*> (png_get_io_ptr (png));
    out->insert (out->end(), data, data + length);
}

// The output is already in memory, so there is nothing to flush.
void flushPng (png_structp) {}
} // namespace

ImageBytes writePng (const PngDesc& desc)
{
    Bytes out;
    png_structp png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct (png);
    // The writer must be registered before the first write call, and `out` lives until the struct
    // is destroyed.
    png_set_write_fn (png, &out, appendPngData, flushPng);
    png_set_IHDR (png, info, (png_uint_32) desc.width, (png_uint_32) desc.height, desc.bitDepth, desc.colourType,
                  desc.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);

    // Palette colours follow a fixed pattern wrapped to a byte: entry 10 is (370 mod 256 = 114,
    // 145, 50).
    std::vector<png_color> palette ((size_t) desc.paletteSize);
    for (int i = 0; i < desc.paletteSize; ++i)
        palette[(size_t) i] = { (png_byte) (i * 37), (png_byte) (255 - i * 11), (png_byte) (i * 5) };
    if (desc.paletteSize > 0)
        png_set_PLTE (png, info, palette.data(), desc.paletteSize);

    // Holds at least one entry, so the pointer is valid even with no transparency; alphas run 0,
    // 60, 120, 180, 240, then wrap (300 becomes 44).
    std::vector<png_byte> alphas ((size_t) std::max (1, desc.transparentCount));
    for (size_t i = 0; i < alphas.size(); ++i)
        alphas[i] = (png_byte) (i * 60);
    png_color_16 key {};
    key.red = key.green = key.blue = key.gray = 3;
    // Palette images get one alpha per index; other colour types get a single colour key of 3 in
    // every channel; no tRNS chunk is written when the count is 0.
    if (desc.transparentCount > 0)
        png_set_tRNS (png, info, desc.colourType == PNG_COLOR_TYPE_PALETTE ? alphas.data() : nullptr, desc.transparentCount,
                      desc.colourType == PNG_COLOR_TYPE_PALETTE ? nullptr : &key);

    png_write_info (png, info);
    // Set after the header is written and before the image, so libpng splits the full rows into
    // the seven Adam7 passes itself.
    if (desc.interlaced)
        png_set_interlace_handling (png);

    const int channels = png_get_channels (png, info);
    const size_t rowBytes = png_get_rowbytes (png, info);
    // Zero-filled, which matters for depths below 8, where samples are ORed into shared bytes.
    std::vector<png_byte> pixels (rowBytes * (size_t) desc.height);
    std::vector<png_bytep> rows ((size_t) desc.height);
    const int maxSample = (1 << desc.bitDepth) - 1;

    for (int y = 0; y < desc.height; ++y)
    {
        rows[(size_t) y] = pixels.data() + rowBytes * (size_t) y;
        for (int x = 0; x < desc.width; ++x)
            for (int c = 0; c < channels; ++c)
            {
                // Palette samples stay below paletteSize so every index names an entry; other
                // types use the full range, e.g. 15 at depth 4.
                const int limit = desc.colourType == PNG_COLOR_TYPE_PALETTE ? desc.paletteSize - 1 : maxSample;
                // For x 2, y 1, channel 0 and limit 15: (14 + 13) % 16 = 11.
                const int value = (x * 7 + y * 13 + c * 29) % (limit + 1);
                const int sample = x * channels + c;

                if (desc.bitDepth == 16)
                {
                    // 16-bit samples are stored high byte first, as PNG requires.
                    rows[(size_t) y][sample * 2] = (png_byte) (value >> 8);
                    rows[(size_t) y][sample * 2 + 1] = (png_byte) value;
                }
                else if (desc.bitDepth == 8)
                {
                    rows[(size_t) y][sample] = (png_byte) value;
                }
                else
                {
                    const int perByte = 8 / desc.bitDepth;
                    // Packs from the most significant bits: at depth 2, four samples share a byte;
                    // sample 5 lands in byte 1 with shift 8 - 2 * 2 = 4.
                    const int shift = 8 - desc.bitDepth * (1 + sample % perByte);
                    rows[(size_t) y][sample / perByte] |= (png_byte) (value << shift);
                }
            }
    }

    png_write_image (png, rows.data());
    png_write_end (png, info);
    // Frees both the write and info structs; `out` already holds the complete file.
    png_destroy_write_struct (&png, &info);
    return out;
}

namespace
{
// Packs codes least significant bit first, as GIF does: the code sits above the `count` pending
// bits, and whole bytes leave from the bottom. With 3 bits pending, a 6-bit code makes 9 bits,
// emits one byte and leaves 1 bit.
void putBits (Bytes& data, uint32_t& buffer, int& count, int code, int bits)
{
    buffer |= (uint32_t) code << count;
    count += bits;
    while (count >= 8)
    {
        data.push_back ((unsigned char) buffer);
        buffer >>= 8;
        count -= 8;
    }
}

// GIF-style LZW. Codes below `clear` are literal indices, `clear` and `clear + 1` are the clear
// and end codes, and new strings start at `clear + 2`, keyed by (prefix code, next index). Code
// width starts one above minimumCodeSize and grows up to 12 bits; a full table of 4096 codes emits
// a clear code and starts over.
Bytes lzw (const std::vector<int>& indices, int minimumCodeSize)
{
    const int clear = 1 << minimumCodeSize;
    Bytes data;
    uint32_t buffer = 0;
    int count = 0, codeSize = minimumCodeSize + 1, next = clear + 2;
    std::map<std::pair<int, int>, int> table;

    // A leading clear code makes the decoder start from a fresh table.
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
        // A known (prefix, index) pair extends the current string instead of emitting it.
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
            // With minimumCodeSize 2, `next` starts at 6 in 3-bit codes; adding code 8 makes next
            // 9, which exceeds 8, so later codes take 4 bits.
            if (next > (1 << codeSize) && codeSize < 12)
                ++codeSize;
        }
        else
        {
            // The clear code goes out at the current width; the unmatched index still becomes the
            // new prefix below.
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
    // The end code, `clear + 1`, closes the stream; the last partial byte is then padded with zero
    // bits.
    putBits (data, buffer, count, clear + 1, codeSize);
    if (count > 0)
        data.push_back ((unsigned char) buffer);
    return data;
}

} // namespace

ImageBytes writeGif (const GifDesc& desc, const std::vector<int>& indices)
{
    // GIF89a signature, needed for the extension blocks written below.
    Bytes out { 'G', 'I', 'F', '8', '9', 'a' };
    // Little-endian 16-bit values, as every GIF field uses.
    auto put16 = [&] (int v) { out.push_back ((unsigned char) v); out.push_back ((unsigned char) (v >> 8)); };
    int bits = 0;
    // Smallest size field whose table of 2 << bits entries holds the colours: 4 colours give 1, 8
    // give 2.
    while ((2 << bits) < desc.colours)
        ++bits;

    // Writes exactly `colours` RGB entries; seed 0 marks the global table and 9 the local one, so
    // the two differ.
    auto palette = [&] (int seed)
    {
        for (int i = 0; i < desc.colours; ++i)
            for (int c = 0; c < 3; ++c)
                out.push_back ((unsigned char) (i * 40 + c * 70 + seed));
    };

    put16 (desc.width);
    put16 (desc.height);
    // Screen descriptor flags: 0x80 plus the size field when the table is global, 0 otherwise; a
    // background index and aspect byte of 0 follow.
    out.push_back ((unsigned char) (desc.localPalette ? 0 : 0x80 | bits));
    out.push_back (0);
    out.push_back (0);
    if (! desc.localPalette)
        palette (0);

    if (desc.transparent >= 0)
        out.insert (out.end(), { '!', 0xf9, 4, 1, 0, 0, (unsigned char) desc.transparent, 0 });
    out.insert (out.end(), { '!', 0xfe, 3, 'a', 'b', 'c', 0 }); // a comment

    out.push_back (',');
    put16 (0);
    put16 (0);
    put16 (desc.width);
    put16 (desc.height);
    // 0x80 marks a local table (with its size field) and 0x40 marks interlaced rows.
    out.push_back ((unsigned char) ((desc.localPalette ? 0x80 | bits : 0) | (desc.interlaced ? 0x40 : 0)));
    if (desc.localPalette)
        palette (9);

    // Interlaced files store rows in pass order.
    std::vector<int> stored;
    std::vector<int> order;
    if (desc.interlaced)
    {
        // GIF's four passes: every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd
        // from 1; height 7 gives 0, 4, 2, 6, 1, 3, 5.
        for (auto [start, step] : { std::pair { 0, 8 }, { 4, 8 }, { 2, 4 }, { 1, 2 } })
            for (int y = start; y < desc.height; y += step)
                order.push_back (y);
    }
    else
    {
        for (int y = 0; y < desc.height; ++y)
            order.push_back (y);
    }
    // `indices` is read row-major and must hold width × height values.
    for (int y : order)
        for (int x = 0; x < desc.width; ++x)
            stored.push_back (indices[(size_t) (y * desc.width + x)]);

    // The decoder needs the minimum code size before the first sub-block.
    out.push_back ((unsigned char) desc.minimumCodeSize);
    const auto data = lzw (stored, desc.minimumCodeSize);
    // Sub-blocks carry at most 255 bytes after their length byte: 300 bytes of codes become blocks
    // of 255 and 45.
    for (size_t i = 0; i < data.size(); i += 255)
    {
        const auto n = std::min<size_t> (255, data.size() - i);
        out.push_back ((unsigned char) n);
        out.insert (out.end(), data.begin() + (long) i, data.begin() + (long) (i + n));
    }
    // A zero-length block ends the image data, and ';' ends the file.
    out.push_back (0);
    out.push_back (';');
    return out;
}
