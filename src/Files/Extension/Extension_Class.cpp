#include "Files/Extension/Extension_Class.h"
#include <dlfcn.h>
#include <sys/stat.h>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Base64.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Value.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Extension/Extension_Interface.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Function/Function_Array.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/HttpTransport.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/OptionsIni.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/DS_Registry.h"
#include "Platform/FileOps.h"
#include "Platform/Mutex.h"
#include "Platform/Paths.h"
#include "Platform/Sandbox.h"
#include "Platform/Timing.h"

std::vector<DLL_RFunction*> g_DllFunctions;

namespace {

// Per extension function id: the binding kind (0 native, -1 none) and the binding record.
std::vector<int32_t> s_BindKind;
std::vector<int32_t> s_BindIndex;
// Libraries whose "RegisterCallbacks" entry has run (by handle; a fresh load runs it again).
std::set<void*> s_CallbacksGiven;
// The binding record of each library path and external name, so that a game defining thousands
// of functions does not search every record for each one.
std::unordered_map<std::string, int32_t> s_RecordOf;

std::string RecordKey(const std::string& path, const char* name) {
    std::string key = path;
    key.push_back('\0');
    key += name;
    return key;
}

// File-name variants tried after the name itself, with the stem in place of %s.
const char* const kVariants[] = {"lib%s.so",     "%s_x64.so",   "lib%s_x64.so",  "%s_arm.so",
                                 "lib%s_arm.so", "%s_arm64.so", "lib%s_arm64.so"};

// A library name must stay inside the game folder: no absolute names, drive letters or ".." parts.
const char* RefusalOf(const char* name) {
    if (!name || !*name) return "the name is empty";
    if (name[0] == '/' || name[0] == '\\' || (name[0] && name[1] == ':'))
        return "absolute names are not loaded";
    const char* p = name;
    while (*p) {
        const char* end = p + strcspn(p, "/\\");
        if (end - p == 2 && p[0] == '.' && p[1] == '.') return "names with \"..\" are not loaded";
        p = *end ? end + 1 : end;
    }
    return nullptr;
}

// The library's real path in the game folder, or empty (with a console line) when it is refused
// or not there. The writable save folder is never searched.
std::string ResolveExtensionPath(const char* name, bool quiet) {
    if (const char* why = RefusalOf(name)) {
        if (!quiet)
            OutputConsole->Output("Refusing to load native library \"%s\": %s\n", name ? name : "", why);
        return {};
    }
    return GameFolderLibrary(name);
}

void* FindLoaded(const std::string& path) {
    for (const DLL_RFunction* r : g_DllFunctions)
        if (r && r->handle && r->path == path) return r->handle;
    return nullptr;
}

bool HeldByRecord(const void* handle) {
    for (const DLL_RFunction* r : g_DllFunctions)
        if (r && r->handle == handle) return true;
    return false;
}

// The runner holds one reference to each library its records bind, so that freeing the library
// unloads it. The same file reached under another name (a variant, a link) is the library already
// held: the loader's extra reference is given back at once.
void* OpenResolved(const std::string& path) {
    if (path.empty()) return nullptr;
    if (void* h = FindLoaded(path)) return h;
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h && HeldByRecord(h)) dlclose(h);
    return h;
}

std::string Diagnose(const char* name) {
    std::string path;
    if (!Sandbox_ResolveBundle(name, &path)) return "The name lies outside the game folder.";
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "File doesn't exist.";
    if (S_ISDIR(st.st_mode)) return "Path points to a directory, not a file.";
    if (st.st_size == 0) return "The file is empty.";
    if (st.st_size <= 64) return "The file is too small to be a valid library.";
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return "Couldn't open the file for inspection.";
    unsigned char magic[4] = {};
    const size_t got = fread(magic, 1, 4, f);
    fclose(f);
    if (got < 4 || memcmp(magic,
                          "\x7f"
                          "ELF",
                          4) != 0)
        return "The file is not a valid library (no ELF signature).";
    return "The file is a library of the game folder that could not be loaded.";
}

} // namespace

void* LoadDll(const char* name, std::string* path) {
    path->clear();
    if (g_RunnerOptions.wallpaper) {
        OutputConsole->Output("Unable to load DLL %s in Live Wallpaper\n", name ? name : "");
        return nullptr;
    }
    if (RefusalOf(name)) {
        ResolveExtensionPath(name, false); // prints why
        return nullptr;
    }
    // The record keeps the name as given, resolved against the game folder, even when a variant
    // was the file that loaded.
    std::string given;
    Sandbox_ResolveBundle(name, &given);
    *path = given;
    dlerror(); // a reason left by an earlier look-up is not this library's
    void* handle = OpenResolved(ResolveExtensionPath(name, true));
    const char* dot = strrchr(name, '.');
    if (!handle && dot) {
        const std::string stem(name, static_cast<size_t>(dot - name));
        for (const char* pattern : kVariants) {
            char variant[1024];
            snprintf(variant, sizeof variant, pattern, stem.c_str());
            handle = OpenResolved(ResolveExtensionPath(variant, true));
            if (handle) break;
        }
    }
    if (!handle) {
        const char* why = dlerror();
        const std::string diagnosis = Diagnose(name);
        OutputConsole->Output("dlopen(\"%s\") failed (\"%s\")%s%s\n", given.empty() ? name : given.c_str(),
                              why ? why : "?", diagnosis.empty() ? "" : ". ", diagnosis.c_str());
    }
    return handle;
}

namespace {

// The function under one of its three names, defined by the library itself; *foreign names the
// file that defines it when only a dependency of the library does.
void* FindDllProc(void* module, const char* name, int32_t* form, int32_t n, const int32_t* kinds,
                  std::string* foreign) {
    int32_t bytes = 0;
    for (int32_t i = 0; i < n; ++i)
        bytes += kinds && kinds[i] == 1 ? 4 : 8;
    char decorated[2][1100];
    snprintf(decorated[0], sizeof decorated[0], "_%s@%d", name, bytes);
    snprintf(decorated[1], sizeof decorated[1], "?%s@@YAXAEAURValue@@PEAVCInstance@@1HPEAU1@@Z", name);
    const char* const names[] = {name, decorated[0], decorated[1]};
    for (int32_t f = 0; f < 3; ++f) {
        if (void* p = GameLibrarySymbol(module, names[f], foreign)) {
            *form = f;
            return p;
        }
        if (!foreign->empty()) return nullptr;
    }
    return nullptr;
}

using RegisterCallbacksEntry = void (*)(void*, void*, void*, void*);

} // namespace

int32_t BindDllFunction(void* module, const std::string& path, const char* name, int32_t callingFlag,
                        int32_t n, const int32_t* kinds, int32_t resultKind) {
    if (!module || !name) return -1;
    if (n >= 17) {
        DebugConsole->Output("ERROR :: Extension function %s has too many parameters (limit 16) - has %d\n",
                             name, n);
        return -1;
    }
    if (n < 0) n = 0;
    if (n > 4)
        for (int32_t i = 0; i < n; ++i)
            if (kinds && kinds[i] == 1) {
                DebugConsole->Output("ERROR :: Extension function %s has more than 4 parameters and they are "
                                     "not all numbers\n",
                                     name);
                return -1;
            }
    const std::string key = RecordKey(path, name);
    const auto known = s_RecordOf.find(key);
    int32_t index = known == s_RecordOf.end() ? -1 : known->second;
    // A record whose library was freed binds afresh to the module given now.
    if (index < 0 || !g_DllFunctions[static_cast<size_t>(index)]->handle) {
        int32_t form = 0;
        std::string foreign;
        void* proc = FindDllProc(module, name, &form, n, kinds, &foreign);
        if (!proc && !foreign.empty()) {
            OutputConsole->Output(
                "Refusing to bind function \"%s\": \"%s\" does not define it (\"%s\" does).\n", name,
                path.c_str(), foreign.c_str());
            return -1;
        }
        if (!proc) {
            if (kinds || n > 0) {
                std::string list;
                for (int32_t i = 0; i < n; ++i) {
                    if (i) list += ", ";
                    list += kinds && kinds[i] == 1 ? "1" : "0";
                }
                OutputConsole->Output("Could not find function \"%s\" in \"%s\" with argument types [%s].\n",
                                      name, path.c_str(), list.c_str());
            }
            return -1;
        }
        if (index < 0) {
            g_DllFunctions.push_back(new DLL_RFunction());
            index = static_cast<int32_t>(g_DllFunctions.size() - 1);
            g_DllFunctions.back()->path = path;
            g_DllFunctions.back()->name = name;
            s_RecordOf.emplace(key, index);
        }
        DLL_RFunction* r = g_DllFunctions[static_cast<size_t>(index)];
        r->handle = module;
        r->proc = proc;
        r->form = form;
    }
    DLL_RFunction* r = g_DllFunctions[static_cast<size_t>(index)];
    r->argCount = n;
    for (int32_t i = 0; i < 16; ++i)
        r->kinds[i] = i < n && kinds && kinds[i] == 1 ? 1 : 0;
    r->resultKind = resultKind == 1 ? 1 : 0;
    // A library's callback registration runs once per loaded library, and only for that entry.
    if (strcmp(name, "RegisterCallbacks") == 0 && s_CallbacksGiven.insert(r->handle).second)
        reinterpret_cast<RegisterCallbacksEntry>(r->proc)(
            reinterpret_cast<void*>(&AsyncRequest_Post), reinterpret_cast<void*>(&DS_CreateMapFromPairs),
            reinterpret_cast<void*>(&DS_MapAddReal), reinterpret_cast<void*>(&DS_MapAddString));
    (void)callingFlag;
    return index;
}

// ---------------------------------------------------------------------------------------------
// Calls: one C signature per shape. Up to 4 arguments each is a double or a text; 5 to 16 are
// all doubles; the result is a double or a text.

namespace {

template <unsigned Mask, size_t I>
using ArgT = std::conditional_t<((Mask >> I) & 1u) != 0, const char*, double>;

template <unsigned Mask, size_t I> ArgT<Mask, I> Pick(const double* d, const char* const* p) {
    if constexpr (((Mask >> I) & 1u) != 0)
        return p[I];
    else
        return d[I];
}

template <typename R, unsigned Mask, size_t... I>
R CallWith(void* fn, [[maybe_unused]] const double* d, [[maybe_unused]] const char* const* p,
           std::index_sequence<I...>) {
    using F = R (*)(ArgT<Mask, I>...);
    return reinterpret_cast<F>(fn)(Pick<Mask, I>(d, p)...);
}

template <typename R> using ShapeFn = R (*)(void*, const double*, const char* const*);

template <typename R, size_t N, unsigned Mask> R Shape(void* fn, const double* d, const char* const* p) {
    return CallWith<R, Mask>(fn, d, p, std::make_index_sequence<N>{});
}

template <typename R, size_t N, size_t... M>
constexpr std::array<ShapeFn<R>, sizeof...(M)> MaskShapes(std::index_sequence<M...>) {
    return {&Shape<R, N, static_cast<unsigned>(M)>...};
}

template <typename R, size_t... N>
constexpr std::array<ShapeFn<R>, sizeof...(N)> NumberShapes(std::index_sequence<N...>) {
    return {&Shape<R, N, 0u>...};
}

// Shapes of n <= 4 arguments at [(1 << n) - 1 + mask]; all-number shapes of 0 to 16 arguments.
template <typename R> struct ShapeTable {
    static constexpr auto m0 = MaskShapes<R, 0>(std::make_index_sequence<1>{});
    static constexpr auto m1 = MaskShapes<R, 1>(std::make_index_sequence<2>{});
    static constexpr auto m2 = MaskShapes<R, 2>(std::make_index_sequence<4>{});
    static constexpr auto m3 = MaskShapes<R, 3>(std::make_index_sequence<8>{});
    static constexpr auto m4 = MaskShapes<R, 4>(std::make_index_sequence<16>{});
    static constexpr auto numbers = NumberShapes<R>(std::make_index_sequence<17>{});
    static ShapeFn<R> Get(int32_t n, unsigned mask) {
        switch (n) {
        case 0:
            return m0[0];
        case 1:
            return m1[mask & 1u];
        case 2:
            return m2[mask & 3u];
        case 3:
            return m3[mask & 7u];
        case 4:
            return m4[mask & 15u];
        default:
            return n <= 16 ? numbers[static_cast<size_t>(n)] : nullptr;
        }
    }
};

using BuiltinSignature = void (*)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

} // namespace

void CallDllFunction(CInstance* self, CInstance* other, int32_t index, int32_t argc, RValue* args,
                     RValue* result) {
    FreeValue(result);
    InitReal(result, 0);
    if (index < 0 || static_cast<size_t>(index) >= g_DllFunctions.size()) return;
    const DLL_RFunction* r = g_DllFunctions[static_cast<size_t>(index)];
    if (!r || !r->handle || !r->proc) return;
    if (r->form == 2) {
        reinterpret_cast<BuiltinSignature>(r->proc)(*result, self, other, argc, args);
        return;
    }
    if (argc != r->argCount || argc > 16) return;
    // Only the first argc entries are read by the shape; filling them alone keeps a call cheap.
    double numbers[16];
    const char* texts[16];
    unsigned mask = 0;
    for (int32_t i = 0; i < argc; ++i) {
        const RValue& v = args[i];
        const uint32_t k = v.Kind();
        numbers[i] = 0;
        texts[i] = nullptr;
        if (k == KIND_NUMBER || k == KIND_INT32 || k == KIND_INT64 || k == KIND_BOOL || k == KIND_REF)
            numbers[i] = ValueToRealFast(&v);
        if (k == KIND_STRING)
            texts[i] = v.pString ? StringRecordText(v.pString) : nullptr;
        else if (v.kind == KIND_PTR)
            texts[i] = static_cast<const char*>(v.ptr);
        if (r->kinds[i] == 1) mask |= 1u << i;
    }
    if (g_RunnerOptions.extensionsDisabled) return;
    if (r->resultKind == 1) {
        const char* text = ShapeTable<const char*>::Get(argc, mask)(r->proc, numbers, texts);
        // The library keeps its text; a null text reads as the empty string.
        SetStringValue(result, text ? text : "");
    } else {
        const double d = ShapeTable<double>::Get(argc, mask)(r->proc, numbers, texts);
        FreeValue(result);
        InitReal(result, d);
    }
}

bool Extension_CallFunction(CInstance* self, CInstance* other, int32_t number, int32_t argc, RValue* args,
                            RValue* result) {
    if (number < 0 || static_cast<size_t>(number) >= s_BindKind.size() ||
        s_BindKind[static_cast<size_t>(number)] != 0)
        return false;
    CallDllFunction(self, other, s_BindIndex[static_cast<size_t>(number)], argc, args, result);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Loading the package table's libraries

namespace {

using InitialiseVoid = void (*)(const ZPRunnerInterface*, uint64_t);

void CallInitialiseEntry(void* module, const std::string& path) {
    // Our own libraries export the plain C name; the decorated forms follow.
    const char* const names[] = {"ZPExtensionInitialise",
                                 "?ZPExtensionInitialise@@YAXPEBUZPRunnerInterface@@_K@Z",
                                 "?ZPExtensionInitialise@@YA_NPEBUZPRunnerInterface@@_K@Z",
                                 "?ZPExtensionInitialise@@YANPEBUZPRunnerInterface@@_K@Z"};
    for (const char* name : names) {
        const int32_t index = BindDllFunction(module, path, name, 0, 0, nullptr, 0);
        if (index < 0) continue;
        ZPRunnerInterface table;
        Extension_FillInterface(&table);
        // The result (none, a bool or a double by the name's form) is ignored: the call returns
        // in its register either way.
        reinterpret_cast<InitialiseVoid>(g_DllFunctions[static_cast<size_t>(index)]->proc)(&table,
                                                                                           sizeof table);
        return;
    }
}

} // namespace

void LoadExtensions() {
    int32_t highest = 0;
    for (const CExtensionPackage* p : g_ExtensionPackages) {
        if (!p || p->label == "ZephGames") continue;
        for (const CExtensionFile* file : p->files)
            for (const CExtensionFunction* f : file->functions)
                if (f->id > highest) highest = f->id;
    }
    // Ids are the data file's: a huge id must not make a huge table.
    if (highest > 1 << 20) highest = 1 << 20;
    s_BindKind.assign(static_cast<size_t>(highest) + 1, -1);
    s_BindIndex.assign(static_cast<size_t>(highest) + 1, -1);
    for (CExtensionPackage* p : g_ExtensionPackages) {
        if (!p || p->label == "ZephGames") continue;
        for (CExtensionFile* file : p->files) {
            const size_t dot = file->fileName.rfind('.');
            if (dot == std::string::npos || file->fileName.compare(dot + 1, 3, "kwl") == 0) continue;
            std::string path;
            void* module = LoadDll(file->fileName.c_str(), &path);
            for (CExtensionFunction* f : file->functions) {
                f->package = p;
                int32_t kinds[16];
                const int32_t n = f->argCount < 0 ? 0 : f->argCount;
                for (int32_t i = 0; i < 16; ++i)
                    kinds[i] = f->ArgType(i) == 1 ? 1 : 0;
                const int32_t index =
                    BindDllFunction(module, path, f->externalName.c_str(), f->callingConvention == 12 ? 0 : 1,
                                    n, kinds, f->resultType == 1 ? 1 : 0);
                if (f->id >= 0 && f->id <= highest) {
                    s_BindIndex[static_cast<size_t>(f->id)] = index;
                    s_BindKind[static_cast<size_t>(f->id)] = 0;
                }
            }
            if (module) CallInitialiseEntry(module, path);
        }
    }
}

int32_t External_Define(const char* library, const char* function, int32_t callingFlag, int32_t n,
                        const int32_t* kinds, int32_t resultKind) {
    std::string path;
    void* module = LoadDll(library, &path);
    const int32_t index = BindDllFunction(module, path, function, callingFlag, n, kinds, resultKind);
    // A library loaded for a function it lacks is not kept: no record holds it, so freeing the
    // library by name could never unload it.
    if (index < 0 && module && !HeldByRecord(module)) dlclose(module);
    return index;
}

void External_Free(const char* library) {
    if (!library || RefusalOf(library)) return;
    std::string path;
    Sandbox_ResolveBundle(library, &path);
    std::set<void*> freed;
    for (DLL_RFunction* r : g_DllFunctions) {
        if (!r || !r->handle || r->path != path) continue;
        freed.insert(r->handle);
        r->handle = nullptr;
        r->proc = nullptr;
    }
    // A library that records of another name still bind (the same file reached as a variant or
    // through a link) stays loaded for them: unloading it would leave their calls jumping into
    // unmapped code.
    for (void* h : freed) {
        if (HeldByRecord(h)) continue;
        s_CallbacksGiven.erase(h);
        dlclose(h);
    }
}

void Extension_ResetBindings() {
    std::set<void*> handles;
    for (DLL_RFunction* r : g_DllFunctions) {
        if (r && r->handle) handles.insert(r->handle);
        delete r;
    }
    for (void* h : handles)
        dlclose(h);
    g_DllFunctions.clear();
    s_RecordOf.clear();
    s_BindKind.clear();
    s_BindIndex.clear();
    s_CallbacksGiven.clear();
}

// ---------------------------------------------------------------------------------------------
// Builtins

void F_ExternalDefine(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FreeValue(&result);
    InitReal(&result, -1);
    if (g_RunnerOptions.wallpaper)
        RaiseScriptError("Error :: %s invalid in a Live Wallpaper\n", "external_define");
    if (argc < 5) {
        RaiseScriptError("Wrong number of arguments to external_define()");
        return;
    }
    const int32_t n = ArgInt32(args, 4);
    if (n < 0 || static_cast<int64_t>(argc) != 5 + static_cast<int64_t>(n)) {
        RaiseScriptError("Wrong number of arguments to external_define()");
        return;
    }
    if (n > 16) {
        RaiseScriptError("DLL functions can have at most 16 arguments");
        return;
    }
    int32_t kinds[16] = {};
    for (int32_t i = 0; i < n; ++i) {
        const int32_t type = ArgInt32(args, 5 + i);
        if (n > 4 && type != 0) {
            RaiseScriptError("DLL functions with more than 4 arguments cannot have string arguments");
            return;
        }
        kinds[i] = type == 1 ? 1 : 0;
    }
    const std::string library = ArgString(args, 0) ? ArgString(args, 0) : "";
    const std::string function = ArgString(args, 1) ? ArgString(args, 1) : "";
    const int32_t flag = ArgInt32(args, 2);
    const int32_t resultKind = ArgInt32(args, 3) == 1 ? 1 : 0;
    const int32_t index = External_Define(library.c_str(), function.c_str(), flag, n, kinds, resultKind);
    InitReal(&result, index);
    if (index < 0) RaiseScriptError("Error defining an external function.");
}

void F_ExternalCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    if (g_RunnerOptions.wallpaper)
        RaiseScriptError("Error :: %s invalid in a Live Wallpaper\n", "external_call");
    const int32_t index = argc > 0 ? ArgInt32(args, 0) : -1;
    if (index < 0) {
        FreeValue(&result);
        InitReal(&result, -1);
        return;
    }
    CallDllFunction(self, other, index, argc - 1, args + 1, &result);
}

void F_ExternalFree(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (g_RunnerOptions.wallpaper)
        RaiseScriptError("Error :: %s invalid in a Live Wallpaper\n", "external_free");
    if (argc < 1) return;
    External_Free(ArgString(args, 0));
}

// ---------------------------------------------------------------------------------------------
// Hooks

namespace {
void CallExtensionHook(CInstance* self, CInstance* other, RValue* result, int argc, int number,
                       RValue* args) {
    Extension_CallFunction(self, other, number, argc, args, result);
}
} // namespace

void Extension_InstallHooks() {
    g_CallExtensionHook = CallExtensionHook;
    g_FindExtensionFunctionByName = Extension_FindFunction;
}
