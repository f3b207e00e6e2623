// The camera's test room (camera_test.win: the game's objects and code, room_camera_test first) driven
// through the runner's own start-up: instance variables read and written, an object's event run on its
// instance, and a recorder that notes the calls the game makes to chosen builtins (then runs them).
#pragma once
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Scripts/Scripts_Table.h"
#include "worm_room_support.h"
#include <cstdio>
#include <string>
#include <vector>

namespace camera_room {
using kit::Val;

inline CInstance* Instance(int32_t id) {
    return FindInstanceById(id);
}
inline Val Get(int32_t id, const char* name) {
    CInstance* i = Instance(id);
    Val out;
    if (!i) return out;
    GetVariableOfObject(SelfObject(i), Variable_FindOrAdd(name), WholeValueIndex, &out, false, false);
    if (out.Kind() == KIND_UNSET) return Val();
    return out;
}
inline double Num(int32_t id, const char* name) {
    Val v = Get(id, name);
    return v.IsUndefined() ? 0 : v.Real();
}
inline void Set(int32_t id, const char* name, const Val& value) {
    CInstance* i = Instance(id);
    Val copy = value;
    if (i) SetVariableOnTarget(SelfObject(i), Variable_FindOrAdd(name), WholeValueIndex, &copy);
}
// A member of a struct value.
inline Val Member(const Val& s, const char* name) {
    Val out;
    if (!s.AsObject()) return out;
    GetVariableOfObject(s.AsObject(), Variable_FindOrAdd(name), WholeValueIndex, &out, false, false);
    if (out.Kind() == KIND_UNSET) return Val();
    return out;
}
inline Val Element(const Val& a, int i) {
    Val out;
    if (a.IsArray()) {
        Val copy = a;
        const RValue* e = ArrayElementOrNull(&copy, i);
        if (e) out = Val(*e);
    }
    return out;
}
// One event routine of the game run on an instance, outside the frame.
inline void RunEvent(int32_t id, const char* routine) {
    const kit::Routine* r = Scripts_FindRoutine(routine);
    CInstance* self = Instance(id);
    if (r && self) reinterpret_cast<PFUNC_KWLEvent>(r->routine)(self, self);
}
// target.method(args) with the target (a struct or an instance) as self.
inline Val CallMethod(const Val& target, const Val& callable, std::vector<Val> args) {
    std::vector<RValue*> ptrs;
    for (Val& a : args)
        ptrs.push_back(&a);
    Val result;
    Val fn = callable;
    CInstance* self = target.AsObject() ? AsSelf(target.AsObject()) : nullptr;
    CallMethodValue(self, self, result, static_cast<int>(ptrs.size()), fn, ptrs.data());
    return result;
}
inline Val Builtin(const char* name, std::vector<Val> args) {
    int32_t index = -1;
    FindFunctionIndex(name, &index);
    std::vector<RValue*> ptrs;
    for (Val& a : args)
        ptrs.push_back(&a);
    Val result;
    CallBuiltinByIndex(nullptr, nullptr, result, static_cast<int>(ptrs.size()), index, ptrs.data());
    return result;
}

// The recorder: each watched builtin is replaced by one that notes "name(arg, arg, ...)" (numbers
// as %g, anything else as its kind) and then runs the original. Undone by its destructor.
struct Call {
    std::string name;
    std::vector<double> args;
    double result = 0;
};
class Recorder {
  public:
    explicit Recorder(std::vector<const char*> names) {
        for (const char* n : names) {
            int32_t index = -1;
            if (!FindFunctionIndex(n, &index) || Slots().size() >= kSlots) continue;
            Slot s;
            s.name = n;
            GetBuiltinFunction(index, nullptr, &s.original, nullptr);
            Slots().push_back(s);
            ReplaceBuiltinFunction(n, Wrapper(static_cast<int>(Slots().size() - 1)));
        }
    }
    ~Recorder() {
        for (const Slot& s : Slots())
            ReplaceBuiltinFunction(s.name, s.original);
        Slots().clear();
        Log().clear();
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    static std::vector<Call>& Log() {
        static std::vector<Call> log;
        return log;
    }

  private:
    static constexpr size_t kSlots = 16;
    struct Slot {
        const char* name;
        TRoutine original;
    };
    static std::vector<Slot>& Slots() {
        static std::vector<Slot> slots;
        return slots;
    }
    template <int N>
    static void Run(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
        const Slot& s = Slots()[N];
        Call c;
        c.name = s.name;
        for (int i = 0; i < argc; ++i) {
            const int k = args[i].Kind();
            c.args.push_back(k == KIND_NUMBER || k == KIND_INT32 || k == KIND_INT64 || k == KIND_BOOL ||
                                     k == KIND_REF
                                 ? ValueToReal(&args[i])
                                 : -999999);
        }
        s.original(result, self, other, argc, args);
        const int rk = result.Kind();
        c.result =
            rk == KIND_NUMBER || rk == KIND_INT32 || rk == KIND_INT64 || rk == KIND_BOOL || rk == KIND_REF
                ? ValueToReal(&result)
                : -999999;
        Log().push_back(c);
    }
    static TRoutine Wrapper(int i) {
        static const TRoutine table[kSlots] = {Run<0>,  Run<1>,  Run<2>,  Run<3>, Run<4>,  Run<5>,
                                               Run<6>,  Run<7>,  Run<8>,  Run<9>, Run<10>, Run<11>,
                                               Run<12>, Run<13>, Run<14>, Run<15>};
        return table[i];
    }
};

} // namespace camera_room
