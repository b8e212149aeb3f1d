#pragma once
// What one instrument load shares and what it spends.
//
// Shares: in-memory zones that read the same sample (the same file with the
// same conversion, or the same embedded record) hold one read-only copy of
// its frames. The store only remembers copies weakly; the zones own them,
// and the last zone to go frees one.
//
// Spends: what the zones allocate (data arrays, crossfade sources) is
// reserved in the instrument's account on the process's memory budget
// before it is allocated, and goes back when it is freed. A copy that is
// shared counts once. The first refusal is remembered: the load has failed.
//
// A store lives on the loader thread for the length of one load; the
// instrument points its zones at it meanwhile. The frames it hands out are
// never written again, so any thread may read them.

#include "ZMemoryAccount.h"

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

// Which sample a zone reads, and in which storage type.
struct ZSampleKey
{
    std::string path;               // WAV files: the path the reader opened
    uintptr_t container = 0;        // embedded records: the instrument file's FILE*
    int64_t offset = 0;             // and the record's offset in it
    bool int16 = true;

    auto operator<=> (const ZSampleKey&) const = default;
};

// One read-only copy of a sample's frames (channels interleaved); one of
// the two arrays is set, by the storage type.
struct ZSharedFrames
{
    std::shared_ptr<const int16_t[]> int16;
    std::shared_ptr<const float[]> floats;
    uint64_t frames = 0;
    int32_t channels = 0;
};

class ZSampleStore
{
public:
    explicit ZSampleStore (ZMemoryAccount& charged) noexcept : budget (charged) {}

    ZSampleStore (const ZSampleStore&) = delete;
    ZSampleStore& operator= (const ZSampleStore&) = delete;

    // Reserves the bytes in the account, or refuses (reserving nothing) when
    // the process's total would pass the bound.
    bool reserve (uint64_t bytes) noexcept;
    bool exceeded() const noexcept { return refused; }
    ZMemoryAccount& account() const noexcept { return budget; }

    // The copy some zone of this load still holds for the key, if any.
    bool find (const ZSampleKey& key, ZSharedFrames& out) const;
    void remember (const ZSampleKey& key, const ZSharedFrames& frames);

    // Bytes the given frames take in their storage type, saturated.
    static uint64_t bytesFor (uint64_t frames, int32_t channels, bool int16) noexcept;

private:
    struct Entry
    {
        std::weak_ptr<const int16_t[]> int16;
        std::weak_ptr<const float[]> floats;
        uint64_t frames = 0;
        int32_t channels = 0;
    };

    ZMemoryAccount& budget;
    bool refused = false;
    std::map<ZSampleKey, Entry> entries;
};
