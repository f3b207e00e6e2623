// The pre-decoded index of a bytecode buffer: one decoded record per instruction, with its operand
// read, its branch target turned into an instruction number and local-variable ids turned into slot
// numbers of the call's locals object. Malformed bytecode (a truncated last instruction, a branch
// outside the unit or off an instruction boundary) decodes into records that stop the interpreter
// with an error when reached, so nothing ever reads outside the unit.
//
// The value stack holds 4-, 8- and 16-byte items without type tags, so the index also verifies the
// stack discipline before anything runs: from each entry point every path is followed with the
// types of the items on the stack (4-byte number, 8-byte number, string record, value, with-record).
// An instruction that would pop more than its function pushed, take an item of another type (a value
// made of two integers, a with-record that is not one), or that paths reach with different stacks,
// decodes as a record that stops the code. So no instruction can read its caller's items, forge a
// pointer from numbers or take a stack word for an instance.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Unit.h"

enum VMOp : uint8_t {
    VMOP_PUSH_CONST,  // push with a constant operand (types 0-4, 6, 7, 15)
    VMOP_PUSH_VAR,    // push of a variable (type 5), pushv
    VMOP_PUSH_LOCAL,  // push.l, or push of a local without index
    VMOP_PUSH_GLOBAL, // push.g
    VMOP_PUSH_BUILTIN,
    VMOP_PUSH_I,
    VMOP_POP,
    VMOP_POP_LOCAL, // pop into a local without index
    VMOP_DUP,
    VMOP_CONV,
    VMOP_ARITH, // 8-20
    VMOP_SET,
    VMOP_B,
    VMOP_BT,
    VMOP_BF,
    VMOP_CALL_BUILTIN,
    VMOP_CALL_SCRIPT,
    VMOP_CALL, // other callable indices and function values
    VMOP_PUSHENV,
    VMOP_POPENV,
    VMOP_RET,
    VMOP_EXIT,
    VMOP_POPZ,
    VMOP_BREAK,
    VMOP_BAD,      // malformed: imm.i holds the reason
    VMOP_PUSH_ARG, // push of argument slot k of the running function (no index)
    // Fused sequences (the first record of the sequence carries them; the others keep their own ops
    // for a fallback that runs the sequence instruction by instruction).
    VMOP_F_LOCAL_ADD,  // push local a; push local b; add.v.v; pop local c (sources 1: a fused compare
                       // follows, taken as VMOP_F_ADDI_CMP_B takes its own)
    VMOP_F_LOCAL_ADDI, // push local a; push.i k; add.i.v; pop local c (or sub.i.v, slot3 then -k)
    VMOP_F_CMP_B,      // push x; push y; set kind; bt/bf, x and y each a local, an argument or an integer
    VMOP_F_ARG_SUBI,   // push arg a; push.i k; sub.i.v (sources 1: a compare with the value under it and
                       // a branch follow, taken by the same record; kind and target as VMOP_F_CMP_B's)
    VMOP_F_ADDI_CMP_B, // a local-add-integer whose fourth-next record is a fused compare-and-branch (the
                       // step and test of a counting loop); falls back to VMOP_F_LOCAL_ADDI. kind: the
                       // compare's op when the step is the counter's own and the compare takes that
                       // counter and a local, an argument or an integer, or two locals one of which is
                       // the counter (0 otherwise)
    VMOP_F_RET_ARG,    // push arg a; ret.v
    VMOP_F_ADD_RET,    // arith.v.v (kind: one of * / % + -); ret.v
    // VMOP_F_CMP_B with its sources known: a local against an integer, a local against an argument, an
    // argument against an integer, a local against a local.
    VMOP_F_CMP_LI,
    VMOP_F_CMP_LA,
    VMOP_F_CMP_AI,
    VMOP_F_CMP_LL, // two locals
    // A whole counting loop: a local-add (first record) then a step-and-test (fourth record on) whose
    // branch returns to the first record; falls back to VMOP_F_LOCAL_ADD.
    VMOP_F_LOOP_ADD,
    // push.i k; arith.i.v (kind: the operator, slot2: k) on a verified value on top: a number value
    // takes the operator in place; with sources 1 a conv.v.i after it (an index i + k) makes the
    // result the 4-byte integer there and then.
    VMOP_F_ARITH_K,
    // push.i k; set.i.v; bt/bf (kind: the compare's shape as VMOP_F_CMP_B's, slot2: k) on a verified
    // value on top.
    VMOP_F_CMPK_B,
    // push local a; push local b; arith.v.v (kind: the operator, slot: a, slot2: b): two number values
    // pushed as the result. With sources bits 4-7 set, a VMOP_F_ARITH_K follows whose operator (those
    // bits) and constant (slot3) the record applies as well, and whose store (VMF_STORES) it makes.
    VMOP_F_LOCALS_ARITH,
    // push.i k; conv.i.v (slot2: k): the number value k pushed (or stored, VMF_STORES, into the local of a
    // pop right after); kind 1: push.i k; conv.i.b; conv.b.v, the boolean value k > 0 pushed. Sources 1:
    // stored into the element of the VMOP_F_ELEM_SET right after (slot3: the records after its own it then
    // skips). Kind 2 and 3: kind 0's and 1's value returned by the value return right after.
    VMOP_F_PUSHK_V,
    // VMOP_F_ARITH_K with a local or an argument k (push of k; arith.v.v; sources: 0 local, 1 argument), or
    // a double constant (push.d k; arith.d.v; sources 2, k the push's own imm.d).
    VMOP_F_ARITH_V,
    // VMOP_F_LOCALS_ARITH with an argument among the operands (sources as VMOP_F_CMP_B's).
    VMOP_F_ARGS_ARITH,
    // pop.v.v local t; push.l t: a number value on top stored in local t and kept on top.
    VMOP_F_STORE_KEEP,
    // push.v var; push of a local, an argument or an integer; arith; pop.v.v var, the same whole variable
    // of a global, self, other or a struct target (kind: the operator, sources/slot2: the operand as
    // VMOP_F_CMP_B's x): a number in the variable's cell takes the operator in place.
    VMOP_F_VAR_ARITH,
    // arith.v.v or arith.i.v (kind: one of * / % + -, slot3: the right operand's bytes); pop.v.v into a
    // local or a whole variable: the number result stored as the store's own fast path stores it.
    VMOP_F_ARITH_STORE,
    // push.l x; conv.v.i: a number in the local pushed as the 4-byte integer the conversion makes
    // (sources 1: a chained access that takes the index follows, run by the same dispatch; sources 2: a
    // row read, VMOP_F_ROW_READ, likewise; sources 3: a read or write of an element of a local or a
    // global, likewise).
    VMOP_F_PUSHL_I,
    // The first step of a chained read a[i][j] (push.v local.a[] with its index on top, or push.l a)
    // whose row the chain's next step (pushaf or pushac) takes at once, with only records
    // between that read locals, arguments and constants and compute on them: the row is pushed without
    // a reference of its own (marked as borrowed), as nothing between can change what holds it. A row
    // read's slot3: the records of the index record right after it that feeds a pushaf (0: none).
    VMOP_F_ROW_READ,
    VMOP_F_LOCAL_ROW,
    // push.l x; push.i k; arith.i.v; conv.v.i (kind: the operator, slot2: k): an index a step from a
    // local (a[i + 1], a[i - 1]) pushed as the 4-byte integer (sources as VMOP_F_PUSHL_I's).
    VMOP_F_LOCAL_INDEX,
    // push.l acc, then a VMOP_F_LOCALS_ARITH (with or without its constant's operator) whose result the
    // VMOP_F_ARITH_STORE after its sequence takes as the right operand and stores back into acc (acc =
    // acc op (a op b), acc += i * j % 7): the whole accumulation from the locals' slots, the sum stored
    // as those records would store it; anything else runs the push as itself. Sources 1: the pair is a
    // VMOP_F_LOCAL_K in its place (acc = acc op (x op k), acc += t % 10); sources 2: that pair and a
    // second VMOP_F_ARITH_K after it (acc = acc op ((x op k) op k2), acc += (x >> 8) % 100).
    VMOP_F_LOCAL_ACC,
    // push.l x; pop.v.v local y (slot: x, slot2: y): a local's value copied into another as the two
    // records copy it.
    VMOP_F_LOCAL_MOVE,
    // push.l x; push.i k; conv.i.v; set.v.v; bt/bf (kind, target as VMOP_F_CMP_B's, slot: x, slot2: k):
    // a local compared with an integer made a value, and branched on; sources 1: push.s k; conv.s.v in
    // place of the integer, slot2 the string constant's index.
    VMOP_F_CMP_LK,
    // set.v.v or set.i.v (kind 1-6); bt/bf (kind: the shape as VMOP_F_CMP_B's, target: the branch's,
    // slot3: the right operand's bytes): two operands on the stack compared and branched on.
    VMOP_F_SET_B,
    // A VMOP_F_PUSHL_I (kind 0) or VMOP_F_LOCAL_INDEX (kind: the step's operator) whose index the read
    // (push.v local.a[]) or the value store (pop.v.v local.a[]) of an element of a local's array takes
    // (slot3: the array's slot): the element read or stored from the slots, the index never pushed.
    VMOP_F_ELEM_GET,
    VMOP_F_ELEM_SET,
    // push.l x, then a VMOP_F_ARITH_K (without an index conversion): the local's number taken by that
    // record's operator and constant, pushed or stored as that record would.
    VMOP_F_LOCAL_K,
    // conv.v.i whose index the read (push.v) or value store (pop.v.v) of an element of a local or a global
    // right after takes, an index an expression computed (a[w - k], a[i * n + j]): the number truncated as
    // the conversion's inline path truncates it and the access's fast path taken at once (sources 1: a
    // read of the array in local slot3).
    VMOP_F_INDEX_ELEM,
    // push.l x whose value the element record right after it takes (slot: x): kind 1 the store of an
    // element of a local's array (VMOP_F_ELEM_SET, a[j] = t) stores it, kind 2 the read of one
    // (VMOP_F_ELEM_GET, VME_COMPARE_UNDER, x > a[w]) compares it with the element and branches, kind 3 the
    // compare of two values branched on (VMOP_F_SET_B) compares the value under it with it; the local
    // never pushed.
    VMOP_F_LOCAL_ELEM,
    // VMOP_F_ELEM_GET for an element of a global's array (slot3: -1 less the global's id; the record keeps
    // the global's cell as an access's record keeps it) whose element the records after it take, as
    // target tells (VME_TEST, VME_COMPARE_UNDER, VME_COMPARE_LOCAL, VME_STORE_LOCAL, VME_STORE_ELEMENT into
    // a global's element, VME_SWAP). A global's other elements keep their index records.
    VMOP_F_GLOBAL_ELEM,
    // b and popz.v on their own, run from the fused records' dispatch (the position published only where
    // something may look at it): the branch counted and taken, a value whose drop releases nothing
    // dropped; every other value goes to the record's own op.
    VMOP_F_JUMP,
    VMOP_F_POPZ,
    // push.l x right before a switch's copy that holds its jump table (the table kept there, in the copy's
    // slot3): a number in the local pushed and its case found at once.
    VMOP_F_LOCAL_SWITCH,
    VMOP_COUNT
};

enum VMBadReason : int32_t {
    VMBAD_TRUNCATED = 1,
    VMBAD_BRANCH = 2,
    VMBAD_UNDERFLOW = 3,   // pops more than the function pushed
    VMBAD_TYPE = 4,        // takes an item of another type than the one on the stack
    VMBAD_JOIN = 5,        // leads to a record that other paths reach with a different stack
    VMBAD_NO_INSTANCE = 6, // push.b of a per-instance built-in variable, which has no instance there
};

// Item types of the verified stack, and their sizes on the value stack.
enum VMItemClass : uint8_t {
    VMC_NONE = 0,
    VMC_N4 = 1, // 4-byte int32, bool or float
    VMC_N8 = 2, // 8-byte double or int64
    VMC_S = 3,  // 8-byte string record pointer
    VMC_V = 4,  // 16-byte value
    VMC_R = 5,  // with-record (VM_WITH_RECORD_BYTES)
};
constexpr int32_t VM_WITH_RECORD_BYTES = 40;
int32_t VM_ItemClassSize(uint8_t cls);
// The class of a stack item of an instruction type (0 for types that occupy nothing).
uint8_t VM_ItemClassOfType(int type);

struct VMStackItem {
    uint8_t cls;
    uint8_t known; // the value is a constant known before running (4-byte integers and numbers made
                   // from them): instance types, with targets and try positions
    int32_t value;
};
struct VMStackNode {
    VMStackItem item;
    int32_t below; // the node under it, -1 for the bottom item
    int32_t depth; // bytes of the stack up to and with this item
};

// The nodes of the verified stacks, kept in chunks: adding one never moves the others, so growing
// costs no copying however many there are.
class VMNodeArena {
  public:
    VMStackNode& operator[](int32_t i) { return m_chunks[static_cast<size_t>(i) >> kShift][i & kMask]; }
    const VMStackNode& operator[](int32_t i) const {
        return m_chunks[static_cast<size_t>(i) >> kShift][i & kMask];
    }
    int32_t Add(const VMStackNode& node) {
        if ((m_size & kMask) == 0) m_chunks.emplace_back(new VMStackNode[kMask + 1]);
        (*this)[m_size] = node;
        return m_size++;
    }
    int32_t size() const { return m_size; }

  private:
    static constexpr int kShift = 14;
    static constexpr int32_t kMask = (1 << kShift) - 1;
    std::vector<std::unique_ptr<VMStackNode[]>> m_chunks;
    int32_t m_size = 0;
};

// Verification flags of a record.
enum : uint8_t {
    VMF_TARGETS = 1,    // the instance (or with) target it pops is a known constant, so the target values
                        // that types -9 and -10 take from the stack were verified
    VMF_TRY = 2,        // a call of the try hook with constant positions: its handlers were verified
    VMF_HANDLER = 4,    // a catch or finally entry of a verified try
    VMF_ENTRY = 8,      // a verified entry point
    VMF_LEFTOVERS = 16, // a return or exit that leaves items of its function on the stack (a switch
                        // value, say): they are released when it runs
    VMF_BAD_ENTRY = 32, // an entry point that other paths reach with items on the stack
    VMF_RETURNS = 64,   // a fused arithmetic record whose result the record after its sequence returns
                        // (a value return that leaves nothing else on the stack)
    VMF_STORES = 128,   // a fused arithmetic record whose result the record after its sequence stores
                        // into a local (its slot in the fused record's target)
};

// What a push.v or a value pop.v.v names when it is a whole variable (no index, the instance in the
// word) that the interpreter's direct reads and writes take: a member of self or of other whose id lies
// past every built-in variable's (so it never names an instance's built-in), a global, or a member of the
// target item the record takes from the stack (instance type -9, its targets verified); a pop's class
// has VMM_STORE added, but a target's, VMM_TARGET_STORE. Decided once when the index is built; every
// other record is VMM_NONE.
enum VMMemberClass : uint8_t {
    VMM_NONE = 0,
    VMM_SELF = 1,
    VMM_OTHER = 2,
    VMM_GLOBAL = 3,
    VMM_STORE = 4,
    VMM_TARGET = 8,
    VMM_TARGET_STORE = 16,
};

// What takes an element read's element (VMOP_F_ELEM_GET's target) right after the read: nothing (the
// element is pushed), the update of the same element (a[i] += x), a boolean test branched on, a compare
// branched on with the value under it or with a local pushed after it, the store into a local, the store
// into an element (VMOP_F_ELEM_SET), a compare branched on with the element another element read right
// after it reads (a[j] > a[j + 1]), the swap of two elements of the same array through a local (t = a[i];
// a[i] = a[j]; a[j] = t: the local's store, the other read and both element stores), a whole read of a
// member of the element (a[i].x: a struct's member pushed in place of the struct).
enum VMElementTaker : uint8_t {
    VME_NONE = 0,
    VME_UPDATE = 1,
    VME_TEST = 2,
    VME_COMPARE_UNDER = 3,
    VME_COMPARE_LOCAL = 4,
    VME_STORE_LOCAL = 5,
    VME_STORE_ELEMENT = 6,
    VME_COMPARE_ELEMENT = 7,
    VME_SWAP = 8,
    VME_MEMBER = 9,
};

// The kernel a builtin's call record keeps (VMInsn::builtinKept).
enum VMKernelKept : uint8_t {
    VMK_NONE = 0,
    VMK_FIXED = 1,
    VMK_COUNTED = 2,
    VMK_MEASURE = 3,
};

struct VMPredecoded;
struct VMInsn {
    uint32_t word;
    int32_t offset;  // byte offset of the instruction word
    uint8_t op;      // a fused op on the first record of a fused sequence
    uint8_t fusedOp; // the record's own op under a fused one (the fallback); VMOP_COUNT otherwise
    uint8_t kind;    // fused compare: the differences that branch, 1 below -eps, 2 within eps, 4 above eps;
                     // pushac and popaf: 1 when the popaf takes the element its pushac found
    uint8_t sources; // fused compare: source kinds of x (bits 0-1) and y (bits 2-3): 0 local, 1 argument, 2
                     // integer
    int32_t target;  // branch target instruction number (the fused branch's too)
    int32_t slot;    // local slot of push/pop, argument slot, or fused operand x
    int32_t slot2;   // fused operand y (compare) or destination slot (adds)
    int32_t slot3;   // fused adds: the second operand (local slot or integer)
    int32_t depth;   // verified bytes on the function's stack before the instruction (-1: not reached)
    uint8_t vflags;  // VMF_ flags
    uint8_t member;  // VMMemberClass of the record's own push or pop
    // Which kernel a builtin's call keeps (VMKernelKept), kept with callEpoch.
    mutable uint8_t builtinKept;
    // A script call's callee as the call resolved it for the direct path (none: the general path),
    // kept while g_CodeEpoch equals callEpoch. A record that names a global keeps the global's cell
    // there instead (globalCell, with the global object it lies in), kept while callEpoch equals the low
    // half of g_GlobalCellEpoch and that object is still the global one. A builtin's call keeps the
    // kernel it may run in place of the routine for its count (builtinKernel on numbers for the
    // builtin's own count, builtinCounted on numbers for one that takes any, builtinMeasure on the
    // values it measures; builtinKept tells which, or none), kept while callEpoch equals
    // g_BuiltinCallsVersion.
    mutable uint32_t callEpoch;
    union {
        double d;
        int64_t l;
        int32_t i;
        uint32_t u;
        float f;
    } imm;
    union {
        mutable CCode* callCode;
        mutable RValue* globalCell;
        mutable NumericKernel builtinKernel;
    };
    union {
        mutable VMPredecoded* callIndex;
        mutable const void* globalOwner;
        mutable CountedKernel builtinCounted;
        mutable ValueKernel builtinMeasure;
    };
};
// Records fill a cache line each, so a record number becomes its address with a shift.
static_assert(sizeof(VMInsn) == 64);

struct VMPredecoded {
    std::vector<VMInsn> insns;        // one per instruction, plus a final end record
    std::vector<int32_t> numbers;     // byte offset / 4 -> instruction number, -1 inside an instruction
    std::vector<int32_t> localIds;    // slot -> local variable id
    std::vector<uint8_t> baseOps;     // each record's own operation, before fusion and verification
    VMNodeArena stackNodes;           // the verified stacks, as chains sharing what lies below
    std::vector<int32_t> stateTop;    // per record: the node of its stack's top item (-1: empty)
    std::vector<uint8_t> joinBad;     // records reached with different stacks (stay malformed)
    const uint8_t* address = nullptr; // the bytecode it was built over
    int32_t refs = 0;                 // buffers sharing it; freed (and forgotten) with the last
    int32_t length = 0;
    // The most bytes any verified record finds on its function's stack: a call that has this much room
    // (and the margin) above its floor needs no check of the stack before each record.
    int32_t maxDepth = 0;
    // Jump tables of switches (see BuildCaseTables), each: the lowest case, the span, the record after
    // the last case's test, the number of tests, then for each value of the span the case's target and
    // the tests that reach it (a value with no case: the record after the last test, all of them).
    std::vector<int32_t> caseTables;
    // The end record's number and the number of locals, as the direct call takes them.
    int32_t endRecord = 0;
    int32_t localCount = 0;
    // maxDepth and the locals' slots: the stack a direct call needs above its arguments (the margin
    // aside), kept with maxDepth so that the call tests its room with one comparison.
    int32_t callBytes = 0;
    int32_t InstructionAt(int32_t offset) const {
        if (offset < 0 || offset > length || (offset & 3)) return -1;
        if (offset == length) return static_cast<int32_t>(insns.size()) - 1;
        return numbers[static_cast<size_t>(offset) / 4];
    }
    // The verified stack before record n, bottom first; the class of its top item (VMC_NONE: empty).
    std::vector<VMStackItem> StateAt(int32_t n) const;
    uint8_t TopClass(int32_t n) const;
    int32_t LocalSlot(int32_t id) const {
        for (size_t i = 0; i < localIds.size(); ++i)
            if (localIds[i] == id) return static_cast<int32_t>(i);
        return -1;
    }
};

// Operand size of a type in the interpreter (type 7 has 4 bytes here).
int32_t VM_OperandSize(int type);
// Instruction length: 4 plus the operand when bit 30 is set.
int32_t VM_InstructionLength(uint32_t word);

// Builds the buffer's index, or shares the one already built over the same bytecode address. The
// code is verified from offset 0.
VMPredecoded* VMBuffer_BuildIndex(VMBuffer* buffer);
// Verifies the code from another entry instruction (a code unit that starts inside shared bytecode),
// once per entry. Answers false when the entry is no instruction, or one that other paths reach with
// items on the stack (the unit cannot start there).
bool VMBuffer_VerifyEntry(VMPredecoded* index, int32_t instruction);
// Drops the buffer's share of its index; the last share frees it and removes it from the index map,
// so a buffer built later over the same address never takes freed tables.
void VMBuffer_ReleaseIndex(VMBuffer* buffer);
void VMPredecoded_Release(VMPredecoded* index);
// Rewrites the opcodes of bytecode below version 15 in place, once.
void VMBuffer_RewriteOldBytecode(uint8_t* code, int32_t length);
