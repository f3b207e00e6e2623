/*
 * Calls type, conversion, handle, method and weak reference builtins by name and compares the
 * kind, payload and error text they give. Most tests walk a table of arguments and wanted results,
 * with an ErrorCapture whose Take hands over the pending error text and leaves it empty for the
 * next check. EnsureBuiltinWorld runs first in each test, because names and function numbers are
 * looked up in the shared builtin table. Scripts added here and the buffer count hook are global
 * too, so state can pass from one test to the next.
 */
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Function/Function_Type.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/DS_Registry.h"
#include "builtins_support.h"

namespace {

RValue NewStruct() {
    RValue v{};
    NewStructValue(&v);
    return v;
}
// A struct whose prototype carries a class name, as constructors and struct literals make them.
RValue StructOfClass(const char* className) {
    // The name sits on a second struct that v points to as its prototype, so code that reads a
    // class name from v has to follow m_prototype.
    RValue v = NewStruct();
    RValue proto = NewStruct();
    proto.pObj->m_className = className;
    v.pObj->m_prototype = proto.pObj;
    return v;
}
// Wraps an object that already exists, without making one. The global object is passed to the
// builtins in this way.
RValue ObjectValue(ZPObjectBase* o) {
    RValue v = Kind(KIND_STRUCT);
    v.pObj = o;
    return v;
}

// A builtin of the test that records the arguments of its calls.
std::vector<std::string> g_args;
// Clears the list first, so g_args describes the latest call alone. A null text is stored as an
// empty string, and the allocated text is freed once the vector has its own copy.
void RecordArgs(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    g_args.clear();
    for (int i = 0; i < argc; ++i) {
        char* t = ValueToTextAlloc(&args[i]);
        g_args.push_back(t ? t : "");
        MemFree(t);
    }
    InitReal(&r, argc);
}
// Registers the recorder on first use and finds it by name after that, so repeated calls add no
// second entry. It is registered with -1 in place of a fixed count, since the range cases call it
// with differing numbers of arguments.
int32_t RecorderIndex() {
    int32_t idx = BuiltinIndexOf("test_record_args");
    if (idx < 0) {
        AddBuiltinFunction("test_record_args", RecordArgs, -1, false);
        idx = BuiltinIndexOf("test_record_args");
    }
    return idx;
}

TEST(TypeBuiltins, Tests) {
    EnsureBuiltinWorld();
    RValue s = NewStruct(), arr = Nums({1}), str = Str("12"), letters = Str("abc");
    RValue method = Call("method", {Undef(), Num(BuiltinIndexOf("abs"))});
    // With the extra bit set on its kind, the same 3 is expected to fail is_real and still pass
    // is_numeric.
    RValue marked = Num(3);
    marked.kind |= 0x40000000u; // a list's nested mark
    // The value keeps the struct kind while its object says instance, so is_struct has to look at
    // the object as well as at the kind.
    RValue instance = NewStruct();
    instance.pObj->m_kind = OBJECT_KIND_INSTANCE;
    // The is_nan rows follow conversion to a number: "12" converts and gives false, while "abc", a
    // string kind with no text set, arrays, structs and undefined give true. A null kind counts as
    // convertible. The is_struct rows also show that the struct kind alone, with no object
    // assigned, is not enough.
    struct {
        const char* name;
        RValue arg;
        bool want;
    } cases[] = {
        {"is_real", Num(1), true},
        {"is_real", marked, false},
        {"is_numeric", marked, true},
        {"is_numeric", I64(1), true},
        {"is_numeric", Ref(0x2000001, 0), true},
        {"is_numeric", str, false},
        {"is_bool", Bool(1), true},
        {"is_bool", Num(1), false},
        {"is_string", str, true},
        {"is_array", arr, true},
        {"is_undefined", Undef(), true},
        {"is_int32", I32(1), true},
        {"is_int64", I64(1), true},
        {"is_ptr", Ptr(nullptr), true},
        {"is_struct", s, true},
        {"is_struct", method, true},
        {"is_struct", instance, false},
        {"is_struct", Kind(KIND_STRUCT), false},
        {"is_method", method, true},
        {"is_method", s, false},
        {"is_callable", method, true},
        {"is_callable", Num(BuiltinIndexOf("abs")), true},
        {"is_callable", s, false},
        {"is_handle", Ref(0x2000001, 0), true},
        {"is_handle", Num(0), false},
        {"is_nan", arr, true},
        {"is_nan", Undef(), true},
        {"is_nan", s, true},
        {"is_nan", str, false},
        {"is_nan", letters, true},
        {"is_nan", Kind(KIND_STRING), true},
        {"is_nan", Bool(1), false},
        {"is_nan", Num(NAN), true},
        {"is_nan", Kind(KIND_NULL), false},
        {"is_infinity", Num(-INFINITY), true},
        {"is_infinity", Num(1e308), false},
        {"is_infinity", letters, false},
    };
    ErrorCapture errors;
    for (auto& c : cases) {
        // Names repeat in the table, so the row number is printed to tell which case failed.
        EXPECT_EQ(BoolOf(Call(c.name, {c.arg})), c.want) << c.name << " #" << (&c - cases);
        EXPECT_EQ(errors.Take(), "") << c.name; // is_nan and is_infinity convert quietly
    }
    // The object was created as a struct, so its kind is put back before the test lets go of it.
    instance.pObj->m_kind = OBJECT_KIND_STRUCT;
    FreeValue(&str);
    FreeValue(&letters);
}

TEST(TypeBuiltins, KindAndClassNames) {
    EnsureBuiltinWorld();
    ErrorCapture errors;
    RValue weak = Call("weak_ref_create", {NewStruct()});
    RValue method = Call("method", {Undef(), Num(BuiltinIndexOf("abs"))});
    // typeof gives "struct" for weak references and the global object alike; instanceof tells them
    // apart. Class names lose a known prefix: "kwl_Script_Foo" becomes "Foo" and "___struct___"
    // becomes "struct", while "Bar" stays as it is.
    struct {
        RValue v;
        const char* typeName;
        const char* className; // null: undefined
    } cases[] = {
        {Num(1), "number", nullptr},
        {I32(1), "int32", nullptr},
        {Bool(1), "bool", nullptr},
        {Ref(0x2000001, 1), "ref", nullptr},
        {Undef(), "undefined", nullptr},
        {Nums({}), "array", nullptr},
        {method, "method", "function"},
        {weak, "struct", "weakref"},
        {StructOfClass("kwl_Script_Foo"), "struct", "Foo"},
        {StructOfClass("___struct___"), "struct", "struct"},
        {StructOfClass("Bar"), "struct", "Bar"},
        {ObjectValue(g_GlobalObject), "struct", "global"},
        {Kind(0x99), "unknown", nullptr},
    };
    for (auto& c : cases) {
        RValue t = Call("typeof", {c.v});
        EXPECT_EQ(TextOf(t), c.typeName);
        FreeValue(&t);
        RValue k = Call("instanceof", {c.v});
        if (c.className) {
            EXPECT_EQ(TextOf(k), c.className);
        } else {
            EXPECT_EQ(k.Kind(), (uint32_t)KIND_UNDEFINED);
        }
        FreeValue(&k);
    }
    EXPECT_EQ(errors.Take(), "");
    // The loop must have left no error behind, or its text would mix with this one. An unset
    // argument gives undefined and an error, unlike the unknown kind 0x99 above, which is answered
    // with "unknown" quietly.
    EXPECT_EQ(Call("typeof", {Kind(KIND_UNSET)}).Kind(), (uint32_t)KIND_UNDEFINED);
    EXPECT_EQ(errors.Take(), "typeof : argument is unset");
    Call("instanceof", {Num(1), Num(2)});
    EXPECT_EQ(errors.Take(), "too many arguments to instanceof");

    // is_instanceof walks the prototype chain for the constructor's name.
    int32_t script = Script_Add("Ctor", -1);
    // Builds a chain of two steps: grandChild leads to the fromCtor object, which leads to the
    // prototype named "Ctor". A check that looked only at the first prototype would miss
    // grandChild.
    RValue fromCtor = StructOfClass("Ctor");
    RValue grandChild = NewStruct();
    grandChild.pObj->m_prototype = fromCtor.pObj;
    // Script numbers are passed to the builtins with 100000 added, which keeps them apart from
    // builtin indices.
    double ctor = 100000 + script;
    EXPECT_TRUE(BoolOf(Call("is_instanceof", {fromCtor, Num(ctor)})));
    EXPECT_TRUE(BoolOf(Call("is_instanceof", {grandChild, Num(ctor)})));
    EXPECT_FALSE(BoolOf(Call("is_instanceof", {StructOfClass("Other"), Num(ctor)})));
    EXPECT_FALSE(BoolOf(Call("is_instanceof", {fromCtor, Num(-1)})));
    // The number is moved out of the script range, so it names no constructor; the answer is a
    // plain false.
    EXPECT_FALSE(BoolOf(Call("is_instanceof", {fromCtor, Num(ctor + 0x1000000)})));
    EXPECT_FALSE(BoolOf(Call("is_instanceof", {weak, Num(ctor)})));
    // A builtin can stand as the constructor too: the class name "abs" is matched with the name
    // found at that builtin's index.
    EXPECT_TRUE(BoolOf(Call("is_instanceof", {StructOfClass("abs"), Num(BuiltinIndexOf("abs"))})));
    // A method value is accepted in place of the number and resolves to the same script.
    RValue ctorMethod = Call("method", {Undef(), Num(ctor)});
    EXPECT_TRUE(BoolOf(Call("is_instanceof", {fromCtor, ctorMethod})));
}

TEST(TypeBuiltins, Conversions) {
    EnsureBuiltinWorld();
    RValue twelve = Str("12"), yes = Str("true");
    RValue r = Call("real", {twelve});
    EXPECT_EQ(r.Kind(), (uint32_t)KIND_NUMBER);
    EXPECT_EQ(r.val, 12);
    r = Call("bool", {yes});
    EXPECT_EQ(r.Kind(), (uint32_t)KIND_BOOL);
    EXPECT_EQ(r.val, 1);
    // 2.7 tells dropping the fraction from rounding, which would give 3. The result is read from
    // v64, whereas the bool and real results are read from val.
    r = Call("int64", {Num(2.7)});
    EXPECT_EQ(r.Kind(), (uint32_t)KIND_INT64);
    EXPECT_EQ(r.v64, 2);
    r = Call("real", {Num(NAN)});
    EXPECT_TRUE(std::isnan(r.val));
    FreeValue(&twelve);
    FreeValue(&yes);
}

// Handles are parsed from text of the form "ref type index". The result is a reference only if the
// type is known and the index passes the validity test for that type; otherwise it is undefined.
TEST(TypeBuiltins, HandleParse) {
    EnsureBuiltinWorld();
    // The list has to exist while the table runs, since its index is what makes the first row
    // valid. The same index under ds_map is refused, so the type decides where the index is looked
    // up.
    int32_t list = DS_ExtListCreate();
    std::string live = "ref ds_list " + std::to_string(list);
    struct {
        std::string text;
        bool valid;
        int32_t code, index;
    } cases[] = {
        {live, true, 0x2000001, list},
        {"ref ds_list 999", false, 0, 0},
        {"ref ds_map " + std::to_string(list), false, 0, 0}, // no map of that index
        {"ref instance -7", true, 0x4000001, -7},            // negative indices pass "below" tests
        {"ref layer 5 trailing", true, 0x8000006, 5},
        {"ref buffer 0", false, 0, 0}, // no buffers
        {"ref nonsense 3", false, 0, 0},
        {"grid 3", false, 0, 0},
        {"ref ds_list", false, 0, 0}, // no index: atoi of nothing is 0, and list 0 ...
    };
    for (auto& c : cases) {
        RValue text = Str(c.text.c_str());
        RValue r = Call("handle_parse", {text});
        // The answer depends on whether a list 0 exists at this moment, and the list made above
        // may be that one. The expectation therefore asks Ref_IsValid instead of fixing a result.
        if (c.text == "ref ds_list") {
            EXPECT_EQ(r.Kind() == KIND_REF, Ref_IsValid(0x2000001, 0)) << c.text; // ... names list 0
        } else if (c.valid) {
            // Stops the test on a wrong kind, because the type and index below can only be read
            // from a reference.
            ASSERT_EQ(r.Kind(), (uint32_t)KIND_REF) << c.text;
            EXPECT_EQ(RefValueType(&r), c.code);
            EXPECT_EQ(RefValueIndex(&r), c.index);
        } else {
            EXPECT_EQ(r.Kind(), (uint32_t)KIND_UNDEFINED) << c.text;
        }
        FreeValue(&text);
    }
    // Once destroyed, the index that parsed as valid above must stop being valid.
    DS_DestroyList(list);
    EXPECT_FALSE(Ref_IsValid(0x2000001, list));
    // Services answer for the handles of their areas.
    g_RefValidityServices.bufferCount = [] { return 2; };
    // With a count of 2, index 1 lies below the count and is valid, while 2 is the first one
    // outside.
    EXPECT_TRUE(Ref_IsValid(0x8000001, 1));
    EXPECT_FALSE(Ref_IsValid(0x8000001, 2));
    // The hook is global. Left set, it would make "ref buffer 0" valid in a later run of the table
    // above, which expects no buffers.
    g_RefValidityServices.bufferCount = nullptr;
}

// A method without a self is shared: asking twice for the same function gives the same object. A
// bound method carries its own self, so it must be a new object on each call, or two holders would
// share one binding.
TEST(TypeBuiltins, MethodsAreCachedOnlyWhenUnbound) {
    EnsureBuiltinWorld();
    ErrorCapture errors;
    // This index has to come back unchanged from method_get_index below, which works for a name
    // that is the last of those sharing its routine.
    double fn = BuiltinIndexOf("array_length_1d");
    RValue a = Call("method", {Undef(), Num(fn)});
    RValue b = Call("method", {Undef(), Num(fn)});
    ASSERT_EQ(a.Kind(), (uint32_t)KIND_STRUCT);
    EXPECT_EQ(a.pObj, b.pObj);
    RValue self = NewStruct();
    RValue c = Call("method", {self, Num(fn)});
    RValue d = Call("method", {self, Num(fn)});
    EXPECT_NE(c.pObj, d.pObj);
    EXPECT_NE(c.pObj, a.pObj);
    EXPECT_EQ(Call("method_get_self", {c}).pObj, self.pObj);
    EXPECT_EQ(Call("method_get_self", {a}).Kind(), (uint32_t)KIND_UNDEFINED);
    // method_get_index finds the later of two names that share a routine.
    RValue idx = Call("method_get_index", {a});
    ASSERT_EQ(idx.Kind(), (uint32_t)KIND_REF);
    // method_get_index wraps the index in a reference, so type and index are checked apart.
    // Method_GetFunctionIndex gives the bare number.
    EXPECT_EQ(RefValueType(&idx), 0x1000005);
    EXPECT_EQ(RefValueIndex(&idx), (int32_t)fn);
    EXPECT_EQ(Method_GetFunctionIndex(&c), (int32_t)fn);
    // A plain number is no method; the result is undefined and no error is raised.
    EXPECT_EQ(Call("method_get_index", {Num(3)}).Kind(), (uint32_t)KIND_UNDEFINED);
    // Scripts.
    int32_t script = Script_Add("scr_thing", -1);
    // Sharing holds for scripts as well, and the function index keeps the 100000 that was added to
    // the script number.
    RValue m1 = Call("method", {Undef(), Num(100000 + script)});
    RValue m2 = Call("method", {Undef(), Num(100000 + script)});
    EXPECT_EQ(m1.pObj, m2.pObj);
    EXPECT_EQ(Method_GetFunctionIndex(&m1), 100000 + script);
    RValue text = Call("string", {m1});
    EXPECT_EQ(TextOf(text), "function scr_thing");
    FreeValue(&text);
    // Binding an existing method makes a new object around the same function. m1 has to stay
    // unbound, because other callers may hold the shared object.
    RValue rebound = Call("method", {self, m1});
    EXPECT_NE(rebound.pObj, m1.pObj);
    EXPECT_EQ(Call("method_get_self", {rebound}).pObj, self.pObj);
    EXPECT_EQ(errors.Take(), "");
    // Targets that name no instance.
    EXPECT_EQ(Call("method", {Num(-4), Num(fn)}).Kind(), (uint32_t)KIND_UNDEFINED);
    EXPECT_EQ(errors.Take(), "Unable to find instance for id -4");
    EXPECT_EQ(Call("method", {Num(-16), Num(fn)}).pObj, a.pObj); // noone: unbound
    // Numbers that fit neither a builtin nor the script range give undefined without an error.
    EXPECT_EQ(Call("method", {Undef(), Num(-1)}).Kind(), (uint32_t)KIND_UNDEFINED);
    EXPECT_EQ(Call("method", {Undef(), Num(0x1000000 + 99999)}).Kind(), (uint32_t)KIND_UNDEFINED);
    // A number within the script range that has no script gives the struct kind with a null
    // object. The kind alone therefore doesn't prove that pObj can be followed.
    RValue none = Call("method", {Undef(), Num(100000 + 5000)});
    EXPECT_EQ(none.Kind(), (uint32_t)KIND_STRUCT);
    EXPECT_EQ(none.pObj, nullptr);
    EXPECT_EQ(errors.Take(), "");
}

TEST(TypeBuiltins, MethodCallRanges) {
    EnsureBuiltinWorld();
    RValue m = Call("method", {Undef(), Num(RecorderIndex())});
    RValue arr = Nums({1, 2, 3});
    // The optional values after the array are an offset and a count. A negative offset counts from
    // the end, so -1 on three elements starts at index 2 and passes "3". A negative count walks
    // backward: offset 2 with count -2 passes indices 2 and 1, giving "3", "2". A count of 10
    // stops at the end of the array.
    struct {
        std::vector<RValue> more;
        Texts want;
    } cases[] = {
        {{}, {"1", "2", "3"}},
        {{Num(-1)}, {"3"}},
        {{Num(2), Num(-2)}, {"3", "2"}},
        {{Num(0), Num(10)}, {"1", "2", "3"}},
        {{Num(1), Num(1)}, {"2"}},
        {{Num(-10)}, {"1", "2", "3"}}, // a start before the array is clamped to it
        {{Num(3), Num(-2)}, {"3"}},    // a backward walk from the end starts at the last element
        {{Num(5), Num(2)}, {}},
    };
    for (auto& c : cases) {
        std::vector<RValue> args{m, arr};
        args.insert(args.end(), c.more.begin(), c.more.end());
        // The marker tells a call without arguments from no call at all: for offset 5 the list
        // must end up empty, which happens only if the recorder ran.
        g_args = {"not called"};
        Call("method_call", args);
        EXPECT_EQ(g_args, c.want) << (&c - cases);
    }
    ErrorCapture errors;
    // A second argument of the wrong type raises an error, while leaving it out gives undefined
    // quietly.
    Call("method_call", {m, Num(1)});
    EXPECT_EQ(errors.Take(), "method_call : argument 1 must be an array");
    EXPECT_EQ(Call("method_call", {m}).Kind(), (uint32_t)KIND_UNDEFINED);
    EXPECT_EQ(errors.Take(), "");
}

// A method that throws a script exception: the copies of the elements made for the call are released
// all the same (a string element is held by the array alone afterwards).
void ThrowingMethod(RValue&, CInstance*, CInstance*, int, RValue*) {
    throw ZPKWLException(Num(1));
}
TEST(TypeBuiltins, MethodCallReleasesItsArgumentsWhenTheMethodThrows) {
    EnsureBuiltinWorld();
    RValue m = Kind(KIND_STRUCT);
    // The function object is built directly from the routine, so the builtin table gets no entry
    // for it.
    m.pObj = NewNativeFunctionObject(ThrowingMethod, -1, false);
    RValue text = Str("held by the array");
    RValue arr = Arr({text, Num(2)});
    // Read after the array is built, so any reference the array holds is already part of the
    // baseline.
    const int32_t before = text.pString->refcount;
    // Three runs make a leak add up: one reference lost per call would leave the count at before +
    // 3.
    for (int run = 0; run < 3; ++run)
        EXPECT_THROW(Call("method_call", {m, arr}), ZPKWLException);
    EXPECT_EQ(text.pString->refcount, before);
    FreeValue(&arr);
    FreeValue(&text);
}

TEST(TypeBuiltins, WeakReferences) {
    EnsureBuiltinWorld();
    ErrorCapture errors;
    RValue target = NewStruct(), other = NewStruct();
    RValue w = Call("weak_ref_create", {target});
    RValue w2 = Call("weak_ref_create", {other});
    EXPECT_TRUE(BoolOf(Call("weak_ref_alive", {w})));
    other.pObj->ClearWeakRefs(); // what freeing the target does to its weak references
    EXPECT_FALSE(BoolOf(Call("weak_ref_alive", {w2})));
    // A struct that is not a weak reference gives undefined instead of false, so callers can tell
    // "dead" from "wrong kind".
    EXPECT_EQ(Call("weak_ref_alive", {target}).Kind(), (uint32_t)KIND_UNDEFINED);

    // The values after the array are an offset and a count. An element that is no weak reference
    // makes the result undefined, even behind a live one. Offset 1 on {w2, w} looks at w alone and
    // gives true; offset 0 with count 1 sees only the cleared w2 and gives false. Offset -1 with
    // count 2 leaves one element, w. An empty range, from offset 2 or count 0, is undefined.
    struct {
        std::vector<RValue> args;
        int want; // 1 true, 0 false, -1 undefined
    } cases[] = {
        {{Arr({w, w2})}, 1},
        {{Arr({w2})}, 0},
        {{Arr({w, Num(5)})}, -1},
        {{Arr({Num(5), w})}, -1},
        {{Arr({w2, w}), Num(1)}, 1},
        {{Arr({w2, w}), Num(0), Num(1)}, 0},
        {{Arr({w, w2}), Num(-1), Num(2)}, 1}, // a negative offset shortens the count
        {{Arr({w, w2}), Num(2)}, -1},
        {{Arr({w, w2}), Num(0), Num(0)}, -1},
    };
    for (auto& c : cases) {
        RValue r = Call("weak_ref_any_alive", c.args);
        int got = r.Kind() == KIND_UNDEFINED ? -1 : (BoolOf(r) ? 1 : 0);
        EXPECT_EQ(got, c.want) << (&c - cases);
    }
    EXPECT_EQ(errors.Take(), "");
    // Each of these gives undefined together with an error. An empty array is reported, whereas an
    // empty range of a filled array, as in the table above, stays quiet.
    struct {
        const char* name;
        std::vector<RValue> args;
        const char* error;
    } errorCases[] = {
        {"weak_ref_create", {Num(1)}, "invalid argument passed to weak_ref_create"},
        {"weak_ref_create", {}, "incorrect number of arguments to weak_ref_create"},
        {"weak_ref_alive", {w, w}, "incorrect number of arguments to weak_ref_alive"},
        {"weak_ref_any_alive", {}, "incorrect number of arguments to weak_ref_any_alive"},
        {"weak_ref_any_alive", {Num(1)}, "first argument to weak_ref_any_alive is not an array"},
        {"weak_ref_any_alive", {Nums({})}, "array passed to weak_ref_any_alive is invalid"},
    };
    for (auto& c : errorCases) {
        EXPECT_EQ(Call(c.name, c.args).Kind(), (uint32_t)KIND_UNDEFINED) << c.name;
        EXPECT_EQ(errors.Take(), c.error);
    }
}

} // namespace
