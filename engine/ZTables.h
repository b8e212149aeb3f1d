#pragma once
// Process-wide lookup tables and the small numeric routines that voices and
// the instrument use on the audio thread. All arithmetic is single precision
// exactly as written (no -ffast-math anywhere in the engine).

#include <cstdint>
#include <cstdio>
#include <string>

// Fills the pitch and decibel tables. Runs once per process; later calls
// return at once (the engine thread's first start calls it).
void buildSharedTables() noexcept;

// 2^(st / 12): a table read (cents truncated toward zero) for -24..24
// semitones, powf otherwise.
float semitonesToRatio (float semitones) noexcept;

// 10^(dB / 20): a table read (hundredths of a dB truncated) for -60..0 dB,
// powf otherwise.
float decibelsToGain (float decibels) noexcept;

// Velocity curve value 0..1: mode 0 the concave row, 2 the linear row, every
// other mode the convex row. The velocity is clamped to 0..127.
float velocityCurve (int32_t mode, int32_t velocity) noexcept;

// The value between y0 (frac 0) and y1 (frac 1) by ZInterpolation:
// 0 linear, 1 cubic (Catmull-Rom), 2 optimal 4-point; any other type gives 0.
float interpolateSample (float frac, float yMinus1, float y0, float y1, float y2, int32_t type) noexcept;

// The engine clock: whole milliseconds as a double (platform::nowMs).
double getTimeMs() noexcept;

// 0..32767 from the engine's own PRNG (never glibc rand: it takes a lock).
int randomInt() noexcept;

// Opens a UTF-8 path for binary reading; only regular files. Null on failure.
std::FILE* openFileUtf8 (const std::string& utf8Path);

// Raises the open-file limit (the plug-in's creation calls it).
void raiseOpenFileLimit() noexcept;
