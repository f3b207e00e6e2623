#include "Files/Code/Code_Random.h"

// Words of all zeros would make every draw zero: the generator starts as seed 0 leaves it, so a
// game that never seeds still gets the same varied sequence on every run.
static RandomState Seeded(int32_t seed) {
    RandomState state = {};
    state.seed = seed;
    uint32_t x = (uint32_t)seed;
    for (uint32_t& word : state.words) {
        x = (x * 214013u + 2531011u) >> 16;
        word = x;
    }
    return state;
}

static RandomState s_Random = Seeded(0);

int32_t RandomSeed(int32_t seed) {
    s_Random = Seeded(seed);
    return seed;
}

int32_t RandomLastSeed() {
    return s_Random.seed;
}

uint32_t RandomNext() {
    uint32_t* state = s_Random.words;
    uint32_t i = s_Random.index & 15u;
    uint32_t a = state[i];
    uint32_t c = state[(i + 13) & 15u];
    uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
    c = state[(i + 9) & 15u];
    c ^= c >> 11;
    a = state[i] = b ^ c;
    uint32_t d = a ^ ((a << 5) & 0xDA442D24u);
    i = (i + 15) & 15u;
    a = state[i];
    state[i] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
    s_Random.index = i;
    return state[i];
}

uint32_t RandomIntBelow(int32_t n) {
    uint32_t range = n < 0 ? 0u - (uint32_t)n : (uint32_t)n;
    if (range == 0) return 0;
    return RandomNext() % range;
}

double RandomReal(double x) {
    double r = (double)RandomNext() * (1.0 / 4294967296.0);
    return x == 1.0 ? r : r * x;
}

void RandomSaveState(RandomState* out) {
    if (out != nullptr) *out = s_Random;
}

void RandomRestoreState(const RandomState* in) {
    if (in == nullptr) return;
    s_Random = *in;
    s_Random.index &= 15u;
}
