// Data files that name the game's script files, built with the builder library, and the runner's own
// start-up on them inside the test (the compiled code link is the one the start-up installs).
#pragma once
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_Array.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Frame.h"
#include "support/temp_folder.h"
#include "Kilnworks.h"
#include "Scripts/Scripts_Table.h"
#include "builder/Builder_Objects.h"
#include "builder/GameData.h"
#include "kiln_test_paths.h"
#include "run_process.h"
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>
#include <unistd.h>

namespace scripts_test {

// The code units of the named source files of the game's code, in that order, and their scripts.
struct ScriptFiles {
    kiln::GameDescription game;
    std::vector<std::pair<std::string, uint32_t>> scripts; // slot name, code index (bit 31: constructor)
};

inline ScriptFiles GameWithScriptFiles(std::initializer_list<const char*> units) {
    ScriptFiles f;
    f.game.name = "ScriptFiles";
    f.game.width = 256;
    f.game.height = 144;
    int32_t count = 0;
    const kit::RoutineList* lists = Scripts_Units(&count);
    for (const char* unit : units) {
        for (int32_t i = 0; i < count; ++i) {
            if (strcmp(lists[i].unit, unit) != 0) continue;
            for (int32_t j = 0; j < lists[i].count; ++j) {
                const kit::Routine& r = lists[i].routines[j];
                uint32_t index = static_cast<uint32_t>(f.game.code.size());
                f.game.code.push_back({r.name, {}, 0, 0});
                if (strncmp(r.name, "kwl_GlobalScript_", 17) == 0)
                    f.game.globalScripts.push_back(index);
                else if (strncmp(r.name, "kwl_Script_", 11) == 0)
                    f.scripts.push_back({r.name, index | (r.constructor ? 0x80000000u : 0u)});
            }
        }
    }
    return f;
}

// The data file: the game's chunks, the world, and the script table (SCPT) when asked for.
inline std::vector<uint8_t> Build(const ScriptFiles& f, const kiln::WorldDescription& world = {},
                                  bool scriptTable = true) {
    kiln::DataFileWriter w;
    kiln::BuildState state;
    kiln::WriteGameChunks(w, f.game, state);
    kiln::WriteOBJT(w, f.game, world);
    kiln::WriteROOM(w, f.game, world);
    if (scriptTable) {
        w.Chunk("SCPT", [&](kiln::DataFileWriter& w) {
            w.ResourceList(
                f.scripts.size(), [](size_t) { return true; },
                [&](kiln::DataFileWriter& w, size_t i) {
                    w.StringRef(f.scripts[i].first);
                    w.U32(f.scripts[i].second);
                });
        });
    }
    return w.Finish();
}

inline std::string TempDir() {
    static const std::string dir = TestTempFolder("scripts");
    return dir;
}

inline std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = TempDir() + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (f) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    return path;
}

inline test_support::ProcessResult RunRunner(const std::vector<std::string>& args) {
    return test_support::RunProcess(KILN_BINARY_DIR "/runner", args,
                                    {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"});
}

// The runner's own start-up (headless) on a data file inside this process; shut down when it goes.
class StartedRunner {
  public:
    explicit StartedRunner(const std::string& file) {
        std::string line = "runner -game \"" + file + "\" -headless";
        RunnerParseCommandLine(line.c_str());
        g_ErrorDialogOff = true;
        started = RunnerInitSubsystems() && RunnerStartUp();
    }
    ~StartedRunner() {
        g_Running = false;
        if (g_RunEndGame) g_RunEndGame();
        RunnerShutdown();
        ScriptError_Reset();
    }
    StartedRunner(const StartedRunner&) = delete;
    StartedRunner& operator=(const StartedRunner&) = delete;
    bool started = false;
};

// ---- calling the script files' functions as the game's code does ----------------------------------

// An owned value for the tests.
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
    V(const RValue& r) { // NOLINT
        flags = 0;
        InitUnsetValue(this);
        CopyValue(this, &r);
    }
    V(const V& r) : V(static_cast<const RValue&>(r)) {}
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
    static V Object(ZPObjectBase* o) {
        V v;
        InitObjectValue(&v, o);
        return v;
    }
    double Real() const { return ValueToReal(this); }
};

inline CInstance* Global() {
    return AsSelf(g_GlobalObject);
}

// A member of a struct or instance, read by variable id along its prototype chain (as compiled code
// reads it); undefined when there is none.
inline V Member(const RValue& object, const char* name) {
    V out;
    if (object.Kind() != KIND_STRUCT) return out;
    GetVariableOfObject(object.pObj, Variable_FindOrAdd(name), WholeValueIndex, &out, false, false);
    if (out.Kind() == KIND_UNSET) return V();
    return out;
}

inline V GlobalVar(const char* name) {
    return Member(V::Object(g_GlobalObject), name);
}

// Calls a method value with the given self.
inline V CallWith(CInstance* self, const V& callable, std::vector<V> args) {
    std::vector<RValue*> ptrs;
    for (V& a : args)
        ptrs.push_back(&a);
    V result;
    V target = callable;
    CallMethodValue(self, self, result, static_cast<int>(ptrs.size()), target, ptrs.data());
    return result;
}

// A global function of a script file: fn(args).
inline V Call(const char* fn, std::vector<V> args) {
    return CallWith(Global(), GlobalVar(fn), std::move(args));
}

// object.method(args): the method runs with the object as self.
inline V CallMethod(const V& object, const char* method, std::vector<V> args) {
    return CallWith(AsSelf(object.pObj), Member(object, method), std::move(args));
}

inline int32_t Builtin(const char* name) {
    int32_t index = -1;
    FindFunctionIndex(name, &index);
    return index;
}

inline V CallBuiltinNamed(const char* name, std::vector<V> args) {
    std::vector<RValue*> ptrs;
    for (V& a : args)
        ptrs.push_back(&a);
    V result;
    CallBuiltinByIndex(Global(), Global(), result, static_cast<int>(ptrs.size()), Builtin(name), ptrs.data());
    return result;
}

// new Ctor(args), the constructor taken from its global.
inline V New(const char* ctor, std::vector<V> args) {
    args.insert(args.begin(), GlobalVar(ctor));
    return CallBuiltinNamed("@@NewKWLObject@@", std::move(args));
}

inline V Array(std::vector<V> values) {
    return CallBuiltinNamed("@@NewKWLArray@@", std::move(values));
}

inline std::vector<double> Numbers(const RValue& array) {
    std::vector<double> out;
    if (array.Kind() != KIND_ARRAY || !array.pArray) return out;
    for (int32_t i = 0; i < array.pArray->length; ++i)
        out.push_back(ValueToReal(&array.pArray->pItems[i]));
    return out;
}

} // namespace scripts_test
