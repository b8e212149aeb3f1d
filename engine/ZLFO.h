#pragma once
// The instrument's low-frequency oscillator: one cycle of a 256-step
// wavetable (plus a guard entry) read with linear interpolation by an 8.24
// fixed-point phase. It runs freely: nothing resets the phase.
//
// The five shape tables are built once per process; setShape only switches
// the table pointer, so it never fills memory while tick reads it (setShape
// and setFrequency may run on another thread than tick, without a lock).

#include <cstdint>

class ZLFO
{
public:
    static constexpr int tableSize = 257; // 256 steps and the guard entry
    static constexpr int shapeCount = 5;  // ZLFOShape values 0..4

    ZLFO() noexcept;
    virtual ~ZLFO() = default;

    // 0 triangle, 1 sine, 2 saw, 3 square, 4 exponent; other values keep the
    // current table.
    void setShape (int32_t shape) noexcept;

    // The rate itself when positive, else 44,100. The increment keeps its
    // value until the next setFrequency.
    void setSampleRate (float rate) noexcept;

    // increment = hz * 256 / sampleRate * 2^24 in single precision,
    // truncated; a rate that does not convert (NaN, infinite, beyond 64 bits)
    // gives 0, which holds the phase.
    void setFrequency (float hz) noexcept;

    // The output at the current phase, then one step on. Also kept as the
    // last output (getValue).
    float tick() noexcept;

    float getValue() const noexcept;
    float getSampleRate() const noexcept;
    uint32_t getIncrement() const noexcept;
    uint32_t getPhase() const noexcept { return phase; }
    const float* getTable() const noexcept;

    // The prebuilt table of a shape (null outside 0..4).
    static const float* shapeTable (int32_t shape) noexcept;

private:
    float sampleRate = 44100.0f;
    uint32_t phase = 0;
    uint32_t increment = 0;
    const float* table = nullptr;
    float lastOutput = 0.0f;
};
