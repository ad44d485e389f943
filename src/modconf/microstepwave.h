#pragma once
// The microstep wave table computed from two numbers: the shape sigma and the
// offset.  A table holds one quarter period of the current wave, 64 entries from 0
// (at 0°) rising to the full value (at 90°).
//
// The shape mixes a sine with a triangle (sigma below 0, -1 is the pure triangle) or
// with a clipped sine that stays at 1/√2 beyond 45° (sigma above 0, +1 is the pure
// clipped shape); sigma 0 is the sine.  The offset lifts the start of the wave.
//
// Two forms of table:
//   - the usual form (64-step flag off): entries 0..60; with offset 0 every entry is
//     rounded to a multiple of 4, and sigma 0 with offset 0 gives the chip's own
//     default table (DefaultMicrostepTable, whose entry 1 is 4);
//   - the 64-step form (flag on): entries 0..63 with the two lowest bits inverted
//     (entry XOR 3), as the 64-step chips store them.
// The arithmetic is done in long double with the constants as the modules' tables
// were made with, so that a table computed here equals a module's to the last entry.

#include <array>

// One quarter period of the microstep wave.
using TStepTable = std::array<int, 64>;

extern const TStepTable DefaultMicrostepTable;

// Sigma limited to -1..1.
long double ClampSigma(long double sigma);
// The shape at x radians (0..π/2) for a sigma in -1..1: 0 at 0, about 1 at π/2.
long double WaveShape(long double x, long double sigma);
// The table for sigma (clamped to -1..1), offset (0..10) and the 64-step flag.
TStepTable MicrostepTable(long double sigma, long double offset, bool sixtyFourSteps);
