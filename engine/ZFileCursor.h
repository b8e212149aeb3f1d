#pragma once
// A bounded reading cursor over an open C stream: it knows the file's size,
// so a count or size read from the file can be checked against the bytes
// that are actually left before anything is allocated or skipped. Reads past
// the end deliver what is there (counts read as 0, records keep the bytes
// they had beyond it), the way a truncated file has always been read.

#include <cstdint>
#include <cstdio>
#include <cstring>

class ZFileCursor
{
public:
    // Measures the file, then returns to where the stream stood.
    explicit ZFileCursor (std::FILE* f) noexcept : file (f)
    {
        const auto start = ::ftello (file);
        if (start >= 0 && ::fseeko (file, 0, SEEK_END) == 0)
        {
            const auto end = ::ftello (file);
            fileSize = end > 0 ? static_cast<int64_t> (end) : 0;
        }
        ::fseeko (file, start >= 0 ? start : 0, SEEK_SET);
    }

    std::FILE* stream() const noexcept { return file; }
    int64_t size() const noexcept { return fileSize; }

    int64_t position() const noexcept
    {
        const auto p = static_cast<int64_t> (::ftello (file));
        return p < 0 ? fileSize : p;
    }

    int64_t remaining() const noexcept
    {
        const auto p = position();
        return p < fileSize ? fileSize - p : 0;
    }

    bool atEnd() const noexcept { return remaining() == 0; }

    bool seek (int64_t offset) noexcept
    {
        return offset >= 0 && ::fseeko (file, static_cast<off_t> (offset), SEEK_SET) == 0;
    }

    // Reads up to `count` bytes into dst; bytes beyond the end of the file are
    // left as they were. Returns the bytes read.
    std::size_t readInto (void* dst, std::size_t count) noexcept
    {
        return count == 0 ? 0 : std::fread (dst, 1, count, file);
    }

    // A little-endian int32; 0 when fewer than four bytes are left.
    int32_t readInt32() noexcept
    {
        unsigned char b[4] {};
        if (std::fread (b, 1, 4, file) != 4)
            return 0;
        uint32_t v = uint32_t (b[0]) | (uint32_t (b[1]) << 8) | (uint32_t (b[2]) << 16) | (uint32_t (b[3]) << 24);
        int32_t result;
        std::memcpy (&result, &v, sizeof (result));
        return result;
    }

    // A little-endian int64; 0 when fewer than eight bytes are left.
    int64_t readInt64() noexcept
    {
        unsigned char b[8] {};
        if (std::fread (b, 1, 8, file) != 8)
            return 0;
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | b[i];
        int64_t result;
        std::memcpy (&result, &v, sizeof (result));
        return result;
    }

    // A count of entries of at least `minimumEntryBytes` each, bounded by the
    // bytes left: negative counts are 0, and no more entries are allowed than
    // could start inside the file (the last one may be cut short).
    int64_t boundedCount (int32_t count, int64_t minimumEntryBytes) const noexcept
    {
        if (count <= 0)
            return 0;
        const int64_t left = remaining();
        const int64_t fit = minimumEntryBytes > 0
                                ? left / minimumEntryBytes + (left % minimumEntryBytes != 0 ? 1 : 0)
                                : left;
        return count < fit ? count : fit;
    }

private:
    std::FILE* file;
    int64_t fileSize = 0;
};
