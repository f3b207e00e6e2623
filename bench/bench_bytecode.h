// Bytecode for the benchmarks: assembled text made into scripts that the interpreter runs, so a
// benchmark can time a builtin against the same work written in plain script.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Script/Script_Main.h"
#include "builder/Builder_Assembler.h"

namespace bench_support {

// Assembles one program into scripts with bytecode units (the world, registry and builtins made by
// the caller); answers the unit named `entry`.
inline CCode* LoadBytecode(const char* text, const char* entry) {
    kiln::AsmProgram p;
    std::string error;
    if (!kiln::Assemble(text, p, error)) {
        fprintf(stderr, "%s\n", error.c_str());
        abort();
    }
    std::vector<int32_t> scripts;
    for (const kiln::AsmUnit& u : p.units)
        scripts.push_back(Script_Add(u.name.c_str(), -1));
    p.Link([](const std::string& n, int32_t) { return Variable_FindOrAdd(n.c_str()); },
           [](const std::string& n) {
               int32_t i = -1;
               FindFunctionIndex(n.c_str(), &i);
               return i;
           },
           [](const std::string& t) {
               // The texts of push.s, kept for the process: the interpreter's string table.
               static std::deque<std::string> texts;
               static std::vector<const char*> table;
               for (size_t i = 0; i < texts.size(); ++i)
                   if (texts[i] == t) return static_cast<int32_t>(i);
               texts.push_back(t);
               table.push_back(texts.back().c_str());
               VM_SetStringTable(table.data(), static_cast<int32_t>(table.size()));
               return static_cast<int32_t>(texts.size()) - 1;
           });
    CCode* found = nullptr;
    for (size_t i = 0; i < p.units.size(); ++i) {
        const kiln::AsmUnit& u = p.units[i];
        CCode* code = new CCode(0x7FFF0000 + static_cast<int32_t>(scripts[i]), 0);
        code->m_code = new VMBuffer();
        code->m_code->CopyFrom(u.words.data(), static_cast<int32_t>(u.words.size() * 4));
        code->m_name = entry;
        code->m_argsCount = u.args & 0x1FFF;
        code->m_flags = u.args >> 13;
        code->m_localsCount = u.locals;
        Script_Get(scripts[i])->m_code = code;
        if (u.name == entry) found = code;
    }
    return found;
}

// A counted loop in assembler text: local.i from 0 while it is below `limit` (the instructions that push
// the limit as a value), `body` each pass. Its labels begin with `label`, unique within the unit.
inline std::string CountedLoop(const std::string& label, const std::string& limit, const std::string& body) {
    return "    push.i 0\n    conv.i.v\n    pop.v.v local.i\n    b " + label + "_test\n" + label + "_top:\n" +
           body + "    push.l i\n    push.i 1\n    add.i.v\n    pop.v.v local.i\n" + label +
           "_test:\n    push.l i\n" + limit + "    set.v.v lt\n    bt " + label + "_top\n";
}

// A loaded script made a constructor: marked so in its code index, and its method kept in the global named
// like it, which `new` reads.
inline void MakeConstructor(const char* name) {
    const int32_t script = Script_FindByName(name);
    Script_Get(script)->m_codeIndex |= static_cast<int32_t>(0x80000000u);
    RValue method;
    method.flags = 0;
    InitUndefinedValue(&method);
    NewBuiltinMethodValue(&method, FUNCTION_INDEX_SCRIPT_BASE + script);
    SetGlobalVariable(Variable_FindOrAdd(name), WholeValueIndex, &method);
    FreeValue(&method);
}

} // namespace bench_support
