// Scripts: the named, callable functions of the game, numbered from 0 in the data file's order. As
// callables their function index is 100000 + the script index; every call here that takes an index
// accepts either form.
#pragma once
#include <cstddef>
#include <cstdint>
#include "Files/Code/Code_Unit.h"

class ZPObjectBase;

class CScript {
  public:
    CScript(const char* name);
    virtual ~CScript(); // also deletes the script's code unit
    CScript(const CScript&) = delete;
    CScript& operator=(const CScript&) = delete;

    bool Prepare();
    CCode* GetCode() const { return m_code; }
    const CompiledScriptEntry* GetCompiledEntry() const { return m_compiled; }

    CCode* m_code = nullptr;                         // bytecode mode only; owned
    const CompiledScriptEntry* m_compiled = nullptr; // compiled mode only
    int32_t m_codeIndex = -1;                        // bit 31 is kept for the code unit
    char* m_sourceText = nullptr;                    // data files with neither code nor compiled code
    char* m_name = nullptr;                          // owned copy
    ZPObjectBase* m_staticObject = nullptr;          // made on first use, kept in the global container
};

// Arguments as callers pass them.
struct ScriptArgList {
    int count;
    RValue* args;
};

// Arguments of the innermost script call (the argument built-in variables read them).
extern RValue* g_ScriptArguments;
extern int32_t g_ScriptArgumentCount;
// Argument k of the running script for writing, or null when the script was not given that many:
// a write past the given arguments must not land beyond the array.
RValue* Script_ArgumentForWrite(int32_t k);

void Script_Init();
// The SCPT reader: payload of the chunk inside the loaded image (offsets count from the image start).
bool Script_LoadChunk(const uint8_t* image, size_t imageSize, const uint8_t* payload, uint32_t size);
// Adds one script slot (tests, and the loader's own use); name null makes an empty slot.
int32_t Script_Add(const char* name, int32_t codeIndex);
// The code indices of the data file's global-initialisation list (GLOB).
void Script_SetGlobalCodeList(const int32_t* codeIndices, int32_t count);
bool Script_Prepare();
void Script_Free();
bool Script_Perform(int32_t index, CInstance* self, CInstance* other, int argc, RValue* result,
                    ScriptArgList* args);

CScript* Script_Get(int32_t index);
int32_t Script_Count();
bool Script_Exists(int32_t index);
int32_t Script_FindByName(const char* name);
int32_t Script_FindIndex(const char* name);
const char* Script_GetName(int32_t index);
CScript* Script_FindByCompiledFunction(PFUNC_KWLScript routine);
CScript* Script_FindByCodeIndex(int32_t codeIndex);
// Appends 100000 + i for every slot; returns the new count of the list.
int32_t Script_ListIds(int32_t* list, int32_t capacity);

// Set while a game end is requested, so the global code stops; the room layer points it at its own.
extern bool (*g_GameEndRequested)();
// Number of scan passes the lookup caches avoided having to do (tests watch it).
extern int32_t g_ScriptLookupScans;
