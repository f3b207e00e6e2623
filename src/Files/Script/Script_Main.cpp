/*
 * Holds the game's scripts in a table of slots, makes each one runnable and calls it by index.
 * Script_LoadChunk or Script_Add fills the slots, Script_Prepare then gives each script its code
 * unit or compiled entry and runs the global code, and Script_Perform executes one script with its
 * arguments. Lookups by name, compiled routine or code index answer from caches built out of the
 * table on demand, so whatever changes the slots has to drop them. Script_Free empties the table
 * and the global code again.
 */
#include "Files/Script/Script_Main.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Console.h"
#include "Files/Function/Function_Type.h"
#include "Platform/IntMap.h"
#include "Platform/MemoryManager.h"
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

// Borrowed from the caller of Script_Perform, which saves and restores this pair around a run, so
// that after a nested call the outer script sees its own arguments again.
RValue* g_ScriptArguments = nullptr;
int32_t g_ScriptArgumentCount = 0;
bool (*g_GameEndRequested)() = nullptr;
// Goes up by one when a routine or code-index lookup has to walk the table; an answer from a cache
// leaves it unchanged.
int32_t g_ScriptLookupScans = 0;

namespace {
// Two parallel arrays of count entries. An empty slot is null in both, and the text in names is a
// copy separate from the script's own m_name.
struct ScriptTable {
    CScript** scripts = nullptr;
    char** names = nullptr;
    int32_t count = 0;
} g_Scripts;

// The list is an owned copy of code indices; g_GlobalCode holds the units made from it, which stay
// alive until Script_Free.
int32_t* g_GlobalList = nullptr;
int32_t g_GlobalListCount = 0;
CCode** g_GlobalCode = nullptr;
int32_t g_GlobalCodeCount = 0;

// A null script is a valid entry here: it records that a scan found no script for the routine, so
// the next question about it needs no scan.
std::unordered_map<PFUNC_KWLScript, CScript*>* g_ByRoutine = nullptr;
// The map's answers again, in a small table by the routine's address: `new` asks for its constructor's
// script on every struct it makes, and a hash map's find costs more than the struct's other steps. Emptied
// with the map.
struct RoutineMemo {
    PFUNC_KWLScript routine;
    CScript* script;
};
// Has to stay a power of two, because RoutineMemoOf masks with size - 1. A routine at 0x1230 gives
// 0x123, masked to entry 35; one at 0x1630 lands there too and simply replaces it.
constexpr uint32_t kRoutineMemoSize = 64;
RoutineMemo g_RoutineMemo[kRoutineMemoSize];
RoutineMemo& RoutineMemoOf(PFUNC_KWLScript routine) {
    // Routines lie at least 16 bytes apart.
    return g_RoutineMemo[(reinterpret_cast<uintptr_t>(routine) >> 4) & (kRoutineMemoSize - 1)];
}
IntMap<CScript*> g_ByCodeIndex;
// Each name's slot, the last of the slots that bear it (the one a search from the last slot down finds
// first); made on the first lookup after the names change. The keys are the table's own texts.
std::unordered_map<std::string_view, int32_t>* g_ByName = nullptr;
// The keys view the texts in g_Scripts.names, so the map may not be searched once one of those
// texts is freed.
void ForgetNames() {
    delete g_ByName;
    g_ByName = nullptr;
}

char* CopyText(const char* text) {
    size_t n = strlen(text) + 1;
    char* c = static_cast<char*>(MemAlloc(n, __FILE__, __LINE__, false));
    memcpy(c, text, n);
    return c;
}

// The maps and the memo hold plain CScript pointers; left in place after scripts are deleted, they
// would hand out dangling ones.
void ClearCaches() {
    ResetScriptStaticsCache();
    delete g_ByRoutine;
    g_ByRoutine = nullptr;
    for (RoutineMemo& m : g_RoutineMemo)
        m = RoutineMemo{};
    IntMap_ReleaseAll(&g_ByCodeIndex);
    ForgetNames();
}

// Brings the table to n slots, keeping those below both the old and the new count: going from 3 to
// 5 keeps 0 to 2 and adds 3 and 4 as empty.
void Resize(int32_t n) {
    // The cut-off tail is freed before the reallocation, which would otherwise drop the last
    // pointers to it.
    for (int32_t i = n; i < g_Scripts.count; ++i) {
        delete g_Scripts.scripts[i];
        MemFree(g_Scripts.names[i]);
    }
    g_Scripts.scripts = static_cast<CScript**>(
        MemRealloc(g_Scripts.scripts, sizeof(CScript*) * (uint64_t)n, __FILE__, __LINE__));
    g_Scripts.names =
        static_cast<char**>(MemRealloc(g_Scripts.names, sizeof(char*) * (uint64_t)n, __FILE__, __LINE__));
    // The grown part of the arrays holds no usable pointers yet, and later code deletes or tests
    // what it finds in a slot.
    for (int32_t i = g_Scripts.count; i < n; ++i) {
        g_Scripts.scripts[i] = nullptr;
        g_Scripts.names[i] = nullptr;
    }
    g_Scripts.count = n;
    ClearCaches();
    Code_UnitsChanged();
}

void FreeAllScripts() {
    for (int32_t i = 0; i < g_Scripts.count; ++i) {
        delete g_Scripts.scripts[i];
        MemFree(g_Scripts.names[i]);
    }
    MemFree(g_Scripts.scripts);
    MemFree(g_Scripts.names);
    g_Scripts = ScriptTable{};
    ClearCaches();
    Method_ClearValueCache(); // the methods kept by function number named the scripts gone
    Code_UnitsChanged();
}

// Turns either index form into a slot: 100007 and 7 both give 7. A negative index passes through,
// so the caller still checks the range.
int32_t SlotOf(int32_t index) {
    return index >= 100000 ? index - 100000 : index;
}

// Offset 0 means no text. The search for the terminator stops at the image's end, so a text that
// runs off it gives null instead of a later read past the image.
const char* ImageText(const uint8_t* image, size_t size, uint32_t offset) {
    if (offset == 0 || offset >= size) return nullptr;
    const char* t = reinterpret_cast<const char*>(image + offset);
    return memchr(t, 0, size - offset) ? t : nullptr;
}

void MethodPrototypeToString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    MethodToString(result, self, other, argc, args);
}

// Does nothing while a prototype exists, so Script_Prepare may call it for each game. The global
// container keeps the object alive for the collector.
void MakeMethodPrototype() {
    if (g_MethodPrototype) return;
    ZPObjectBase* p =
        AllocObjectFromPool(g_DefaultStructSlots, DEFAULT_MEMBER_KIND, OBJECT_KIND_PROTOTYPE, false);
    p->m_prototype = nullptr;
    p->m_className = "[[Method]]";
    ZPObjectBase* fn = NewNativeFunctionObject(MethodPrototypeToString, 0, false);
    AddStructMemberObject(p, "toString", fn, PROP_CONFIGURABLE | PROP_WRITABLE);
    AddToGlobalContainer(p);
    g_MethodPrototype = p;
}
} // namespace

// ---------------------------------------------------------------------------------------------

CScript::CScript(const char* name) : m_name(name ? CopyText(name) : nullptr) {}

// The compiled entry is not owned and is left alone; the code unit and both texts go with the
// script.
CScript::~CScript() {
    delete m_code;
    Code_UnitsChanged();
    MemFree(m_sourceText);
    MemFree(m_name);
}

// In compiled mode it looks up the entry and fails when there is none. Otherwise it makes a fresh
// code unit, deleting an earlier one first so that a second call leaks nothing.
bool CScript::Prepare() {
    if (g_CompiledMode) {
        // Bit 31 is no part of the index: 0x80000005 looks up entry 5.
        m_compiled = Code_GetCompiledEntry(m_codeIndex & 0x7FFFFFFF);
        return m_compiled != nullptr;
    }
    if (m_sourceText) return false; // nothing to run it with
    delete m_code;
    m_code = new CCode(m_codeIndex, 0);
    Code_UnitsChanged();
    return true;
}

RValue* Script_ArgumentForWrite(int32_t k) {
    if (!g_ScriptArguments || k < 0 || k >= g_ScriptArgumentCount) return nullptr;
    return &g_ScriptArguments[k];
}

// Clears a table that is still filled from an earlier load; on an empty one it does nothing.
void Script_Init() {
    if (g_Scripts.scripts || g_Scripts.count) {
        printf("Script_Init called with Script_Main_number %d\n", g_Scripts.count);
        FreeAllScripts();
    }
}

// The payload is a u32 count followed by that many u32 offsets from the image start. Each offset
// leads to a record of two words, the name's offset and the code word.
bool Script_LoadChunk(const uint8_t* image, size_t imageSize, const uint8_t* payload, uint32_t size) {
    if (!payload || size < 4) return false;
    g_FindScriptByName = Script_FindByName; // name lookups of callables see scripts first
    uint32_t n;
    memcpy(&n, payload, 4);
    // A chunk of 12 bytes that claims 5 scripts would need 24, so n becomes (12 - 4) / 4 = 2. The
    // product is taken in 64 bits since a huge count would wrap in 32 and pass the test.
    if ((uint64_t)n * 4 + 4 > size) n = (size - 4) / 4; // the offsets must lie inside the chunk
    Resize((int32_t)n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t off;
        memcpy(&off, payload + 4 + 4 * i, 4);
        // Resize keeps the slots that were already there, so a second load has to release what
        // they hold.
        delete g_Scripts.scripts[i];
        g_Scripts.scripts[i] = nullptr;
        MemFree(g_Scripts.names[i]);
        g_Scripts.names[i] = nullptr;
        // A zero offset or a record outside the image leaves the slot empty but still counted,
        // which keeps the later scripts at the numbers the file gives them.
        if (off == 0 || (uint64_t)off + 8 > imageSize) continue;
        uint32_t nameOff, code;
        memcpy(&nameOff, image + off, 4);
        memcpy(&code, image + off + 4, 4);
        const char* name = ImageText(image, imageSize, nameOff);
        if (!name) name = "";
        CScript* s = new CScript(name);
        s->m_codeIndex = (int32_t)code;
        // With no compiled code, no bytecode runner and no code entries, the code word is read as
        // the offset of source text. Prepare refuses such a script.
        if (!g_CompiledMode && !g_VMExecCode && Code_Count() == 0) {
            const char* src = ImageText(image, imageSize, code & 0x7FFFFFFF);
            s->m_sourceText = CopyText(src ? src : "");
        }
        g_Scripts.scripts[i] = s;
        g_Scripts.names[i] = CopyText(name);
    }
    // Resize dropped the caches before the names were filled in; a name map made in between would
    // miss them.
    ForgetNames();
    Code_UnitsChanged();
    return true;
}

// Returns the plain slot number, without the 100000. A null name still uses up a number.
int32_t Script_Add(const char* name, int32_t codeIndex) {
    g_FindScriptByName = Script_FindByName;
    int32_t i = g_Scripts.count;
    Resize(i + 1);
    if (name) {
        CScript* s = new CScript(name);
        s->m_codeIndex = codeIndex;
        g_Scripts.scripts[i] = s;
        g_Scripts.names[i] = CopyText(name);
    }
    ForgetNames();
    Code_UnitsChanged();
    return i;
}

// Copies the indices, so the caller's array need not outlive the call. A count of 0 or less just
// clears the list.
void Script_SetGlobalCodeList(const int32_t* codeIndices, int32_t count) {
    MemFree(g_GlobalList);
    g_GlobalList = nullptr;
    g_GlobalListCount = 0;
    if (count <= 0) return;
    g_GlobalList =
        static_cast<int32_t*>(MemAlloc(sizeof(int32_t) * (uint64_t)count, __FILE__, __LINE__, false));
    memcpy(g_GlobalList, codeIndices, sizeof(int32_t) * (uint64_t)count);
    g_GlobalListCount = count;
}

// Every script is prepared before the first global code runs, since that code may call them. The
// first script that fails ends the step with an error.
bool Script_Prepare() {
    MakeMethodPrototype();
    for (int32_t i = 0; i < g_Scripts.count; ++i) {
        CScript* s = g_Scripts.scripts[i];
        if (!s) continue;
        if (!s->Prepare()) {
            const char* last = g_LastErrorRecord ? StringRecordText(g_LastErrorRecord) : "";
            RaiseScriptError("COMPILATION ERROR in Script: %s\n%s",
                             g_Scripts.names[i] ? g_Scripts.names[i] : "", last ? last : "");
            return false;
        }
    }
    if (g_GlobalListCount > 0) {
        // Makes room for the whole list behind units kept from an earlier call: 2 kept and 3
        // listed give 5 entries. Only those actually made are counted, so a stop halfway leaves no
        // unset entry in use.
        g_GlobalCode = static_cast<CCode**>(
            MemRealloc(g_GlobalCode, sizeof(CCode*) * (uint64_t)(g_GlobalCodeCount + g_GlobalListCount),
                       __FILE__, __LINE__));
        for (int32_t j = 0; j < g_GlobalListCount; ++j) {
            // Asked before each unit, so a game end requested by one keeps the following ones from
            // running.
            if (g_GameEndRequested && g_GameEndRequested()) break;
            CCode* code = new CCode(g_GlobalList[j], 0);
            g_GlobalCode[g_GlobalCodeCount++] = code;
            RValue result;
            result.v64 = 0;
            result.flags = 0;
            result.kind = KIND_UNDEFINED;
            CInstance* global = reinterpret_cast<CInstance*>(g_GlobalObject);
            ExecuteCodeChecked(global, global, code, &result);
            FreeValue(&result);
        }
    }
    return true;
}

void Script_Free() {
    // Bookkeeping of every normal exit, not a fault: it goes to the start-up trace (-debugoutput).
    StartupConsole->Output("Script_Free called with %d and global %d\n", g_Scripts.count, g_GlobalCodeCount);
    FreeAllScripts();
    for (int32_t j = 0; j < g_GlobalCodeCount; ++j)
        delete g_GlobalCode[j];
    MemFree(g_GlobalCode);
    g_GlobalCode = nullptr;
    g_GlobalCodeCount = 0;
    MemFree(g_GlobalList);
    g_GlobalList = nullptr;
    g_GlobalListCount = 0;
}

// False means an empty or unknown slot, or a bytecode run that failed.
bool Script_Perform(int32_t index, CInstance* self, CInstance* other, int argc, RValue* result,
                    ScriptArgList* args) {
    int32_t slot = SlotOf(index);
    CScript* s = Script_Get(slot);
    if (!s) return false;
    CCode* code = s->m_code;
    // A script with no bytecode to execute counts as a success at once, with result left as the
    // caller set it.
    if (code && (code->m_compiled || (code->m_code && code->m_code->length == 0))) return true;

    RValue* savedArgs = g_ScriptArguments;
    int32_t savedCount = g_ScriptArgumentCount;
    RValue* values = args ? args->args : nullptr;
    // Never claim more arguments than the list holds.
    int n = args ? (argc < args->count ? argc : args->count) : 0;
    if (n < 0) n = 0;
    g_ScriptArguments = values;
    g_ScriptArgumentCount = n;
    // Puts the outer script's arguments back on every way out of the function.
    struct Restore {
        RValue* a;
        int32_t c;
        ~Restore() {
            g_ScriptArguments = a;
            g_ScriptArgumentCount = c;
        }
    } restore{savedArgs, savedCount};

    bool ok = true;
    if (code) {
        ok = ExecuteCodeOrError(self, other, code, result, n, values);
        if (!ok) {
            const char* prev = g_LastErrorRecord ? StringRecordText(g_LastErrorRecord) : "";
            // Puts the script's name in front of the error, so nested calls build up a trace with
            // the outermost script first. The new text is finished before the old record is
            // released, because prev points into that record.
            char text[1024];
            snprintf(text, sizeof text, "In script %s:\n%s", Script_GetName(slot), prev ? prev : "");
            RValueString* old = g_LastErrorRecord;
            g_LastErrorRecord = NewStringRecord(text);
            if (old) ReleaseStringRecord(old);
        }
        // The bytecode path releases the arguments itself and leaves them undefined, so a caller
        // that frees its list again does not release a value twice.
        for (int i = 0; i < n; ++i) {
            FreeValue(&values[i]);
            values[i].v64 = 0;
            values[i].flags = 0;
            values[i].kind = KIND_UNDEFINED;
        }
    } else if (s->m_compiled) {
        // Compiled routines take an array of pointers to the arguments. Up to 16 fit on the stack;
        // a call with 17 takes heap memory, which FreePtrs gives back.
        RValue* stackPtrs[16];
        RValue** ptrs =
            n <= 16
                ? stackPtrs
                : static_cast<RValue**>(MemAlloc(sizeof(RValue*) * (uint64_t)n, __FILE__, __LINE__, false));
        for (int i = 0; i < n; ++i)
            ptrs[i] = &values[i];
        struct FreePtrs {
            RValue** p;
            RValue** stack;
            ~FreePtrs() {
                if (p != stack) MemFree(p);
            }
        } freePtrs{ptrs, stackPtrs};
        s->m_compiled->Script()(self, other, *result, n, ptrs);
    }
    return ok;
}

CScript* Script_Get(int32_t index) {
    int32_t slot = SlotOf(index);
    if (slot < 0 || slot >= g_Scripts.count) return nullptr;
    return g_Scripts.scripts[slot];
}

int32_t Script_Count() {
    return g_Scripts.count;
}

bool Script_Exists(int32_t index) {
    return Script_Get(index) != nullptr;
}

// Gives the plain slot number, or -1. Going upwards, a later slot overwrites an earlier one of the
// same name, so a name in slots 1 and 4 answers 4.
int32_t Script_FindByName(const char* name) {
    if (!name) return -1;
    if (!g_ByName) {
        g_ByName = new std::unordered_map<std::string_view, int32_t>();
        g_ByName->reserve(static_cast<size_t>(g_Scripts.count));
        for (int32_t i = 0; i < g_Scripts.count; ++i)
            if (g_Scripts.names[i]) (*g_ByName)[g_Scripts.names[i]] = i;
    }
    auto it = g_ByName->find(name);
    return it == g_ByName->end() ? -1 : it->second;
}

// Accepts a name with or without its prefix and returns the callable form: "jump" finds
// "kwl_Script_jump" in slot 3 as 100003. It walks down from the last slot, so here too the last of
// equal names wins.
int32_t Script_FindIndex(const char* name) {
    if (!name) return -1;
    char prefixed[1024];
    snprintf(prefixed, sizeof prefixed, "kwl_Script_%s", name);
    for (int32_t i = g_Scripts.count - 1; i >= 0; --i) {
        const char* n = g_Scripts.names[i];
        if (!n) continue;
        if (strcmp(n, prefixed) == 0 || strcmp(n, name) == 0) return 100000 + i;
    }
    return -1;
}

// Skips the 11 characters of the prefix when present. The result points into the table and lasts
// only until that slot changes.
const char* Script_GetName(int32_t index) {
    int32_t slot = SlotOf(index);
    if (slot < 0 || slot >= g_Scripts.count || !g_Scripts.names[slot]) return "<undefined>";
    const char* n = g_Scripts.names[slot];
    return strncmp(n, "kwl_Script_", 11) == 0 ? n + 11 : n;
}

namespace {
// A routine the memo does not hold: the map, else a scan of the table, and the memo takes the answer.
[[gnu::noinline]] CScript* FindByCompiledFunctionSlow(PFUNC_KWLScript routine, RoutineMemo& memo) {
    if (!g_ByRoutine) g_ByRoutine = new std::unordered_map<PFUNC_KWLScript, CScript*>();
    auto it = g_ByRoutine->find(routine);
    if (it != g_ByRoutine->end()) {
        memo = RoutineMemo{routine, it->second};
        return it->second;
    }
    ++g_ScriptLookupScans;
    CScript* found = nullptr;
    for (int32_t i = 0; i < g_Scripts.count && !found; ++i) {
        CScript* s = g_Scripts.scripts[i];
        if (s && s->m_compiled && s->m_compiled->Script() == routine) found = s;
    }
    (*g_ByRoutine)[routine] = found;
    // A miss is remembered as well, as a null script.
    memo = RoutineMemo{routine, found};
    return found;
}
} // namespace

// Every `new` of a compiled constructor asks for its script (the struct takes the script's name): the
// memo's answer costs no frame for the lookups behind it.
CScript* Script_FindByCompiledFunction(PFUNC_KWLScript routine) {
    RoutineMemo& memo = RoutineMemoOf(routine);
    // Unused entries hold a null routine, so a null argument must not count as a hit.
    if (memo.routine == routine && routine) return memo.script;
    return FindByCompiledFunctionSlow(routine, memo);
}

// Expects the index without bit 31. The first matching slot wins, and a miss is stored as null, so
// a hit in the map may still mean no script.
CScript* Script_FindByCodeIndex(int32_t codeIndex) {
    if (!g_ByCodeIndex.slots) IntMap_Init(&g_ByCodeIndex, 8);
    if (CScript** hit = IntMap_FindValue(&g_ByCodeIndex, (uint32_t)codeIndex)) return *hit;
    ++g_ScriptLookupScans;
    CScript* found = nullptr;
    for (int32_t i = 0; i < g_Scripts.count && !found; ++i) {
        CScript* s = g_Scripts.scripts[i];
        if (!s) continue;
        // A script not yet prepared has no code unit, so its own index is compared with bit 31
        // cleared.
        int32_t ci = s->m_code ? s->m_code->m_codeIndex : (s->m_codeIndex & 0x7FFFFFFF);
        if (ci == codeIndex) found = s;
    }
    IntMap_Insert(&g_ByCodeIndex, (uint32_t)codeIndex, found);
    return found;
}

// Writes from list[0] and stops at the capacity: 3 slots and room for 2 give 100000 and 100001,
// and 2 is returned.
int32_t Script_ListIds(int32_t* list, int32_t capacity) {
    int32_t n = 0;
    for (int32_t i = 0; i < g_Scripts.count && n < capacity; ++i)
        list[n++] = 100000 + i;
    return n;
}
