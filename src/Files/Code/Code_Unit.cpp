/*
 * Turns entries of either a compiled-script table or a loaded bytecode chunk into code units, and
 * runs them. g_CompiledMode picks the source: with it on, a unit points at a table entry; with it
 * off, its name and instructions are borrowed from the image given to Code_SetCodeChunk. That
 * source therefore has to be set before AddCode builds units, and the image must outlive them.
 * Units sit both in a position-indexed table, which deletes them, and in a linked list headed by
 * g_FirstCode. ExecuteCode then dispatches on the unit's kind, tracking the running unit in
 * g_CurrentCodeUnit.
 */
#include "Files/Code/Code_Unit.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Code/Code_Error.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"
#include <cstdlib>
#include <cstring>

bool g_CompiledMode = true;
CompiledCodeLink* g_CompiledCodeLink = nullptr;
CCode* g_FirstCode = nullptr;
int32_t g_CodeCount = 0;
uint32_t g_CodeEpoch = 1;
CCode* g_CurrentCodeUnit = nullptr;
bool g_OldExec = false;
bool (*g_VMExecCode)(CCode* code, CInstance* self, CInstance* other, RValue* result) = nullptr;
void (*g_ReleasePredecoded)(VMPredecoded* index) = nullptr;

namespace {
struct CodeChunk {
    const uint8_t* image = nullptr;
    size_t imageSize = 0;
    const uint8_t* payload = nullptr;
    uint32_t size = 0;
    int version = 0;
    int32_t count = 0;
} g_Chunk;

struct CodeTable {
    CCode** units = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
} g_UnitTable;

// Copies through memcpy because image offsets need not be aligned for a direct 32-bit load.
uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
uint16_t ReadU16(const uint8_t* p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

// A record offset that lies inside the image with room for `need` bytes, else 0.
uint32_t CheckedOffset(uint32_t offset, uint32_t need) {
    // The sum is done in 64 bits so that an offset near the 32-bit limit cannot wrap round and
    // pass: 0xFFFFFFFC + 8 would otherwise become 4.
    if (offset == 0 || (uint64_t)offset + need > g_Chunk.imageSize) return 0;
    return offset;
}

const char* ImageText(uint32_t offset) {
    if (offset == 0 || offset >= g_Chunk.imageSize) return nullptr;
    const char* t = reinterpret_cast<const char*>(g_Chunk.image + offset);
    // Text counts only if its terminator also lies inside the image, so callers can use it as an
    // ordinary C string.
    return memchr(t, 0, g_Chunk.imageSize - offset) ? t : nullptr;
}
} // namespace

void Code_SetCompiledCodeLink(CompiledCodeLink* link) {
    g_CompiledCodeLink = link;
}

int32_t Code_CompiledScriptCount() {
    // Answers 0 without a link or table, which lets Code_GetCompiledEntry rely on its range check
    // alone before it dereferences both.
    return (g_CompiledCodeLink && g_CompiledCodeLink->table) ? g_CompiledCodeLink->compiledScriptCount : 0;
}

const CompiledScriptEntry* Code_GetCompiledEntry(int32_t codeIndex) {
    if (codeIndex < 0 || codeIndex >= Code_CompiledScriptCount()) return nullptr;
    return &g_CompiledCodeLink->table[codeIndex];
}

void Code_SetCodeChunk(const uint8_t* image, size_t imageSize, const uint8_t* chunkPayload,
                       uint32_t chunkSize, int bytecodeVersion) {
    g_Chunk = CodeChunk{};
    g_Chunk.image = image;
    g_Chunk.imageSize = imageSize;
    g_Chunk.payload = chunkPayload;
    g_Chunk.size = chunkSize;
    g_Chunk.version = bytecodeVersion;
    if (chunkPayload && chunkSize >= 4) {
        uint32_t n = ReadU32(chunkPayload);
        // Never trust a count whose offset table would run past the chunk.
        if ((uint64_t)n * 4 + 4 > chunkSize) n = (chunkSize - 4) / 4;
        // Example: a 10-byte chunk that claims 5 entries would need 24 bytes, so the count is cut
        // to (10 - 4) / 4 = 1.
        g_Chunk.count = (int32_t)n;
    }
}

void Code_ClearCodeChunk() {
    g_Chunk = CodeChunk{};
}

int32_t Code_Count() {
    return g_CompiledMode ? Code_CompiledScriptCount() : g_Chunk.count;
}

VMBuffer::~VMBuffer() {
    FreeInstructions();
}

// The order matters: breakpoints are forgotten by address range and the predecoded index is
// released while instructions and length are still valid. Borrowed bytes are only dropped, never
// freed.
void VMBuffer::FreeInstructions() {
    Code_UnitsChanged();
    VM_ForgetBreakpointsIn(instructions, length);
    if (predecoded && g_ReleasePredecoded) g_ReleasePredecoded(predecoded);
    predecoded = nullptr;
    if (owned) free(instructions);
    instructions = nullptr;
    owned = false;
    length = 0;
}

// The old buffer is released first, so the source bytes must not belong to it. At least 4 bytes
// are allocated even for empty input; if allocation fails, the buffer stays empty with length 0.
void VMBuffer::CopyFrom(const void* bytes, int32_t byteLength) {
    FreeInstructions();
    size_t n = byteLength > 0 ? static_cast<size_t>(byteLength) : 0;
    instructions = static_cast<uint8_t*>(malloc(n > 4 ? n : 4));
    if (!instructions) return;
    if (n) memcpy(instructions, bytes, n);
    length = static_cast<int32_t>(n);
    owned = true;
}

// FreeInstructions has already cleared the owned flag, so these bytes are not freed here and must
// stay alive as long as they are in use.
void VMBuffer::Borrow(const uint8_t* bytes, int32_t byteLength) {
    FreeInstructions();
    instructions = const_cast<uint8_t*>(bytes);
    length = byteLength;
}

CCode::CCode(int32_t index, int32_t kindArgument) {
    InitUnsetValue(&m_constant);
    // The low 31 bits are the index; the top bit travels separately and ends up in m_flags.
    m_codeIndex = index & 0x7FFFFFFF;
    if (g_CompiledMode) {
        // An index outside the compiled-script table gives a unit without code rather than a read
        // past the table's end.
        const CompiledScriptEntry* e = Code_GetCompiledEntry(m_codeIndex);
        if (e) {
            m_name = e->name;
            m_compiled = e;
            // This prefix test decides the calling convention in ExecuteCode: 1 calls Script()
            // with a result and arguments, 0 calls Event() with the two instances only.
            m_scriptKind = (e->name && (strncmp(e->name, "kwl_Script", 10) == 0 ||
                                        strncmp(e->name, "kwl_GlobalScript", 16) == 0))
                               ? 1
                               : 0;
        }
        m_flags = (int32_t)((uint32_t)index & 0x80000000u);
    } else if (m_codeIndex < g_Chunk.count) {
        m_code = new VMBuffer();
        // Record offsets follow the 4-byte count, so index 3 is read at payload byte 16. The
        // offset found there is relative to the image, not to the payload.
        uint32_t rec = CheckedOffset(ReadU32(g_Chunk.payload + 4 + 4 * (uint32_t)m_codeIndex), 8);
        if (rec) {
            const uint8_t* r = g_Chunk.image + rec;
            m_name = ImageText(ReadU32(r));
            uint32_t length = ReadU32(r + 4);
            const uint8_t* start = nullptr;
            if (g_Chunk.version >= 15) {
                if (CheckedOffset(rec, 20)) {
                    uint16_t locals = ReadU16(r + 8);
                    uint16_t args = ReadU16(r + 10);
                    int32_t rel = (int32_t)ReadU32(r + 12);
                    // The signed offset counts from its own field, not from the record start: a
                    // record at 1000 with -500 has its bytecode at 1000 + 12 - 500 = 512.
                    start = r + 12 + rel;
                    m_code->localsField = locals;
                    m_code->argumentsField = args;
                    m_localsCount = locals;
                    m_argsCount = args & 0x1FFF;
                    m_scriptKind = (int32_t)ReadU32(r + 16);
                    // The argument field is packed: the low 13 bits are the count, the top 3
                    // become flag bits 0 to 2. For example, 0x2002 gives 2 arguments and flag
                    // value 1.
                    m_flags = (int32_t)(((uint32_t)args >> 13) | ((uint32_t)index & 0x80000000u));
                }
            } else {
                start = r + 8;
                m_flags = (int32_t)((uint32_t)index & 0x80000000u);
            }
            // Source lines and text, when the debug side file has them for this index.
            m_lineMap = DebugInfo_LineMapForCode(m_codeIndex);
            if (const char* text = DebugInfo_SourceTextForCode(m_codeIndex)) m_sourceText = text;
            // Bytecode must lie inside the image; a record pointing elsewhere gives an empty unit.
            if (start && start >= g_Chunk.image &&
                (uint64_t)(start - g_Chunk.image) + length <= g_Chunk.imageSize) {
                m_code->Borrow(start, (int32_t)length);
            }
        }
    }
    // Stored one higher than the argument: arguments 0 and 1 give units that ExecuteCode runs, 2
    // gives one that answers m_constant.
    m_kind = kindArgument + 1;
    Code_UnitsChanged();
    m_next = g_FirstCode;
    if (m_next) m_next->m_prev = this;
    g_FirstCode = this;
    ++g_CodeCount;
}

CCode::~CCode() {
    // With no predecessor and not at the head, the unit is not in the list, so neither the links
    // nor the count may be touched.
    if (!m_unlinked && (m_prev || g_FirstCode == this)) {
        (m_prev ? m_prev->m_next : g_FirstCode) = m_next;
        if (m_next) m_next->m_prev = m_prev;
        --g_CodeCount;
    }
    delete m_code;
    m_code = nullptr;
    Code_UnitsChanged();
    // The line map stays with the debug information that it points into.
    FreeValue(&m_constant);
    if (g_CurrentCodeUnit == this) g_CurrentCodeUnit = nullptr;
}

// Returns the new unit's table position, which need not equal its code index. Index -1, or having
// no code source, still takes up a position, holding null.
int32_t AddCode(int32_t index, int32_t kindArgument) {
    if (g_UnitTable.count >= g_UnitTable.capacity) {
        int32_t base = g_UnitTable.capacity > 0 ? g_UnitTable.capacity : Code_Count();
        int32_t cap = (base * 3 + 1) / 2;
        // Growth is by about half (100 becomes 150), but a base of 0 would stay 0, so at least one
        // more slot is forced.
        if (cap <= g_UnitTable.count) cap = g_UnitTable.count + 1;
        g_UnitTable.units = static_cast<CCode**>(
            MemRealloc(g_UnitTable.units, sizeof(CCode*) * (uint64_t)cap, __FILE__, __LINE__));
        g_UnitTable.capacity = cap;
    }
    CCode* unit = nullptr;
    if ((g_Chunk.payload || g_CompiledMode) && index != -1) unit = new CCode(index, kindArgument);
    g_UnitTable.units[g_UnitTable.count] = unit;
    return g_UnitTable.count++;
}

CCode* GetCodeByIndex(int32_t position) {
    if (position < 0 || position >= g_UnitTable.count) return nullptr;
    return g_UnitTable.units[position];
}

int32_t Code_TableCount() {
    return g_UnitTable.count;
}

void Code_FreeTable() {
    for (int32_t i = 0; i < g_UnitTable.count; ++i)
        delete g_UnitTable.units[i];
    MemFree(g_UnitTable.units);
    g_UnitTable = CodeTable{};
}

// Returns true in every case that returns, even when nothing ran, so the answer does not tell
// whether the code did anything.
bool ExecuteCode(CInstance* self, CInstance* other, CCode* code, RValue* result) {
    if (g_OldExec || !code) return true;
    g_ErrorRaised = 0;
    if (code->m_kind == 1 || code->m_kind == 2) {
        CCode* saved = g_CurrentCodeUnit;
        g_CurrentCodeUnit = code;
        // Restoring in a destructor also covers exceptions that leave this function, and lets
        // nested runs give the outer unit back.
        struct Restore {
            CCode* saved;
            ~Restore() { g_CurrentCodeUnit = saved; }
        } restore{saved};
        ProfileScope profile(PROFILE_CODE, code->m_codeIndex);
        // Memory that runs out where no running code catches it (an event starting, a compiled
        // routine) is reported, which ends the game; the event stops here instead of unwinding
        // through the room or game teardown that may be running it.
        try {
            if (code->m_compiled) {
                if (code->m_scriptKind) {
                    RValue unused;
                    InitUnsetValue(&unused);
                    // Compiled scripts started here get no arguments; the throwaway value stands
                    // in when the caller wants no result, since the routine needs a reference.
                    code->m_compiled->Script()(self, other, result ? *result : unused, 0, nullptr);
                    FreeValue(&unused);
                } else {
                    code->m_compiled->Event()(self, other);
                }
            } else if (code->m_code && code->m_code->length > 0 && g_VMExecCode) {
                g_VMExecCode(code, self, other, result);
            }
        } catch (const std::bad_alloc& e) {
            // Only a plain bad_alloc is reported here; a MemAllocFailed skips this step. The
            // reserve is released in both cases.
            if (!dynamic_cast<const MemAllocFailed*>(&e)) MemReportExhaustion(0);
            MemReleaseExhaustionReserve();
        }
    } else if (code->m_kind == 3 && result) {
        FreeValue(result);
        CopyValue(result, &code->m_constant);
    }
    return true;
}

// A count of -1 means no arguments are pending, which differs from a call with 0 arguments; that
// is why negative counts are raised to 0 below.
CodeArguments g_PendingCodeArguments = {-1, nullptr};

// Arguments pass through a global for the length of the run, and the previous ones are put back
// afterwards so nested calls don't disturb them. Compiled units bypass this and ignore argc and
// args.
bool ExecuteCodeWithArguments(CInstance* self, CInstance* other, CCode* code, RValue* result, int argc,
                              RValue* args) {
    if (!code || code->m_compiled) return ExecuteCode(self, other, code, result);
    const CodeArguments saved = g_PendingCodeArguments;
    g_PendingCodeArguments = {argc < 0 ? 0 : argc, args};
    struct Restore {
        CodeArguments saved;
        ~Restore() { g_PendingCodeArguments = saved; }
    } restore{saved};
    return ExecuteCode(self, other, code, result);
}

bool ExecuteCodeChecked(CInstance* self, CInstance* other, CCode* code, RValue* result) {
    return ExecuteCode(self, other, code, result);
}
