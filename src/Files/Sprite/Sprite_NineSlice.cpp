/*
 * Holds the nine-slice settings of sprites as script objects, together with the growing vertex
 * buffers of their cache. Scripts reach the borders, the enabled flag and the tile modes through a
 * property table whose getters and setters check the object's kind first; changing a border or
 * tile mode marks the cache dirty. A sprite isn't itself walked by the collector, so SetNineSlice
 * gives it a proxy object in the global container, and marking that proxy keeps the sprite's
 * settings alive. The last two functions convert between settings objects and script values.
 */
#include "Files/Sprite/Sprite_NineSlice.h"
#include <algorithm>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"

// ---- Cache ---------------------------------------------------------------------------------------

NineSliceCache::~NineSliceCache() {
    MemFree(positions);
    MemFree(uvs);
}

// Positions and texture coordinates are parallel arrays of pairs: vertex 3 sits at elements 6 and
// 7 of both. False means the buffers couldn't grow, and the vertices added earlier are still
// intact.
bool NineSliceCache::AddVertex(float x, float y, float u, float v) {
    if (count >= capacity) {
        // Six vertices a piece; a cache never needs more than the int range of them.
        if (capacity > (1 << 28)) return false;
        // Capacity counts vertices, not floats, and goes 1, 2, 4, 8 and so on.
        int32_t grown = capacity == 0 ? 1 : capacity * 2;
        void* p = MemRealloc(positions, sizeof(float) * 2 * (uint64_t)grown, __FILE__, __LINE__);
        if (!p) return false;
        positions = static_cast<float*>(p);
        void* t = MemRealloc(uvs, sizeof(float) * 2 * (uint64_t)grown, __FILE__, __LINE__);
        if (!t) return false;
        uvs = static_cast<float*>(t);
        // Capacity is raised only after both arrays have grown. If the second allocation fails,
        // the first array is merely larger than recorded and the old capacity still holds for
        // both.
        capacity = grown;
    }
    positions[2 * count] = x;
    positions[2 * count + 1] = y;
    uvs[2 * count] = u;
    uvs[2 * count + 1] = v;
    ++count;
    return true;
}

// ---- Properties ----------------------------------------------------------------------------------

namespace {

// One slot for all settings objects; each constructor passes its address when binding the
// properties.
ZPObjectBase* s_Prototype = nullptr;

// Property functions receive their object typed as an instance, so the kind tag is checked before
// the cast. For another kind of object the accessors return the result untouched.
CNineSliceData* Self(CInstance* self) {
    ZPObjectBase* o = reinterpret_cast<ZPObjectBase*>(self);
    return (o && o->m_kind == OBJECT_KIND_NINESLICE) ? static_cast<CNineSliceData*>(o) : nullptr;
}

// A missing index means the whole property. The integer is read straight from the value without
// conversion. Getters receive the index in argv[0], setters in argv[1], after the new value.
int32_t AccessIndex(const RValue* v) {
    return v ? (int32_t)v->v64 : WholeValueIndex;
}

// An indexed access to a property that holds no array: reported, nothing changes.
bool NotIndexed(int32_t index) {
    if (index == WholeValueIndex) return true;
    RaiseScriptError("trying to index a property which is not an array");
    return false;
}

// The member pointer lets one body serve all four borders. After an indexing error the result
// isn't written.
template <int32_t CNineSliceData::*Field>
RValue& GetBorder(CInstance* self, CInstance*, RValue& result, int, RValue** argv) {
    CNineSliceData* n = Self(self);
    if (n && NotIndexed(AccessIndex(argv[0]))) InitReal(&result, (double)(n->*Field));
    return result;
}

template <int32_t CNineSliceData::*Field>
RValue& SetBorder(CInstance* self, CInstance*, RValue& result, int, RValue** argv) {
    CNineSliceData* n = Self(self);
    if (n && NotIndexed(AccessIndex(argv[1]))) {
        n->*Field = ValueToInt32(argv[0]);
        // Cached vertices were laid out with the old border, so they must be rebuilt.
        n->cache.dirty = true;
    }
    return result;
}

RValue& GetEnabled(CInstance* self, CInstance*, RValue& result, int, RValue** argv) {
    CNineSliceData* n = Self(self);
    if (n && NotIndexed(AccessIndex(argv[0]))) InitReal(&result, n->enabled ? 1.0 : 0.0);
    return result;
}

RValue& SetEnabled(CInstance* self, CInstance*, RValue& result, int, RValue** argv) {
    CNineSliceData* n = Self(self);
    if (n && NotIndexed(AccessIndex(argv[1]))) n->enabled = ValueToBool(argv[0]);
    return result;
}

RValue& GetTileMode(CInstance* self, CInstance*, RValue& result, int, RValue** argv) {
    CNineSliceData* n = Self(self);
    if (!n) return result;
    int32_t index = AccessIndex(argv[0]);
    // Reading without an index builds a new five-element array, so a script that changes it
    // doesn't change the settings until it assigns the array back.
    if (index == WholeValueIndex) {
        result.pArray = NewArrayRecord();
        result.flags = 0;
        result.kind = KIND_ARRAY;
        for (int32_t i = 4; i >= 0; --i) { // the last first: the array is sized once
            RValue mode;
            InitReal(&mode, (double)n->tileModes[i]);
            SetArrayElement(&result, &mode, self, i);
        }
        return result;
    }
    if (index < 0 || index > 4) {
        RaiseScriptError("trying to access index %d from an array with %d elements", index, 5);
        return result;
    }
    InitReal(&result, (double)n->tileModes[index]);
    return result;
}

RValue& SetTileMode(CInstance* self, CInstance*, RValue& result, int, RValue** argv) {
    CNineSliceData* n = Self(self);
    if (!n) return result;
    int32_t index = AccessIndex(argv[1]);
    const RValue* value = argv[0];
    if (index != WholeValueIndex) {
        if (index < 0 || index > 4) {
            RaiseScriptError("trying to access index %d from an array with %d elements", index, 5);
            return result;
        }
        n->tileModes[index] = ValueToInt32(value);
        n->cache.dirty = true;
        return result;
    }
    // A whole assignment of something other than an array is ignored without an error.
    if (value->Kind() != KIND_ARRAY) return result;
    const RValueArray* a = value->pArray;
    int32_t length = a ? a->length : 0;
    if (length > 0 && (!a->pItems)) {
        RaiseScriptError("Invalid array passed to tilemode property");
        return result;
    }
    // All checks on the array come before the first write, so a refused array leaves the five
    // modes as they were. Elements after the fifth are ignored.
    if (length < 5) {
        RaiseScriptError("Array passed to tilemode property is too small - should have %d elements", 5);
        return result;
    }
    for (int32_t i = 0; i < 5; ++i) {
        int32_t mode = ValueToInt32(&a->pItems[i]);
        // This test relies on stretch being the lowest mode value and hidden the highest. A bad
        // mode is reported and replaced, and the remaining elements are still applied.
        if (mode < NINESLICE_STRETCH || mode > NINESLICE_HIDDEN) {
            DebugConsole->Output(
                "Invalid mode (%d) passed to tilemode property in nineslice, defaulting to stretch mode\n",
                mode);
            mode = NINESLICE_STRETCH;
        }
        n->tileModes[i] = mode;
    }
    n->cache.dirty = true;
    return result;
}

const ZPObjectBase::PropertyTableEntry kProperties[] = {
    {"left", GetBorder<&CNineSliceData::left>, SetBorder<&CNineSliceData::left>},
    {"top", GetBorder<&CNineSliceData::top>, SetBorder<&CNineSliceData::top>},
    {"right", GetBorder<&CNineSliceData::right>, SetBorder<&CNineSliceData::right>},
    {"bottom", GetBorder<&CNineSliceData::bottom>, SetBorder<&CNineSliceData::bottom>},
    {"enabled", GetEnabled, SetEnabled},
    {"tilemode", GetTileMode, SetTileMode},
};

} // namespace

// ---- Objects -------------------------------------------------------------------------------------

CNineSliceData::CNineSliceData() : ZPObjectBase(0, DEFAULT_MEMBER_KIND) {
    // Self, NineSlice_FromValue and other kind checks recognise the object by this tag alone.
    m_kind = OBJECT_KIND_NINESLICE;
    EnterCollector();
    BindPropertyPrototype(&s_Prototype, "NineSlice", "NineSlicePrototype", kProperties,
                          (int)(sizeof kProperties / sizeof kProperties[0]));
}

CNineSliceData::~CNineSliceData() = default;

// The object deletes itself, so it must come from new and can't be touched after this call.
void CNineSliceData::Free() {
    ReleaseMembers(nullptr);
    delete this;
}

// Same as Free, except that the members are released through the caller's list.
void CNineSliceData::FreeMembersToList(DecrefList* list) {
    ReleaseMembers(list);
    delete this;
}

Sprite_GCProxy::Sprite_GCProxy(CSprite* owner) : ZPObjectBase(0, DEFAULT_MEMBER_KIND), sprite(owner) {
    m_kind = OBJECT_KIND_SPRITE_PROXY;
    EnterCollector();
}

// This is the link from the collector to the settings: a sprite's CNineSliceData is pushed for
// marking whenever its proxy is marked. The sprite pointer is null once SetNineSlice has detached
// the proxy.
bool Sprite_GCProxy::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!ZPObjectBase::Mark(bitmap, bitCount)) return false;
    if (sprite && sprite->nineSlice) GCPushGray(sprite->nineSlice, false);
    return true;
}

void Sprite_GCProxy::Free() {
    ReleaseMembers(nullptr);
    delete this;
}

void Sprite_GCProxy::FreeMembersToList(DecrefList* list) {
    ReleaseMembers(list);
    delete this;
}

void CSprite::SetNineSlice(CNineSliceData* data) {
    // Settings are script objects that scripts may still hold: the collector, never the sprite,
    // frees them, whether it runs or not.
    nineSlice = data;
    if (data) {
        // The proxy is made with the first settings and reused when they are replaced. Being in
        // the global container keeps it reachable.
        if (!gcProxy) {
            gcProxy = new Sprite_GCProxy(this);
            AddToGlobalContainer(gcProxy);
        }
        // The collector is told of the new reference after nineSlice is set, so that marking the
        // proxy already finds the new settings.
        GCWriteBarrier(gcProxy, data);
    } else if (gcProxy) {
        // The proxy isn't deleted here and may outlive the sprite until it is collected, so its
        // pointer back is cleared before it is let go.
        gcProxy->sprite = nullptr;
        RemoveFromGlobalContainer(gcProxy);
        gcProxy = nullptr;
    }
}

void NineSlice_MakeValue(RValue* result, CNineSliceData* data) {
    result->flags = 0;
    InitObjectValue(result, data);
}

// Other script objects share the struct kind, so the object's own kind tag decides; null is
// returned for everything that isn't nine-slice settings.
CNineSliceData* NineSlice_FromValue(const RValue* value) {
    if (!value || value->Kind() != KIND_STRUCT || !value->pObj) return nullptr;
    ZPObjectBase* o = value->pObj;
    return o->m_kind == OBJECT_KIND_NINESLICE ? static_cast<CNineSliceData*>(o) : nullptr;
}
