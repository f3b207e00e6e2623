// The kit the game's compiled routines are written with, so that each reads like the script it
// stands for. It sits on the runtime interface only (Code_Runtime.h and the value headers).
//
// Names: every builtin, script and variable a routine uses is declared once in its source file,
//
//   static kit::Builtin b_point_distance{"point_distance"};
//   static kit::Script s_Vector2{"kwl_Script_Vector2"};
//   static kit::Var v_x{"x"};
//
// and the runner resolves all of them by name when it loads the data file (the compiled code link's
// name records); a name it cannot resolve stops the load, with every such name in one message.
//
// A routine:
//
//   KIT_ROUTINE(Vector2_add) {                        // the script signature
//       KIT_BEGIN("kwl_Script_add@anon@2970@Vector2@Vector2", 1);
//       kit::Val x = K.Self(v_x) + K.Get(K.Arg(0), v_x);
//       kit::Val y = K.Self(v_y) + K.Get(K.Arg(0), v_y);
//       return K.Return(K.New(s_Vector2, x, y));
//   }
#pragma once
#include <climits>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Operators.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Function/Function_Compare.h"
#include "Files/Function/Function_Math.h"

// The value operations every routine line is made of: always worked in place, also in long routines
// where the compiler would otherwise call a copy of each (a call and a value through memory for an add).
#define KIT_INLINE [[gnu::always_inline]] inline

namespace kit {

// ---- names resolved at load --------------------------------------------------------------------

enum class NameKind { Function, Variable };

// A name with the id the runner gives it at load. Every name links itself into the list of its kind
// while the program starts (the list heads are constant-initialised, so the order of files does not
// matter).
class Name {
  public:
    Name(const char* text, NameKind kind);
    Name(const Name&) = delete;
    Name& operator=(const Name&) = delete;
    int32_t Id() const { return static_cast<int32_t>(m_record.id); }
    const char* Text() const { return m_record.name; }
    NameIdRecord* Record() { return &m_record; }
    Name* Next() const { return m_next; }

  private:
    NameIdRecord m_record;
    Name* m_next;
};

// A builtin function, called by index.
// It keeps what the builtin table gives a call of its index on numbers alone (a kernel for a fixed count
// or for any count), with the table's version it was read at: routines call the same few maths builtins
// in their innermost loops. Once the version has moved (a builtin replaced, a kernel set, a load that
// gives the names their indexes anew, the profiler started or stopped) the next call reads the table
// again. While the profiler counts builtin calls there is no kernel: the builtin's routine runs.
struct Builtin : Name {
    explicit Builtin(const char* text) : Name(text, NameKind::Function) {}
    // The count a call of numbers may run the builtin's kernel for (BuiltinNumericKernel) in place of its
    // routine: the builtin's own count when it has a kernel, kPointDistanceCount when that kernel is
    // point_distance's (a call of four numbers computes it in place, PointDistanceOf), else -1. So one
    // compare tells a call that the kernel is known and which it is.
    static constexpr int32_t kPointDistanceCount = 0x104;
    [[gnu::always_inline]] int32_t KernelCount() const {
        if (__builtin_expect(m_keptAt != g_BuiltinCallsVersion, 0)) Keep();
        return m_kernelArgc;
    }
    // Whether a call of four numbers may compute point_distance's kernel in place, told by one compare:
    // the version the kernel was found at for this builtin, 0 when it is not point_distance's. A version
    // moved since takes KernelCount, which reads the table again.
    [[gnu::always_inline]] bool MeasuresInPlace() const { return m_measuresAt == g_BuiltinCallsVersion; }
    // The kernel, once KernelCount has answered a count that names one.
    [[gnu::always_inline]] NumericKernel KeptKernel() const {
        if (!m_numeric) __builtin_unreachable();
        return m_numeric;
    }
    // The kernel over any count (BuiltinCountedKernel).
    [[gnu::always_inline]] CountedKernel AnyCountKernel() const {
        if (__builtin_expect(m_keptAt != g_BuiltinCallsVersion, 0)) Keep();
        return m_counted;
    }
    // The value kernel a call with argc arguments may run first (BuiltinValueKernel).
    [[gnu::always_inline]] ValueKernel MeasureKernel(int argc) const {
        if (__builtin_expect(m_keptAt != g_BuiltinCallsVersion, 0)) Keep();
        return m_valueArgc == argc ? m_value : nullptr;
    }
    // The action kernel a call with argc numbers may run in place of the routine (BuiltinActionKernel).
    [[gnu::always_inline]] ActionKernel ActionFor(int argc) const {
        if (__builtin_expect(m_keptAt != g_BuiltinCallsVersion, 0)) Keep();
        return m_actionArgc == argc ? m_action : nullptr;
    }

  private:
    void Keep() const;
    mutable uint32_t m_keptAt = 0;     // no version is 0
    mutable int32_t m_kernelArgc = -1; // KernelCount's answer
    mutable uint32_t m_measuresAt = 0; // MeasuresInPlace's version
    mutable NumericKernel m_numeric = nullptr;
    mutable CountedKernel m_counted = nullptr;
    mutable int32_t m_valueArgc = -1; // the builtin's count when it has a value kernel, else -1
    mutable ValueKernel m_value = nullptr;
    mutable int32_t m_actionArgc = -1; // the builtin's count when it has an action kernel, else -1
    mutable ActionKernel m_action = nullptr;
};
// Which load of a data file the routines run in (counted by the binder; never 0). Asked on every `new`
// by a script's id, so read in place.
extern uint32_t g_LoadNumber;
inline uint32_t LoadNumber() {
    return g_LoadNumber;
}

// A script (its full routine name, "kwl_Script_<name>"): its function id, 100000 and up.
// It keeps the variable id of the global named like the script (found once per load; -1 when the id names
// no script), which `new` by the script's id constructs from (Scope::New).
struct Script : Name {
    explicit Script(const char* text) : Name(text, NameKind::Function) {}
    int32_t GlobalVar() const {
        if (m_globalOf != LoadNumber()) KeepGlobalVar();
        return m_globalVar;
    }
    // The global object's map bucket that global was last found in (see Var::BucketHint).
    int32_t& GlobalHint() const { return m_globalHint; }
    // The statics GetScriptStaticObject gives the script's id (every run of a constructor asks for them),
    // kept with the id and the statics count they were given at.
    ZPObjectBase* Statics() const {
        if (m_staticsAt != g_ScriptStaticsEpoch || m_staticsOf != Id()) KeepStatics();
        return m_statics;
    }

  private:
    void KeepGlobalVar() const;
    void KeepStatics() const;
    mutable int32_t m_globalVar = -1;
    mutable int32_t m_globalHint = -1;
    mutable uint32_t m_globalOf = 0; // no load is 0
    mutable ZPObjectBase* m_statics = nullptr;
    mutable int32_t m_staticsOf = -1;
    mutable uint32_t m_staticsAt = 0; // no count is 0
};
// A variable name: instance, struct and global variables share the ids.
// It keeps the member-map bucket it was last found in: objects of one kind register their members in
// the same order, so a name read on one after another (a body's segments, the global object) nearly
// always lies in the same bucket. Only a guess, checked on every use (routines run on the main thread).
// It also keeps what the built-in variable table says of its id: the float field an instance's built-in
// variable of that id is read from (x, y, speeds; see ReadBuiltinFloatField), 0 for any other id. The
// table's rows are fixed once registered, so the answer is looked up once per id the name is given.
struct Var : Name {
    explicit Var(const char* text) : Name(text, NameKind::Variable) {}
    int32_t& BucketHint() const { return m_bucketHint; }
    uint16_t FloatField() const {
        const int32_t id = Id();
        if (m_fieldOf != id) LookUpField(id);
        return m_field;
    }
    // FloatField's answer when it is already kept for the name's id (0 when it is not): a read that must
    // not call out before its fast part is done asks this and leaves an unknown field to its slow part.
    uint16_t KeptFloatField() const { return m_fieldOf == Id() ? m_field : 0; }
    // The id whose float field is kept (FloatField, not 0), INT32_MIN for none: one compare with the name's
    // id tells a read both that the field is known for it and that there is one, KeptField.
    int32_t FloatFieldId() const { return m_floatId; }
    uint16_t KeptField() const { return m_field; }

  private:
    void LookUpField(int32_t id) const;
    mutable int32_t m_bucketHint = -1;
    mutable int32_t m_fieldOf = INT32_MIN;
    mutable int32_t m_floatId = INT32_MIN;
    mutable uint16_t m_field = 0;
};

// Every declared name of a kind, newest first.
Name* FirstName(NameKind kind);

void CountLoad();

// ---- values ------------------------------------------------------------------------------------

// A script value owned by the routine that holds it: copies take a reference, the destructor
// releases it. The value operations' out-of-line steps (a counted copy, a release, an assignment, a
// conversion, an operator on other kinds than two numbers) work on copies of the 16 bytes: none of them
// takes a value's own address, so the compiler need not assume that a value changed behind such a call.
class Val : public RValue {
  public:
    [[gnu::always_inline]] Val() {
        v64 = 0;
        flags = 0;
        kind = KIND_UNDEFINED;
    }
    [[gnu::always_inline]] Val(double d) { // NOLINT: numbers read as values, as in scripts
        flags = 0;
        InitReal(this, d);
    }
    [[gnu::always_inline]] Val(int i) : Val(static_cast<double>(i)) {}
    // A copy takes a reference only for the counted kinds; numbers, booleans and ids are copied whole
    // here, with no call (the routines read such values all the time).
    [[gnu::always_inline]] Val(const RValue& v) { // NOLINT
        if (CopiedWhole(v.kind)) {
            *static_cast<RValue*>(this) = v;
            return;
        }
        *static_cast<RValue*>(this) = Counted(v);
    }
    [[gnu::always_inline]] Val(const Val& v) : Val(static_cast<const RValue&>(v)) {}
    [[gnu::always_inline]] Val(Val&& v) noexcept {
        *static_cast<RValue*>(this) = v;
        v.v64 = 0;
        v.flags = 0;
        v.kind = KIND_UNDEFINED;
    }
    Val& operator=(const Val& v) {
        if (this != &v) *static_cast<RValue*>(this) = Assigned(*this, v);
        return *this;
    }
    Val& operator=(Val&& v) noexcept {
        if (this != &v) {
            if (Released(kind)) Release(*this);
            *static_cast<RValue*>(this) = v;
            v.v64 = 0;
            v.flags = 0;
            v.kind = KIND_UNDEFINED;
        }
        return *this;
    }
    [[gnu::always_inline]] ~Val() {
        if (Released(kind)) Release(*this);
    }

    // A copy of a value that holds nothing to count (CopiedWholeOnRead's kinds), bit for bit.
    static Val Bits(const RValue& v) { return Val(v, BitsTag{}); }
    // A boolean and a struct value as InitBoolValue and InitObjectValue make them, laid out here.
    static Val Bool(bool b) {
        RValue r = Val();
        r.kind = KIND_BOOL;
        r.val = b ? 1.0 : 0.0;
        return Val(r, BitsTag{});
    }
    static Val Undefined() { return Val(); }
    static Val Object(ZPObjectBase* object) {
        RValue r = Val();
        r.kind = KIND_STRUCT;
        r.pObj = object;
        return Val(r, BitsTag{});
    }
    // A value that takes over the given one (the given one is left undefined).
    static Val Take(RValue& raw) {
        Val v;
        *static_cast<RValue*>(&v) = raw;
        raw.v64 = 0;
        raw.flags = 0;
        raw.kind = KIND_UNDEFINED;
        return v;
    }
    // The value handed over as a raw one whose release is the new holder's (this one is left undefined,
    // so that its own release is known to have nothing to do).
    static RValue Give(Val&& v) {
        RValue raw = v;
        v.v64 = 0;
        v.flags = 0;
        v.kind = KIND_UNDEFINED;
        return raw;
    }

    bool IsUndefined() const { return Kind() == KIND_UNDEFINED || Kind() == KIND_UNSET; }
    bool IsArray() const { return Kind() == KIND_ARRAY; }
    // The language's conversions: a number, a condition's truth, a whole number.
    double Real() const { return Kind() == KIND_NUMBER ? val : RealOf(*this); }
    bool Truth() const {
        const uint32_t k = Kind();
        return k == KIND_NUMBER || k == KIND_BOOL ? val > 0.5 : TruthOf(*this);
    }
    int32_t Int() const { return IntOf(*this); }
    ZPObjectBase* AsObject() const { return Kind() == KIND_STRUCT ? pObj : nullptr; }

    // Kinds that hold nothing to count or release (a pointer value may own what it points to). Every
    // value a routine makes, copies or drops asks this, so it is one bit test: for every kind a value
    // can have it answers as "not counted and not a pointer" does (a number out of the kinds' range
    // takes the general copy and release, which know it).
    static bool CopiedWhole(uint32_t k) { return !HoldsRelease(k); }
    // Kinds whose release does anything; a struct's does nothing, so a method value read for a call (the
    // usual case) costs no call when it goes.
    static bool Released(uint32_t k) { return ReleaseDoesWork(k); }

    // The out-of-line steps, on copies: a counted copy of a value (a fresh value holding a reference), a
    // release, an assignment into a value (answering what it then holds), and the conversions.
    static RValue Counted(RValue v);
    static void Release(RValue v);
    static RValue Assigned(RValue into, RValue from);
    static double RealOf(RValue v);
    static bool TruthOf(RValue v);
    static int32_t IntOf(RValue v);

  private:
    // The 16 bytes as they stand, written once (a member read in a routine's innermost loop).
    struct BitsTag {};
    Val(const RValue& v, BitsTag) : RValue(v) {}
};

// An operator's general form on copies of its operands (see Val).
Val Apply(RValue (*op)(const RValue&, const RValue&), RValue a, RValue b);
bool Test(bool (*op)(const RValue&, const RValue&), RValue a, RValue b);

// The language's operators on values (comparisons within the comparison epsilon).
// Two numbers, the case routines meet nearly always, are worked here inline: the same IEEE result
// the general operators give them, without copying the left operand through the general path.
KIT_INLINE bool BothNumbers(const RValue& a, const RValue& b) {
    return a.Kind() == KIND_NUMBER && b.Kind() == KIND_NUMBER;
}
KIT_INLINE Val AddOf(const RValue& a, const RValue& b) {
    if (BothNumbers(a, b)) return Val(a.val + b.val);
    return Apply(ValueAdd, a, b);
}
KIT_INLINE Val operator+(const Val& a, const Val& b) {
    return AddOf(a, b);
}
KIT_INLINE Val SubOf(const RValue& a, const RValue& b) {
    if (BothNumbers(a, b)) return Val(a.val - b.val);
    return Apply(ValueSub, a, b);
}
KIT_INLINE Val operator-(const Val& a, const Val& b) {
    return SubOf(a, b);
}
KIT_INLINE Val MulOf(const RValue& a, const RValue& b) {
    if (BothNumbers(a, b)) return Val(a.val * b.val);
    return Apply(ValueMul, a, b);
}
KIT_INLINE Val operator*(const Val& a, const Val& b) {
    return MulOf(a, b);
}
KIT_INLINE Val DivOf(const RValue& a, const RValue& b) {
    if (BothNumbers(a, b)) return Val(a.val / b.val);
    return Apply(ValueDiv, a, b);
}
KIT_INLINE Val operator/(const Val& a, const Val& b) {
    return DivOf(a, b);
}
// `mod`: the C remainder for reals. Two numbers with a divisor it takes (neither zero nor NaN, which the
// general operator reports) are worked here as the general operator works them.
// `x mod 1`, a number's fractional part (a curve's parameter within its segment), is x less its whole part:
// for any x below 2^53 the difference is exact, so it is the remainder itself, with x's sign (a zero one
// too). Larger numbers, infinities and NaN take the general remainder.
KIT_INLINE Val Mod(const Val& a, const Val& b) {
    if (BothNumbers(a, b) && b.val == 1.0 && __builtin_fabs(a.val) < 9007199254740992.0) {
        const double r = a.val - static_cast<double>(static_cast<int64_t>(a.val));
        return Val(r != 0.0 ? r : __builtin_copysign(0.0, a.val));
    }
    if (BothNumbers(a, b) && b.val != 0.0 && b.val == b.val) return Val(NumberRemainder(a.val, b.val));
    return Apply(ValueMod, a, b);
}
// Unary minus: the value converted to a real and negated.
KIT_INLINE Val operator-(const Val& a) {
    return Val(-a.Real());
}
// Two numbers compare within the comparison epsilon, as the general comparison has them.
// Two references (instance ids and the like) are equal when their whole payloads are.
// a == b for two numbers, CompareReals(a, b) == 0 decided on the difference's size alone: within the
// epsilon is equal, past it is not. A NaN difference (a NaN operand, infinities of one sign) is neither,
// and takes the full rule.
KIT_INLINE bool RealEqual(double a, double b) {
    const double d = a - b;
    const double size = __builtin_fabs(d);
    if (size <= g_CompareEpsilon) return true;
    if (size > g_CompareEpsilon) return false;
    return CompareReals(a, b, g_CompareEpsilon) == 0;
}
// Equality asks first whether the two kind words are one, flags and all: then a number's kind tells the
// number rule and a reference's the payload rule, one compare of the words deciding for both. Two numbers
// or references whose words differ in flag bits, and every other pair, take the general comparison, which
// gives them the same answer.
KIT_INLINE bool EqualOf(const RValue& a, const RValue& b) {
    if (a.kind == b.kind) {
        if (a.Kind() == KIND_NUMBER) return RealEqual(a.val, b.val);
        if (a.kind == KIND_REF) return a.v64 == b.v64;
    }
    return Test(ValueEquals, a, b);
}
KIT_INLINE bool operator==(const Val& a, const Val& b) {
    return EqualOf(a, b);
}
KIT_INLINE bool NotEqualOf(const RValue& a, const RValue& b) {
    if (a.kind == b.kind) {
        if (a.Kind() == KIND_NUMBER) return !RealEqual(a.val, b.val);
        if (a.kind == KIND_REF) return a.v64 != b.v64;
    }
    return Test(ValueNotEquals, a, b);
}
KIT_INLINE bool operator!=(const Val& a, const Val& b) {
    return NotEqualOf(a, b);
}
// a < b for two numbers, CompareReals(a, b) < 0 decided on the difference alone: a difference below
// zero is "less" unless it lies within the epsilon, one at or above zero never is. A NaN difference (a
// NaN operand, infinities of one sign) is neither, and takes the full rule.
KIT_INLINE bool RealLess(double a, double b) {
    const double d = a - b;
    if (d < 0) return !(-d <= g_CompareEpsilon);
    if (d >= 0) return false;
    return CompareReals(a, b, g_CompareEpsilon) < 0;
}
KIT_INLINE bool RealGreater(double a, double b) {
    const double d = a - b;
    if (d > 0) return !(d <= g_CompareEpsilon);
    if (d <= 0) return false;
    return CompareReals(a, b, g_CompareEpsilon) > 0;
}
KIT_INLINE bool LessOf(const RValue& a, const RValue& b) {
    if (BothNumbers(a, b)) return RealLess(a.val, b.val);
    return Test(ValueLess, a, b);
}
KIT_INLINE bool operator<(const Val& a, const Val& b) {
    return LessOf(a, b);
}
KIT_INLINE bool LessEqualOf(const RValue& a, const RValue& b) {
    if (BothNumbers(a, b)) return !RealGreater(a.val, b.val);
    return Test(ValueLessEqual, a, b);
}
KIT_INLINE bool operator<=(const Val& a, const Val& b) {
    return LessEqualOf(a, b);
}
KIT_INLINE bool GreaterOf(const RValue& a, const RValue& b) {
    if (BothNumbers(a, b)) return RealGreater(a.val, b.val);
    return Test(ValueGreater, a, b);
}
KIT_INLINE bool operator>(const Val& a, const Val& b) {
    return GreaterOf(a, b);
}
KIT_INLINE bool GreaterEqualOf(const RValue& a, const RValue& b) {
    if (BothNumbers(a, b)) return !RealLess(a.val, b.val);
    return Test(ValueGreaterEqual, a, b);
}
KIT_INLINE bool operator>=(const Val& a, const Val& b) {
    return GreaterEqualOf(a, b);
}

// ---- a routine's scope ---------------------------------------------------------------------------

class Scope;

// self.name as a routine reads it (Scope::Self): the read is made where the value is used. Made into a
// value (a local, an argument, a result) it is the value Self's read gives. An operator, a comparison or a
// condition on it works on the member's bits where they lie when the read finds a member it copies whole
// (ReadAsBits) or an instance's float field: no value is made for it, so nothing is copied to memory and
// nothing is left to release. Every other read (the hint missed, other kinds) makes the value first.
// It holds the scope and the name only: each use reads the member as it then is.
class SelfRead {
  public:
    SelfRead(Scope& scope, const Var& v) : m_scope(scope), m_var(v) {}
    SelfRead(const SelfRead&) = default;
    SelfRead& operator=(const SelfRead&) = delete;
    operator Val() const; // NOLINT: the read, as a value
    // The read's fast part: true with the member's bits in `out` when they are its whole read (their kind
    // is then one with nothing to release); false when the read needs Slow.
    bool Peek(RValue& out) const;
    // The member's cell when it lies in self's map at the name's hinted bucket past the built-in names (its
    // kind not yet asked), else null.
    const RValue* MapCell() const;
    // The whole read past the fast part.
    Val Slow() const;
    bool Truth() const;
    double Real() const;
    int32_t Int() const { return Val(*this).Int(); }
    bool IsUndefined() const { return Val(*this).IsUndefined(); }

  private:
    Scope& m_scope;
    const Var& m_var;
};

// What a routine reaches the runner through: its frame and arguments, self and other, calls,
// variables, `new`, methods and arrays. Made by KIT_BEGIN / KIT_EVENT_BEGIN as `K`.
class Scope {
  public:
    Scope(const char* name, CInstance* self, CInstance* other, RValue& result, int argc, int declared,
          RValue** argv)
        : m_frame(name, self, argc, declared, argv), m_self(self), m_other(other), m_result(&result) {
        result.v64 = 0;
        result.flags = 0;
        result.kind = KIND_UNDEFINED;
    }
    Scope(const char* name, CInstance* self, CInstance* other)
        : m_frame(name, self), m_self(self), m_other(other), m_result(nullptr) {}
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    void Line(int32_t line) { m_frame.Line(line); }
    // The frame's end of its arguments (see DeclaredArgs and EventArgs).
    template <int kDeclared> [[gnu::always_inline]] void ReleaseDeclaredArgs() {
        m_frame.ReleaseDeclaredArgs<kDeclared>();
    }
    [[gnu::always_inline]] void NoArgsToRelease() { m_frame.NoArgsToRelease(); }
    CInstance*& SelfRef() { return m_self; }
    CInstance*& OtherRef() { return m_other; }
    ZPObjectBase* SelfObj() const { return SelfObject(m_self); }
    Val SelfValue() const { return Val::Object(SelfObj()); }

    // Argument i (undefined when not passed); writing it replaces the argument, as a default does.
    RValue& Arg(int i) const { return m_frame.Arg(i); }
    int ArgCount() const { return m_frame.ArgCount(); }
    // `if (a == undefined) a = value;`
    // A number kind or a struct (the usual arguments: numbers, flags, ids, vectors, methods) is never
    // equal to undefined (the comparison leaves the pair unordered) and undefined always is; other kinds
    // ask the general equality.
    // With nothing counted on either side (a default number or boolean into an undefined argument, nearly
    // always), the assignment is a copy of the bits.
    void Default(int i, const Val& value) {
        RValue& arg = Arg(i);
        if (NeverUndefined(arg)) return;
        if (arg.Kind() == KIND_UNDEFINED || ValueEquals(arg, Val())) {
            if (!IsCountedKind(arg.kind) && !IsCountedKind(value.kind))
                arg = value;
            else
                AssignValue(&arg, &value);
        }
    }

    // A number default (the usual one) is made into a value only for an argument it replaces.
    template <typename T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, int> = 0>
    void Default(int i, T number) {
        if (NeverUndefined(Arg(i))) return;
        Default(i, Val(static_cast<double>(number)));
    }
    [[gnu::always_inline]] static bool NeverUndefined(const RValue& arg) {
        const uint32_t k = arg.Kind();
        constexpr uint32_t kNeverUndefined = (1u << KIND_NUMBER) | (1u << KIND_BOOL) | (1u << KIND_INT32) |
                                             (1u << KIND_INT64) | (1u << KIND_REF) | (1u << KIND_STRUCT);
        return k < 32 && ((kNeverUndefined >> k) & 1u);
    }

    // The routine's result.
    RValue& Return(const Val& v) {
        // Nothing counted on either side (a number into the fresh result, nearly always): the bits are
        // what the assignment would copy.
        if (!IsCountedKind(m_result->kind) && !IsCountedKind(v.kind)) {
            *m_result = v;
        } else if (!IsCountedKind(m_result->kind) && v.Kind() == KIND_STRUCT) {
            // A struct (the vector or {x, y} a routine answers) is shared: the assignment is its bits and
            // its report to the container being written, made here as the general copy makes it.
            GCWriteBarrierUnlessNoOlder(CurrentContainer(), v.pObj);
            *m_result = v;
        } else {
            *m_result = Val::Assigned(*m_result, v);
        }
        return *m_result;
    }
    // A value the routine made for its answer (an expression's temporary) is handed over rather than
    // copied: a value holding nothing to count or release, or a struct, goes into the fresh result as the
    // copy above would put it (the struct with its report to the current container), and the temporary is
    // left undefined, with nothing to release after. Any other kind, or a result already holding
    // something counted, takes the copy above.
    RValue& Return(Val&& v) {
        const uint32_t k = v.kind;
        if (!IsCountedKind(m_result->kind) && !Val::Released(k) &&
            (!IsCountedKind(k) || v.Kind() == KIND_STRUCT)) {
            if (v.Kind() == KIND_STRUCT) GCWriteBarrierUnlessNoOlder(CurrentContainer(), v.pObj);
            *m_result = Val::Give(std::move(v));
            return *m_result;
        }
        return Return(static_cast<const Val&>(v));
    }
    // An argument or a member answered as it lies: copied into the result as a copy of it would be, with
    // no temporary of its own. The result answered again (Return(Return())) is left as it is: the
    // assignment would release what it holds before copying it.
    RValue& Return(const RValue& v) {
        if (!IsCountedKind(m_result->kind) && !IsCountedKind(v.kind)) {
            *m_result = v;
        } else if (!IsCountedKind(m_result->kind) && v.Kind() == KIND_STRUCT) {
            GCWriteBarrierUnlessNoOlder(CurrentContainer(), v.pObj);
            *m_result = v;
        } else if (&v != m_result) {
            *m_result = Val::Assigned(*m_result, v);
        }
        return *m_result;
    }
    RValue& Return() { return *m_result; }

    // Calls: a builtin by index, a compiled routine directly, a method value, a method of a target.
    // A builtin works on this call's own copies of the arguments where they lie (a copy of a number is
    // its 16 bytes, made here in the caller); CallOwned releases whatever it leaves in them.
    // A read of self's member passed (SelfRead) is made a value first, as every argument is.
    template <typename... A> [[gnu::always_inline]] Val Call(const Builtin& b, const A&... args) {
        if constexpr ((std::is_same_v<A, SelfRead> || ...))
            return CallValues(b, Eager(args)...);
        else
            return CallValues(b, args...);
    }
    template <typename... A> [[gnu::always_inline]] Val CallValues(const Builtin& b, const A&... args) {
        static_assert(sizeof...(A) <= kMaxCallArgs, "more arguments than a call takes");
        constexpr int argc = static_cast<int>(sizeof...(A));
        // Maths on numbers (most of the routines' calls) runs the builtin's kernel straight.
        if constexpr (argc > 0 && (MayBeNumber<A> && ...)) {
            if ((IsNumberArg(args) && ...)) {
                // point_distance, measured between many pairs of points a frame, in place.
                if constexpr (argc == 4) {
                    if (b.MeasuresInPlace()) {
                        const double in[argc] = {NumberOf(args)...};
                        return Val(PointDistanceOf(in));
                    }
                }
                const int32_t count = b.KernelCount();
                if constexpr (argc == 4) {
                    if (count == Builtin::kPointDistanceCount) {
                        const double in[argc] = {NumberOf(args)...};
                        return Val(PointDistanceOf(in));
                    }
                }
                if (count == argc) {
                    const double in[argc] = {NumberOf(args)...};
                    return Val(b.KeptKernel()(in));
                }
                if (CountedKernel kernel = b.AnyCountKernel()) {
                    const double in[argc] = {NumberOf(args)...};
                    return Val(kernel(in, argc));
                }
            }
        }
        return CallBoxed(b, args...);
    }
    // The same with the caller's array of values, which stay the caller's (and are released by it).
    Val CallN(const Builtin& b, int argc, Val* args);
    // A routine called directly: its arguments are laid out here as a method call's are (see CallArgs).
    template <typename... A> Val Run(PFUNC_KWLScript routine, const A&... args) {
        return RunOn(routine, std::index_sequence_for<A...>{}, args...);
    }
    Val RunN(PFUNC_KWLScript routine, int argc, Val* args);
    // A method value's call: its arguments are laid out here (see CallArgs) and the callable runs through
    // one call of the runtime.
    template <typename... A> Val CallValue(const Val& callable, const A&... args) {
        return CallOn(m_self, callable, std::index_sequence_for<A...>{}, args...);
    }
    // A global holding a function of the script library, called: name(args). A method of a compiled
    // routine is called where it lies in the global's cell, read afresh for every call; any other value
    // is read and called the general way.
    template <typename... A> Val CallGlobal(const Var& fn, const A&... args) {
        return CallGlobalOn(fn, std::index_sequence_for<A...>{}, args...);
    }
    // target.name(args): the member is read through the target's prototype chain and runs with the
    // target as self (a bound method keeps its own self).
    // A method of a compiled routine that a struct holds or inherits (a vector's methods live on its
    // constructor's statics) is entered where it lies, as the general read and call would enter it.
    template <typename... A> Val CallMethod(const Val& target, const Var& name, const A&... args) {
        return CallMethod(static_cast<const RValue&>(target), name, args...);
    }
    template <typename... A> Val CallMethod(const RValue& target, const Var& name, const A&... args) {
        if (CScriptRef* method = TargetMethod(target, name))
            return CallFoundOn(AsSelf(target.pObj), method, std::index_sequence_for<A...>{}, args...);
        Val callable = Get(target, name);
        ZPObjectBase* object = target.Kind() == KIND_STRUCT ? target.pObj : nullptr;
        return CallOn(object ? AsSelf(object) : m_self, callable, std::index_sequence_for<A...>{}, args...);
    }
    // self.name(args): a method looked up on self. A method of a compiled routine that is self's own
    // member is called where it lies; any other is read and called the general way.
    template <typename... A> Val CallSelf(const Var& name, const A&... args) {
        if (const RValue* method = OwnCompiledMethod(m_self, name.Id(), name.BucketHint()))
            return CallOwnOn(method, std::index_sequence_for<A...>{}, args...);
        Val callable = Self(name);
        return CallOn(m_self, callable, std::index_sequence_for<A...>{}, args...);
    }
    Val CallValueN(CInstance* self, const Val& callable, int argc, Val* args);

    // Variables: self's, a target's (a struct or instance value, or a number naming instances),
    // and the global object's.
    // self.name is read where its value is used (SelfRead). A member holding a value copied whole that
    // lies in the bucket the name was last found in, or an instance's built-in float field, is read inline:
    // routines read members in their innermost loops. Anything else (the hint missed, slots, other kinds)
    // goes out of line. The read's bucket is noted for a with walk, whose steps ask for it on the
    // instances ahead (NoteWithLead).
    [[gnu::always_inline]] SelfRead Self(const Var& v) { return SelfRead(*this, v); }
    // Self's read made a value: the inline part's bits copied whole into it, else the rest of the read.
    [[gnu::always_inline]] Val SelfValue(const Var& v) {
        const int32_t id = v.Id();
        if (ZPObjectBase* self = SelfObj()) {
            if (id >= VARIABLE_BUILTIN_LIMIT) {
                NoteWithLead(v.BucketHint());
                const RValue* cell = self->MapMemberAtHint(id, v.BucketHint());
                if (cell && ReadAsBits(cell->kind)) return Val::Bits(*cell);
            } else if (id == v.FloatFieldId()) {
                if (self->m_kind == OBJECT_KIND_INSTANCE) return FloatFieldOf(self, v.KeptField());
                const RValue* cell = self->MapMemberAtHint(id, v.BucketHint());
                if (cell && ReadAsBits(cell->kind)) return Val::Bits(*cell);
            }
        }
        return SelfSlow(v);
    }
    // Self's read in place (SelfRead's fast part): the member's bits when they are its whole read, as
    // SelfValue finds them.
    [[gnu::always_inline]] bool PeekSelf(const Var& v, RValue& out) {
        const int32_t id = v.Id();
        if (ZPObjectBase* self = SelfObj()) {
            if (id >= VARIABLE_BUILTIN_LIMIT) {
                NoteWithLead(v.BucketHint());
                const RValue* cell = self->MapMemberAtHint(id, v.BucketHint());
                if (cell) return BitsOf(*cell, out);
            } else if (id == v.FloatFieldId()) {
                if (self->m_kind == OBJECT_KIND_INSTANCE) {
                    float f;
                    memcpy(&f, reinterpret_cast<const char*>(self) + v.KeptField(), sizeof f);
                    out.val = static_cast<double>(f);
                    out.flags = 0;
                    out.kind = KIND_NUMBER;
                    return true;
                }
                // A struct's member under an instance's float field name (a vector's x, read by every
                // vector method) is a member like any other, read at the hint as one past the names.
                const RValue* cell = self->MapMemberAtHint(id, v.BucketHint());
                if (cell) return BitsOf(*cell, out);
            }
        }
        return false;
    }
    // The cell PeekSelf finds past the built-in names, before any test of its kind: self's map member at
    // the name's hinted bucket, or null.
    [[gnu::always_inline]] const RValue* SelfMapCell(const Var& v) {
        const int32_t id = v.Id();
        ZPObjectBase* self = SelfObj();
        if (!self || id < VARIABLE_BUILTIN_LIMIT) return nullptr;
        NoteWithLead(v.BucketHint());
        return self->MapMemberAtHint(id, v.BucketHint());
    }
    // A number (nearly every member an operator meets) is told first by its kind alone, so that the
    // operator's own test of it follows from this one.
    [[gnu::always_inline]] static bool BitsOf(const RValue& cell, RValue& out) {
        if (cell.Kind() == KIND_NUMBER) {
            out = cell;
            return true;
        }
        if (!ReadAsBits(cell.kind)) return false;
        out = cell;
        return true;
    }
    // Whether a member's whole read is a copy of its bits: the kinds CopiedWholeOnRead names, told by the
    // kind's low five bits alone (one bit test). A kind past them with such low bits is copied as its bits
    // by the general read too (nothing counted, no accessor, no array, not unset), so the answers agree.
    [[gnu::always_inline]] static bool ReadAsBits(uint32_t kind) {
        constexpr uint32_t kWhole = (1u << KIND_NUMBER) | (1u << KIND_INT32) | (1u << KIND_INT64) |
                                    (1u << KIND_BOOL) | (1u << KIND_REF) | (1u << KIND_UNDEFINED) |
                                    (1u << KIND_NULL);
        return ((kWhole >> (kind & 31)) & 1u) != 0;
    }
    // self.name = value. A plain value (a number, a boolean) written to self's own member at the name's
    // hinted bucket, past the built-in names, that holds a kind a plain write replaces by its bits, is
    // written there inline: the cell and the bits the general write's PlainWriteCell takes. Routines write
    // their own members all the time. Everything else (the hint missed, a new member, a managed instance,
    // other kinds, built-in variables) goes out of line.
    [[gnu::always_inline]] void SetSelf(const Var& v, const Val& value) {
        SetSelf(v, static_cast<const RValue&>(value));
    }
    // The same for an argument or another value written as it lies (a constructor's K.Arg(i)): no value of
    // the routine's own is made for it; the write copies it as it would copy such a value.
    [[gnu::always_inline]] void SetSelf(const Var& v, const RValue& value) {
        const int32_t id = v.Id();
        if (id >= VARIABLE_BUILTIN_LIMIT && IsPlainKind(value.kind)) {
            if (ZPObjectBase* self = SelfObj(); self && !ManagedWrite(self)) {
                RValue* cell = self->MapMemberAtHint(id, v.BucketHint());
                if (cell && OverwrittenAsBits(cell->kind)) {
                    *cell = value;
                    return;
                }
            }
        }
        SetSelfSlow(v, value);
    }
    // A struct target (a vector, the {x, y} a geometry routine answers) has its own member at the name's
    // hinted bucket read here as Self reads self's, under any name: only an instance has built-in
    // variables, so an instance held as a struct value has its members past the built-in names read here
    // and the others out of line. Every other target goes out of line (GetOther).
    [[gnu::always_inline]] Val Get(const RValue& target, const Var& v) {
        if (target.Kind() == KIND_STRUCT) {
            const ZPObjectBase* object = target.pObj;
            const int32_t id = v.Id();
            if (object && id >= 0 &&
                (id >= VARIABLE_BUILTIN_LIMIT || object->m_kind != OBJECT_KIND_INSTANCE)) {
                const RValue* cell = object->MapMemberAtHint(id, v.BucketHint());
                if (cell && ReadAsBits(cell->kind)) return Val::Bits(*cell);
            }
            return GetSlow(target, v);
        }
        return GetOther(target, v);
    }
    // target.name = value: a plain value into a struct target's own member at the name's hinted bucket is
    // written inline as SetSelf writes self's (an instance held as a struct value: past the built-in
    // names only); everything else goes out of line.
    [[gnu::always_inline]] void Set(const RValue& target, const Var& v, const Val& value) {
        if (target.Kind() == KIND_STRUCT && IsPlainKind(value.kind)) {
            ZPObjectBase* object = target.pObj;
            const int32_t id = v.Id();
            if (object && id >= 0 &&
                (id >= VARIABLE_BUILTIN_LIMIT || object->m_kind != OBJECT_KIND_INSTANCE) &&
                !ManagedWrite(object)) {
                RValue* cell = object->MapMemberAtHint(id, v.BucketHint());
                if (cell && OverwrittenAsBits(cell->kind)) {
                    *cell = value;
                    return;
                }
            }
        }
        SetSlow(target, v, value);
    }
    // The same for a target given as a number (an object's index) or any value: no other copy is made.
    [[gnu::always_inline]] Val Get(const Val& target, const Var& v) {
        return Get(static_cast<const RValue&>(target), v);
    }
    [[gnu::always_inline]] void Set(const Val& target, const Var& v, const Val& value) {
        Set(static_cast<const RValue&>(target), v, value);
    }
    // Whether a write into the object is a managed instance's, which the general write checks.
    [[gnu::always_inline]] static bool ManagedWrite(const ZPObjectBase* object) {
        return ManagedObjectsActive && object->m_kind == OBJECT_KIND_INSTANCE;
    }
    Val Global(const Var& v);
    // A global built-in variable (`current_time`).
    static Val BuiltinGlobal(const Var& v);
    void SetGlobal(const Var& v, const Val& value);
    // A member of an object for writing, created when missing (a constructor's statics).
    static void SetMember(ZPObjectBase* object, const Var& v, const Val& value);

    // `new ctor(args)`: the constructor as a script or as a value (a struct literal's global).
    // `new` by a script's id constructs from the global named like the script; while that global holds a
    // method it is passed itself, which `new` takes as it would take the global it looks up by the id's
    // name. Otherwise the id goes, and `new` finds, makes or reports the global.
    // A constructor that is a compiled routine is run from here as the builtin runs it (Construct); every
    // other constructor, and everything `new` reports, is the builtin's.
    template <typename... A> Val New(const Script& ctor, const A&... args) {
        static_assert(sizeof...(A) < kMaxCallArgs, "more arguments than a call takes");
        if (const RValue* method = ConstructorMethod(ctor)) {
            if (CScriptRef* m = CompiledConstructor(*method))
                return ConstructOn(m, std::index_sequence_for<A...>{}, args...);
            RValue in[sizeof...(A) + 1] = {MethodArg(*method), OwnedArg(args)...};
            return CallOwned(NewBuiltin(), sizeof...(A) + 1, in);
        }
        RValue in[sizeof...(A) + 1] = {OwnedArg(ctor.Id()), OwnedArg(args)...};
        return CallOwned(NewBuiltin(), sizeof...(A) + 1, in);
    }
    template <typename... A> Val NewFrom(const Val& ctor, const A&... args) {
        static_assert(sizeof...(A) < kMaxCallArgs, "more arguments than a call takes");
        if (CScriptRef* m = CompiledConstructor(ctor))
            return ConstructOn(m, std::index_sequence_for<A...>{}, args...);
        RValue in[sizeof...(A) + 1] = {OwnedArg(ctor), OwnedArg(args)...};
        return CallOwned(NewBuiltin(), sizeof...(A) + 1, in);
    }
    // A struct literal {a: .., b: ..}: its routine (which sets the literal's variables on self from its
    // arguments, in order) goes into its global `___struct___<n>`, and `new` runs it. The global keeps
    // the method once made: a literal in a loop makes no new method object per pass.
    // The method is taken where it lies in the global's cell; a compiled constructor (the literal's routine
    // as the script table marks it) runs from here as the builtin runs it.
    template <typename... A> Val Literal(const Var& global, PFUNC_KWLScript routine, const A&... args) {
        static_assert(sizeof...(A) < kMaxCallArgs, "more arguments than a call takes");
        // A literal in a loop finds its own constructor where it left it: taken here, with no call.
        if (CScriptRef* m = KeptLiteralConstructor(global, routine))
            return ConstructOn(m, std::index_sequence_for<A...>{}, args...);
        if (const RValue* method = LiteralMethod(global, routine)) {
            if (CScriptRef* m = CompiledConstructor(*method))
                return ConstructOn(m, std::index_sequence_for<A...>{}, args...);
            RValue in[sizeof...(A) + 1] = {MethodArg(*method), OwnedArg(args)...};
            return CallOwned(NewBuiltin(), sizeof...(A) + 1, in);
        }
        return NewFrom(Global(global), args...);
    }
    // An array literal.
    template <typename... A> Val Array(const A&... args) {
        static_assert(sizeof...(A) <= kMaxCallArgs, "more arguments than a call takes");
        RValue in[sizeof...(A) > 0 ? sizeof...(A) : 1] = {OwnedArg(args)...};
        return CallOwned(ArrayBuiltin(), static_cast<int>(sizeof...(A)), in);
    }
    // a[i] for reading (the runner's bounds check and its error).
    Val Element(const Val& array, const Val& index);
    // a[i] = value, with the language's rules for writing into an array variable.
    void SetElement(RValue& array, const Val& index, const Val& value);

    // Methods: a method value of a compiled routine, bound to an object or unbound.
    static Val Method(PFUNC_KWLScript routine, ZPObjectBase* boundSelf = nullptr);
    // A constructor's start: its statics become self's prototype; on the first run only, `first`
    // fills the statics with the constructor's methods. Every loaded data file makes new statics,
    // so the first run is counted per load (`filledInLoad` holds the load that filled them).
    template <typename F> void ConstructorStart(const Script& ctor, uint32_t& filledInLoad, F first) {
        ZPObjectBase* statics = ctor.Statics();
        // `new` has linked the struct to the constructor's statics already (nearly every run): the link
        // rewritten with the same object changes nothing and has nothing new to report to the collector.
        ZPObjectBase* me = SelfObj();
        if (me && me->m_prototype != statics) SetStructPrototype(me, statics);
        if (filledInLoad != LoadNumber() && statics) first(statics);
        filledInLoad = LoadNumber();
    }

  private:
    // A call's own copy of an argument, made where the call is: a number or any value holding nothing to
    // count is its 16 bytes; a counted value takes a reference (out of line).
    template <typename T> static RValue OwnedArg(const T& a) {
        if constexpr (std::is_base_of_v<RValue, T>) {
            if (Val::CopiedWhole(a.kind)) return a;
            return CountedCopy(a);
        } else if constexpr (std::is_arithmetic_v<T>) {
            RValue r;
            r.val = static_cast<double>(a);
            r.flags = 0;
            r.kind = KIND_NUMBER;
            return r;
        } else {
            return Val::Give(Val(a));
        }
    }
    static RValue CountedCopy(const RValue& v);
    static const RValue* ConstructorMethod(const Script& ctor);
    // The method a constructor value holds when it is a compiled routine flagged a constructor and no
    // profiler counts builtin calls: `new` of it needs nothing of the builtin's call but its run. Null for
    // every other value.
    [[gnu::always_inline]] static CScriptRef* CompiledConstructor(const RValue& v) {
        if (v.Kind() != KIND_STRUCT || !v.pObj || v.pObj->m_kind != OBJECT_KIND_SCRIPTREF ||
            !(v.pObj->m_flags & OBJ_FLAG_CONSTRUCTOR) || ProfilerActive)
            return nullptr;
        CScriptRef* m = static_cast<CScriptRef*>(v.pObj);
        return m->m_compiledRoutine ? m : nullptr;
    }
    // The arguments laid out as a method call's (CallArgs), the struct made and the constructor run on it.
    template <size_t... I, typename... A>
    Val ConstructOn(CScriptRef* method, std::index_sequence<I...>, const A&... args) {
        CallArgs<sizeof...(A)> in;
        RValue* ptrs[sizeof...(A) + 1] = {in.Pass(I, args)...};
        return Construct(method, static_cast<int>(sizeof...(A)), ptrs);
    }
    // `new` of a compiled constructor as the builtin runs it (RunCompiledConstructor on a struct from
    // NewObjectValue), with the builtin current meanwhile, as its call makes it.
    Val Construct(CScriptRef* method, int argc, RValue** args);
    // The literal's compiled constructor when the global's member lies in the global object's map at the
    // name's hinted bucket and holds a method of the literal's own routine that CompiledConstructor takes:
    // the cell LiteralMethod would find there and leave as it is, and the method Literal would run from it.
    // Null for anything else, which LiteralMethod sees to (a global object with slots has no map member).
    [[gnu::always_inline]] static CScriptRef* KeptLiteralConstructor(const Var& global,
                                                                     PFUNC_KWLScript routine) {
        const ZPObjectBase* g = g_GlobalObject;
        const int32_t id = global.Id();
        if (!g || id < 0) return nullptr;
        const RValue* cell = g->MapMemberAtHint(id, global.BucketHint());
        if (!cell) return nullptr;
        CScriptRef* m = CompiledConstructor(*cell);
        return m && m->m_compiledRoutine == routine ? m : nullptr;
    }
    // The cell of the literal's global once it holds a method of the routine (given one when it holds
    // anything else); null without a global object.
    const RValue* LiteralMethod(const Var& global, PFUNC_KWLScript routine);
    // `new`'s own copy of the constructor's method, which a global holds: its bits. The method is read
    // for the call only and nothing stores this copy, so it has nothing to report to the collector (the
    // global holding the method is the collector's root).
    static RValue MethodArg(const RValue& method) { return method; }
    // An instance's built-in float field (Var::FloatField) as the number its getter gives.
    [[gnu::always_inline]] static Val FloatFieldOf(const ZPObjectBase* instance, uint16_t field) {
        float f;
        memcpy(&f, reinterpret_cast<const char*>(instance) + field, sizeof f);
        return Val(static_cast<double>(f));
    }
    // Whether an argument is a number (KIND_NUMBER as a call receives it), and that number's value.
    template <typename T>
    static constexpr bool MayBeNumber = std::is_base_of_v<RValue, T> || std::is_arithmetic_v<T>;
    template <typename T> static bool IsNumberArg(const T& a) {
        if constexpr (std::is_base_of_v<RValue, T>)
            return a.kind == KIND_NUMBER;
        else
            return true;
    }
    template <typename T> static double NumberOf(const T& a) {
        if constexpr (std::is_base_of_v<RValue, T>)
            return a.val;
        else
            return static_cast<double>(a);
    }
    // Every other builtin call: on argument copies the call owns, out of line. A builtin that takes this
    // many arguments with no profiler counting runs from here as the current builtin; anything else (an
    // index that names none, padding, the profiler) goes the runtime's in-place call. The copies are
    // released after either, also when a script exception leaves the builtin.
    template <typename... A> [[gnu::noinline]] Val CallBoxed(const Builtin& b, const A&... args) {
        constexpr int argc = static_cast<int>(sizeof...(A));
        // A builtin that only acts on numbers (a primitive's vertex) runs its action kernel on them, with
        // nothing to answer.
        if constexpr (argc > 0 && (MayBeNumber<A> && ...)) {
            if ((IsNumberArg(args) && ...)) {
                if (const ActionKernel act = b.ActionFor(argc)) {
                    const double in[argc] = {NumberOf(args)...};
                    act(in);
                    return Val();
                }
            }
        }
        // A builtin that only measures arguments like these (instance_exists of an id) answers from its
        // value kernel, which raises, changes and keeps nothing: it reads the values where they lie (one
        // value) or their bits, with no counted copies of the call's own.
        if constexpr (argc > 0 && (MayBeNumber<A> && ...)) {
            if (const ValueKernel measure = b.MeasureKernel(argc)) {
                double number;
                if constexpr (argc == 1 && (std::is_base_of_v<RValue, A> && ...)) {
                    if (measure((static_cast<const RValue*>(&args), ...), &number)) return Val(number);
                } else {
                    const RValue bits[argc] = {BitsArg(args)...};
                    if (measure(bits, &number)) return Val(number);
                }
            }
        }
        OwnedArgs<argc> in{{OwnedArg(args)...}};
        if constexpr (!(argc > 0 && (MayBeNumber<A> && ...))) {
            if (const ValueKernel measure = b.MeasureKernel(argc)) {
                double number;
                if (measure(in.values, &number)) return Val(number);
            }
        }
        Val result;
        const int32_t index = b.Id();
        if (__builtin_expect(static_cast<uint32_t>(index) < static_cast<uint32_t>(g_BuiltinFunctionCount) &&
                                 argc >= g_BuiltinFunctions[index].argc && !ProfilerActive,
                             1)) {
            const BuiltinFunctionEntry* entry = &g_BuiltinFunctions[index];
            CurrentBuiltinScope current(entry);
            entry->routine(result, m_self, m_other, argc, in.values);
        } else {
            CallBuiltinInPlace(m_self, m_other, result, argc, index, in.values);
        }
        return result;
    }
    // A call's value as the measuring kernel reads it: a value's own bits, a C++ number as a number.
    template <typename T> static RValue BitsArg(const T& a) {
        if constexpr (std::is_base_of_v<RValue, T>) {
            return a;
        } else {
            RValue r;
            r.val = static_cast<double>(a);
            r.flags = 0;
            r.kind = KIND_NUMBER;
            return r;
        }
    }
    // A call's own argument copies; whatever the builtin leaves in them is released with them.
    template <int N> struct OwnedArgs {
        RValue values[N > 0 ? N : 1];
        ~OwnedArgs() {
            for (int i = 0; i < N; ++i)
                if (Val::Released(values[i].kind)) Val::Release(values[i]);
        }
    };
    // The builtin its errors name while it runs; the previous one comes back after it.
    struct CurrentBuiltinScope {
        const BuiltinFunctionEntry* saved;
        explicit CurrentBuiltinScope(const BuiltinFunctionEntry* entry) : saved(g_CurrentBuiltin) {
            g_CurrentBuiltin = entry;
        }
        CurrentBuiltinScope(const CurrentBuiltinScope&) = delete;
        CurrentBuiltinScope& operator=(const CurrentBuiltinScope&) = delete;
        ~CurrentBuiltinScope() { g_CurrentBuiltin = saved; }
    };
    // A builtin call on argument copies the call owns: the runtime releases them after it, also when a
    // script exception leaves the builtin.
    Val CallOwned(const Builtin& b, int argc, RValue* args) {
        Val result;
        CallBuiltinOnOwnArgs(m_self, m_other, result, argc, b.Id(), args);
        return result;
    }
    // A method call's arguments as the callee takes them, by pointer. Every callee copies its arguments
    // before anything else runs, and a copy of a value holding nothing to count is its bits: such a value
    // is passed where it lies. So is a struct (a vector, a method): its copy is its bits and the report to
    // the collector, which the callee's own copy makes, into the same current container. A counted value
    // (whose copy takes a reference, or makes an array the callee's) and a C++ number become the call's
    // own value here, released after the call (bit i of `counted` marks one that may hold something).
    template <size_t N> struct CallArgs {
        RValue held[N > 0 ? N : 1];
        uint32_t counted = 0;
        CallArgs() = default;
        CallArgs(const CallArgs&) = delete;
        CallArgs& operator=(const CallArgs&) = delete;
        ~CallArgs() {
            for (uint32_t m = counted; m; m &= m - 1) {
                const RValue& v = held[__builtin_ctz(m)];
                if (Val::Released(v.kind)) Val::Release(v);
            }
        }
        template <typename T> [[gnu::always_inline]] RValue* Pass(size_t i, const T& a) {
            if constexpr (std::is_base_of_v<RValue, T>) {
                if (Val::CopiedWhole(a.kind) || a.kind == KIND_STRUCT)
                    return const_cast<RValue*>(static_cast<const RValue*>(&a));
                held[i] = Val::Counted(a);
                counted |= 1u << i;
            } else if constexpr (std::is_arithmetic_v<T>) {
                held[i].val = static_cast<double>(a);
                held[i].flags = 0;
                held[i].kind = KIND_NUMBER;
            } else {
                held[i] = Val::Give(Val(a));
                counted |= 1u << i;
            }
            return &held[i];
        }
    };
    template <size_t... I, typename... A>
    Val CallOn(CInstance* self, const Val& callable, std::index_sequence<I...>, const A&... args) {
        static_assert(sizeof...(A) <= kMaxCallArgs, "more arguments than a call takes");
        CallArgs<sizeof...(A)> in;
        RValue* ptrs[sizeof...(A) + 1] = {in.Pass(I, args)...};
        Val result;
        CallMethodValueFresh(self, m_other, result, static_cast<int>(sizeof...(A)), callable, ptrs);
        return result;
    }
    template <size_t... I, typename... A>
    Val CallOwnOn(const RValue* method, std::index_sequence<I...>, const A&... args) {
        static_assert(sizeof...(A) <= kMaxCallArgs, "more arguments than a call takes");
        CallArgs<sizeof...(A)> in;
        RValue* ptrs[sizeof...(A) + 1] = {in.Pass(I, args)...};
        Val result;
        CallOwnMethod(m_self, m_other, result, static_cast<int>(sizeof...(A)), method, ptrs);
        return result;
    }
    template <size_t... I, typename... A>
    Val RunOn(PFUNC_KWLScript routine, std::index_sequence<I...>, const A&... args) {
        static_assert(sizeof...(A) <= kMaxCallArgs, "more arguments than a call takes");
        CallArgs<sizeof...(A)> in;
        RValue* ptrs[sizeof...(A) + 1] = {in.Pass(I, args)...};
        Val result;
        routine(m_self, m_other, result, static_cast<int>(sizeof...(A)), ptrs);
        return result;
    }
    // The found method runs with the target as self, or with its own when it is bound (what
    // CallMethodValueFresh does with the method read the general way).
    template <size_t... I, typename... A>
    Val CallFoundOn(CInstance* self, CScriptRef* method, std::index_sequence<I...>, const A&... args) {
        static_assert(sizeof...(A) <= kMaxCallArgs, "more arguments than a call takes");
        CallArgs<sizeof...(A)> in;
        RValue* ptrs[sizeof...(A) + 1] = {in.Pass(I, args)...};
        Val result;
        if (method->m_boundSelf.Kind() == KIND_STRUCT && method->m_boundSelf.pObj)
            self = AsSelf(method->m_boundSelf.pObj);
        method->m_compiledRoutine(self, m_other, result, static_cast<int>(sizeof...(A)), ptrs);
        return result;
    }
    static CScriptRef* TargetMethod(const RValue& target, const Var& v);
    // Laid out where the call is: the arguments go by pointer and the global's method is entered from one
    // call of the runtime; whatever else the global holds is read and called out of line.
    template <size_t... I, typename... A>
    [[gnu::always_inline]] Val CallGlobalOn(const Var& fn, std::index_sequence<I...>, const A&... args) {
        static_assert(sizeof...(A) <= kMaxCallArgs, "more arguments than a call takes");
        constexpr int argc = static_cast<int>(sizeof...(A));
        CallArgs<sizeof...(A)> in;
        RValue* ptrs[sizeof...(A) + 1] = {in.Pass(I, args)...};
        Val result;
        if (!CallGlobalMethod(m_self, m_other, result, argc, fn.Id(), fn.BucketHint(), ptrs))
            CallGlobalGeneral(fn, argc, ptrs, result);
        return result;
    }
    [[gnu::noinline]] void CallGlobalGeneral(const Var& fn, int argc, RValue** args, RValue& result);
    [[gnu::noinline]] void SetSelfSlow(const Var& v, const RValue& value);
    [[gnu::noinline]] void SetSelfOther(const Var& v, const RValue& value);
    [[gnu::noinline]] void SetSelfGeneral(int32_t id, const RValue& value);
    [[gnu::noinline]] void SetSlow(const RValue& target, const Var& v, const Val& value);
    Val GetOther(const RValue& target, const Var& v);
    [[gnu::noinline]] Val GetBuiltinOf(CInstance* instance, const RValue& target, const Var& v);
    [[gnu::noinline]] Val GetSlow(const RValue& target, const Var& v);
    Val GetGeneral(const RValue& target, int32_t id);
    Val SelfSlow(const Var& v);
    friend class SelfRead;
    template <typename T> [[gnu::always_inline]] static const T& Eager(const T& a) { return a; }
    [[gnu::always_inline]] static Val Eager(const SelfRead& r) { return r; }
    // The most arguments a routine passes in one call (a script call's limit).
    static constexpr int kMaxCallArgs = 32;
    static Builtin& NewBuiltin();
    static Builtin& ArrayBuiltin();
    ScriptFrameScope m_frame;
    // Self and other are the scope's own (a with-statement switches these): every read of them is one load
    // from the scope, and the routine's parameters need no place in memory of their own.
    CInstance* m_self;
    CInstance* m_other;
    RValue* m_result;
};

// Made by KIT_BEGIN right after the scope, so gone just before it: the arguments are released for the
// routine's own declared count (ScriptFrameScope::ReleaseDeclaredArgs), a constant here.
template <int kDeclared> struct DeclaredArgs {
    Scope& scope;
    explicit DeclaredArgs(Scope& s) : scope(s) {}
    DeclaredArgs(const DeclaredArgs&) = delete;
    DeclaredArgs& operator=(const DeclaredArgs&) = delete;
    [[gnu::always_inline]] ~DeclaredArgs() { scope.ReleaseDeclaredArgs<kDeclared>(); }
};
// The same for an event's scope, which has no arguments.
struct EventArgs {
    Scope& scope;
    explicit EventArgs(Scope& s) : scope(s) {}
    EventArgs(const EventArgs&) = delete;
    EventArgs& operator=(const EventArgs&) = delete;
    [[gnu::always_inline]] ~EventArgs() { scope.NoArgsToRelease(); }
};

KIT_INLINE bool SelfRead::Peek(RValue& out) const {
    return m_scope.PeekSelf(m_var, out);
}
KIT_INLINE const RValue* SelfRead::MapCell() const {
    return m_scope.SelfMapCell(m_var);
}
inline Val SelfRead::Slow() const {
    return m_scope.SelfSlow(m_var);
}
KIT_INLINE SelfRead::operator Val() const {
    return m_scope.SelfValue(m_var);
}
KIT_INLINE bool SelfRead::Truth() const {
    RValue r;
    if (Peek(r)) {
        const uint32_t k = r.Kind();
        return k == KIND_NUMBER || k == KIND_BOOL ? r.val > 0.5 : Val::TruthOf(r);
    }
    return Slow().Truth();
}
KIT_INLINE double SelfRead::Real() const {
    RValue r;
    if (Peek(r)) return r.Kind() == KIND_NUMBER ? r.val : Val::RealOf(r);
    return Slow().Real();
}
// The operators with a read on either side or both: the read's bits go straight into the operator when
// its fast part finds them (no value is made of them); otherwise the read's value does.
#define KIT_READ_OPERATOR(R, OP, FN)                                                                         \
    KIT_INLINE R operator OP(const SelfRead& a, const Val& b) {                                              \
        RValue r;                                                                                            \
        if (a.Peek(r)) return FN(r, b);                                                                      \
        return FN(a.Slow(), b);                                                                              \
    }                                                                                                        \
    KIT_INLINE R operator OP(const Val& a, const SelfRead& b) {                                              \
        RValue r;                                                                                            \
        if (b.Peek(r)) return FN(a, r);                                                                      \
        return FN(a, b.Slow());                                                                              \
    }                                                                                                        \
    KIT_INLINE R operator OP(const SelfRead& a, const SelfRead& b) {                                         \
        RValue r, q;                                                                                         \
        if (a.Peek(r) && b.Peek(q)) return FN(r, q);                                                         \
        return FN(Val(a), Val(b));                                                                           \
    }
KIT_READ_OPERATOR(Val, +, AddOf)
KIT_READ_OPERATOR(Val, -, SubOf)
KIT_READ_OPERATOR(Val, *, MulOf)
KIT_READ_OPERATOR(Val, /, DivOf)
// A reference compared with a member that holds one of the same kind word (an instance id with another,
// as a walk's body compares each instance's owner with its own) is decided on the payloads where the member
// lies, as the general comparison decides it; any other pair takes the read's fast part and the operator.
// That answer is written as two returns of constants, not as the comparison's value: merged with the
// other paths' answers, a value would be kept as a flag and tested again by the caller's condition, while
// constants let the compiler jump from the payloads' compare straight to where the condition leads.
#define KIT_READ_EQUALITY(OP, FN)                                                                            \
    KIT_INLINE bool operator OP(const SelfRead& a, const Val& b) {                                           \
        if (b.kind == KIND_REF) {                                                                            \
            if (const RValue* cell = a.MapCell(); cell && cell->kind == KIND_REF) {                          \
                if (cell->v64 OP b.v64) return true;                                                         \
                return false;                                                                                \
            }                                                                                                \
        }                                                                                                    \
        RValue r;                                                                                            \
        if (a.Peek(r)) return FN(r, b);                                                                      \
        return FN(a.Slow(), b);                                                                              \
    }                                                                                                        \
    KIT_INLINE bool operator OP(const Val& a, const SelfRead& b) {                                           \
        if (a.kind == KIND_REF) {                                                                            \
            if (const RValue* cell = b.MapCell(); cell && cell->kind == KIND_REF) {                          \
                if (a.v64 OP cell->v64) return true;                                                         \
                return false;                                                                                \
            }                                                                                                \
        }                                                                                                    \
        RValue r;                                                                                            \
        if (b.Peek(r)) return FN(a, r);                                                                      \
        return FN(a, b.Slow());                                                                              \
    }                                                                                                        \
    KIT_INLINE bool operator OP(const SelfRead& a, const SelfRead& b) {                                      \
        RValue r, q;                                                                                         \
        if (a.Peek(r) && b.Peek(q)) return FN(r, q);                                                         \
        return FN(Val(a), Val(b));                                                                           \
    }
KIT_READ_EQUALITY(==, EqualOf)
KIT_READ_EQUALITY(!=, NotEqualOf)
#undef KIT_READ_EQUALITY
KIT_READ_OPERATOR(bool, <, LessOf)
KIT_READ_OPERATOR(bool, <=, LessEqualOf)
KIT_READ_OPERATOR(bool, >, GreaterOf)
KIT_READ_OPERATOR(bool, >=, GreaterEqualOf)
#undef KIT_READ_OPERATOR
KIT_INLINE Val operator-(const SelfRead& a) {
    return Val(-a.Real());
}

// A with-statement over a target, self and other switched per pass:
//   for (kit::With with(K, target); with.Next();) { ... }
class With : public WithLoop {
  public:
    With(Scope& scope, const Val& target) : WithLoop(scope.SelfRef(), scope.OtherRef(), target) {}
};

// ---- constant strings --------------------------------------------------------------------------

// A string literal of a compilation unit (a script file, or an object event with the methods made in
// it): made once while the program starts, over the literal's own text (never copied nor freed), held
// by this global and released when the program ends. A routine passes, stores, compares or joins it;
// nothing writes to it.
class ConstString {
  public:
    ConstString(const char* unit, const char* text);
    ~ConstString() { FreeValue(&m_value); }
    ConstString(const ConstString&) = delete;
    ConstString& operator=(const ConstString&) = delete;
    const RValue& Value() const { return m_value; }
    operator Val() const { return Val(m_value); } // NOLINT: a literal reads as a value
    const char* Unit() const { return m_unit; }
    const char* Text() const { return m_text; }
    const ConstString* Next() const { return m_next; }

  private:
    RValue m_value;
    const char* m_unit;
    const char* m_text;
    const ConstString* m_next;
};
// Every constant string, newest first.
const ConstString* FirstConstString();

// ---- the routines of a source file -------------------------------------------------------------

// One compiled routine under its table name. Constructors (and struct literals, which `new` runs)
// are marked: the data file's script table flags their slots.
struct Routine {
    const char* name;
    void* routine;
    bool constructor;
};
inline Routine ScriptRoutine(const char* name, PFUNC_KWLScript fn, bool constructor = false) {
    return {name, reinterpret_cast<void*>(fn), constructor};
}
inline Routine EventRoutine(const char* name, PFUNC_KWLEvent fn) {
    return {name, reinterpret_cast<void*>(fn), false};
}
// The routines of one script file or object, in source order.
struct RoutineList {
    const char* unit;
    const Routine* routines;
    int32_t count;
};

} // namespace kit

#define KIT_ROUTINE(fn) RValue& fn(CInstance* self, CInstance* other, RValue& result, int argc, RValue** argv)
#define KIT_EVENT(fn) void fn(CInstance* self, CInstance* other)
#define KIT_BEGIN(name, declared)                                                                            \
    kit::Scope K((name), self, other, result, argc, (declared), argv);                                       \
    kit::DeclaredArgs<(declared)> kit_declared_args_(K)
#define KIT_EVENT_BEGIN(name)                                                                                \
    kit::Scope K((name), self, other);                                                                       \
    kit::EventArgs kit_event_args_(K)
