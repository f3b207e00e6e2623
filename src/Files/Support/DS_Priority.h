// CDS_Priority: values with priorities, kept in insertion order (a removal moves the last entry
// into the gap); the largest or smallest priority is found by a scan, ties to the front.
#pragma once
#include <cstdint>
#include "Files/Code/Code_Value.h"
#include "Platform/MemoryManager.h"

class DS_GCProxy;

class CDS_Priority {
  public:
    int32_t m_count = 0;
    int32_t m_valueCapacity = 0;
    RValue* m_values = nullptr;
    int32_t m_priorityCapacity = 0;
    RValue* m_priorities = nullptr;
    DS_GCProxy* m_proxy = nullptr;

    CDS_Priority() = default;
    virtual ~CDS_Priority();
    CDS_Priority(const CDS_Priority&) = delete;
    CDS_Priority& operator=(const CDS_Priority&) = delete;
    static void* operator new(size_t size) { return MemNewBlock(size); }
    static void operator delete(void* p) { MemFree(p); }

    void Add(const RValue* value, const RValue* priority);
    // First entry whose value equals the value; -1 when none.
    int32_t FindValue(const RValue* value) const;
    void ChangePriority(const RValue* value, const RValue* priority);
    // The entry with the largest (max) or smallest priority; -1 when empty.
    int32_t FindBest(bool max) const;
    // Moves entry i's value into out (when given), releases the entry, moves the last entry there.
    void RemoveAt(int32_t i, RValue* out);
    void Clear();
    void CopyFrom(const CDS_Priority* source);
    char* WriteToString() const;
    bool ReadFromString(const char* text, bool legacy);

    template <typename F> void ForEachValue(F&& f) const {
        for (int32_t i = 0; i < m_count; ++i)
            f(&m_values[i]);
        for (int32_t i = 0; i < m_count; ++i)
            f(&m_priorities[i]);
    }
    void SwapContents(CDS_Priority* other);
};
