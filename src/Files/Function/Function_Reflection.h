// Variable and struct reflection builtins: global variables, instance variables and struct members
// reached by name or by a precomputed hash (test, read, write, list, count, remove, iterate), and the
// static link of a struct. The instance and struct families share their routines, so an instance
// value, a struct value or a target number is accepted by each.
#pragma once
#include "Files/Code/Code_Value.h"

#define KW_REFLECTION_BUILTIN(name)                                                                          \
    void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
KW_REFLECTION_BUILTIN(F_VariableGlobalExists);
KW_REFLECTION_BUILTIN(F_VariableGlobalGet);
KW_REFLECTION_BUILTIN(F_VariableGlobalSet);
KW_REFLECTION_BUILTIN(F_VariableExists);
KW_REFLECTION_BUILTIN(F_VariableGet);
KW_REFLECTION_BUILTIN(F_VariableSet);
KW_REFLECTION_BUILTIN(F_VariableSetPre);
KW_REFLECTION_BUILTIN(F_VariableSetPost);
KW_REFLECTION_BUILTIN(F_VariableGetNames);
KW_REFLECTION_BUILTIN(F_VariableNamesCount);
KW_REFLECTION_BUILTIN(F_VariableRemove);
KW_REFLECTION_BUILTIN(F_VariableGetHash);
KW_REFLECTION_BUILTIN(F_StructGetFromHash);
KW_REFLECTION_BUILTIN(F_StructSetFromHash);
KW_REFLECTION_BUILTIN(F_StructForeach);
KW_REFLECTION_BUILTIN(F_StaticGet);
KW_REFLECTION_BUILTIN(F_StaticSet);
#undef KW_REFLECTION_BUILTIN
