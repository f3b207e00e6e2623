/*
 * Hashes a message fed in pieces of whatever size. Init loads the starting state, Update gathers
 * bytes in the context's 64-byte block and runs Transform whenever it fills, and Final pads by
 * calling Update itself, then writes the state out. The calls must come in that order, and a
 * context needs Init again before its next message, since Final leaves the padded state in it.
 */
#include "Files/Support/Support_MD5.h"
#include <cstring>

namespace {
// Per-round shift amounts and the sine-derived constants of the algorithm.
constexpr uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// n must stay within 1 to 31, because a shift by 32 is undefined; kShift holds 4 to 23.
uint32_t Rotate(uint32_t x, uint32_t n) {
    return (x << n) | (x >> (32 - n));
}

// Mixes one full block into the state. The words are put together byte by byte, low byte first, so
// the host's byte order and the block's alignment don't matter.
void Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t)block[i * 4] | (uint32_t)block[i * 4 + 1] << 8 | (uint32_t)block[i * 4 + 2] << 16 |
               (uint32_t)block[i * 4 + 3] << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (uint32_t i = 0; i < 64; ++i) {
        uint32_t f, g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // An odd step modulo 16 visits each word once per round: i = 16 gives 81 & 15 = 1, i =
            // 17 gives 86 & 15 = 6.
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        // The old d is kept because d is overwritten before a receives it.
        uint32_t next = d;
        d = c;
        c = b;
        b = b + Rotate(a + f + kSine[i] + w[g], kShift[i]);
        a = next;
    }
    // Added rather than assigned, so the result of the earlier blocks carries on.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}
} // namespace

void MD5_Init(MD5Context* context) {
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->length = 0;
    context->blockUsed = 0;
}

void MD5_Update(MD5Context* context, const void* bytes, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    context->length += length;
    while (length > 0) {
        // blockUsed is below 64 here, so each pass takes at least one byte. With 60 used and 10
        // coming, 4 complete the block and 6 start the next.
        size_t take = 64 - context->blockUsed;
        if (take > length) take = length;
        memcpy(context->block + context->blockUsed, p, take);
        context->blockUsed += (uint32_t)take;
        p += take;
        length -= take;
        if (context->blockUsed == 64) {
            Transform(context->state, context->block);
            context->blockUsed = 0;
        }
    }
}

void MD5_Final(MD5Context* context, uint8_t digest[16]) {
    // Taken before padding, since Update counts the padding bytes in length too.
    const uint64_t bits = context->length * 8;
    const uint8_t one = 0x80, zero = 0;
    MD5_Update(context, &one, 1);
    // With 55 bytes used the 0x80 already reaches 56; with 56 used the zeros run through the
    // block's end and on to 56 of another block.
    while (context->blockUsed != 56)
        MD5_Update(context, &zero, 1);
    uint8_t lengthBytes[8];
    for (int i = 0; i < 8; ++i)
        lengthBytes[i] = (uint8_t)(bits >> (8 * i));
    // These 8 bytes fill the block to 64, which triggers the last Transform.
    MD5_Update(context, lengthBytes, 8);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            digest[i * 4 + k] = (uint8_t)(context->state[i] >> (8 * k));
}
