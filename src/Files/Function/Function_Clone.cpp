#include "Files/Function/Function_Clone.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Variable/Variable_Builtin.h"
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

constexpr int32_t kDefaultDepth = 128;
// Each level of the copy is a level of native recursion: deeper levels are shared with the source,
// as at the end of a given depth, rather than running the thread out of stack.
constexpr int32_t kDeepestCopy = 4096;

bool IsMethod(const RValue& v) {
    return v.kind == KIND_STRUCT && v.pObj && v.pObj->m_kind == OBJECT_KIND_SCRIPTREF;
}

bool IsBound(const CScriptRef* m) {
    return m->m_boundSelf.kind == KIND_STRUCT && m->m_boundSelf.pObj;
}

// A new method object with every field of the source: the same function, statics and bound self.
CScriptRef* CopyMethodObject(const CScriptRef* source) {
    auto* copy = new CScriptRef(0, DEFAULT_MEMBER_KIND);
    copy->m_script = source->m_script;
    copy->m_nativeRoutine = source->m_nativeRoutine;
    copy->m_compiledRoutine = source->m_compiledRoutine;
    copy->m_staticObject = source->m_staticObject;
    copy->m_hasInstance = source->m_hasInstance;
    copy->m_construct = source->m_construct;
    copy->m_name = source->m_name;
    copy->m_className = source->m_className;
    copy->m_prototype = source->m_prototype;
    copy->m_flags = source->m_flags & ~(OBJ_FLAG_GRAY | OBJ_FLAG_REMEMBERED | OBJ_FLAG_REMEMBERED_BELOW);
    copy->m_getOwnProperty = source->m_getOwnProperty;
    copy->m_deleteProperty = source->m_deleteProperty;
    copy->m_putProperty = source->m_putProperty;
    CopyValue(&copy->m_outerScope, &source->m_outerScope);
    CopyValue(&copy->m_boundSelf, &source->m_boundSelf);
    GCWriteBarrier(copy, copy->m_prototype);
    GCWriteBarrier(copy, copy->m_staticObject);
    GCWriteBarrierValue(copy, &copy->m_outerScope);
    GCWriteBarrierValue(copy, &copy->m_boundSelf);
    return copy;
}

class Cloner {
  public:
    explicit Cloner(int32_t depth) { m_memo.reserve(static_cast<size_t>(depth)); }

    // Copies source into out (which starts unset); out stays unset for kinds that are not copied.
    void Clone(const RValue& source, RValue* out, int32_t depth) {
        if (const void* identity = Identity(source)) {
            auto seen = m_memo.find(identity);
            if (seen != m_memo.end()) { // met before, also through a cycle: the same copy
                CopyValue(out, &seen->second);
                return;
            }
        }
        switch (source.Kind()) {
        case KIND_UNSET:
            RaiseScriptError("STRING argument is unset");
            return;
        case KIND_NUMBER:
        case KIND_STRING:
        case KIND_UNDEFINED:
        case KIND_INT32:
        case KIND_INT64:
        case KIND_BOOL:
        case KIND_REF:
            CopyValue(out, &source);
            return;
        case KIND_PTR:
            CopyValue(out, &source);
            out->flags &= ~VALUE_FLAG_OWNS_PTR; // one owner: the source keeps what it points to
            return;
        case KIND_ARRAY:
            CloneArray(source, out, depth);
            return;
        case KIND_STRUCT:
            CloneStruct(source, out, depth);
            return;
        default: // vectors, matrices, accessors, null, iterators: not copied
            return;
        }
    }

    // Re-points the methods of the copy that were bound to a container copied in this call.
    void Fixup(const RValue& value, int32_t depth) {
        if (depth <= 0) return;
        if (value.Kind() == KIND_ARRAY) {
            if (!value.pArray) {
                RaiseScriptError("Fixup_Scriptrefs: NULL array pointer");
                return;
            }
            if (!m_visited.insert(value.pArray->pWrapper).second) return;
            RValueArray* a = value.pArray;
            for (int32_t i = a->length - 1; i >= 0; --i)
                FixupMember(a->pItems[i], depth);
        } else if (value.kind == KIND_STRUCT) {
            if (!value.pObj) {
                RaiseScriptError("Fixup_Scriptrefs: NULL object pointer");
                return;
            }
            if (!m_visited.insert(value.pObj).second) return;
            const VariableMap* map = value.pObj->m_varMap;
            for (int32_t i = 0; map && i < map->capacity; ++i)
                if (map->buckets[i].hash != 0) FixupMember(*map->buckets[i].cell, depth);
        }
    }

  private:
    // Arrays are known by their record, structs by their object.
    static const void* Identity(const RValue& v) {
        if (v.Kind() == KIND_ARRAY) return v.pArray;
        if (v.kind == KIND_STRUCT) return v.pObj;
        return nullptr;
    }

    // A bound method is copied (and the copy recorded), so that a fix-up can rebind it alone.
    RValue CopyIfBound(const RValue& method, ZPObjectBase* container) {
        auto* m = static_cast<CScriptRef*>(method.pObj);
        RValue v = method;
        if (!IsBound(m)) return v;
        CScriptRef* copy = CopyMethodObject(m);
        m_replacement[m] = copy;
        GCWriteBarrier(container, copy);
        v.pObj = copy;
        return v;
    }

    void CloneArray(const RValue& source, RValue* out, int32_t depth) {
        RValueArray* from = source.pArray;
        if (depth <= 0 || !from) {
            CopyValue(out, &source);
            return;
        }
        RValueArray* to = NewArrayRecord();
        to->owner = g_ArrayOwner;
        out->flags = 0;
        out->kind = KIND_ARRAY;
        out->pArray = to;
        m_memo.emplace(from, *out);
        m_replacement[from->pWrapper] = to->pWrapper;
        ZPObjectBase* holder = ArrayThingObject(to);
        // From the last element down, so that the copy takes its full length at the first store.
        for (int32_t i = from->length - 1; i >= 0; --i) {
            const RValue& item = from->pItems[i];
            if (IsMethod(item)) {
                RValue m = CopyIfBound(item, holder);
                SetArrayElementInPlace(out, &m, nullptr, i);
                continue;
            }
            RValue v;
            InitUnsetValue(&v);
            v.flags = 0;
            Clone(item, &v, depth - 1);
            SetArrayElementInPlace(out, &v, nullptr, i);
            FreeValue(&v);
        }
    }

    void CloneStruct(const RValue& source, RValue* out, int32_t depth) {
        ZPObjectBase* from = source.pObj;
        if (!from) {
            RaiseScriptError(
                "variable_clone(): Trying to clone variable of object type but object pointer is null");
            return;
        }
        switch (from->m_kind) {
        case OBJECT_KIND_STRUCT:
            break;
        case OBJECT_KIND_SCRIPTREF: {
            // A method on its own is copied as a method (the same function and bound self), never as
            // a plain struct that looks like one.
            if (depth <= 0) {
                CopyValue(out, &source);
                return;
            }
            CScriptRef* copy = CopyMethodObject(static_cast<CScriptRef*>(from));
            out->flags = 0;
            InitObjectValue(out, copy);
            m_replacement[from] = copy;
            return;
        }
        case OBJECT_KIND_PROTOTYPE:
            RaiseScriptError("variable_clone(): Unable to clone a static structure");
            [[fallthrough]];
        default:
            DebugConsole->Output("variable_clone(): Trying to clone unsupported object type - object will "
                                 "only be shallow copied\n");
            CopyValue(out, &source);
            return;
        }
        if (depth <= 0) {
            CopyValue(out, &source);
            return;
        }
        ZPObjectBase* to = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
        out->flags = 0;
        InitObjectValue(out, to);
        ConstructPlainStruct(out);
        // The copy belongs to the source's constructor: its class name and statics.
        to->m_className = from->m_className;
        to->m_prototype = from->m_prototype;
        GCWriteBarrier(to, to->m_prototype);
        m_memo.emplace(from, *out);
        m_replacement[from] = to;
        std::vector<int32_t> ids;
        if (const VariableMap* map = from->m_varMap) {
            for (int32_t i = 0; i < map->capacity; ++i)
                if (map->buckets[i].hash != 0) ids.push_back(map->buckets[i].key);
        }
        for (int32_t id : ids) {
            const RValue* member = from->m_varMap ? from->m_varMap->Find(id) : nullptr;
            if (!member) continue;
            if (IsMethod(*member)) {
                RValue m = CopyIfBound(*member, to);
                SetVariableOnTarget(to, id, WholeValueIndex, &m);
                continue;
            }
            RValue v;
            InitUnsetValue(&v);
            v.flags = 0;
            Clone(*member, &v, depth - 1);
            SetVariableOnTarget(to, id, WholeValueIndex, &v);
            FreeValue(&v);
        }
    }

    void FixupMember(const RValue& member, int32_t depth) {
        if (!IsMethod(member)) {
            Fixup(member, depth - 1);
            return;
        }
        auto* m = static_cast<CScriptRef*>(member.pObj);
        m_visited.insert(m);
        if (!IsBound(m)) return;
        auto copy = m_replacement.find(m->m_boundSelf.pObj);
        if (copy == m_replacement.end()) return;
        m->m_boundSelf.pObj = copy->second;
        GCWriteBarrier(m, copy->second);
    }

    // Source container (array record or object) to the value of its copy, while the copy is made.
    std::unordered_map<const void*, RValue> m_memo;
    // Source object (struct, array holder, bound method) to its copy.
    std::unordered_map<const ZPObjectBase*, ZPObjectBase*> m_replacement;
    std::unordered_set<const ZPObjectBase*> m_visited;
};

} // namespace

void F_VariableClone(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc < 1) return;
    int32_t depth = kDefaultDepth;
    if (argc > 1) {
        int32_t given = ArgInt32(args, 1);
        depth = given > 0 ? given : 0;
    }
    if (depth > kDeepestCopy) depth = kDeepestCopy;
    Cloner cloner(depth);
    RValue copy;
    InitUnsetValue(&copy);
    copy.flags = 0;
    cloner.Clone(args[0], &copy, depth);
    if (copy.Kind() == KIND_UNSET) return; // nothing copied: the result stays undefined
    FreeValue(&result);
    result = copy;
    cloner.Fixup(result, depth);
}
