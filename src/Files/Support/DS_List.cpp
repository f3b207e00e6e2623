#include "Files/Support/DS_List.h"
#include <algorithm>
#include <cstring>
#include <vector>
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Random.h"
#include "Files/Support/DS_GCProxy.h"
#include "Files/Support/DS_Registry.h"

CDS_List::~CDS_List() {
    Clear();
    MemFree(m_items);
    m_items = nullptr;
    m_capacity = 0;
    DS_ProxyDetach(&m_proxy);
}

bool CDS_List::GrowTo(int32_t capacity) {
    if (capacity <= m_capacity) return true;
    if (!m_items || capacity / 2 > m_capacity) {
        // A first block, or a jump to more than twice the room: a zeroed block from the allocator,
        // whose pages cost nothing until they are written. Clearing the new slots by hand made the
        // system back every one of them at once (a store far past the end got the process killed).
        auto* fresh =
            static_cast<RValue*>(MemAlloc(sizeof(RValue) * (uint64_t)capacity, __FILE__, __LINE__, true));
        if (!fresh) return false;
        if (m_items) {
            memcpy(fresh, m_items, sizeof(RValue) * (size_t)m_capacity);
            MemFree(m_items);
        }
        m_items = fresh;
        m_capacity = capacity;
        return true;
    }
    RValue* grown =
        static_cast<RValue*>(MemRealloc(m_items, sizeof(RValue) * (uint64_t)capacity, __FILE__, __LINE__));
    if (!grown) return false; // refused, after the allocator's message: the items stay as they were
    m_items = grown;
    memset(m_items + m_capacity, 0, sizeof(RValue) * (size_t)(capacity - m_capacity));
    m_capacity = capacity;
    return true;
}

void CDS_List::PrepareStore(const RValue* value) {
    if (!m_proxy && DS_NeedsProxy(value)) DS_ProxyEnsure(&m_proxy, DS_KIND_LIST, this);
}

void CDS_List::Add(const RValue* value) {
    if (m_count >= m_capacity) {
        int32_t step = std::max(m_capacity / 8, 16);
        if (!GrowTo(m_count + step)) return;
    }
    PrepareStore(value);
    DsStoreScope scope(m_proxy);
    DS_CopyValueIn(&m_items[m_count], value);
    ++m_count;
}

void CDS_List::Insert(int32_t index, const RValue* value) {
    if (index < 0 || index > m_count) return;
    if (m_count >= m_capacity && !GrowTo(m_count + 16)) return;
    memmove(&m_items[index + 1], &m_items[index], sizeof(RValue) * (size_t)(m_count - index));
    PrepareStore(value);
    DsStoreScope scope(m_proxy);
    DS_CopyValueIn(&m_items[index], value);
    ++m_count;
}

void CDS_List::Set(int32_t index, const RValue* value, RValue* oldOut) {
    if (index < 0) {
        RaiseScriptError("DS_LIST index is negative (%d)\n", index);
        return;
    }
    if (index > INT32_MAX - 17) {
        RaiseScriptError("DS_LIST index is too large (%d)\n", index);
        return;
    }
    // A position whose slots cannot be had leaves the list as it was.
    const int32_t count = index >= m_count ? index + 1 : m_count;
    if (count >= m_capacity && !GrowTo(count + 16)) return;
    m_count = count;
    // The value may live in this list: copy it before the slot it may sit in is released.
    RValue incoming;
    DS_CopyValueIn(&incoming, value);
    if (oldOut) DS_CopyValueIn(oldOut, &m_items[index]);
    PrepareStore(&incoming);
    DS_ReleaseValue(&m_items[index]);
    DsStoreScope scope(m_proxy);
    DS_CopyValueIn(&m_items[index], &incoming);
    DS_ReleaseValue(&incoming);
}

void CDS_List::Replace(int32_t index, const RValue* value) {
    if (index < 0 || index >= m_count) {
        RaiseScriptError("ds_list_replace :: Trying to access an out-of-bounds index [| %d]", index);
        return;
    }
    RValue incoming;
    DS_CopyValueIn(&incoming, value);
    PrepareStore(&incoming);
    DS_ReleaseValue(&m_items[index]);
    DsStoreScope scope(m_proxy);
    DS_CopyValueIn(&m_items[index], &incoming);
    DS_ReleaseValue(&incoming);
}

void CDS_List::Delete(int32_t index) {
    if (index < 0 || index >= m_count) return;
    DS_ReleaseValue(&m_items[index]);
    memmove(&m_items[index], &m_items[index + 1], sizeof(RValue) * (size_t)(m_count - index - 1));
    memset(&m_items[m_count - 1], 0, sizeof(RValue));
    --m_count;
}

int32_t CDS_List::FindIndex(const RValue* value) const {
    for (int32_t i = 0; i < m_count; ++i)
        if (DS_Compare(&m_items[i], value) == 0) return i;
    return -1;
}

void CDS_List::Sort(bool ascending) {
    if (m_count < 2) return;
    const int dir = ascending ? 1 : -1;
    // A merge sort of positions: it stays within bounds even though mixed kinds do not compare as
    // a strict weak order (a string that is no number is "greater" than a number in both orders),
    // and a comparison that raises a script exception leaves the items as they were.
    std::vector<int32_t> order((size_t)m_count);
    for (int32_t i = 0; i < m_count; ++i)
        order[(size_t)i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return DS_Compare(&m_items[a], &m_items[b]) * dir < 0; });
    std::vector<RValue> sorted((size_t)m_count);
    for (int32_t i = 0; i < m_count; ++i)
        sorted[(size_t)i] = m_items[order[(size_t)i]];
    memcpy(m_items, sorted.data(), sizeof(RValue) * (size_t)m_count);
}

void CDS_List::Shuffle() {
    if (m_count <= 0) return;
    for (int64_t n = 8LL * m_count; n > 0; --n) {
        uint32_t a = RandomIntBelow(m_count);
        uint32_t b = RandomIntBelow(m_count);
        std::swap(m_items[a], m_items[b]);
    }
}

void CDS_List::Clear() {
    DsLockGuard lock;
    if (m_clearing) return;
    m_clearing = true;
    for (int32_t i = 0; i < m_count; ++i) {
        RValue* item = &m_items[i];
        // A slot of zero bytes (the number 0, as slots never written are) holds nothing and stays
        // as it is: writing it made the system back every page of a list stored into far past its end.
        if (item->v64 == 0 && item->flags == 0 && item->kind == 0) continue;
        if (item->kind & (DS_MARK_LIST | DS_MARK_MAP)) DS_DestroyNested(item->kind, DS_MarkedIndex(item));
        DS_ReleaseValue(item);
    }
    // The slots past the count hold zero bytes already: clearing them again backed the whole block of
    // a list once stored into far past its end.
    m_count = 0;
    DS_ProxyDetach(&m_proxy);
    m_clearing = false;
}

void CDS_List::CopyFrom(const CDS_List* source) {
    if (!source || source == this) return; // copying a list onto itself leaves it as it is
    // Take copies first: a source item may be a nested structure this list's release must not touch.
    for (int32_t i = 0; i < m_count; ++i)
        DS_ReleaseValue(&m_items[i]);
    MemFree(m_items);
    m_items = nullptr;
    m_capacity = 0;
    m_count = 0;
    if (!GrowTo(source->m_capacity)) return;
    if (!m_proxy && source->m_proxy) DS_ProxyEnsure(&m_proxy, DS_KIND_LIST, this);
    DsStoreScope scope(m_proxy);
    for (int32_t i = 0; i < source->m_count; ++i)
        DS_CopyValueIn(&m_items[i], &source->m_items[i]);
    m_count = source->m_count;
}

void CDS_List::SwapContents(CDS_List* other) {
    std::swap(m_count, other->m_count);
    std::swap(m_capacity, other->m_capacity);
    std::swap(m_items, other->m_items);
    DS_ProxySwap(&m_proxy, this, &other->m_proxy, other);
}
