// Filling a block with a pattern over and over (a text repeated, a short source copied round and
// round): one pass over the pattern, then copies of what is already written, doubling each time, so
// the work is that of copying the result once, however short the pattern.
#pragma once
#include <cstdint>
#include <cstring>

// dest[0, n) := pattern[(phase + i) % length]. The pattern must not overlap dest; length > 0 and
// phase < length.
inline void RepeatFill(uint8_t* dest, uint64_t n, const uint8_t* pattern, uint64_t length, uint64_t phase) {
    if (n == 0) return;
    const uint64_t lap = n < length ? n : length;
    const uint64_t head = lap < length - phase ? lap : length - phase;
    memcpy(dest, pattern + phase, head);
    memcpy(dest + head, pattern, lap - head);
    // Every copy starts at a multiple of the pattern's length, so the phase carries on.
    for (uint64_t done = lap; done < n;) {
        const uint64_t k = done < n - done ? done : n - done;
        memcpy(dest + done, dest, k);
        done += k;
    }
}
