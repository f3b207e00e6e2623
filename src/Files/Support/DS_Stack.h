// CDS_Stack: last in, first out; the top is items[count - 1].
#pragma once
#include <cstdint>
#include "Files/Code/Code_Value.h"
#include "Platform/MemoryManager.h"

class DS_GCProxy;

class CDS_Stack {
  public:
    int32_t m_count = 0;
    int32_t m_capacity = 0;
    // Owned array: slots 0 to m_count - 1 hold live values, and Clear releases those before it
    // frees the block.
    RValue* m_items = nullptr;
    DS_GCProxy* m_proxy = nullptr;

    CDS_Stack() = default;
    virtual ~CDS_Stack();
    // A member-wise copy would leave two stacks freeing the same m_items; CopyFrom duplicates the
    // values instead.
    CDS_Stack(const CDS_Stack&) = delete;
    CDS_Stack& operator=(const CDS_Stack&) = delete;
    static void* operator new(size_t size) { return MemNewBlock(size); }
    static void operator delete(void* p) { MemFree(p); }

    void Push(const RValue* value);
    // Moves the top value into out (undefined when empty).
    void Pop(RValue* out);
    // Borrowed pointer into m_items: the stack keeps ownership, and a Pop or Clear ends its use.
    const RValue* Top() const { return m_count > 0 ? &m_items[m_count - 1] : nullptr; }
    void Clear();
    void CopyFrom(const CDS_Stack* source);
    char* WriteToString() const;
    bool ReadFromString(const char* text, bool legacy);

    template <typename F> void ForEachValue(F&& f) const {
        for (int32_t i = 0; i < m_count; ++i)
            f(&m_items[i]);
    }
    void SwapContents(CDS_Stack* other);
};
