// Runs assembled bytecode in-process: the assembler's symbols are linked against the runner's own
// registries (variables by name, functions by name, strings in a private table), each unit becomes a
// script with a bytecode code unit, and fatal interpreter errors are recorded instead of ending the
// test process.
#pragma once
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Function/Function_Debug.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Builtin.h"
#include "builder/Builder_Assembler.h"
#include "code/test_world.h"

// Builtins the test programs call.
inline void VmTestAbs(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    AssignReal(&r, argc > 0 ? std::fabs(ValueToReal(&args[0])) : 0);
}
inline void VmTestIsUndefined(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
    AssignBool(&r, argc > 0 && args[0].Kind() == KIND_UNDEFINED);
}
inline void VmTestUndefined(RValue&, CInstance*, CInstance*, int, RValue*) {}

// A complete collection in the middle of running code (the headless option set aside), counted.
inline int g_VmTestCollections = 0;
inline void VmTestCollect(RValue& r, CInstance*, CInstance*, int, RValue*) {
    bool headless = g_GCHeadless;
    g_GCHeadless = false;
    GCCollectNow();
    g_GCHeadless = headless;
    ++g_VmTestCollections;
    AssignReal(&r, 0);
}

inline int g_LastExitCode = 0;
inline int g_ExitCount = 0;
inline void RecordExit(int code) {
    g_LastExitCode = code;
    ++g_ExitCount;
}

class VMTest : public ::testing::Test {
  protected:
    ErrorCapture errors;
    std::vector<std::string> strings;
    std::vector<const char*> stringPtrs;
    kiln::AsmProgram program;
    std::vector<int32_t> scripts; // script index of each unit

    void SetUp() override {
        EnsureObjectWorld();
        if (BuiltinIndex("show_debug_message") < 0) RegisterDebugFunctions();
        if (BuiltinIndex("@@try_hook@@") < 0) RegisterCompilerIntrinsics();
        if (BuiltinIndex("vm_abs") < 0) {
            AddBuiltinFunction("vm_abs", VmTestAbs, 1, false);
            AddBuiltinFunction("vm_is_undefined", VmTestIsUndefined, 1, false);
            AddBuiltinFunction("vm_undefined", VmTestUndefined, 0, false);
        }
        VM_Init();
        g_VMExitProcess = RecordExit;
        g_ExitCount = 0;
        g_LastExitCode = 0;
        g_VMBadRefsIgnore = false;
    }
    void TearDown() override {
        ForgetScriptMethods();
        Script_Free();
        VM_SetStringTable(nullptr, 0);
    }

    // `new` with a script's id keeps the script's method in the global object under the script's name;
    // the global object outlives the scripts, so the method goes with them, or a later test's `new` of
    // a script of that name would run the freed one.
    void ForgetScriptMethods() {
        for (size_t i = 0; i < scripts.size() && i < program.units.size(); ++i) {
            const int32_t id = Variable_FindId(program.units[i].name.c_str());
            RValue* cell = id >= 0 ? ObjectOwnMember(g_GlobalObject, id) : nullptr;
            if (!cell || cell->Kind() != KIND_STRUCT || !cell->pObj ||
                cell->pObj->m_kind != OBJECT_KIND_SCRIPTREF)
                continue;
            if (static_cast<CScriptRef*>(cell->pObj)->m_script == Script_Get(scripts[i])) {
                FreeValue(cell);
                InitUnsetValue(cell);
            }
        }
    }

    // Assembles and links; every unit becomes script i (callable as 100000 + i).
    void Load(const std::string& text) {
        ForgetScriptMethods();
        std::string error;
        ASSERT_TRUE(kiln::Assemble(text, program, error)) << error;
        Script_Free();
        scripts.clear();
        for (const kiln::AsmUnit& u : program.units)
            scripts.push_back(Script_Add(u.name.c_str(), -1));
        program.Link(
            [](const std::string& name, int32_t inst) {
                if (inst == -6) return BuiltinVariable_Find(name.c_str());
                return Variable_FindOrAdd(name.c_str());
            },
            [](const std::string& name) {
                int32_t idx = -1;
                FindFunctionIndex(name.c_str(), &idx);
                return idx;
            },
            [this](const std::string& text) {
                for (size_t i = 0; i < strings.size(); ++i)
                    if (strings[i] == text) return static_cast<int32_t>(i);
                strings.push_back(text);
                return static_cast<int32_t>(strings.size()) - 1;
            });
        stringPtrs.clear();
        for (const std::string& s : strings)
            stringPtrs.push_back(s.c_str());
        VM_SetStringTable(stringPtrs.data(), static_cast<int32_t>(stringPtrs.size()));
        for (size_t i = 0; i < program.units.size(); ++i)
            Script_Get(scripts[i])->m_code = MakeUnit(program.units[i], static_cast<int32_t>(i));
    }

    static CCode* MakeUnit(const kiln::AsmUnit& u, int32_t index) {
        CCode* code = new CCode(0x7FFF0000 + index, 0); // high ids no real unit has, for many units
        code->m_code = new VMBuffer();
        code->m_code->CopyFrom(u.words.data(), static_cast<int32_t>(u.words.size() * 4));
        static std::deque<std::string> names; // the unit does not own its name: kept for the process
        names.push_back(u.name);
        code->m_name = names.back().c_str();
        code->m_argsCount = u.args & 0x1FFF;
        code->m_flags = u.args >> 13;
        code->m_localsCount = u.locals;
        code->m_codeIndex = index;
        return code;
    }

    CCode* Unit(const std::string& name) {
        for (size_t i = 0; i < program.units.size(); ++i)
            if (program.units[i].name == name) return Script_Get(scripts[i])->m_code;
        return nullptr;
    }

    // Runs a unit with self = other = the global object; answers the result. The arguments' references
    // are the run's: it releases them afterwards (a caller keeping a counted value passes a copy).
    RValue Run(const std::string& name, std::vector<RValue> args = {}, CInstance* self = nullptr) {
        RValue result = Undef();
        CInstance* s = self ? self : reinterpret_cast<CInstance*>(g_GlobalObject);
        VM_ExecCode(Unit(name), s, s, &result, nullptr, static_cast<int32_t>(args.size()),
                    args.empty() ? nullptr : args.data());
        for (RValue& a : args)
            FreeValue(&a);
        return result;
    }

    double Global(const char* name) {
        RValue v = Undef();
        GetGlobalVariable(Variable_FindOrAdd(name), WholeValueIndex, &v, false, false);
        double d = v.Kind() == KIND_NUMBER || v.Kind() == KIND_BOOL ? v.val : NAN;
        FreeValue(&v);
        return d;
    }
};
