// JPEG files through libjpeg, with its errors caught by a jump (JUCE's own
// reader lets the library's error exit return, which the library does not
// allow), the scans of a progressive file limited, and the output RGB as
// JUCE makes it.
#include "CLayoutImage.h"

#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>

namespace
{
// The manager comes first, so the `info->err` pointer libjpeg holds can be cast back to reach the
// jump buffer.
struct JpegErrors
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// More scans than any encoder writes only cost time.
constexpr int maxScans = 500;

// Replaces libjpeg's exit and never returns. It jumps back to the `setjmp` in `readJpeg`, which
// still destroys the decompressor.
void onJpegError (j_common_ptr info)
{
    std::longjmp (reinterpret_cast<JpegErrors*> (info->err)->jump, 1);
}

// Warnings and trace messages are dropped, so nothing is printed.
void onJpegMessage (j_common_ptr, int) {}
void onJpegOutput (j_common_ptr) {}

// Called by libjpeg while it decodes. A progressive file whose scan number passes `maxScans` is
// treated as an error.
void onJpegProgress (j_common_ptr info)
{
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr> (info)->input_scan_number > maxScans)
        onJpegError (info);
}

struct JpegPixels
{
    int width = 0;
    int height = 0;
    unsigned char* pixels = nullptr; // width * height RGB triplets
};

// Plain C in its body: nothing with a destructor lives across the jump.
bool readJpeg (const unsigned char* data, size_t size, juce::int64 pixelLimit, JpegPixels& out)
{
    jpeg_decompress_struct info;
    JpegErrors errors;
    jpeg_progress_mgr progress;

    info.err = jpeg_std_error (&errors.manager);
    errors.manager.error_exit = onJpegError;
    errors.manager.emit_message = onJpegMessage;
    errors.manager.output_message = onJpegOutput;
    progress.progress_monitor = onJpegProgress;

    // Volatile so their values are reliable after a `longjmp` returns to the `setjmp`.
    volatile bool created = false;
    volatile bool ok = false;

    if (setjmp (errors.jump) == 0)
    {
        jpeg_create_decompress (&info);
        // Set only after creation, so `jpeg_destroy_decompress` runs only on a created struct,
        // whether or not a jump came.
        created = true;
        info.progress = &progress;

        jpeg_mem_src (&info, data, (unsigned long) size);
        jpeg_read_header (&info, TRUE);

        // Checked on the header alone, before any pixel memory is allocated or decoded.
        if (info.image_width == 0 || info.image_height == 0
            || info.image_width > (JDIMENSION) CLayoutImage::maxSide
            || info.image_height > (JDIMENSION) CLayoutImage::maxSide
            || (juce::int64) info.image_width * (juce::int64) info.image_height > pixelLimit)
            onJpegError (reinterpret_cast<j_common_ptr> (&info));

        // Asks for RGB whatever the file's colour space. The next check rejects output that is not
        // three components at full size.
        info.out_color_space = JCS_RGB;
        jpeg_start_decompress (&info);

        if (info.output_components != 3 || info.output_width != info.image_width || info.output_height != info.image_height)
            onJpegError (reinterpret_cast<j_common_ptr> (&info));

        out.width = (int) info.output_width;
        out.height = (int) info.output_height;
        // A failure after this leaves `out.pixels` set; the caller frees it whatever `readJpeg`
        // returns.
        out.pixels = static_cast<unsigned char*> (std::malloc ((size_t) out.width * (size_t) out.height * 3));
        if (out.pixels == nullptr)
            onJpegError (reinterpret_cast<j_common_ptr> (&info));

        while (info.output_scanline < info.output_height)
        {
            // Each row lies `width * 3` bytes after the one before, at the scanline libjpeg is
            // about to write.
            JSAMPROW row = out.pixels + (size_t) info.output_scanline * (size_t) out.width * 3;
            if (jpeg_read_scanlines (&info, &row, 1) != 1)
                onJpegError (reinterpret_cast<j_common_ptr> (&info));
        }

        ok = true;
    }

    if (created)
        jpeg_destroy_decompress (&info);

    return ok;
}
} // namespace

juce::Image CLayoutImage::decodeJpeg (const unsigned char* data, size_t size, juce::int64 pixelLimit)
{
    JpegPixels read;
    juce::Image image;

    if (readJpeg (data, size, pixelLimit, read))
    {
        // No clearing is needed, since the loop writes every pixel.
        image = juce::Image (juce::Image::RGB, read.width, read.height, false);
        image.getProperties()->set ("originalImageHadAlpha", false);

        // The loop writes whichever pixel layout the image actually has. In the ARGB case alpha is
        // 0xff, so premultiplying leaves the colour unchanged.
        const bool hasAlpha = image.hasAlphaChannel();
        const juce::Image::BitmapData dest (image, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < read.height; ++y)
        {
            const unsigned char* src = read.pixels + (size_t) y * (size_t) read.width * 3;
            auto* d = dest.getLinePointer (y);

            for (int x = 0; x < read.width; ++x, src += 3, d += dest.pixelStride)
            {
                if (hasAlpha)
                {
                    auto* p = reinterpret_cast<juce::PixelARGB*> (d);
                    p->setARGB (0xff, src[0], src[1], src[2]);
                    p->premultiply();
                }
                else
                {
                    reinterpret_cast<juce::PixelRGB*> (d)->setARGB (0xff, src[0], src[1], src[2]);
                }
            }
        }
    }

    // Runs on success and failure alike. It is a no-op when `malloc` never ran and `pixels` is
    // still null.
    std::free (read.pixels);
    return image;
}
