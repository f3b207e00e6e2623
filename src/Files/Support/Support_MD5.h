// MD5 (RFC 1321) with an init, update and final interface. The context lives with its caller, so
// any thread may hash with its own context.
#pragma once
#include <cstddef>
#include <cstdint>

struct MD5Context {
    uint32_t state[4];
    uint64_t length; // bytes fed so far
    uint8_t block[64];
    uint32_t blockUsed;
};

void MD5_Init(MD5Context* context);
void MD5_Update(MD5Context* context, const void* bytes, size_t length);
// Pads and writes the 16-byte digest.
void MD5_Final(MD5Context* context, uint8_t digest[16]);
