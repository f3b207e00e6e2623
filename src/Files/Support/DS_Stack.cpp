/*
 * Keeps an owned array of values used last in, first out: pushes append through DS_AppendValue, a
 * pop hands the top slot's value to the caller, and Clear releases whatever is left.
 */
#include "Files/Support/DS_Stack.h"
#include <cstring>
#include <utility>
#include "Files/Support/DS_GCProxy.h"
#include "Files/Support/DS_Registry.h"

CDS_Stack::~CDS_Stack() {
    Clear();
}

void CDS_Stack::Push(const RValue* value) {
    DS_AppendValue(&m_items, &m_capacity, &m_count, &m_proxy, DS_KIND_STACK, this, value);
}

void CDS_Stack::Pop(RValue* out) {
    if (m_count <= 0) {
        out->v64 = 0;
        out->flags = 0;
        out->kind = KIND_UNDEFINED;
        return;
    }
    --m_count;
    *out = m_items[m_count];
    // The reference now belongs to out, so the slot is zeroed rather than released.
    memset(&m_items[m_count], 0, sizeof(RValue));
}

void CDS_Stack::Clear() {
    for (int32_t i = 0; i < m_count; ++i)
        DS_ReleaseValue(&m_items[i]);
    MemFree(m_items);
    m_items = nullptr;
    m_count = m_capacity = 0;
    DS_ProxyDetach(&m_proxy);
}

void CDS_Stack::CopyFrom(const CDS_Stack* source) {
    // Copying a stack onto itself must stop here, since Clear would release the very items about
    // to be copied.
    if (!source || source == this) return;
    Clear();
    DS_CopyValues(&m_items, &m_capacity, &m_proxy, DS_KIND_STACK, this, source->m_items, source->m_capacity,
                  source->m_count, source->m_proxy != nullptr);
    m_count = source->m_count;
}

void CDS_Stack::SwapContents(CDS_Stack* other) {
    std::swap(m_count, other->m_count);
    std::swap(m_capacity, other->m_capacity);
    std::swap(m_items, other->m_items);
    DS_ProxySwap(&m_proxy, this, &other->m_proxy, other);
}
