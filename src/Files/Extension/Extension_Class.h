// Native libraries: loading (only from the game's own folder), binding functions by exported name,
// calling them with script values, the runner interface table handed to a library's initialise
// entry, and the external_define / external_call / external_free builtins.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct RValue;
class CInstance;
struct ZPRunnerInterface;

struct DLL_RFunction {
    std::string path;       // the resolved library path
    void* handle = nullptr; // null once the library was freed
    std::string name;
    void* proc = nullptr;
    int32_t form = 0; // 0 plain name, 1 "_%s@%d", 2 the builtin-signature name
    int32_t argCount = 0;
    int32_t kinds[16] = {};
    int32_t resultKind = 0;
};

// Binding records; an index is a handle for CallDllFunction and external_call.
extern std::vector<DLL_RFunction*> g_DllFunctions;

// Binds every function of the package table and calls each library's initialise entry.
void LoadExtensions();
// Loads a library named relative to the game folder (see the .cpp for the names tried); the resolved
// path goes to *path (empty when the name was refused). Null on failure, with a console line.
void* LoadDll(const char* name, std::string* path);
int32_t BindDllFunction(void* module, const std::string& path, const char* name, int32_t callingFlag,
                        int32_t n, const int32_t* kinds, int32_t resultKind);
void CallDllFunction(CInstance* self, CInstance* other, int32_t index, int32_t argc, RValue* args,
                     RValue* result);
// The call of extension function `number` (the id, without the 500000 base); false when it is
// not a bound native function.
bool Extension_CallFunction(CInstance* self, CInstance* other, int32_t number, int32_t argc, RValue* args,
                            RValue* result);
int32_t External_Define(const char* library, const char* function, int32_t callingFlag, int32_t n,
                        const int32_t* kinds, int32_t resultKind);
void External_Free(const char* library);

// Fills the runner interface table.
void Extension_FillInterface(ZPRunnerInterface* table);
// Points the interpreter's and compiled code's extension hooks here (runner start-up).
void Extension_InstallHooks();
// Frees every library and binding record and empties the binding tables (tests, game change).
void Extension_ResetBindings();

void F_ExternalDefine(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ExternalCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_ExternalFree(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
