/*
 * Hashes a byte stream in 64-byte blocks. SHA1_Init sets the five starting words, SHA1_Update
 * gathers bytes and folds in each full block, and SHA1_Final pads what is left, after which
 * SHA1_ToHex can print the words. All state sits in the caller's context, so SHA1_Init has to come
 * first.
 */
#include "Files/Function/Zeph_SHA1.h"
#include <cstdio>

namespace {
// n must lie between 1 and 31: with 0 the right shift would be by 32, which is undefined.
inline uint32_t Rotl(uint32_t v, int n) {
    return (v << n) | (v >> (32 - n));
}
} // namespace

void SHA1_Init(SHA1Context* c) {
    c->lengthLow = 0;
    c->lengthHigh = 0;
    c->messageBlockIndex = 0;
    c->messageDigest[0] = 0x67452301;
    c->messageDigest[1] = 0xefcdab89;
    c->messageDigest[2] = 0x98badcfe;
    c->messageDigest[3] = 0x10325476;
    c->messageDigest[4] = 0xc3d2e1f0;
    c->computed = 0;
    c->corrupted = 0;
}

void SHA1_ProcessBlock(SHA1Context* c) {
    static const uint32_t K[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) {
        const uint8_t* p = c->messageBlock + t * 4;
        w[t] = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    }
    for (int t = 16; t < 80; ++t)
        w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = c->messageDigest[0], b = c->messageDigest[1], cc = c->messageDigest[2],
             d = c->messageDigest[3], e = c->messageDigest[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f;
        if (t < 20)
            f = (b & cc) | (~b & d);
        else if (t < 40 || t >= 60)
            f = b ^ cc ^ d;
        else
            f = (b & cc) | (b & d) | (cc & d);
        uint32_t temp = Rotl(a, 5) + f + e + w[t] + K[t / 20];
        e = d;
        d = cc;
        cc = Rotl(b, 30);
        b = a;
        a = temp;
    }
    c->messageDigest[0] += a;
    c->messageDigest[1] += b;
    c->messageDigest[2] += cc;
    c->messageDigest[3] += d;
    c->messageDigest[4] += e;
    c->messageBlockIndex = 0;
}

void SHA1_Update(SHA1Context* c, const void* bytes, int length) {
    if (length <= 0) return;
    // The padding is already hashed once computed is set, so late bytes cannot be added; they mark
    // the context corrupted until the next SHA1_Init.
    if (c->computed || c->corrupted) {
        c->corrupted = 1;
        return;
    }
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    while (length-- > 0 && !c->corrupted) {
        c->messageBlock[c->messageBlockIndex++] = *p++;
        c->lengthLow += 8;
        // The count grows in steps of 8, so it wraps to exactly 0, after 2^29 bytes, and carries.
        if (c->lengthLow == 0) {
            c->lengthHigh++;
            if (c->lengthHigh == 0) c->corrupted = 1;
        }
        if (c->messageBlockIndex == 64) SHA1_ProcessBlock(c);
    }
}

int SHA1_Final(SHA1Context* c) {
    if (c->corrupted) return 0;
    if (!c->computed) {
        int i = c->messageBlockIndex;
        c->messageBlock[i++] = 0x80;
        // The last 8 bytes belong to the length. With 55 bytes waiting i is 56 and it fits; with
        // 56 waiting i is 57 and a second block is needed.
        if (i > 56) {
            while (i < 64)
                c->messageBlock[i++] = 0;
            SHA1_ProcessBlock(c);
            i = 0;
        }
        while (i < 56)
            c->messageBlock[i++] = 0;
        for (int k = 0; k < 4; ++k) {
            c->messageBlock[56 + k] = (uint8_t)(c->lengthHigh >> (24 - 8 * k));
            c->messageBlock[60 + k] = (uint8_t)(c->lengthLow >> (24 - 8 * k));
        }
        SHA1_ProcessBlock(c);
        c->computed = 1;
    }
    return 1;
}

void SHA1_ToHex(const SHA1Context* c, char out[41]) {
    // Each terminator is overwritten by the next word; the last one stays at out[40].
    for (int i = 0; i < 5; ++i)
        snprintf(out + i * 8, 9, "%08x", c->messageDigest[i]);
}
