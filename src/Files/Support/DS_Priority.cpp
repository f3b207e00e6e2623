/*
 * Keeps values and their priorities in two parallel arrays, where index i in both describes one
 * entry. Nothing is sorted: adding appends, and finding a value or the best priority scans from
 * the front. RemoveAt takes an index such as FindBest or FindValue returns, and that index holds
 * just until the next removal, which may put another entry there. Both arrays grow together and
 * share one proxy.
 */
#include "Files/Support/DS_Priority.h"
#include <cstring>
#include <utility>
#include "Files/Support/DS_GCProxy.h"
#include "Files/Support/DS_Registry.h"

CDS_Priority::~CDS_Priority() {
    Clear();
}

void CDS_Priority::Add(const RValue* value, const RValue* priority) {
    if (m_count >= m_valueCapacity) {
        // Both arrays grow by 16 slots: the 17th entry finds count and capacity at 16, raises the
        // capacity to 32 and zeroes slots 16 to 31.
        int32_t cap = m_valueCapacity + 16;
        m_values =
            static_cast<RValue*>(MemRealloc(m_values, sizeof(RValue) * (uint64_t)cap, __FILE__, __LINE__));
        m_priorities = static_cast<RValue*>(
            MemRealloc(m_priorities, sizeof(RValue) * (uint64_t)cap, __FILE__, __LINE__));
        memset(m_values + m_count, 0, sizeof(RValue) * (size_t)(cap - m_count));
        memset(m_priorities + m_count, 0, sizeof(RValue) * (size_t)(cap - m_count));
        m_valueCapacity = m_priorityCapacity = cap;
    }
    if (!m_proxy && (DS_NeedsProxy(value) || DS_NeedsProxy(priority)))
        DS_ProxyEnsure(&m_proxy, DS_KIND_PRIORITY, this);
    DsStoreScope scope(m_proxy);
    DS_CopyValueIn(&m_values[m_count], value);
    DS_CopyValueIn(&m_priorities[m_count], priority);
    ++m_count;
}

int32_t CDS_Priority::FindValue(const RValue* value) const {
    for (int32_t i = 0; i < m_count; ++i)
        if (DS_Compare(&m_values[i], value) == 0) return i;
    return -1;
}

void CDS_Priority::ChangePriority(const RValue* value, const RValue* priority) {
    int32_t i = FindValue(value);
    if (i < 0) return;
    // The new priority may sit in the slot about to be released, so it is copied out first; p is
    // released once the slot has its own copy.
    RValue p;
    DS_CopyValueIn(&p, priority);
    if (!m_proxy && DS_NeedsProxy(&p)) DS_ProxyEnsure(&m_proxy, DS_KIND_PRIORITY, this);
    DS_ReleaseValue(&m_priorities[i]);
    DsStoreScope scope(m_proxy);
    DS_CopyValueIn(&m_priorities[i], &p);
    DS_ReleaseValue(&p);
}

int32_t CDS_Priority::FindBest(bool max) const {
    if (m_count <= 0) return -1;
    int32_t best = 0;
    for (int32_t i = 1; i < m_count; ++i) {
        int r = DS_Compare(&m_priorities[i], &m_priorities[best]);
        // The strict comparisons keep the earlier entry on a tie: for priorities 3, 7, 7 the
        // largest is found at index 1.
        if (max ? r > 0 : r < 0) best = i;
    }
    return best;
}

void CDS_Priority::RemoveAt(int32_t i, RValue* out) {
    if (i < 0 || i >= m_count) return;
    if (out)
        *out = m_values[i];
    else
        DS_ReleaseValue(&m_values[i]);
    DS_ReleaseValue(&m_priorities[i]);
    // With entries a, b, c, d, removing index 1 leaves a, d, c. The last slot is zeroed, not
    // released, because its contents now belong to slot i; when i is itself the last, the
    // assignments change nothing.
    int32_t last = m_count - 1;
    m_values[i] = m_values[last];
    m_priorities[i] = m_priorities[last];
    memset(&m_values[last], 0, sizeof(RValue));
    memset(&m_priorities[last], 0, sizeof(RValue));
    --m_count;
}

void CDS_Priority::Clear() {
    for (int32_t i = 0; i < m_count; ++i) {
        DS_ReleaseValue(&m_values[i]);
        DS_ReleaseValue(&m_priorities[i]);
    }
    MemFree(m_values);
    MemFree(m_priorities);
    m_values = m_priorities = nullptr;
    m_count = m_valueCapacity = m_priorityCapacity = 0;
    DS_ProxyDetach(&m_proxy);
}

void CDS_Priority::CopyFrom(const CDS_Priority* source) {
    if (!source || source == this) return;
    Clear();
    int32_t cap = source->m_valueCapacity;
    if (cap > 0) {
        m_values = static_cast<RValue*>(MemAlloc(sizeof(RValue) * (uint64_t)cap, __FILE__, __LINE__, true));
        m_priorities =
            static_cast<RValue*>(MemAlloc(sizeof(RValue) * (uint64_t)cap, __FILE__, __LINE__, true));
    }
    m_valueCapacity = m_priorityCapacity = cap;
    // Clear has detached the old proxy, so a new one is set up when the source has one, before the
    // copies are stored.
    if (source->m_proxy) DS_ProxyEnsure(&m_proxy, DS_KIND_PRIORITY, this);
    DsStoreScope scope(m_proxy);
    for (int32_t i = 0; i < source->m_count; ++i) {
        DS_CopyValueIn(&m_values[i], &source->m_values[i]);
        DS_CopyValueIn(&m_priorities[i], &source->m_priorities[i]);
    }
    m_count = source->m_count;
}

void CDS_Priority::SwapContents(CDS_Priority* other) {
    std::swap(m_count, other->m_count);
    std::swap(m_valueCapacity, other->m_valueCapacity);
    std::swap(m_values, other->m_values);
    std::swap(m_priorityCapacity, other->m_priorityCapacity);
    std::swap(m_priorities, other->m_priorities);
    DS_ProxySwap(&m_proxy, this, &other->m_proxy, other);
}
