/*
 * Shared helpers of the sample readers. Absolute seeks and size queries on a stdio stream go
 * through the 64-bit off_t calls, and the file name is cut from the reader's path. A sample is
 * exported as an embedded record: the reader is opened if it was closed, every frame is read
 * through its own readInt16 or readFloat, and the reader is closed again if it was opened here.
 */
#include "ZSoundFile.h"

#include "ZEmbeddedSoundFile.h"

#include <cstring>
#include <limits>
#include <vector>

#include <sys/types.h>

bool ZSoundFile::seekTo (std::FILE* file, uint64_t offset) noexcept
{
    // off_t is signed, so an offset above its maximum would turn negative in the cast; it is
    // refused before fseeko.
    if (offset > static_cast<uint64_t> (std::numeric_limits<off_t>::max()))
        return false;
    return fseeko (file, static_cast<off_t> (offset), SEEK_SET) == 0;
}

int64_t ZSoundFile::streamSize (std::FILE* file) noexcept
{
    if (fseeko (file, 0, SEEK_END) != 0)
        return -1;
    // ftello after the seek to the end gives the size, and its -1 on failure passes through as the
    // error result.
    return static_cast<int64_t> (ftello (file));
}

const std::string& ZSoundFile::getFileName()
{
    const std::string path = getPath();
    // find_last_of takes either separator, so a mixed path such as a/b\c.wav yields c.wav.
    const auto slash = path.find_last_of ("\\/");
    if (slash != std::string::npos)
        name = path.substr (slash + 1);
    return name;
}

bool ZSoundFile::writeEmbedded (std::FILE* out, int32_t type)
{
    if (out == nullptr || (type != 2 && type != 4))
        return false;

    // A reader that was already open is left open; only one opened here is closed again at the
    // end.
    const bool openedHere = ! isOpen();
    if (openedHere)
    {
        open (getPath(), nullptr, 0);
        if (! isOpen())
            return false;
    }

    const int32_t channels = getNumChannels();
    const uint64_t frames = getNumFrames();
    // Only mono or stereo samples with at least one frame are written; anything else gives false
    // and writes nothing.
    bool ok = channels >= 1 && channels <= 2 && frames > 0;

    // The record is assembled in memory and written only once every frame
    // was read, so a failed source never leaves a header without its data.
    std::vector<unsigned char> record;
    if (ok)
    {
        // Values counts samples across channels: 1000 stereo frames give 2000 values, which is
        // 4000 data bytes at type 2 or 8000 at type 4.
        const uint64_t values = frames * static_cast<uint64_t> (channels);
        record.resize (sizeof (ZEmbeddedSampleHeader) + values * static_cast<uint64_t> (type));

        ZEmbeddedSampleHeader header {};
        header.bytesPerSample = type;
        header.sampleRate = getSampleRate();
        header.numChannels = channels;
        header.numFrames = static_cast<int64_t> (frames);
        std::memcpy (record.data(), &header, sizeof (header));

        unsigned char* data = record.data() + sizeof (header);
        // Reading starts at the first frame, whatever position an open reader had.
        seek (0);
        if (type == 2)
        {
            std::vector<int16_t> samples (values);
            // A short read fails the whole record; the zero-filled rest is still copied into the
            // buffer but never reaches the file.
            ok = readInt16 (samples.data(), frames) == frames;
            std::memcpy (data, samples.data(), values * sizeof (int16_t));
        }
        else
        {
            std::vector<float> samples (values);
            ok = readFloat (samples.data(), frames) == frames;
            std::memcpy (data, samples.data(), values * sizeof (float));
        }
    }

    if (openedHere)
        close();

    return ok && std::fwrite (record.data(), 1, record.size(), out) == record.size();
}
