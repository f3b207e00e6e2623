// The runner's growable arrays of pointers. cArray only forgets released elements; the owning forms
// delete (cOwningArrayDelete) or MemFree (cOwningArrayFree) them when they are released, when the
// length shrinks past them, and when the array is destroyed.
#pragma once

#include <cstdint>

#include "Platform/MemoryManager.h"

template <typename T> class cArray {
  public:
    uint64_t length = 0;
    T* items = nullptr;

    cArray() = default;
    cArray(const cArray&) = delete;
    cArray& operator=(const cArray&) = delete;
    virtual ~cArray() { DestroyItems(); }

    // Clears slot i; false when i is out of range or there are no items.
    virtual bool Release(uint64_t i) {
        if (items == nullptr || i >= length) return false;
        items[i] = nullptr;
        return true;
    }

    // Releases every element from n up, then resizes; new slots are null and length 0 frees the items.
    void SetLength(uint64_t n) {
        if (n == length) return;
        if (items != nullptr && n < length) {
            for (uint64_t i = n; i < length; ++i)
                Release(i);
        }
        if (n > 0) {
            void* grown = MemRealloc(items, n * sizeof(T), __FILE__, __LINE__);
            if (grown == nullptr) return; // out of memory: keep the old items and length
            items = static_cast<T*>(grown);
            for (uint64_t i = length; i < n; ++i)
                items[i] = nullptr;
        } else {
            MemFree(items);
            items = nullptr;
        }
        length = n;
    }

    T& operator[](uint64_t i) { return items[i]; }
    const T& operator[](uint64_t i) const { return items[i]; }

  protected:
    // Each destructor level releases through its own Release (virtual calls do not reach a derived
    // class from a base destructor), so owning forms run this in their own destructor first.
    void DestroyItems() {
        if (items == nullptr) return;
        for (uint64_t i = 0; i < length; ++i)
            Release(i);
        MemFree(items);
        items = nullptr;
        length = 0;
    }
};

template <typename T> class cOwningArrayDelete : public cArray<T> {
  public:
    ~cOwningArrayDelete() override { this->DestroyItems(); }
    bool Release(uint64_t i) override {
        if (this->items == nullptr || i >= this->length) return false;
        delete this->items[i];
        this->items[i] = nullptr;
        return true;
    }
};

template <typename T> class cOwningArrayFree : public cArray<T> {
  public:
    ~cOwningArrayFree() override { this->DestroyItems(); }
    bool Release(uint64_t i) override {
        if (this->items == nullptr || i >= this->length) return false;
        MemFree((void*)this->items[i]);
        this->items[i] = nullptr;
        return true;
    }
};
