// A plain growable array {int32 count; items} without virtual operations, for element types that need
// no release (numbers, texts owned elsewhere). Growing zero-fills the new elements.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Platform/MemoryManager.h"

template <typename T> struct cARRAY_STRUCTURE {
    static_assert(std::is_trivially_copyable_v<T>, "elements are moved with realloc");

    int32_t count = 0;
    T* items = nullptr;

    void SetLength(int32_t n) {
        if (n < 0) n = 0;
        if (n == count) return;
        if (n == 0) {
            MemFree(items);
            items = nullptr;
            count = 0;
            return;
        }
        void* grown = MemRealloc(items, (uint64_t)n * sizeof(T), __FILE__, __LINE__);
        if (grown == nullptr) return; // out of memory: keep what there is
        items = static_cast<T*>(grown);
        if (n > count) memset(static_cast<void*>(items + count), 0, (size_t)(n - count) * sizeof(T));
        count = n;
    }
    void Free() { SetLength(0); }

    T& operator[](int32_t i) { return items[i]; }
    const T& operator[](int32_t i) const { return items[i]; }
};
