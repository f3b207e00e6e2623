// CDS_Map: the hash map from script values to script values behind the ds_map builtins, and the
// common currency of asynchronous events. A value may be marked as the index of a nested list or
// map that the map owns.
#pragma once
#include <cstdint>
#include "Files/Code/Code_Value.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

class DS_GCProxy;

struct DsMapEntry {
    RValue key;
    RValue value;
};

class CDS_Map {
  public:
    using Node = CHashNode<DsMapEntry>;
    static constexpr int32_t DefaultBuckets = 256;

    CHash<DsMapEntry> m_hash;
    DS_GCProxy* m_proxy = nullptr;
    bool m_clearing = false;

    // A bucket count below 1, or one whose buckets cannot be had, gives the default count.
    explicit CDS_Map(int32_t bucketCount = DefaultBuckets);
    ~CDS_Map();
    CDS_Map(const CDS_Map&) = delete;
    CDS_Map& operator=(const CDS_Map&) = delete;
    static void* operator new(size_t size) { return MemNewBlock(size); }
    static void operator delete(void* p) { MemFree(p); }

    // The 32-bit hash of a key.
    static uint32_t HashKey(const RValue* key);

    bool Add(const RValue* key, const RValue* value);
    bool AddTextKey(const char* key, double number, const char* text);
    void Set(const RValue* key, const RValue* value, RValue* oldOut);
    bool Replace(const RValue* key, const RValue* value);
    void Delete(const RValue* key);
    DsMapEntry* Find(const RValue* key) const;
    bool Exists(const RValue* key) const { return Find(key) != nullptr; }
    int32_t Size() const { return m_hash.count; }
    bool Empty() const { return m_hash.count == 0; }
    DsMapEntry* FindFirst() const;
    DsMapEntry* FindLast() const;
    DsMapEntry* FindNext(const RValue* key) const;
    DsMapEntry* FindPrevious(const RValue* key) const;
    void Clear();
    void CopyFrom(const CDS_Map* source);
    // The text form; the caller frees it with MemFree.
    char* WriteToString() const;
    // False, with the map unchanged, for a text that is not a whole map text.
    bool ReadFromString(const char* text);
    // Appends an entry without looking for an equal key (the older text form does this).
    void AppendUnchecked(const RValue* key, const RValue* value);

    template <typename F> void ForEachEntry(F&& f) const {
        for (Node* n = m_hash.First(); n; n = m_hash.Next(n))
            f(n->entry);
    }
    template <typename F> void ForEachValue(F&& f) const {
        ForEachEntry([&](DsMapEntry* e) {
            f(&e->key);
            f(&e->value);
        });
    }
    void SwapContents(CDS_Map* other);

  private:
    Node* FindNode(const RValue* key, uint32_t hash) const;
    void PrepareStore(const RValue* key, const RValue* value);
    void StoreNew(uint32_t hash, const RValue* key, const RValue* value);
    void ReleaseEntries();
};
