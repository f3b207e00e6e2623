// MurmurHash3, x86 32-bit variant: the hash of name lookups (strings and asset names use seed 0).
#pragma once
#include <cstddef>
#include <cstdint>

uint32_t MurmurHash3_x86_32(const void* bytes, size_t length, uint32_t seed);
