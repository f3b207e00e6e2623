/*
 * Stores key and value pairs as nodes of a hash table, hashing a key by its kind and settling
 * equality with DS_Compare. Lookups go from HashKey to FindNode; the writers then overwrite the
 * entry found or pass the same hash on to StoreNew. What the map holds are its own copies, made
 * under a store scope after PrepareStore has had the chance to attach a proxy. Clear also destroys
 * marked nested structures, while ReleaseEntries drops just the entries.
 */
#include "Files/Support/DS_Map.h"
#include <utility>
#include "Files/Code/Code_CRC.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Support/DS_GCProxy.h"
#include "Files/Support/DS_Registry.h"

CDS_Map::CDS_Map(int32_t bucketCount) {
    m_hash.Init(bucketCount >= 1 ? bucketCount : DefaultBuckets);
    // A count whose buckets the allocator refused (after its message) gives the default count too:
    // the map must still hold what is added to it.
    if (!m_hash.buckets) m_hash.Init(DefaultBuckets);
}

// Clear needs the nodes, so it runs before the table is destroyed. It returns at once, without
// detaching the proxy, if a clear is already under way; the detach here covers that case.
CDS_Map::~CDS_Map() {
    Clear();
    m_hash.Destroy();
    DS_ProxyDetach(&m_proxy);
}

// FindNode looks just at nodes with the same hash, so keys that should match must hash alike here.
// Strings hash by their text; arrays, structs and pointers hash by the raw 64-bit payload.
uint32_t CDS_Map::HashKey(const RValue* key) {
    switch (key->Kind()) {
    case KIND_NUMBER:
        return CRC32_Buffer(&key->val, sizeof(double));
    case KIND_STRING:
        return CRC32_String(ValueStringText(key));
    case KIND_ARRAY:
    case KIND_PTR:
    case KIND_VEC3:
    case KIND_STRUCT:
    case KIND_VEC4:
    case KIND_VEC44:
    case KIND_ACCESSOR:
        return CRC32_Buffer(&key->v64, sizeof(int64_t));
    case KIND_INT32:
    case KIND_INT64:
    case KIND_BOOL:
    case KIND_REF:
    case KIND_NULL:
    case KIND_ITERATOR: {
        // These kinds are converted to a double first, so an int32 key 5 and a number key 5.0 feed
        // the same eight bytes to the CRC and get the same hash.
        RValue plain = *key;
        plain.kind = key->Kind();
        double d = ValueToReal(&plain);
        return CRC32_Buffer(&d, sizeof(double));
    }
    default:
        return 0; // undefined, unset
    }
}

// The first node of the key's bucket with that hash and an equal key. The table's index walks just
// the nodes of that hash, in the order the bucket holds them, so the result is the one a walk of
// the whole bucket would give.
CDS_Map::Node* CDS_Map::FindNode(const RValue* key, uint32_t hash) const {
    return m_hash.FindHash(hash, [key](Node* n) { return DS_Compare(&n->entry->key, key) == 0; });
}

DsMapEntry* CDS_Map::Find(const RValue* key) const {
    Node* n = FindNode(key, HashKey(key));
    return n ? n->entry : nullptr;
}

void CDS_Map::PrepareStore(const RValue* key, const RValue* value) {
    if (!m_proxy && (DS_NeedsProxy(key) || DS_NeedsProxy(value))) DS_ProxyEnsure(&m_proxy, DS_KIND_MAP, this);
}

void CDS_Map::StoreNew(uint32_t hash, const RValue* key, const RValue* value) {
    PrepareStore(key, value);
    // Copy before linking: key and value may live in an entry of this map.
    RValue k, v;
    {
        DsStoreScope scope(m_proxy);
        DS_CopyValueIn(&k, key);
        DS_CopyValueIn(&v, value);
    }
    // The entry takes over k and v by plain assignment, so neither is released here.
    DsMapEntry* e = m_hash.Append(hash);
    e->key = k;
    e->value = v;
}

bool CDS_Map::Add(const RValue* key, const RValue* value) {
    uint32_t hash = HashKey(key);
    if (FindNode(key, hash)) return false;
    StoreNew(hash, key, value);
    return true;
}

void CDS_Map::AppendUnchecked(const RValue* key, const RValue* value) {
    StoreNew(HashKey(key), key, value);
}

bool CDS_Map::AddTextKey(const char* key, double number, const char* text) {
    RValue k, v;
    NewStringValue(&k, key);
    if (text)
        NewStringValue(&v, text);
    else
        InitReal(&v, number);
    bool added = Add(&k, &v);
    FreeValue(&k);
    FreeValue(&v);
    return added;
}

void CDS_Map::Set(const RValue* key, const RValue* value, RValue* oldOut) {
    switch (key->Kind()) {
    case KIND_UNSET:
    case KIND_VEC3:
    case KIND_VEC4:
    case KIND_VEC44:
    case KIND_ACCESSOR:
    case KIND_NULL:
    case KIND_ITERATOR:
        RaiseScriptError("Illegal key type for ds_map");
        break;
    default:
        break;
    }
    uint32_t hash = HashKey(key);
    Node* n = FindNode(key, hash);
    if (!n) {
        // With no earlier value to report, oldOut receives the new one.
        if (oldOut) DS_CopyValueIn(oldOut, value);
        StoreNew(hash, key, value);
        return;
    }
    if (oldOut) DS_CopyValueIn(oldOut, &n->entry->value);
    PrepareStore(key, value);
    RValue k, v;
    {
        DsStoreScope scope(m_proxy);
        DS_CopyValueIn(&k, key);
        DS_CopyValueIn(&v, value);
    }
    // The copies in k and v are complete by now, so key or value may point into this very entry.
    // The stored key is replaced along with the value, unlike in Replace.
    DS_ReleaseValue(&n->entry->key);
    DS_ReleaseValue(&n->entry->value);
    n->entry->key = k;
    n->entry->value = v;
}

bool CDS_Map::Replace(const RValue* key, const RValue* value) {
    uint32_t hash = HashKey(key);
    Node* n = FindNode(key, hash);
    // A missing key is still stored; false means the entry is new, not that the call failed.
    if (!n) {
        StoreNew(hash, key, value);
        return false;
    }
    PrepareStore(key, value);
    RValue v;
    {
        DsStoreScope scope(m_proxy);
        DS_CopyValueIn(&v, value);
    }
    DS_ReleaseValue(&n->entry->value);
    n->entry->value = v;
    return true;
}

void CDS_Map::Delete(const RValue* key) {
    Node* n = FindNode(key, HashKey(key));
    if (!n) return;
    DS_ReleaseValue(&n->entry->key);
    DS_ReleaseValue(&n->entry->value);
    m_hash.Remove(n);
}

DsMapEntry* CDS_Map::FindFirst() const {
    Node* n = m_hash.First();
    return n ? n->entry : nullptr;
}

DsMapEntry* CDS_Map::FindLast() const {
    Node* n = m_hash.Last();
    return n ? n->entry : nullptr;
}

DsMapEntry* CDS_Map::FindNext(const RValue* key) const {
    uint32_t hash = HashKey(key);
    // Every node of that hash sits in one bucket, so the first match in the bucket is the first
    // in iteration order.
    Node* n = m_hash.FindHash(hash, [key](Node* c) { return DS_Compare(key, &c->entry->key) == 0; });
    if (!n) return nullptr;
    Node* next = m_hash.Next(n);
    return next ? next->entry : nullptr;
}

// Walks from the first node with prev one step behind, so the cost grows with the size of the map.
// The first entry and an absent key both give null.
DsMapEntry* CDS_Map::FindPrevious(const RValue* key) const {
    Node* prev = nullptr;
    for (Node* n = m_hash.First(); n; prev = n, n = m_hash.Next(n))
        if (DS_Compare(key, &n->entry->key) == 0) return prev ? prev->entry : nullptr;
    return nullptr;
}

void CDS_Map::ReleaseEntries() {
    ForEachEntry([](DsMapEntry* e) {
        DS_ReleaseValue(&e->key);
        DS_ReleaseValue(&e->value);
    });
    m_hash.FreeNodes();
}

void CDS_Map::Clear() {
    DsLockGuard lock;
    if (m_clearing) return;
    m_clearing = true;
    // Nested structures go first, while the entries still hold their marks and indexes. If one
    // leads back to this map, m_clearing makes the inner Clear return before it touches the
    // entries being walked.
    ForEachEntry([](DsMapEntry* e) {
        if (e->value.kind & (DS_MARK_LIST | DS_MARK_MAP))
            DS_DestroyNested(e->value.kind, DS_MarkedIndex(&e->value));
    });
    ReleaseEntries();
    DS_ProxyDetach(&m_proxy);
    m_clearing = false;
}

void CDS_Map::CopyFrom(const CDS_Map* source) {
    if (!source || source == this) return; // copying a map onto itself leaves it as it is
    ReleaseEntries();
    if (!m_proxy && source->m_proxy) DS_ProxyEnsure(&m_proxy, DS_KIND_MAP, this);
    DsStoreScope scope(m_proxy);
    for (Node* n = source->m_hash.First(); n; n = source->m_hash.Next(n)) {
        // The stored hash is reused and no equal key is looked for, so duplicates made by
        // AppendUnchecked are carried over.
        DsMapEntry* e = m_hash.Append(n->hash);
        DS_CopyValueIn(&e->key, &n->entry->key);
        DS_CopyValueIn(&e->value, &n->entry->value);
    }
}

void CDS_Map::SwapContents(CDS_Map* other) {
    std::swap(m_hash, other->m_hash);
    DS_ProxySwap(&m_proxy, this, &other->m_proxy, other);
}
