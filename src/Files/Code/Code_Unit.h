// Code units: one runnable piece of game code (an object event, a script, a script file's
// initialiser, creation code). A unit runs either the compiled routine its code index selects in
// the compiled-script table, or its bytecode through the interpreter.
#pragma once
#include <cstddef>
#include <cstdint>
#include "Files/Code/Code_Value.h"
#include "Files/Code/Code_Runtime.h"
#include "Platform/HotGlobal.h"

// A name the compiled code uses, with the id (variable id or function index) resolved at load.
struct NameIdRecord {
    const char* name;
    int64_t id;
};

// One routine of the compiled-script table, indexed by code index. Script-kind routines (names
// beginning "kwl_Script" or "kwl_GlobalScript") have the script signature, all others the event one.
struct CompiledScriptEntry {
    const char* name;
    void* routine;
    NameIdRecord* idRecord; // may be null; its id becomes the routine's function index at load

    PFUNC_KWLScript Script() const { return reinterpret_cast<PFUNC_KWLScript>(routine); }
    PFUNC_KWLEvent Event() const { return reinterpret_cast<PFUNC_KWLEvent>(routine); }
};
inline CompiledScriptEntry ScriptEntry(const char* name, PFUNC_KWLScript fn, NameIdRecord* id = nullptr) {
    return {name, reinterpret_cast<void*>(fn), id};
}
inline CompiledScriptEntry EventEntry(const char* name, PFUNC_KWLEvent fn, NameIdRecord* id = nullptr) {
    return {name, reinterpret_cast<void*>(fn), id};
}

// What ties the runner to the compiled game code; filled before the data file is read.
struct CompiledCodeLink {
    const uint8_t* embeddedImage = nullptr;
    uint32_t embeddedImageSize = 0;
    int32_t globalVariableSlots = 0;
    int32_t instanceVariableSlots = 0;
    int32_t compiledScriptCount = 0;
    NameIdRecord** variableRecords = nullptr; // null-terminated
    NameIdRecord** functionRecords = nullptr; // null-terminated
    CompiledScriptEntry* table = nullptr;
    ScriptFrame** frameChain = &g_ScriptFrameTop;
    // Set by a link whose table follows the data file: given the data file's code names in code-index
    // order, it makes `table` hold the routine of each name (an empty list empties it). False, with
    // every name it has no routine for in the message, when one is missing.
    bool (*bind)(CompiledCodeLink* link, const char* const* names, int32_t count, char* message,
                 size_t messageSize) = nullptr;
};

// Compiled mode (the game's code is compiled in) and the table in use. Tests and the game install
// their own table; an empty table with compiled mode on gives units without code.
extern bool g_CompiledMode;
extern CompiledCodeLink* g_CompiledCodeLink;
void Code_SetCompiledCodeLink(CompiledCodeLink* link);
int32_t Code_CompiledScriptCount();
const CompiledScriptEntry* Code_GetCompiledEntry(int32_t codeIndex); // null outside the table

// The CODE chunk for bytecode mode: the loaded data image, the chunk payload and the bytecode
// version (second byte of the header's first word). Startup's chunk reader calls this.
void Code_SetCodeChunk(const uint8_t* image, size_t imageSize, const uint8_t* chunkPayload,
                       uint32_t chunkSize, int bytecodeVersion);
void Code_ClearCodeChunk();
// The code count: compiled-script count in compiled mode, else the CODE chunk's count.
int32_t Code_Count();

// Pre-decoded index of a VMBuffer, owned by the interpreter. The release routine is set by the
// interpreter when it builds its first index; null before that, when there is none to release.
struct VMPredecoded;
extern void (*g_ReleasePredecoded)(VMPredecoded* index); // null: no index built, nothing to release

// A unit's bytecode: either borrowed (it lies inside the loaded data image, which owns it) or owned
// (a copy made with the C run-time, freed with the buffer). Who owns the bytes is recorded when they
// are set, never guessed from where they lie: an image may be gone by the time a buffer is freed.
class VMBuffer {
  public:
    virtual ~VMBuffer();
    // Keeps a copy of its own (freed with the buffer); at least 4 bytes are allocated.
    void CopyFrom(const void* bytes, int32_t byteLength);
    // Points at bytes owned elsewhere (the data image, or a test's own storage).
    void Borrow(const uint8_t* bytes, int32_t byteLength);
    bool OwnsInstructions() const { return owned; }

    int32_t length = 0;
    int32_t localsField = 0;
    int32_t argumentsField = 0;
    uint8_t* instructions = nullptr;
    VMPredecoded* predecoded = nullptr;

  private:
    void FreeInstructions();
    bool owned = false;
};

class CCode {
  public:
    CCode(int32_t index, int32_t kindArgument);
    virtual ~CCode();
    CCode(const CCode&) = delete;
    CCode& operator=(const CCode&) = delete;

    bool IsScriptKind() const { return m_scriptKind != 0; }
    bool HasCode() const { return m_compiled != nullptr || (m_code && m_code->length > 0); }

    CCode* m_next = nullptr;
    int32_t m_kind = 1;
    const char* m_sourceText = EmptyText;
    RValue m_constant;
    VMBuffer* m_code = nullptr;
    VMBuffer* m_lineMap = nullptr;
    const char* m_name = nullptr;
    int32_t m_codeIndex = 0;
    const CompiledScriptEntry* m_compiled = nullptr;
    bool m_unlinked = false;
    int32_t m_scriptKind = 0; // compiled mode: 1 for script-kind; bytecode mode: start offset
    int32_t m_localsCount = 0;
    int32_t m_argsCount = 0;
    int32_t m_flags = 0;
    ZPObjectBase* m_staticObject = nullptr;
    // The unit before this one in the list of every unit (null at its head): a unit leaves the list
    // without a walk, so freeing a game's units costs no more than making them.
    CCode* m_prev = nullptr;
};

// Changes whenever a script slot, a code unit or a unit's bytecode index is made, replaced or freed:
// the interpreter's script-call records keep the callee they resolved while it stays the same.
extern KILN_HOT_GLOBAL uint32_t g_CodeEpoch;
inline void Code_UnitsChanged() {
    if (++g_CodeEpoch == 0) g_CodeEpoch = 1; // 0 marks a record that never resolved
}

// The list of every code unit, newest first.
extern CCode* g_FirstCode;
extern int32_t g_CodeCount;

// The code table: positions handed out by AddCode.
int32_t AddCode(int32_t index, int32_t kindArgument);
CCode* GetCodeByIndex(int32_t position);
int32_t Code_TableCount();
void Code_FreeTable();

// The one entry through which the runner runs a code unit. Always answers true.
// `result` may be null when the caller has no use for one (events).
bool ExecuteCode(CInstance* self, CInstance* other, CCode* code, RValue* result);
bool ExecuteCodeChecked(CInstance* self, CInstance* other, CCode* code, RValue* result);
// The code unit that ExecuteCode is running (its statics end a prototype-less member lookup).
extern CCode* g_CurrentCodeUnit;
// "-oldexec": code units report success without running.
extern bool g_OldExec;
// The interpreter's entry for bytecode; null until the interpreter exists.
extern bool (*g_VMExecCode)(CCode* code, CInstance* self, CInstance* other, RValue* result);
// The arguments ExecuteCodeWithArguments hands to the bytecode it runs (count -1: none handed). The
// interpreter takes them at its entry, so code that unit runs in turn never sees them.
struct CodeArguments {
    int argc;
    RValue* args;
};
extern CodeArguments g_PendingCodeArguments;
// ExecuteCode for a script called from native code with its own arguments (script_execute):
// bytecode receives them as its arguments, not those of the interpreted call around it.
bool ExecuteCodeWithArguments(CInstance* self, CInstance* other, CCode* code, RValue* result, int argc,
                              RValue* args);
