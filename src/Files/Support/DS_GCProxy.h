// The collector's stand-in for one data structure: while the structure lives, its proxy sits in the
// global container, and marking the proxy marks every value the structure holds. A structure makes
// its proxy only when it first receives a collected value (array, struct or accessor), so
// structures of numbers and strings cost the collector nothing.
#pragma once
#include <cstdint>
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Support/DS_Registry.h"

class DS_GCProxy : public ZPObjectBase {
  public:
    int32_t m_dsKind;  // DsKind of the structure; DS_KIND_DETACHED once the structure is gone
    void* m_structure; // the structure, null once detached

    DS_GCProxy(DsKind kind, void* structure);
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free() override;
    void FreeMembersToList(DecrefList* list) override;
};

// Kinds whose values the collector must see through a proxy.
inline bool DS_NeedsProxy(const RValue* v) {
    uint32_t k = v->Kind();
    return k == KIND_ARRAY || k == KIND_STRUCT || k == KIND_ACCESSOR;
}

// Makes the proxy of a structure when `slot` is empty.
void DS_ProxyEnsure(DS_GCProxy** slot, DsKind kind, void* structure);
// Whenever a structure is cleared or destroyed: the proxy forgets it, leaves the global container
// and is freed by the collector later; the structure forgets the proxy.
void DS_ProxyDetach(DS_GCProxy** slot);
// When two structures swap contents they swap proxies too, each proxy then standing for its new owner.
void DS_ProxySwap(DS_GCProxy** a, void* aStructure, DS_GCProxy** b, void* bStructure);

// Appends a copy of `value` at items[(*end)++] of a value vector that grows 16 zeroed slots at a
// time, making the structure's proxy first when the value needs one (stacks and queues).
void DS_AppendValue(RValue** items, int32_t* capacity, int32_t* end, DS_GCProxy** proxy, DsKind kind,
                    void* structure, const RValue* value);
// Fills a cleared value vector of that kind with a copy of another one: as many slots as the
// source has, the first `count` copied and the rest zero, and a proxy when the source has one.
void DS_CopyValues(RValue** items, int32_t* capacity, DS_GCProxy** proxy, DsKind kind, void* structure,
                   const RValue* source, int32_t sourceCapacity, int32_t count, bool sourceHasProxy);

// While a value is stored into a structure, its proxy is the collector's current container, so the
// write barrier sees who holds the new reference. Nothing to do for a structure without a proxy:
// it holds no collected value, and the value being stored is not one either (else the proxy would
// have been made first).
class DsStoreScope {
  public:
    explicit DsStoreScope(DS_GCProxy* proxy) : m_pushed(proxy != nullptr) {
        if (m_pushed) PushCurrentContainer(proxy);
    }
    ~DsStoreScope() {
        if (m_pushed) PopCurrentContainers(1);
    }
    DsStoreScope(const DsStoreScope&) = delete;
    DsStoreScope& operator=(const DsStoreScope&) = delete;

  private:
    bool m_pushed;
};
