// The WELL512 pseudo-random generator behind every random builtin, with its seeding and the state
// save and restore used by rollback snapshots. Main thread only: the state is process-wide.
#pragma once

#include <cstdint>

struct RandomState {
    uint32_t words[16];
    uint32_t index;
    int32_t seed;
};

int32_t RandomSeed(int32_t seed);
int32_t RandomLastSeed();
uint32_t RandomNext();
// RandomNext modulo |n|; an empty range (n = 0) answers its minimum, 0.
uint32_t RandomIntBelow(int32_t n);
// A double in [0, x).
double RandomReal(double x);
void RandomSaveState(RandomState* out);
void RandomRestoreState(const RandomState* in);
