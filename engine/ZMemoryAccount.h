#pragma once
// One memory budget for every instrument of the process.
//
// A process-wide ledger counts what all instruments hold together (voice
// pools, zone sample data, streaming first chunks, crossfade sources) and
// keeps it under the machine's load bound. Each instrument has an account on
// it: bytes are reserved before an allocation and given back when that
// memory is freed, so clearing, reloading or destroying an instrument, or
// rebuilding its pool, returns what it held.
//
// Loader threads of several instances reserve at once: the ledger is one
// atomic total, reserved by compare-and-swap and never locked. The audio
// thread never touches it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class ZMemoryAccount
{
public:
    ZMemoryAccount() = default;
    ZMemoryAccount (const ZMemoryAccount&) = delete;
    ZMemoryAccount& operator= (const ZMemoryAccount&) = delete;

    // Adds the bytes to the process's total, or refuses (adding nothing)
    // when the total would pass the bound.
    bool reserve (uint64_t bytes) noexcept;
    void release (uint64_t bytes) noexcept;

    // Whether the bytes would fit once this account has given back all it
    // holds (what a reload frees before it allocates). Reserves nothing.
    bool fitsInPlaceOfHoldings (uint64_t bytes) const noexcept;

    uint64_t held() const noexcept { return heldBytes.load (std::memory_order_relaxed); }

    // What every instrument of the process holds together.
    static uint64_t processTotal() noexcept;

private:
    std::atomic<uint64_t> heldBytes { 0 };
};

// Bytes reserved for an allocation under way: given back unless the
// allocation succeeds and keeps them, so a throwing allocation leaves the
// account as it was. A null account counts nothing.
class ZMemoryCharge
{
public:
    ZMemoryCharge (ZMemoryAccount* charged, uint64_t reserved) noexcept : account (charged), bytes (reserved) {}
    ~ZMemoryCharge()
    {
        if (account != nullptr)
            account->release (bytes);
    }
    ZMemoryCharge (const ZMemoryCharge&) = delete;
    ZMemoryCharge& operator= (const ZMemoryCharge&) = delete;

    void keep() noexcept { account = nullptr; }

private:
    ZMemoryAccount* account;
    uint64_t bytes;
};

// Frees an array and gives its bytes back to the account charged for it.
struct ZChargedDelete
{
    ZMemoryAccount* account = nullptr;
    uint64_t bytes = 0;

    template <typename T>
    void operator() (T* array) const noexcept
    {
        delete[] array;
        if (account != nullptr)
            account->release (bytes);
    }
};

template <typename T>
using ZChargedArray = std::unique_ptr<T[], ZChargedDelete>;

// A zero-filled array of `count` values whose `bytes` the account has
// already reserved; they go back when the array is freed.
template <typename T>
ZChargedArray<T> makeChargedArray (size_t count, ZMemoryAccount* account, uint64_t bytes)
{
    ZMemoryCharge pending (account, bytes);
    ZChargedArray<T> array (new T[count](), ZChargedDelete { account, bytes });
    pending.keep();
    return array;
}
