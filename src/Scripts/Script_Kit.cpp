#include "Scripts/Script_Kit.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Script/Script_Main.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Variable/Variable_Builtin.h"

namespace kit {

namespace {
// Heads of the name lists; zero before any constructor runs, whatever the order of files.
Name* g_NameHeads[2] = {nullptr, nullptr};

Builtin b_new{"@@NewKWLObject@@"};
Builtin b_array{"@@NewKWLArray@@"};

// Calls take their arguments as pointers; a routine never passes more than a script call can.
constexpr int kMaxArgs = 32;

// An unset read (a variable never written) reads as undefined (an unset value holds nothing to
// release).
void SettleInPlace(Val& v) {
    if (v.Kind() == KIND_UNSET) InitUndefinedValue(&v);
}
} // namespace

namespace {
const ConstString* g_FirstConstString = nullptr;
}

ConstString::ConstString(const char* unit, const char* text) : m_unit(unit), m_text(text) {
    m_value.flags = 0;
    MakeConstStringValue(&m_value, text);
    m_next = g_FirstConstString;
    g_FirstConstString = this;
}

const ConstString* FirstConstString() {
    return g_FirstConstString;
}

Name::Name(const char* text, NameKind kind) : m_record{text, -1} {
    Name*& head = g_NameHeads[kind == NameKind::Function ? 0 : 1];
    m_next = head;
    head = this;
}

uint32_t g_LoadNumber = 1; // routines run before any load count as the first load

void CountLoad() {
    ++g_LoadNumber;
}

void Var::LookUpField(int32_t id) const {
    m_field =
        id >= 0 && id < InstanceBuiltinCount && id < VARIABLE_BUILTIN_LIMIT && id < g_BuiltinVariableCount
            ? g_BuiltinVariables[id].floatField
            : 0;
    m_fieldOf = id;
    m_floatId = m_field ? id : INT32_MIN;
}

void Script::KeepGlobalVar() const {
    const int32_t n = Id();
    m_globalVar =
        n >= FUNCTION_INDEX_SCRIPT_BASE && Script_Exists(n) ? Variable_FindOrAdd(Script_GetName(n)) : -1;
    m_globalOf = LoadNumber();
}

void Script::KeepStatics() const {
    m_staticsOf = Id();
    m_statics = GetScriptStaticObject(m_staticsOf);
    m_staticsAt = g_ScriptStaticsEpoch;
}

// The table's answers for the name's index now; none while the profiler counts builtin calls.
void Builtin::Keep() const {
    const int32_t index = Id();
    const bool known = static_cast<uint32_t>(index) < static_cast<uint32_t>(g_BuiltinFunctionCount);
    const int32_t argc = known ? g_BuiltinFunctions[index].argc : -1;
    m_numeric = BuiltinNumericKernel(index, argc);
    m_kernelArgc = !m_numeric                                       ? -1
                   : argc == 4 && m_numeric == kPointDistanceKernel ? kPointDistanceCount
                                                                    : argc;
    m_measuresAt = m_kernelArgc == kPointDistanceCount ? g_BuiltinCallsVersion : 0;
    m_counted = BuiltinCountedKernel(index);
    m_value = BuiltinValueKernel(index, argc);
    m_valueArgc = m_value ? argc : -1;
    m_action = BuiltinActionKernel(index, argc);
    m_actionArgc = m_action ? argc : -1;
    m_keptAt = g_BuiltinCallsVersion;
}

Name* FirstName(NameKind kind) {
    return g_NameHeads[kind == NameKind::Function ? 0 : 1];
}

RValue Val::Counted(RValue v) {
    // A struct is shared, not counted: its copy is its 16 bytes, reported to the container being written
    // as the general copy reports it.
    if (v.Kind() == KIND_STRUCT) {
        GCWriteBarrierUnlessNoOlder(CurrentContainer(), v.pObj);
        return v;
    }
    RValue r;
    r.flags = 0;
    InitUnsetValue(&r);
    CopyValue(&r, &v);
    return r;
}
void Val::Release(RValue v) {
    FreeValue(&v);
}
RValue Val::Assigned(RValue into, RValue from) {
    AssignValue(&into, &from);
    return into;
}
double Val::RealOf(RValue v) {
    return ValueToReal(&v);
}
bool Val::TruthOf(RValue v) {
    return ValueToBool(&v);
}
int32_t Val::IntOf(RValue v) {
    return ValueToInt32(&v);
}

Val Apply(RValue (*op)(const RValue&, const RValue&), RValue a, RValue b) {
    RValue r = op(a, b);
    return Val::Take(r);
}
bool Test(bool (*op)(const RValue&, const RValue&), RValue a, RValue b) {
    return op(a, b);
}

Builtin& Scope::NewBuiltin() {
    return b_new;
}
Builtin& Scope::ArrayBuiltin() {
    return b_array;
}

namespace {
bool Pointers(int argc, Val* args, RValue** out) {
    if (argc > kMaxArgs) {
        RaiseScriptError("too many arguments for a call: %d", argc);
        return false;
    }
    for (int i = 0; i < argc; ++i)
        out[i] = &args[i];
    return true;
}
} // namespace

// The arguments are this call's own copies: the builtin works on them where they lie.
Val Scope::CallN(const Builtin& b, int argc, Val* args) {
    static_assert(sizeof(Val) == sizeof(RValue), "an array of values is an array of RValues");
    Val result;
    if (argc > kMaxArgs) {
        RaiseScriptError("too many arguments for a call: %d", argc);
        return result;
    }
    CallBuiltinInPlace(m_self, m_other, result, argc, b.Id(), args);
    return result;
}

RValue Scope::CountedCopy(const RValue& v) {
    return Val::Counted(v);
}

// The global `new` by the script's id would construct from, when it holds a method: the id names a
// script (asked on every call, as `new` asks) and the global object has the member of the script's name.
const RValue* Scope::ConstructorMethod(const Script& ctor) {
    const ZPObjectBase* g = g_GlobalObject;
    const int32_t var = ctor.GlobalVar();
    if (!g || var < 0 || !Script_Exists(ctor.Id())) return nullptr;
    const RValue* cell = g->OwnMemberHinted(var, ctor.GlobalHint());
    return cell && cell->kind == KIND_STRUCT && cell->pObj && cell->pObj->m_kind == OBJECT_KIND_SCRIPTREF
               ? cell
               : nullptr;
}

Val Scope::Construct(CScriptRef* method, int argc, RValue** args) {
    Val made;
    // A call by an index that names no builtin answers undefined and runs nothing.
    const int32_t index = b_new.Id();
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(g_BuiltinFunctionCount)) return made;
    CurrentBuiltinScope current(&g_BuiltinFunctions[index]);
    NewCompiledConstructed(&made, method, m_self, argc, args);
    return made;
}

const RValue* Scope::LiteralMethod(const Var& global, PFUNC_KWLScript routine) {
    auto cell = [&global]() -> const RValue* {
        const ZPObjectBase* g = g_GlobalObject;
        const RValue* c = g ? g->OwnMemberHinted(global.Id(), global.BucketHint()) : nullptr;
        return c && CompiledMethodOf(c) ? c : nullptr;
    };
    const RValue* c = cell();
    if (c && MethodValueRoutine(c) == routine) return c;
    SetGlobal(global, Method(routine));
    c = cell();
    return c && MethodValueRoutine(c) == routine ? c : nullptr;
}

Val Scope::RunN(PFUNC_KWLScript routine, int argc, Val* args) {
    RValue* ptrs[kMaxArgs];
    Val result;
    if (!Pointers(argc, args, ptrs)) return result;
    routine(m_self, m_other, result, argc, ptrs);
    return result;
}

// The callable is a value of the calling routine's own (a local or a temporary): it holds the method for
// the whole call, whatever the call replaces where it was read from.
Val Scope::CallValueN(CInstance* self, const Val& callable, int argc, Val* args) {
    RValue* ptrs[kMaxArgs];
    Val result;
    if (!Pointers(argc, args, ptrs)) return result;
    CallMethodValueFresh(self, m_other, result, argc, callable, ptrs);
    return result;
}

// The global is read as the language reads it and held for the whole call (see CallValueN).
void Scope::CallGlobalGeneral(const Var& fn, int argc, RValue** args, RValue& result) {
    CallMethodValueFresh(m_self, m_other, result, argc, Global(fn), args);
}

// Variables. A member holding a plain value (a number, a boolean; for reads also a reference such as an
// instance's id) is read and written in its
// cell directly: the same cell and the same bits the general path below would give, without its
// checks for built-in variables, accessors, arrays and prototypes, which such a member never needs.
// No built-in variable has an id at or above VARIABLE_BUILTIN_LIMIT.

namespace {
// An instance's built-in variable that is a float field as it stands (x, y, speeds) is read in place,
// the number its getter would give; the others ask their getter.
[[gnu::noinline]] void ReadByGetter(ZPObjectBase* instance, int32_t id, Val& out) {
    out.kind = KIND_UNSET;
    g_BuiltinVariables[id].getter(reinterpret_cast<CInstance*>(instance), WholeValueIndex, &out);
    SettleInPlace(out);
}

// The whole read of a member that needs nothing but a copy, made as the general read (GetVariableOfObject)
// makes it, given the object's own member cell of the id (null when it has none): the member is that one,
// or, when there is none, the first one along
// its prototype chain (an object with no prototype goes on to the running unit's statics, which the
// general read looks in). A value holding nothing to count is copied as its bits; a string takes a
// reference; a struct that is no accessor (an accessor's getter runs) is its bits, reported to the object
// that holds it, which is the container the general read names while it copies. Routines read methods
// (of their own structs or inherited from a constructor's statics) and the structs instances keep all
// the time. False, with out left as it was, for anything else: an array (its first reader becomes its
// owner), an accessor, an unset or missing member, a member only the statics have.
[[gnu::noinline]] bool CopyOfMember(ZPObjectBase* object, const RValue* cell, int32_t id, Val& out) {
    ZPObjectBase* holder = object;
    if (!cell) {
        ZPObjectBase* p = object->m_prototype;
        if (!p) return false;
        for (; p && !cell; p = p->m_prototype) {
            cell = p->OwnMember(id);
            holder = p;
        }
        if (!cell) return false;
    }
    const uint32_t k = cell->kind;
    if (CopiedWholeOnRead(k)) {
        out = Val::Bits(*cell);
        return true;
    }
    if (k == KIND_STRUCT) {
        ZPObjectBase* child = cell->pObj;
        if (child && child->m_kind == OBJECT_KIND_ACCESSOR) return false;
        out = Val::Bits(*cell);
        GCWriteBarrierUnlessNoOlder(holder, child);
        return true;
    }
    if (k == KIND_STRING) {
        out = Val(*cell);
        return true;
    }
    return false;
}

// A target's built-in variable by its getter, as the general read runs it; false, with out to be dropped,
// when the getter reads nothing (the general read runs it again and reports what is missing).
bool ReadByGetterOf(ZPObjectBase* instance, int32_t id, Val& out) {
    out.kind = KIND_UNSET;
    if (!g_BuiltinVariables[id].getter(reinterpret_cast<CInstance*>(instance), WholeValueIndex, &out))
        return false;
    SettleInPlace(out);
    return true;
}

// An instance's built-in variable written by its setter on a copy of the value, as the general write runs
// it; false, with nothing done, when the variable has no setter (the general write reports it). Out of line:
// the plain writes before it keep their few registers.
[[gnu::noinline]] bool WriteBySetter(ZPObjectBase* instance, int32_t id, const RValue& value) {
    const BuiltinVariableEntry& e = g_BuiltinVariables[id];
    if (!e.hasSetter) return false;
    Val copy = value;
    e.setter(reinterpret_cast<CInstance*>(instance), WholeValueIndex, &copy);
    return true;
}

// Whether a prototype (id not negative) is known to hold no accessor of the id without a look-up of its
// map: PrototypeHoldsAccessorAt's false answer when it needs no call. A prototype with slots or with no
// map at all is asked in place; one with a map is known only when the absent-member memo tells it has no
// member of the id. False otherwise: the caller then takes the path that asks PrototypeHoldsAccessorAt
// (which fills the memo).
[[gnu::always_inline]] inline bool PrototypeKnownWithoutAccessorAt(const ZPObjectBase* prototype,
                                                                   int32_t id) {
    const VariableMap* map = prototype->m_varMap;
    if (prototype->m_slots || !map) return !prototype->HoldsAccessorAt(id);
    if (!IsMainThread()) return false;
    const AbsentMemberMemo& m = AbsentMemberMemoOf(prototype, id);
    return m.object == prototype && m.id == id && m.map == map && m.count == map->count &&
           m.epoch == g_MapEntriesEpoch.load(std::memory_order_relaxed);
}

// A global built-in variable's id (`room`, `current_time`): the general read of self asks the runner's
// variable first.
bool NamesGlobalBuiltin(int32_t id) {
    return id >= InstanceBuiltinCount && id < g_BuiltinVariableCount && id < VARIABLE_BUILTIN_LIMIT;
}

Val SelfGeneral(ZPObjectBase* self, int32_t id) {
    Val out;
    if (!GetBuiltinGlobalVariableAt(id, WholeValueIndex, &out))
        GetVariableOfObject(self, id, WholeValueIndex, &out, false, false);
    SettleInPlace(out);
    return out;
}
} // namespace

// Self's reads that its inline part leaves: members away from the hinted bucket, members holding strings,
// structs or methods, inherited members and a struct's members under built-in names (CopyOfMember),
// built-in variables read by their getters, and the rest the general way. A global built-in variable
// (`current_time`, `delta_time`, `room`) named in an event reads the runner's (and SetSelf writes it), as the
// language does; the instance has no member of that name.
Val Scope::SelfSlow(const Var& v) {
    const int32_t id = v.Id();
    ZPObjectBase* self = SelfObj();
    // A member read whole from where it lies, found by the probe that moves the hint (Self asks only the
    // hinted bucket).
    // A struct's own member under a built-in variable's name (a vector's x) is a member like any other.
    if (self) {
        // An instance's float field the name has not kept for its id yet (the first read after a load).
        if (id < VARIABLE_BUILTIN_LIMIT) {
            const uint16_t field = v.FloatField();
            if (field && self->m_kind == OBJECT_KIND_INSTANCE) return FloatFieldOf(self, field);
        }
        if (IsInstanceBuiltin(self, id)) {
            Val out;
            ReadByGetter(self, id, out);
            return out;
        }
        if (!NamesGlobalBuiltin(id)) {
            const RValue* cell = self->OwnMemberHinted(id, v.BucketHint());
            if (cell && ReadAsBits(cell->kind)) return Val::Bits(*cell);
            Val out;
            if (CopyOfMember(self, cell, id, out)) return out;
        }
    }
    return SelfGeneral(self, id);
}

// A number or boolean written to self's member that holds nothing to release, or to a new member, is its
// bits (PlainWriteCell): a struct's members under built-in names too (a vector's x and y, written by every
// constructor of one), which the general write reaches only after asking for the runner's variable of
// that name. A global built-in variable's name writes the runner's variable. An instance's built-in
// variable with a setter (a body's position and speeds, the image angle, which routines write every step)
// runs its setter here on a copy of the value, as the general write does once it has ruled out a member
// and a managed instance; one without a setter is the general write's error.
// The general write is a call of its own, so the plain one saves no registers for it.
// A struct's write of a plain value whose map is still its room's first buckets (every constructor's and
// literal's first write of each member, a vector's x and y among them) is made first, with no call: the
// member at its home bucket, or a new one there when that bucket is empty (no member of the id lies
// further on), the cell PlainWriteCell gives (a struct has no built-in variables and is never a managed
// instance). A prototype holding an accessor of the id, a map with no own cell free or about to grow, and
// every other write go on to SetSelfOther, which takes them as the plain and the general writes do.
// A prototype with a map is asked through its absent-member memo only: one the memo does not know to lack
// the id goes on to SetSelfOther too, whose plain write asks the prototype itself (and fills the memo for
// the next struct). So every path here ends in a return or in that tail call, and saves no registers.
void Scope::SetSelfSlow(const Var& v, const RValue& value) {
    const int32_t id = v.Id();
    ZPObjectBase* const self = SelfObj();
    if (self && self->m_kind == OBJECT_KIND_STRUCT && IsPlainKind(value.kind) && id >= 0 &&
        !NamesGlobalBuiltin(id) && !self->m_slots && (self->m_flags & OBJ_FLAG_MAP_ROOM)) {
        VariableMap* const map = self->RoomMap();
        if (map->buckets == map->firstBuckets) {
            const int32_t h = VariableMap::HashOf(id);
            VariableMapBucket& home = map->firstBuckets[h & (VariableMap::kFirstCapacity - 1)];
            if (home.hash == h) {
                if (OverwrittenAsBits(home.cell->kind)) {
                    *home.cell = value;
                    return;
                }
            } else if (home.hash == 0) {
                const uint32_t freeOwn = ~map->ownCellsUsed & ((1u << VariableMap::kOwnCells) - 1u);
                const ZPObjectBase* const p = self->m_prototype;
                if (freeOwn && map->count <= map->growThreshold &&
                    (!p || PrototypeKnownWithoutAccessorAt(p, id))) {
                    self->m_varMap = map;
                    *map->NewMemberAtHome(home, freeOwn, id, self->m_defaultKind) = value;
                    return;
                }
            }
        }
    }
    SetSelfOther(v, value);
}

void Scope::SetSelfOther(const Var& v, const RValue& value) {
    const int32_t id = v.Id();
    ZPObjectBase* const self = SelfObj();
    if (IsPlainKind(value.kind)) {
        if (self && !NamesGlobalBuiltin(id)) {
            if (RValue* cell = PlainWriteCell(self, id)) {
                *cell = value;
                return;
            }
        }
    }
    if (self && IsInstanceBuiltin(self, id) && !ManagedObjectsActive && WriteBySetter(self, id, value))
        return;
    SetSelfGeneral(id, value);
}

void Scope::SetSelfGeneral(int32_t id, const RValue& value) {
    Val copy = value;
    if (SetBuiltinGlobalVariableAt(id, WholeValueIndex, &copy)) return;
    SetVariableOnTarget(SelfObj(), id, WholeValueIndex, &copy);
}

// A live instance's id, the target routines read other instances by (a segment's parent, a worm's
// head), whose instance the id map's memo holds: the read takes the memo's answer and the inline part of
// Self's read (a float field in place once the name keeps it, a member at the name's hinted bucket holding a
// value copied as its bits). The memo is dropped whenever the map adds or removes that id, so it gives the
// instance the general lookup would give; an instance destroyed or about to be is no target. Everything
// else, and a read the inline part leaves, is GetSlow's. No callee-saved register is taken before the fast
// reads.
Val Scope::GetOther(const RValue& target, const Var& v) {
    if (target.Kind() == KIND_REF) {
        const int32_t ref = target.v32;
        const InstanceIdMemo& memo = g_InstanceIdMemo[static_cast<uint32_t>(ref) & (kInstanceIdMemoSize - 1)];
        const CInstance* inst = memo.instance;
        if (memo.id == ref && ref >= 100000 && inst &&
            !(inst->flags & (INST_DESTROYED | INST_DESTROY_PENDING))) {
            const ZPObjectBase* object = inst;
            const int32_t id = v.Id();
            if (id >= VARIABLE_BUILTIN_LIMIT) {
                const RValue* cell = object->MapMemberAtHint(id, v.BucketHint());
                if (cell && ReadAsBits(cell->kind)) return Val::Bits(*cell);
            } else if (const uint16_t field = v.KeptFloatField();
                       field && object->m_kind == OBJECT_KIND_INSTANCE) {
                return FloatFieldOf(object, field);
            } else if (IsInstanceBuiltin(object, id)) {
                return GetBuiltinOf(const_cast<CInstance*>(inst), target, v);
            }
        }
    }
    return GetSlow(target, v);
}

// Any other built-in variable of the instance a reference names (a body's speeds, its mass): its float field
// once the name keeps it, else its getter, as GetSlow reads it from the instance it finds again by the id;
// a getter that reads nothing goes on to the general read, as it does there. Out of line, so that
// GetOther's member reads take no callee-saved register.
Val Scope::GetBuiltinOf(CInstance* instance, const RValue& target, const Var& v) {
    ZPObjectBase* const object = instance;
    if (const uint16_t kept = v.FloatField()) return FloatFieldOf(object, kept);
    Val out;
    if (ReadByGetterOf(object, v.Id(), out)) return out;
    return GetGeneral(target, v.Id());
}

// A target's built-in variable that is a float field (an instance's x by its id, or by its object's index:
// the first instance) is read in place as self's is; the others go the general way, which also reports a
// getter that reads nothing.
Val Scope::GetSlow(const RValue& target, const Var& v) {
    const int32_t id = v.Id();
    if (ZPObjectBase* object = WholeReadTarget(&target, m_self, m_other, true)) {
        if (id < VARIABLE_BUILTIN_LIMIT) {
            const uint16_t field = v.FloatField();
            if (field && object->m_kind == OBJECT_KIND_INSTANCE) return FloatFieldOf(object, field);
        }
        // An instance's other built-in variables are no members: their getters run, here as the general
        // read runs them on the instance it finds. A getter that reads nothing is left to the general
        // read, which runs it again and reports what is missing.
        if (IsInstanceBuiltin(object, id)) {
            Val out;
            if (ReadByGetterOf(object, id, out)) return out;
        } else {
            const RValue* cell = object->OwnMemberHinted(id, v.BucketHint());
            if (cell && ReadAsBits(cell->kind)) return Val::Bits(*cell);
            Val out;
            if (CopyOfMember(object, cell, id, out)) return out;
        }
    }
    return GetGeneral(target, id);
}

namespace {
// The object's own member of id (not negative) when it most likely has none: a struct's method lies on its
// prototype (a vector's on its constructor's statics), so the struct's own map is asked for a member it
// lacks, and the probe ends at the first bucket past which Robin Hood order leaves no entry of id, not at
// an empty one. The same cell OwnMember finds when there is one.
[[gnu::always_inline]] inline const RValue* OwnMemberMostLikelyAbsent(const ZPObjectBase* object,
                                                                      int32_t id) {
    if (object->m_slots)
        return static_cast<uint32_t>(id) < object->m_slotCount ? &object->m_slots[id] : nullptr;
    // A room's map is a valid map, empty while m_varMap is null.
    const VariableMap* map = (object->m_flags & OBJ_FLAG_MAP_ROOM) ? object->RoomMap() : object->m_varMap;
    return map ? map->FindOrMissEarly(id) : nullptr;
}
} // namespace

// The method target.name(args) calls when GetSlow would read it as a copy (CopyOfMember) of a method of a
// compiled routine: a struct's own member, or when it has none the first one along its prototype chain
// (a vector's methods are its constructor's statics). The copy's report of the method to the object
// holding it is left out, as RunCompiledMethod leaves it out: the method is read for the call only. Null
// for anything else (an instance's built-in variable, no such member, another value, a method the
// interpreter runs), which is read and called the general way. The name's hint is kept for the chain's
// lookup (the struct's own map is searched without it), so that calls of inherited methods find them at
// the hint.
CScriptRef* Scope::TargetMethod(const RValue& target, const Var& v) {
    if (target.Kind() != KIND_STRUCT) return nullptr;
    const ZPObjectBase* const object = target.pObj;
    const int32_t id = v.Id();
    if (!object || id < 0 || (id < VARIABLE_BUILTIN_LIMIT && object->m_kind == OBJECT_KIND_INSTANCE))
        return nullptr;
    const RValue* cell = OwnMemberMostLikelyAbsent(object, id);
    if (!cell) {
        for (const ZPObjectBase* p = object->m_prototype; p && !cell; p = p->m_prototype)
            cell = p->OwnMemberHinted(id, v.BucketHint());
        if (!cell) return nullptr;
    }
    return cell->kind == KIND_STRUCT ? CompiledMethodOf(cell) : nullptr;
}

Val Scope::GetGeneral(const RValue& target, int32_t id) {
    Val out;
    GetVariableOfTargetSelfOther(&target, id, WholeValueIndex, &out, m_self, m_other);
    SettleInPlace(out);
    return out;
}

// A struct target is written as SetVariableOnTarget writes it, under any name (PlainWriteCell for a plain
// value); an instance by id only has its members past the built-in names written here.
void Scope::SetSlow(const RValue& target, const Var& v, const Val& value) {
    const int32_t id = v.Id();
    if (IsPlainKind(value.kind)) {
        if (target.Kind() == KIND_STRUCT) {
            if (ZPObjectBase* object = target.pObj) {
                if (RValue* cell = PlainWriteCell(object, id)) {
                    *cell = value;
                    return;
                }
            }
        } else if (id >= VARIABLE_BUILTIN_LIMIT) {
            if (RValue* cell = PlainTargetMember(&target, id, m_self, m_other, true)) {
                *cell = value;
                return;
            }
        }
    }
    Val copy = value;
    SetVariableOfTargetValueChecked(&target, id, WholeValueIndex, &copy);
}

// A global that is set and stored as it stands (not an accessor, nor an array whose first reader
// becomes its owner) is copied out of its cell as the general read copies it.
Val Scope::Global(const Var& v) {
    if (const ZPObjectBase* g = g_GlobalObject) {
        if (const RValue* cell = g->OwnMemberHinted(v.Id(), v.BucketHint())) {
            const uint32_t k = cell->Kind();
            // An accessor is a struct cell whose object is one (what IsAccessorProperty asks, here inline).
            const bool accessor =
                cell->kind == KIND_STRUCT && cell->pObj && cell->pObj->m_kind == OBJECT_KIND_ACCESSOR;
            // A struct (a constructor's or a library function's method, read for every `new` and call of
            // it) is copied here as Val::Counted copies it: its bits, reported to the current container.
            if (cell->kind == KIND_STRUCT && !accessor) {
                GCWriteBarrierUnlessNoOlder(CurrentContainer(), cell->pObj);
                return Val::Bits(*cell);
            }
            if (k != KIND_UNSET && k != KIND_ARRAY && !accessor) return Val(*cell);
        }
    }
    Val out;
    GetGlobalVariable(v.Id(), WholeValueIndex, &out, false, false);
    SettleInPlace(out);
    return out;
}

Val Scope::BuiltinGlobal(const Var& v) {
    Val out;
    GetBuiltinGlobalVariable(v.Id(), &out);
    SettleInPlace(out);
    return out;
}

void Scope::SetGlobal(const Var& v, const Val& value) {
    Val copy = value;
    SetGlobalVariable(v.Id(), WholeValueIndex, &copy);
}

void Scope::SetMember(ZPObjectBase* object, const Var& v, const Val& value) {
    if (!object) return;
    Val copy = value;
    SetVariableOnTarget(object, v.Id(), WholeValueIndex, &copy);
}

Val Scope::Element(const Val& array, const Val& index) {
    Val a = array; // the element is copied out before anything can change the array
    RValue* e = ArrayElementPtr(&a, index.Int());
    if (!e || e == &a) return Val();
    return Val(*e);
}

void Scope::SetElement(RValue& array, const Val& index, const Val& value) {
    int32_t i = index.Int();
    PushCurrentContainer(SelfObj()); // the owner of an array made or copied here
    // The element's write barrier names the array's own holder: an older array that takes a young
    // struct must be remembered, or a young collection frees the struct while the array holds it.
    RValue* slot = ArrayElementRefForWriteInContainer(&array, i);
    if (slot) AssignValue(slot, &value);
    PopCurrentContainers(2);
}

Val Scope::Method(PFUNC_KWLScript routine, ZPObjectBase* boundSelf) {
    Val v;
    NewMethodValue(&v, routine, boundSelf);
    return v;
}

} // namespace kit
