#pragma once
// Group parameter changes that arrived while the engine thread held the
// structure for a refill walk: kept, one value per group and code, until the
// structure is free again (the audio callback retries at every block), so
// automation is not lost to an unlucky moment. Lock-free, any thread.

#include <array>
#include <atomic>
#include <cstdint>

class CPendingGroupValues
{
public:
    static constexpr int numGroups = 10;

    // The codes a group parameter can carry, as slots 0..6; -1 for others.
    static int slotForCode (int code) noexcept
    {
        switch (code)
        {
            case 100: return 0;
            case 101: return 1;
            case 102: return 2;
            case 103: return 3;
            case 104: return 4;
            case 106: return 5;
            case 107: return 6;
            default: return -1;
        }
    }

    static constexpr int codeForSlot (int slot) noexcept
    {
        constexpr int codes[] = { 100, 101, 102, 103, 104, 106, 107 };
        return codes[slot];
    }
    static constexpr int numSlots = 7;

    void store (int group, int code, float value) noexcept
    {
        const int slot = slotForCode (code);
        if (group < 0 || group >= numGroups || slot < 0)
            return;
        values[static_cast<size_t> (group)][static_cast<size_t> (slot)].store (value);
        masks[static_cast<size_t> (group)].fetch_or (1u << slot);
        any.store (true);
    }

    bool hasAny() const noexcept { return any.load (std::memory_order_relaxed); }

    // Hands every kept change to apply (group, code, value) and forgets it.
    template <typename Apply>
    void drain (Apply&& apply) noexcept
    {
        if (! any.exchange (false))
            return;
        for (int g = 0; g < numGroups; ++g)
        {
            const uint32_t mask = masks[static_cast<size_t> (g)].exchange (0);
            for (int slot = 0; slot < numSlots; ++slot)
                if ((mask & (1u << slot)) != 0)
                    apply (g, codeForSlot (slot), values[static_cast<size_t> (g)][static_cast<size_t> (slot)].load());
        }
    }

    void clear() noexcept
    {
        any.store (false);
        for (auto& m : masks)
            m.store (0);
    }

private:
    std::array<std::array<std::atomic<float>, numSlots>, numGroups> values {};
    std::array<std::atomic<uint32_t>, numGroups> masks {};
    std::atomic<bool> any { false };
};
