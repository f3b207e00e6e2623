// The world's test room as the build makes it (fields_test.win: the game's objects and code, that room
// first), and small helpers to reach its instances, script functions and builtins from a test.
#pragma once
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Scripts/Scripts_Table.h"
#include "worm_room_support.h"
#include <string>
#include <utility>
#include <vector>

namespace fields_room {
using namespace worm_room;

inline const std::string kDataFile = KILN_BINARY_DIR "/game/fields_test.win";

// An owned value.
struct V : RValue {
    V() {
        v64 = 0;
        flags = 0;
        kind = KIND_UNDEFINED;
    }
    V(double d) { // NOLINT
        flags = 0;
        InitReal(this, d);
    }
    V(const V& r) {
        flags = 0;
        InitUnsetValue(this);
        CopyValue(this, &r);
    }
    V& operator=(const V& r) {
        if (this != &r) AssignValue(this, &r);
        return *this;
    }
    ~V() { FreeValue(this); }
    static V Bool(bool b) {
        V v;
        InitBoolValue(&v, b ? 1 : 0);
        return v;
    }
};

inline double Number(const RValue& v) {
    return v.Kind() == KIND_UNDEFINED || v.Kind() == KIND_UNSET ? 0 : ValueToReal(&v);
}

// A member of a struct or instance value.
inline V Member(ZPObjectBase* object, const char* name) {
    V out;
    if (!object) return out;
    GetVariableOfObject(object, Variable_FindOrAdd(name), WholeValueIndex, &out, false, false);
    if (out.Kind() == KIND_UNSET) return V();
    return out;
}

inline void SetMember(ZPObjectBase* object, const char* name, const V& value) {
    V v = value;
    SetVariableOnTarget(object, Variable_FindOrAdd(name), WholeValueIndex, &v);
}

inline void SetVar(int32_t id, const char* name, double value) {
    if (CInstance* i = FindInstanceById(id)) SetMember(SelfObject(i), name, V(value));
}

// A body struct {phy_mass, phy_com_x, phy_com_y}, as the camera asks about a point.
inline V BodyAt(double mass, double x, double y) {
    V body;
    NewStructValue(&body);
    SetMember(body.pObj, "phy_mass", mass);
    SetMember(body.pObj, "phy_com_x", x);
    SetMember(body.pObj, "phy_com_y", y);
    return body;
}

// callable(args) with the given self.
inline V CallValueWith(CInstance* self, const V& callable, std::vector<V> args) {
    std::vector<RValue*> ptrs;
    for (V& a : args)
        ptrs.push_back(&a);
    V result;
    V target = callable;
    CallMethodValue(self, self, result, static_cast<int>(ptrs.size()), target, ptrs.data());
    return result;
}

// A global function of the script files (`get_total_gravity`).
inline V CallGlobal(const char* fn, std::vector<V> args) {
    return CallValueWith(AsSelf(g_GlobalObject), Member(g_GlobalObject, fn), std::move(args));
}

// A method of an instance (`get_grav`).
inline V CallMethodOf(int32_t id, const char* method, std::vector<V> args) {
    CInstance* i = FindInstanceById(id);
    return CallValueWith(i, Member(SelfObject(i), method), std::move(args));
}

inline std::pair<double, double> XY(const V& v) {
    return {Number(Member(v.pObj, "x")), Number(Member(v.pObj, "y"))};
}

// One of the game's event routines run on an instance, as the runner runs it.
inline void RunEvent(const char* routine, int32_t id) {
    const kit::Routine* r = Scripts_FindRoutine(routine);
    CInstance* i = FindInstanceById(id);
    if (r && i) reinterpret_cast<PFUNC_KWLEvent>(r->routine)(i, i);
}

// An array value of numbers.
inline V ArrayOf(const std::vector<double>& values) {
    std::vector<V> items(values.begin(), values.end());
    std::vector<RValue*> ptrs;
    for (V& v : items)
        ptrs.push_back(&v);
    int32_t index = -1;
    FindFunctionIndex("@@NewKWLArray@@", &index);
    V out;
    CallBuiltinByIndex(nullptr, nullptr, out, static_cast<int>(ptrs.size()), index, ptrs.data());
    return out;
}

inline void SetArray(int32_t id, const char* name, const std::vector<double>& values) {
    if (CInstance* i = FindInstanceById(id)) SetMember(SelfObject(i), name, ArrayOf(values));
}

// The instance of exactly this object (not of a child), the n-th one.
inline int32_t FindExactly(int32_t object, int n = 0) {
    const int count = static_cast<int>(Call("instance_number", {static_cast<double>(object)}));
    for (int k = 0; k < count; ++k) {
        const int32_t id = Find(object, k);
        if (static_cast<int32_t>(Var(id, "object_index")) == object && n-- == 0) return id;
    }
    return -4;
}

// A new instance of an object, at a scale.
inline int32_t Create(int32_t object, double x, double y, double xscale = 1, double yscale = 1) {
    const int32_t id =
        static_cast<int32_t>(Call("instance_create_depth", {x, y, 0, static_cast<double>(object)}));
    SetVar(id, "image_xscale", xscale);
    SetVar(id, "image_yscale", yscale);
    return id;
}

// The numbers of an array variable of an instance.
inline std::vector<double> Numbers(int32_t id, const char* name) {
    std::vector<double> out;
    CInstance* i = FindInstanceById(id);
    V a = i ? Member(SelfObject(i), name) : V();
    if (a.Kind() != KIND_ARRAY || !a.pArray) return out;
    for (int32_t k = 0; k < a.pArray->length; ++k)
        out.push_back(Number(a.pArray->pItems[k]));
    return out;
}

// Replaces a builtin for the life of the object (a spy that records and passes the call on).
class BuiltinSpy {
  public:
    BuiltinSpy(const char* name, TRoutine spy) : m_name(name) {
        int32_t index = -1;
        FindFunctionIndex(name, &index);
        const char* n = nullptr;
        int32_t argc = 0;
        GetBuiltinFunction(index, &n, &m_original, &argc);
        ReplaceBuiltinFunction(name, spy);
    }
    ~BuiltinSpy() { ReplaceBuiltinFunction(m_name, m_original); }
    BuiltinSpy(const BuiltinSpy&) = delete;
    BuiltinSpy& operator=(const BuiltinSpy&) = delete;
    TRoutine Original() const { return m_original; }

  private:
    const char* m_name;
    TRoutine m_original = nullptr;
};

} // namespace fields_room
