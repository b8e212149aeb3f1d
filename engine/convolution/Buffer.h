/*
 * Buffer<T> keeps length elements in one block from the aligned operator new and returns it with
 * the matching aligned delete. Copying is disabled: swap exchanges blocks, and copyFrom copies
 * contents.
 */
#pragma once
// Owned, 64-byte aligned sample arrays for the convolver. Sizes change only
// through resize (never on the audio thread); every resize leaves zeros.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace fftconvolver
{
template <typename T>
class Buffer
{
    static_assert (std::is_trivially_copyable_v<T>);

public:
    static constexpr std::align_val_t alignment { 64 };

    Buffer() = default;
    explicit Buffer (size_t n) { resize (n); }
    virtual ~Buffer() { release(); }

    Buffer (const Buffer&) = delete;
    Buffer& operator= (const Buffer&) = delete;

    // A resize to the same size keeps the block but still zeroes it; resize (0) frees the block
    // and leaves data null.
    void resize (size_t n)
    {
        if (n != length)
        {
            release();
            if (n > 0)
                data = static_cast<T*> (::operator new (n * sizeof (T), alignment));
            length = n;
        }
        clear();
    }

    void clear() noexcept
    {
        if (length > 0)
            std::memset (data, 0, length * sizeof (T));
    }

    // Copies min (source, destination) entries and zeroes the rest of this one.
    void copyFrom (const Buffer& source) noexcept
    {
        if (&source == this)
            return;
        const size_t n = std::min (length, source.length);
        if (n > 0)
            std::memcpy (data, source.data, n * sizeof (T));
        if (length > n)
            std::memset (data + n, 0, (length - n) * sizeof (T));
    }

    // Exchanges the blocks and their lengths without copying elements.
    void swap (Buffer& other) noexcept
    {
        std::swap (data, other.data);
        std::swap (length, other.length);
    }

    T* get() noexcept { return data; }
    const T* get() const noexcept { return data; }
    size_t size() const noexcept { return length; }
    bool empty() const noexcept { return length == 0; }
    T& operator[] (size_t i) noexcept { return data[i]; }
    const T& operator[] (size_t i) const noexcept { return data[i]; }

private:
    // length is reset together with data, so size() never counts the elements of a freed block.
    void release() noexcept
    {
        if (data != nullptr)
            ::operator delete (data, alignment);
        data = nullptr;
        length = 0;
    }

    T* data = nullptr;
    size_t length = 0;
};
} // namespace fftconvolver
