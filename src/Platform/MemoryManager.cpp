// Placeholder allocator: plain C heap. Replaced by the pooled, tracked memory manager.
#include "Platform/MemoryManager.h"
#include <cstdlib>
#include <cstring>

void* MemAllocRaw(uint64_t size, const char*, int, bool zero) {
    if (size == 0) return nullptr;
    return zero ? calloc(1, size) : malloc(size);
}
void* MemAlloc(uint64_t size, const char* file, int line, bool zero) { return MemAllocRaw(size, file, line, zero); }
void* MemAllocAligned(uint64_t size, int alignment, const char*, int) {
    if (size == 0) return nullptr;
    return aligned_alloc((size_t)alignment, (size + alignment - 1) / alignment * alignment);
}
void* MemRealloc(void* block, uint64_t newSize, const char*, int) { return realloc(block, newSize); }
void MemReallocInPlace(void** variable, uint64_t newSize, const char* file, int line) {
    *variable = MemRealloc(*variable, newSize, file, line);
}
void MemFree(void* block) { free(block); }
void MemManagerInit() {}
