#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Object/Object_Instance.h"
#include "Platform/MemoryManager.h"
#include <cstring>

uint8_t g_ArrayCopyOnWrite = 1;
intptr_t g_ArrayOwner = 0;
ArrayIndexError g_ArrayIndexError = {0, 0, 0, 0, -1};
ZPObjectBase* g_ArrayWriteContainer = nullptr;

namespace {

void ReleaseIfCounted(RValue* v) {
    if (IsCountedValue(*v)) FreeValue(v);
}

ZPObjectBase* AsObject(CInstance* self) {
    return self;
}

ZPObjectBase* ContainerOrGlobal() {
    ZPObjectBase* c = CurrentContainer();
    return c ? c : g_GlobalObject;
}

// Replaces whatever `v` holds by a new empty array owned by the running code.
RValueArray* MakeNewArrayValue(RValue* v, ZPObjectBase* container) {
    ReleaseIfCounted(v);
    RValueArray* a = NewArrayRecord();
    v->kind = KIND_ARRAY;
    v->flags = 0;
    v->pArray = a;
    if (a) {
        a->owner = g_ArrayOwner;
        GCWriteBarrier(container, ArrayThingObject(a));
    }
    return a;
}

// Copy-on-write: a writer that does not own a shared array writes into its own copy.
RValueArray* CopyOnWriteIfShared(RValue* v, ZPObjectBase* container) {
    RValueArray* a = v->pArray;
    if (g_ArrayCopyOnWrite && g_ArrayOwner != a->owner && a->refcount != 1) {
        a = CopyArrayRecord(a, g_ArrayOwner, 0, 0x7FFFFFFF);
        if (a) {
            v->pArray = a;
            GCWriteBarrier(container, ArrayThingObject(a));
        }
    }
    return v->pArray;
}

void SetIndexError(int32_t index, int32_t length) {
    g_ArrayIndexError.raised = 1;
    g_ArrayIndexError.index = index;
    g_ArrayIndexError.index2 = 0;
    g_ArrayIndexError.length = length;
    g_ArrayIndexError.marker = -1;
}

// Calls an accessor property's getter for (index) into result; the messages stand in for a missing
// getter or target.
void CallAccessorGetter(RValue* result, ZPObjectBase* property, CInstance* self, int32_t index) {
    RValue* slots = property->m_slots;
    void* store = slots ? slots[0].ptr : nullptr;
    void* getter = slots ? slots[1].ptr : nullptr;
    if (!getter) {
        RaiseScriptError("Unable to get property");
        return;
    }
    ZPObjectBase* target = store ? static_cast<ZPObjectBase*>(store) : AsObject(self);
    if (!target) {
        RaiseScriptError("Dynamically bound property called with NULL self");
        return;
    }
    if (target->m_kind == OBJECT_KIND_PROTOTYPE) return;
    RValue indexValue;
    indexValue.kind = KIND_INT64;
    indexValue.flags = 0;
    indexValue.v64 = index;
    RValue* argv[1] = {&indexValue};
    ReleaseIfCounted(result);
    InitUndefinedValue(result);
    // Accessor routines take any object as self, in the instance-typed slot of their signature.
    CInstance* t = reinterpret_cast<CInstance*>(target);
    reinterpret_cast<PFUNC_KWLScript>(getter)(t, t, *result, 1, argv);
    uint32_t k = result->Kind();
    if (k == KIND_ARRAY && result->pArray)
        GCWriteBarrier(CurrentContainer(), ArrayThingObject(result->pArray));
    else if ((k == KIND_STRUCT || k == KIND_ACCESSOR) && result->pObj)
        GCWriteBarrier(CurrentContainer(), result->pObj);
}

} // namespace

bool IsAccessorProperty(const RValue* v) {
    return v->kind == KIND_STRUCT && v->pObj && v->pObj->m_kind == OBJECT_KIND_ACCESSOR;
}

ZPObjectBase* ArrayThingObject(const RValueArray* array) {
    return array ? static_cast<ZPObjectBase*>(array->pWrapper) : nullptr;
}

// ---- records ----

RValueArray* NewArrayRecord() {
    GCArrayThing* thing = new GCArrayThing();
    RValueArray* a = thing->m_array;
    if (!a) {
        a = static_cast<RValueArray*>(MemAlloc(sizeof(RValueArray), __FILE__, __LINE__, true));
        thing->m_array = a;
    }
    a->pWrapper = thing;
    a->pItems = nullptr;
    a->length = 0;
    a->capacity = 0;
    a->flags = 0;
    a->owner = 0;
    a->refcount = g_ArrayCopyOnWrite ? 1 : 0;
    return a;
}

RValueArray* CopyArrayRecord(RValueArray* source, intptr_t owner, int32_t start, int32_t count) {
    if (!source) return nullptr;
    if (count == 0x7FFFFFFF) count = source->length;
    if (count < 0) count = 0;
    RValueArray* a = NewArrayRecord();
    a->owner = owner;
    if (count > 0) {
        a->pItems = static_cast<RValue*>(MemAlloc(sizeof(RValue) * (size_t)count, __FILE__, __LINE__, true));
        if (a->pItems) {
            a->capacity = count;
            a->length = count;
            PushCurrentContainer(ArrayThingObject(a));
            for (int32_t i = 0; i < count; ++i) {
                int64_t from = (int64_t)start + i;
                // Items past the source's end stay zero bytes: the number 0.
                if (from >= 0 && from < source->length) CopyValue(&a->pItems[i], &source->pItems[from]);
            }
            PopCurrentContainer();
        }
    }
    if (g_ArrayCopyOnWrite) --source->refcount;
    return a;
}

bool ArrayGrow(RValueArray* a, int64_t newLength) {
    if (newLength <= a->length) return true;
    if (newLength > INT32_MAX) { // the length is 31 bits: no block can hold this array
        MemReportExhaustion(sizeof(RValue) * (uint64_t)newLength);
        return false;
    }
    if (!a->pItems || newLength > a->capacity) {
        // A grown array gets half its length again as spare room (within what may be asked for); a
        // first block is sized exactly, as one store far past the end would size it.
        int64_t room = newLength;
        if (a->length > 0) {
            int64_t spare = (int64_t)a->length + a->length / 2;
            if (spare > room) room = spare < INT32_MAX ? spare : INT32_MAX;
            if (sizeof(RValue) * (uint64_t)room > MemRequestLimit()) room = newLength;
        }
        if (!a->pItems || newLength / 2 > a->length) {
            // A first block, or a jump to more than twice the length: a zeroed block from the
            // allocator, whose untouched pages cost nothing until they are written. Clearing the new
            // slots by hand made the system back every one of them at once, so an array far larger
            // than the memory left got the process killed instead of an array or the memory error.
            auto* fresh =
                static_cast<RValue*>(MemAlloc(sizeof(RValue) * (size_t)room, __FILE__, __LINE__, true));
            if (!fresh) return false;
            if (a->pItems) {
                memcpy(fresh, a->pItems, sizeof(RValue) * (size_t)a->length);
                MemFree(a->pItems);
            }
            a->pItems = fresh;
            a->capacity = (int32_t)room;
            a->length = (int32_t)newLength;
            return true;
        }
        void* grown = MemRealloc(a->pItems, sizeof(RValue) * (size_t)room, __FILE__, __LINE__);
        if (!grown) return false;
        a->pItems = static_cast<RValue*>(grown);
        a->capacity = (int32_t)room;
    }
    memset(a->pItems + a->length, 0, sizeof(RValue) * (size_t)(newLength - a->length));
    a->length = newLength;
    return true;
}

ZPObjectBase* NewAccessorProperty(void* store, void* getter, void* setter) {
    ZPObjectBase* p = AllocObjectFromPool(3, DEFAULT_MEMBER_KIND, OBJECT_KIND_ACCESSOR, true);
    p->m_kind = OBJECT_KIND_ACCESSOR;
    p->m_prototype = nullptr;
    p->m_className = "Property";
    p->m_flags |= OBJ_FLAG_EXTENSIBLE;
    InstallDefaultPropertyHooks(p);
    void* values[3] = {store, getter, setter};
    for (int i = 0; i < 3; ++i) {
        RValue* s = p->GetMemberRef(i);
        s->kind = KIND_PTR;
        s->flags = 0;
        s->ptr = values[i];
    }
    return p;
}

// ---- compiled-code access ----

RValue* ArrayElementPtr(RValue* value, int32_t index) {
    if (value->Kind() != KIND_ARRAY || !value->pArray) {
        RaiseScriptError("trying to index variable that is not an array");
        return value;
    }
    RValueArray* a = value->pArray;
    if (a->owner == 0) a->owner = g_ArrayOwner;
    if (index >= 0 && index < a->length) return &a->pItems[index];
    RaiseScriptError("index out of bounds request %d maximum size is %d", index, a->length);
    return nullptr;
}

RValue* ArrayElementRefForWrite(RValue* value, int32_t index) {
    ZPObjectBase* container = ContainerOrGlobal();
    RValueArray* a;
    if (value->Kind() != KIND_ARRAY || !value->pArray)
        a = MakeNewArrayValue(value, container);
    else
        a = CopyOnWriteIfShared(value, container);
    if (!a) return nullptr;
    if (a->flags & ARRAY_FLAG_IMMUTABLE) RaiseScriptError("Unable to write to immutable array");
    if (index < 0) return nullptr;
    if (index >= a->length && !ArrayGrow(a, (int64_t)index + 1)) return nullptr;
    return &a->pItems[index];
}

RValue* ArrayElementRefForWriteInContainer(RValue* value, int32_t index) {
    RValue* element = ArrayElementRefForWrite(value, index);
    // Pushed even without an element, so the caller's pop always balances.
    PushCurrentContainer(value->Kind() == KIND_ARRAY ? ArrayThingObject(value->pArray) : nullptr);
    return element;
}

// ---- runner and builtin access ----

void AssignThroughAccessor(RValue* slot, const RValue* source, CInstance* self, int32_t index) {
    if (IsAccessorProperty(slot)) {
        RValue* slots = slot->pObj->m_slots;
        void* store = slots ? slots[0].ptr : nullptr;
        void* setter = slots ? slots[2].ptr : nullptr;
        if (!setter) {
            RaiseScriptError("Unable to set property");
            return;
        }
        ZPObjectBase* target = store ? static_cast<ZPObjectBase*>(store) : AsObject(self);
        if (!target) {
            RaiseScriptError("Dynamically bound property called with NULL self");
            return;
        }
        RValue scratch;
        InitUndefinedValue(&scratch);
        RValue indexValue;
        indexValue.kind = KIND_INT64;
        indexValue.flags = 0;
        indexValue.v64 = index;
        RValue* argv[2] = {const_cast<RValue*>(source), &indexValue};
        // Accessor routines take any object as self, in the instance-typed slot of their signature.
        CInstance* t = reinterpret_cast<CInstance*>(target); // any object, as for the getter
        reinterpret_cast<PFUNC_KWLScript>(setter)(t, t, scratch, 1, argv);
        ReleaseIfCounted(&scratch);
        return;
    }
    if (slot == source) return;
    AssignValueDirect(slot, source);
}

namespace {

// The store proper, once the value holds the record to write into (steps shared with the in-place form).
void StoreIntoRecord(RValueArray* a, const RValue* source, CInstance* self, int32_t index) {
    if (a->flags & ARRAY_FLAG_IMMUTABLE) RaiseScriptError("Unable to write to immutable array");
    if (index < 0) {
        SetIndexError(index, a->length);
        return;
    }
    if (index >= a->length) {
        // The source may be an element of this very array: keep its position, not its address,
        // across the reallocation.
        RValue* oldItems = a->pItems;
        bool inside = oldItems && source >= oldItems && source < oldItems + a->length;
        ptrdiff_t at = inside ? source - oldItems : 0;
        if (!ArrayGrow(a, (int64_t)index + 1)) return;
        if (inside) source = a->pItems + at;
    }
    PushCurrentContainer(ArrayThingObject(a));
    AssignThroughAccessor(&a->pItems[index], source, self, index);
    PopCurrentContainer();
}

} // namespace

void SetArrayElement(RValue* value, const RValue* source, CInstance* self, int32_t index) {
    bool isArray = value->Kind() == KIND_ARRAY;
    if ((!isArray && index == WholeValueIndex) || IsAccessorProperty(value)) {
        AssignThroughAccessor(value, source, self, index);
        return;
    }
    if (isArray && index == WholeValueIndex) {
        if (source->Kind() == KIND_ARRAY && source->pArray && source->pArray->owner == 0)
            source->pArray->owner = g_ArrayOwner;
        AssignValue(value, source);
        return;
    }
    // Storing a value into itself (x[i] = x): the value is about to be replaced, so work on a copy.
    RValue aliasCopy;
    bool aliased = source == value;
    if (aliased) {
        CopyValue(&aliasCopy, source);
        source = &aliasCopy;
    }
    RValueArray* a;
    if (isArray && !value->pArray) {
        a = NewArrayRecord();
        value->pArray = a;
        if (a) GCWriteBarrier(CurrentContainer(), ArrayThingObject(a));
    } else if (isArray) {
        a = CopyOnWriteIfShared(value, ContainerOrGlobal());
    } else {
        a = MakeNewArrayValue(value, CurrentContainer());
    }
    if (a) {
        if (a->owner == 0) a->owner = g_ArrayOwner;
        StoreIntoRecord(a, source, self, index);
    }
    if (aliased) ReleaseIfCounted(&aliasCopy);
}

void SetArrayElementInPlace(RValue* value, const RValue* source, CInstance* self, int32_t index) {
    if (value->pArray) StoreIntoRecord(value->pArray, source, self, index);
}

RValue* ArrayElementOrNull(RValue* value, int32_t index) {
    if (value->Kind() != KIND_ARRAY) {
        if (value->Kind() == KIND_UNSET) RaiseScriptError("ARRAY argument is unset");
        return nullptr;
    }
    RValueArray* a = value->pArray;
    if (!a || index < 0 || index >= a->length) return nullptr;
    return &a->pItems[index];
}

// ---- interpreter access ----

void GetAccessorWhole(RValue* result, RValue* value, CInstance* self, int32_t index) {
    if (IsAccessorProperty(value)) {
        CallAccessorGetter(result, value->pObj, self, index);
        return;
    }
    AssignValue(result, value);
}

bool GetArrayElement(RValue* result, RValue* value, CInstance* self, int32_t index, bool write, bool grow) {
    if (index == WholeValueIndex) {
        if (IsAccessorProperty(value)) {
            GetAccessorWhole(result, value, self, index);
            return true;
        }
        if (g_ArrayCopyOnWrite && value->Kind() == KIND_ARRAY && value->pArray && value->pArray->owner == 0)
            value->pArray->owner = g_ArrayOwner;
        AssignValue(result, value);
        return true;
    }
    bool isArray = value->Kind() == KIND_ARRAY;
    if (!write && !isArray) {
        if (IsAccessorProperty(value)) {
            CallAccessorGetter(result, value->pObj, self, index);
            return true;
        }
        RaiseScriptError("trying to index a variable which is not an array");
        AssignValue(result, value);
        return true;
    }
    if (write && !isArray) MakeNewArrayValue(value, ContainerOrGlobal());
    RValueArray* a = value->pArray;
    if (a && a->owner == 0) a->owner = g_ArrayOwner;
    if (index < 0 || !a) {
        SetIndexError(index, a ? a->length : 0);
        AssignReal(result, 0.0);
        return false;
    }
    if (write && grow) {
        if (g_ArrayCopyOnWrite && g_ArrayOwner != a->owner) {
            RValueArray* copy = CopyArrayRecord(a, g_ArrayOwner, 0, 0x7FFFFFFF);
            if (copy) {
                value->pArray = a = copy;
                GCWriteBarrier(ContainerOrGlobal(), ArrayThingObject(copy));
            }
        }
        if (index >= a->length) ArrayGrow(a, (int64_t)index + 1);
    }
    if (index >= a->length) {
        SetIndexError(index, a->length);
        AssignReal(result, 0.0);
        return false;
    }
    RValue* element = &a->pItems[index];
    if (!write) {
        if (IsAccessorProperty(element))
            CallAccessorGetter(result, element->pObj, self, index);
        else
            AssignValue(result, element);
        g_ArrayWriteContainer = nullptr;
        return true;
    }
    if (element->Kind() != KIND_ARRAY) MakeNewArrayValue(element, ArrayThingObject(a));
    // The element is named by its array's slot in the collector's table and its index, never by its
    // address: the array may be reallocated, or collected, before the write lands.
    ReleaseIfCounted(result);
    result->kind = KIND_PTR;
    result->flags = VALUE_FLAG_ELEMENT_HANDLE;
    result->v64 = (int64_t)(((uint64_t)(uint32_t)ArrayThingObject(a)->m_gcSlot << 32) | (uint32_t)index);
    g_ArrayWriteContainer = ArrayThingObject(a);
    return true;
}

RValue* ResolveArrayElementHandle(const RValue* handleValue) {
    if (handleValue->Kind() != KIND_PTR || !(handleValue->flags & VALUE_FLAG_ELEMENT_HANDLE)) return nullptr;
    int32_t slot = (int32_t)((uint64_t)handleValue->v64 >> 32), index = (int32_t)(uint32_t)handleValue->v64;
    ZPObjectBase* o = GCObjectTable::Get(slot);
    if (!o || o->m_kind != OBJECT_KIND_ARRAY) return nullptr;
    RValueArray* a = static_cast<GCArrayThing*>(o)->m_array;
    if (!a || index < 0 || index >= a->length) return nullptr;
    return &a->pItems[index];
}
