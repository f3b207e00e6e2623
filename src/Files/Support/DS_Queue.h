// CDS_Queue: first in, first out; the live values are items[head .. tail - 1]. After a value
// leaves, the live values move to the front once head is above 16 and above tail / 2.
#pragma once
#include <cstdint>
#include "Files/Code/Code_Value.h"
#include "Platform/MemoryManager.h"

class DS_GCProxy;

class CDS_Queue {
  public:
    int32_t m_tail = 0;
    int32_t m_head = 0;
    int32_t m_capacity = 0;
    RValue* m_items = nullptr;
    DS_GCProxy* m_proxy = nullptr;

    CDS_Queue() = default;
    virtual ~CDS_Queue();
    CDS_Queue(const CDS_Queue&) = delete;
    CDS_Queue& operator=(const CDS_Queue&) = delete;
    static void* operator new(size_t size) { return MemNewBlock(size); }
    static void operator delete(void* p) { MemFree(p); }

    int32_t Size() const { return m_tail - m_head; }
    void Enqueue(const RValue* value);
    void Dequeue(RValue* out);
    const RValue* Head() const { return m_head < m_tail ? &m_items[m_head] : nullptr; }
    const RValue* Tail() const { return m_head < m_tail ? &m_items[m_tail - 1] : nullptr; }
    void Clear();
    void CopyFrom(const CDS_Queue* source);
    char* WriteToString() const;
    bool ReadFromString(const char* text, bool legacy);

    template <typename F> void ForEachValue(F&& f) const {
        for (int32_t i = m_head; i < m_tail; ++i)
            f(&m_items[i]);
    }
    void SwapContents(CDS_Queue* other);
};
