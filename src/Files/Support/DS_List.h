// CDS_List: the growable list of script values behind the ds_list builtins. An item may be marked
// (top bits of its kind word) as the index of a nested list or map that the list owns.
#pragma once
#include <cstdint>
#include "Files/Code/Code_Value.h"
#include "Platform/MemoryManager.h"

class DS_GCProxy;

class CDS_List {
  public:
    int32_t m_count = 0;
    int32_t m_capacity = 0;
    RValue* m_items = nullptr; // slots past m_count hold zero bytes (the number 0)
    DS_GCProxy* m_proxy = nullptr;
    bool m_clearing = false; // set while Clear runs, so a nested cycle never destroys this list

    CDS_List() = default;
    virtual ~CDS_List();
    CDS_List(const CDS_List&) = delete;
    CDS_List& operator=(const CDS_List&) = delete;
    static void* operator new(size_t size) { return MemNewBlock(size); }
    static void operator delete(void* p) { MemFree(p); }

    void Add(const RValue* value);
    void Insert(int32_t index, const RValue* value);
    void Set(int32_t index, const RValue* value, RValue* oldOut);
    void Replace(int32_t index, const RValue* value);
    void Delete(int32_t index);
    RValue* GetItem(int32_t index) const {
        return (index >= 0 && index < m_count) ? &m_items[index] : nullptr;
    }
    int32_t Size() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    int32_t FindIndex(const RValue* value) const;
    void Sort(bool ascending);
    void Shuffle();
    void Clear();
    void CopyFrom(const CDS_List* source);
    // The text form; the caller frees the text with MemFree.
    char* WriteToString() const;
    // False, with the list unchanged, for a text that is not a whole list text.
    bool ReadFromString(const char* text, bool legacy);

    // Items 0 .. count-1, for the collector.
    template <typename F> void ForEachValue(F&& f) const {
        for (int32_t i = 0; i < m_count; ++i)
            f(&m_items[i]);
    }
    // Takes the contents of another list (which is left empty); used to install what a reader parsed.
    void SwapContents(CDS_List* other);

  private:
    bool GrowTo(int32_t capacity); // false when the allocator refused the size
    void PrepareStore(const RValue* value);
};
