// Helpers of the builtin-library tests: the object world the method and struct builtins need,
// builtins called by name as scripts call them, and readers of results.
#pragma once
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Function/Function_Math.h"
#include "Platform/MemoryManager.h"
#include "support/call_builtin.h"
#include "values/values_support.h"

// The global object and container (made once), and the maths family in the builtin table.
inline void EnsureBuiltinWorld() {
    static bool made = [] {
        MarkMainThread();
        if (Variable_NameCapacity() == 0) Variable_InitRegistry(0, 0);
        if (!g_GlobalObject)
            g_GlobalObject = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
        if (!g_GlobalContainer) CreateGlobalContainer();
        return true;
    }();
    (void)made;
    int32_t idx;
    if (!FindFunctionIndex("is_bool", &idx)) RegisterMathFunctions();
}

inline int32_t BuiltinIndexOf(const char* name) {
    EnsureBuiltinWorld();
    int32_t idx = -1;
    FindFunctionIndex(name, &idx);
    return idx;
}

// Calls a builtin by name with copies of the arguments (the caller keeps and releases its values).
inline RValue Call(const char* name, std::vector<RValue> args = {}) {
    EnsureBuiltinWorld();
    return CallBuiltinByName(name, std::move(args));
}

inline RValue Undef() {
    return Kind(KIND_UNDEFINED);
}

inline double NumOf(const RValue& v) {
    EXPECT_TRUE(v.Kind() == KIND_NUMBER || v.Kind() == KIND_BOOL) << "kind " << v.Kind();
    return v.val;
}
inline bool BoolOf(const RValue& v) {
    EXPECT_EQ(v.Kind(), (uint32_t)KIND_BOOL);
    return v.val > 0.5;
}
inline std::string TextOf(const RValue& v) {
    EXPECT_EQ(v.Kind(), (uint32_t)KIND_STRING);
    const char* t = ValueStringText(&v);
    return t ? t : "";
}
// The elements of an array as display texts ("1", "a", "[2,3]" ...), for compact comparisons.
inline std::vector<std::string> Items(const RValue& v) {
    std::vector<std::string> out;
    EXPECT_EQ(v.Kind(), (uint32_t)KIND_ARRAY);
    if (v.Kind() != KIND_ARRAY || !v.pArray) return out;
    for (int32_t i = 0; i < v.pArray->length; ++i) {
        char* t = ValueToTextAlloc(&v.pArray->pItems[i]);
        out.push_back(t ? t : "");
        MemFree(t);
    }
    return out;
}
using Texts = std::vector<std::string>;
inline RValue Nums(std::initializer_list<double> items) {
    RValue v{};
    v.kind = KIND_ARRAY;
    v.pArray = NewArrayRecord();
    int32_t i = 0;
    for (double d : items) {
        RValue n = Num(d);
        SetArrayElement(&v, &n, nullptr, i++);
    }
    return v;
}
