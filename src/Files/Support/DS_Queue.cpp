/*
 * Appends values at m_tail and takes them from m_head, so both indexes climb until a removal
 * shifts the live values back to the front. Slots left behind are zeroed, which lets Clear run
 * over the whole capacity without releasing a value twice. Dequeue moves the stored value out, so
 * the caller owns it.
 */
#include "Files/Support/DS_Queue.h"
#include <cstring>
#include <utility>
#include "Files/Support/DS_GCProxy.h"
#include "Files/Support/DS_Registry.h"

CDS_Queue::~CDS_Queue() {
    Clear();
}

void CDS_Queue::Enqueue(const RValue* value) {
    DS_AppendValue(&m_items, &m_capacity, &m_tail, &m_proxy, DS_KIND_QUEUE, this, value);
}

void CDS_Queue::Dequeue(RValue* out) {
    if (m_head >= m_tail) {
        out->v64 = 0;
        out->flags = 0;
        out->kind = KIND_UNDEFINED;
        return;
    }
    *out = m_items[m_head];
    memset(&m_items[m_head], 0, sizeof(RValue)); // a slot that was left reads as the number 0
    ++m_head;
    if (m_head > 16 && m_head > m_tail / 2) {
        // With 40 values queued, the 21st removal gets here: the 19 live values move to slots 0 to
        // 18, and slots 19 to 39 are zeroed.
        int32_t live = m_tail - m_head;
        memmove(m_items, m_items + m_head, sizeof(RValue) * (size_t)live);
        memset(m_items + live, 0, sizeof(RValue) * (size_t)m_head);
        m_tail = live;
        m_head = 0;
    }
}

void CDS_Queue::Clear() {
    for (int32_t i = 0; i < m_capacity; ++i)
        DS_ReleaseValue(&m_items[i]);
    MemFree(m_items);
    m_items = nullptr;
    m_head = m_tail = m_capacity = 0;
    DS_ProxyDetach(&m_proxy);
}

void CDS_Queue::CopyFrom(const CDS_Queue* source) {
    if (!source || source == this) return;
    Clear();
    // The whole capacity is copied, so the source's head and tail fit unchanged.
    DS_CopyValues(&m_items, &m_capacity, &m_proxy, DS_KIND_QUEUE, this, source->m_items, source->m_capacity,
                  source->m_capacity, source->m_proxy != nullptr);
    m_head = source->m_head;
    m_tail = source->m_tail;
}

void CDS_Queue::SwapContents(CDS_Queue* other) {
    std::swap(m_tail, other->m_tail);
    std::swap(m_head, other->m_head);
    std::swap(m_capacity, other->m_capacity);
    std::swap(m_items, other->m_items);
    DS_ProxySwap(&m_proxy, this, &other->m_proxy, other);
}
