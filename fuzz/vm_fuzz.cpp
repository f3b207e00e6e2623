// Fuzz target: bytecode run by the interpreter. The first byte chooses the input's form:
// - even: the rest is a data file; every code unit it holds runs (seeds: builder files of assembled
//   programs, so mutations land in real code units inside a valid file);
// - odd: the rest is read as a sequence of instructions from the assembler's instruction table, each
//   with its types, field A and operand taken from the input, run as one script that may call itself.
// Every run must end in a result, an error or an exception: nothing read or written outside what the
// code owns (the sanitizers watch), no undefined conversion, no hang (each run gets a share of branches,
// counted through the interpreter's message pump).
// Data files are mutated with their container kept sound (form_mutator.h); a share of the mutations
// changes one instruction of the CODE chunk: its A field (a local, an argument, a variable's instance,
// a stack depth) or its types at their limits, its operation, a branch offset past either end of the
// unit, or the operand word after it (a variable or function id, a constant).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Function/Function_Debug.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Script/Script_Main.h"
#include "Kilnworks.h"
#include "Platform/MemoryManager.h"
#include "builder/Builder_Assembler.h"
#include "form_mutator.h"

namespace {

struct OutOfBranches {}; // ends a run that took its share

int g_Pumps = 0;
void Pump() {
    if (++g_Pumps > 16) throw OutOfBranches{}; // 16 x 4096 branches
}
void KeepRunning(int) {} // a fatal error stops the code; the process goes on

// The runtime the interpreter needs: the variable registry, the global object and container, the
// compiler intrinsics and the debug output (no file, network or window builtins are registered).
void EnsureWorld() {
    if (Variable_NameCapacity() == 0 || Variable_FindId("toString") < 0) {
        if (Variable_NameCapacity() == 0) Variable_InitRegistry(0, 0);
        Struct_ResetPrototypes();
        g_MethodPrototype = nullptr;
        g_GlobalObject = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
        CreateGlobalContainer();
    }
    int32_t idx;
    if (!FindFunctionIndex("@@typeof@@", &idx)) RegisterCompilerIntrinsics();
    if (!FindFunctionIndex("show_debug_message", &idx)) RegisterDebugFunctions();
}

void RunUnit(CCode* code) {
    if (!code) return;
    if (getenv("FUZZ_VM_DUMP") && code->m_code) { // the unit's words, for reading a reproduced input back
        fprintf(stderr, "unit %s at %d:\n", code->m_name ? code->m_name : "", code->m_scriptKind);
        for (int32_t at = 0; at + 4 <= code->m_code->length; at += 4) {
            uint32_t w;
            memcpy(&w, code->m_code->instructions + at, 4);
            fprintf(stderr, "%08x\n", w);
        }
    }
    g_Pumps = 0;
    RValue result;
    result.v64 = 0;
    result.flags = 0;
    result.kind = KIND_UNDEFINED;
    CInstance* self = reinterpret_cast<CInstance*>(g_GlobalObject);
    try {
        VM_ExecCode(code, self, self, &result, nullptr, 0, nullptr);
    } catch (const OutOfBranches&) {
    } catch (const ZPKWLException&) {
    }
    FreeValue(&result);
    ScriptError_Reset();
}

// Texts that push.s names in generated code.
const char* const kStrings[] = {"", "a", "12", "0x10", "1e300", "nan", "toString", "length", "[[BoundArgs]]"};

// One instruction per step: the table entry, then types, A and the operand from the input. Branch
// offsets stay near the instruction so that most land inside the code.
std::vector<uint32_t> Generate(const uint8_t* data, size_t size) {
    static const std::vector<kiln::AsmInstruction> table = kiln::AsmInstructionTable();
    static const int kOperandBytes[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint32_t> words;
    size_t at = 0;
    auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    while (at < size && words.size() < 4096) {
        const kiln::AsmInstruction& op = table[next() % table.size()];
        uint8_t types = next();
        uint16_t a =
            op.extended ? static_cast<uint16_t>(op.a) : static_cast<uint16_t>(next() | (next() << 8));
        uint32_t word = (static_cast<uint32_t>(op.top) << 24) | (static_cast<uint32_t>(types) << 16) | a;
        if (op.top & 0x20) // a branch form: a small signed offset in words
            word = (static_cast<uint32_t>(op.top) << 24) |
                   (static_cast<uint32_t>(static_cast<int8_t>(next())) & 0x7FFFFF);
        words.push_back(word);
        if (op.top & 0x40) {
            int bytes = kOperandBytes[types & 0xF];
            for (int k = 0; k < bytes; k += 4) {
                uint32_t operand = 0;
                for (int b = 0; b < 4; ++b)
                    operand |= static_cast<uint32_t>(next()) << (8 * b);
                if ((types & 0xF) == 6) operand %= sizeof kStrings / sizeof kStrings[0];
                words.push_back(operand);
            }
        }
    }
    return words;
}

void RunGenerated(const uint8_t* data, size_t size) {
    std::vector<uint32_t> words = Generate(data, size);
    Script_Free();
    int32_t index = Script_Add("fuzz", -1);
    CScript* script = Script_Get(index);
    if (!script) return;
    CCode* code = new CCode(0x7FFFFFF0, 0);
    code->m_code = new VMBuffer();
    code->m_code->CopyFrom(words.data(), static_cast<int32_t>(words.size() * 4));
    code->m_name = "fuzz";
    code->m_argsCount = 2;
    script->m_code = code; // freed with the script
    VM_SetStringTable(kStrings, static_cast<int32_t>(sizeof kStrings / sizeof kStrings[0]));
    RunUnit(code);
    Script_Free();
    VM_SetStringTable(nullptr, 0);
}

void RunDataFile(const uint8_t* data, size_t size) {
    uint8_t* image = static_cast<uint8_t*>(MemAlloc(size + 128, __FILE__, __LINE__, true));
    if (!image) return;
    if (size) memcpy(image, data, size);
    GameData_SetImage(image, size);
    if (GameData_PreScan(image, size) && GameData_ProcessChunks(image, size)) {
        EnsureWorld(); // the load made a new variable registry
        int32_t count = Code_Count();
        for (int32_t i = 0; i < count && i < 64; ++i)
            RunUnit(GetCodeByIndex(AddCode(i, 0)));
    }
    Script_Free();
    Code_FreeTable();
    Extension_Clear(); // the first pass reads the EXTN packages
    GameData_Shutdown();
}

// One instruction of the CODE chunk changed; false when the file has none.
bool MutateInstruction(uint8_t* data, size_t size, std::minstd_rand& rng) {
    static const std::vector<kiln::AsmInstruction> table = kiln::AsmInstructionTable();
    const form_mutator::Chunk* code = nullptr;
    std::vector<form_mutator::Chunk> chunks = form_mutator::Walk(data, size);
    for (const form_mutator::Chunk& c : chunks)
        if (memcmp(data + c.head, "CODE", 4) == 0 && c.length >= 4) code = &c;
    if (!code) return false;
    auto isOp = [&](uint8_t top) {
        for (const kiln::AsmInstruction& op : table)
            if (op.top == top) return true;
        return false;
    };
    size_t words = code->length / 4;
    size_t at = code->offset + 4 * (rng() % words);
    for (size_t tries = 0; tries < 64 && !isOp(data[at + 3]); ++tries)
        at = code->offset + 4 * (rng() % words);
    uint32_t word = form_mutator::Get(data + at);
    uint8_t top = static_cast<uint8_t>(word >> 24);
    static const uint16_t kA[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF, 0xFFFE, 0xFFFB, 0xFFFA, 0x100, 0xFF, 16, 64};
    switch (rng() % 6) {
    case 0: // A at a limit, or moved by one
        if (rng() % 2)
            word = (word & 0xFFFF0000u) | kA[rng() % (sizeof kA / sizeof kA[0])];
        else
            word = (word & 0xFFFF0000u) | ((word + (rng() % 2 ? 1u : 0xFFFFu)) & 0xFFFFu);
        break;
    case 1: // either type nibble
        word ^= static_cast<uint32_t>(rng() % 16) << (rng() % 2 ? 16 : 20);
        break;
    case 2: // another operation with the same fields
        word = (word & 0x00FFFFFFu) | (static_cast<uint32_t>(table[rng() % table.size()].top) << 24);
        break;
    case 3: { // a branch offset past the start or the end of the unit, or beside its target
        if (!(top & 0x20)) return false;
        static const int32_t kJump[] = {1, -1, 0, 0x3FFFFF, -0x400000, 0x10000, -0x10000, 2};
        int32_t offset = static_cast<int32_t>(word << 9) >> 9;
        int32_t to = rng() % 2 ? kJump[rng() % 8] : offset + (rng() % 2 ? 1 : -1);
        word = (word & 0xFF800000u) | (static_cast<uint32_t>(to) & 0x7FFFFFu);
        break;
    }
    default: { // the operand word after it
        if (!(top & 0x40) || at + 8 > code->offset + code->length) return false;
        static const uint32_t kOperand[] = {0,           1,           0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u,
                                            0x00FFFFFFu, 0x0FFFFFFFu, 0xFFFFu,     100000,      0xFFFFFFFEu};
        uint32_t operand = form_mutator::Get(data + at + 4);
        operand = rng() % 3 ? kOperand[rng() % 10] : operand + (rng() % 2 ? 1u : 0xFFFFFFFFu);
        form_mutator::Put(data + at + 4, operand);
        return true;
    }
    }
    form_mutator::Put(data + at, word);
    return true;
}

} // namespace

// Data-file inputs keep their form byte and their container; instruction streams take libFuzzer's own.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
    if (size < 2 || (data[0] & 1) || maxSize < 2) return LLVMFuzzerMutate(data, size, maxSize);
    std::minstd_rand rng(seed);
    if (rng() % 2 && MutateInstruction(data + 1, size - 1, rng)) {
        if (rng() % 2) MutateInstruction(data + 1, size - 1, rng);
        return size;
    }
    return 1 + FormMutate(data + 1, size - 1, maxSize - 1, static_cast<unsigned>(rng()));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        g_ConsoleStdoutOff = true;
        g_ErrorDialogOff = true;
        g_CompiledMode = false;
        g_GCHeadless = true; // no collector thread
        g_VMExitProcess = KeepRunning;
        g_RunnerWindowHooks.pumpMessages = Pump;
        MemSetRequestLimit(256u << 20); // a request beyond the fuzzer's budget is refused, as beyond memory
        VM_Init();
        EnsureWorld();
        return true;
    }();
    (void)once;
    if (size < 1) return 0;
    if (data[0] & 1)
        RunGenerated(data + 1, size - 1);
    else
        RunDataFile(data + 1, size - 1);
    return 0;
}
