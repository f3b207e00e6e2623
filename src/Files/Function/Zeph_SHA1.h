// SHA-1 (FIPS 180-1) with an init, update and final interface. The context lives with its caller;
// the code keeps no global state and allocates nothing, so any thread may hash with its own context.
#pragma once
#include <cstdint>

struct SHA1Context {
    uint32_t messageDigest[5]; // H0..H4; the digest once computed
    uint32_t lengthLow;        // message length in bits
    uint32_t lengthHigh;
    uint8_t messageBlock[64];
    int32_t messageBlockIndex;
    int32_t computed;  // the digest is final
    int32_t corrupted; // the context refused input
};

void SHA1_Init(SHA1Context* context);
void SHA1_Update(SHA1Context* context, const void* bytes, int length);
// 0 when the context is corrupted; otherwise pads (once) and answers 1.
int SHA1_Final(SHA1Context* context);
void SHA1_ProcessBlock(SHA1Context* context);
// The five hash words as 40 lower-case hexadecimal digits plus a terminator.
void SHA1_ToHex(const SHA1Context* context, char out[41]);
