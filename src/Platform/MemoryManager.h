// The runner's one allocator. Every runner allocation goes through MemAlloc / MemRealloc / MemFree;
// each call site passes its own source file and line (not stored). Libraries keep the C run-time.
#pragma once
#include <cstddef>
#include <cstdint>

void* MemAlloc(uint64_t size, const char* file, int line, bool zero);
void* MemAllocRaw(uint64_t size, const char* file, int line, bool zero);
void* MemAllocAligned(uint64_t size, int alignment, const char* file, int line);
void* MemRealloc(void* block, uint64_t newSize, const char* file, int line);
void MemReallocInPlace(void** variable, uint64_t newSize, const char* file, int line);
void MemFree(void* block);
void MemManagerInit();

// Convenience forms that fill in the call site.
#define YYAlloc(size) MemAlloc((size), __FILE__, __LINE__, true)
#define YYAllocNoZero(size) MemAlloc((size), __FILE__, __LINE__, false)
#define YYRealloc(ptr, size) MemRealloc((ptr), (size), __FILE__, __LINE__)
#define YYFree(ptr) MemFree(ptr)
