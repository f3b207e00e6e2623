#include "Files/Code/VMBuffer.h"
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Variable/Variable_Builtin.h"

namespace {
const int32_t kOperandSize[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};

// Bytecode address -> the index built over it. Code units that share bytecode share one index.
std::unordered_map<const uint8_t*, VMPredecoded*>& IndexMap() {
    static std::unordered_map<const uint8_t*, VMPredecoded*> map;
    return map;
}

uint32_t ReadWord(const uint8_t* p) {
    uint32_t w;
    memcpy(&w, p, 4);
    return w;
}

bool IsLocalRef(uint32_t word, uint32_t ref) {
    // Instance type -7 given in the word, no array index taken.
    return (ref & (1u << 29)) && (ref & (1u << 31)) && !(ref & (1u << 28)) &&
           static_cast<int16_t>(word & 0xFFFF) == -7;
}

// Whether a decoded record (before fusion: its own op) is a push.v or a value pop.v.v of a whole
// variable, the instance in the word; *store tells which.
bool WholeVariableRecord(const VMInsn& x, bool* store) {
    *store = x.op == VMOP_POP && ((x.word >> 16) & 0xFF) == 0x55;
    return (x.op == VMOP_PUSH_VAR || *store) && (x.imm.u & 0xF0000000u) == 0xA0000000u &&
           (x.word & 0x40000000u);
}

// The VMMemberClass of a decoded record (before fusion: its own op), but for a target's member, which
// needs the verified stack (TargetMemberClass).
uint8_t MemberClass(const VMInsn& x) {
    bool store;
    if (!WholeVariableRecord(x, &store)) return VMM_NONE;
    bool pastBuiltins = static_cast<int32_t>(x.imm.u & 0x07FFFFFFu) >= VARIABLE_BUILTIN_LIMIT;
    uint8_t m = VMM_NONE;
    switch (static_cast<int16_t>(x.word & 0xFFFF)) {
    case -1:
        m = pastBuiltins ? VMM_SELF : VMM_NONE;
        break;
    case -2:
        m = pastBuiltins ? VMM_OTHER : VMM_NONE;
        break;
    case -5:
        m = VMM_GLOBAL;
        break;
    default:
        break;
    }
    return m != VMM_NONE && store ? static_cast<uint8_t>(m | VMM_STORE) : m;
}

// The class of a whole variable of the target item a verified record takes from the stack (instance
// type -9): VMM_TARGET, VMM_TARGET_STORE for a pop; VMM_NONE for every other record.
uint8_t TargetMemberClass(const VMInsn& x) {
    bool store;
    if (!WholeVariableRecord(x, &store) || static_cast<int16_t>(x.word & 0xFFFF) != -9 ||
        !(x.vflags & VMF_TARGETS))
        return VMM_NONE;
    return store ? static_cast<uint8_t>(VMM_TARGET_STORE) : static_cast<uint8_t>(VMM_TARGET);
}

int32_t SlotFor(VMPredecoded* idx, int32_t id) {
    int32_t s = idx->LocalSlot(id);
    if (s >= 0) return s;
    idx->localIds.push_back(id);
    return static_cast<int32_t>(idx->localIds.size()) - 1;
}

// ---------------------------------------------------------------------------------------------
// Stack verification

constexpr int kTerminates = -1; // the instruction ends the path (return, or an error when it runs)

// Follows every path from an entry with the item types on the stack (see the header). Each record
// keeps the stack it is reached with; a record reached again with other item types is malformed.
// Known constants are merged (a constant that differs between paths becomes unknown) and the record
// is followed again, so the flags that rest on them (VMF_TARGETS, VMF_TRY) hold on every path.
//
// Stacks are chains of nodes that share what lies below them (VMStackNode), so a record costs only
// the items it pops and pushes, however deep the stack: straight code that pushes a million values
// verifies in linear time and memory.
class Verifier {
  public:
    explicit Verifier(VMPredecoded* idx) : m_idx(idx), m_insns(idx->insns), m_nodes(idx->stackNodes) {}

    // False when the entry is reached by other paths with a stack that is not empty.
    bool Run(int32_t entry, int32_t state) {
        bool ok = Reach(entry, state);
        while (!m_work.empty()) {
            int32_t n = m_work.back();
            m_work.pop_back();
            m_queued[static_cast<size_t>(n)] = 0;
            Step(n);
        }
        return ok;
    }

  private:
    VMPredecoded* m_idx;
    std::vector<VMInsn>& m_insns;
    VMNodeArena& m_nodes;
    std::vector<int32_t> m_work;
    std::vector<uint8_t> m_queued = std::vector<uint8_t>(m_insns.size(), 0);

    int32_t PushNode(int32_t below, VMStackItem item) {
        int32_t depth = (below >= 0 ? m_nodes[below].depth : 0) + VM_ItemClassSize(item.cls);
        return m_nodes.Add({item, below, depth});
    }

    // Records a path into n; queues n when its stack is new or lost a known constant. False when n
    // already has a stack of other types: the path is malformed (its source is, not n, which keeps the
    // one stack it has).
    bool Reach(int32_t n, int32_t st) {
        size_t i = static_cast<size_t>(n);
        VMInsn& in = m_insns[i];
        int32_t& have = m_idx->stateTop[i];
        if (in.depth < 0) {
            in.depth = st >= 0 ? m_nodes[st].depth : 0;
            if (in.depth > m_idx->maxDepth) {
                m_idx->maxDepth = in.depth;
                m_idx->callBytes = in.depth + 16 * m_idx->localCount;
            }
            have = st;
        } else {
            if (have == st) return true;
            int32_t depth = st >= 0 ? m_nodes[st].depth : 0;
            if (depth != in.depth) return false;
            // Walk both chains: the types must agree; a constant known on one side only is lost.
            bool lost = false;
            int32_t x = have, y = st;
            for (; x >= 0 && y >= 0 && x != y; x = m_nodes[x].below, y = m_nodes[y].below) {
                const VMStackItem &a = m_nodes[x].item, &b = m_nodes[y].item;
                if (a.cls != b.cls) return false;
                if (a.known && (!b.known || a.value != b.value)) lost = true;
            }
            if (x != y && (x < 0 || y < 0)) return false; // different depths
            if (!lost) return true;
            have = Merged(have, st);
        }
        if (!m_queued[i]) {
            m_queued[i] = 1;
            m_work.push_back(n);
        }
        return true;
    }

    // A copy of chain a with the constants that b does not share made unknown.
    int32_t Merged(int32_t a, int32_t b) {
        std::vector<VMStackItem> items;
        for (int32_t x = a, y = b; x >= 0; x = m_nodes[x].below, y = m_nodes[y].below) {
            VMStackItem it = m_nodes[x].item;
            const VMStackItem& o = m_nodes[y].item;
            if (it.known && (!o.known || o.value != it.value)) {
                it.known = 0;
                it.value = 0;
            }
            items.push_back(it);
        }
        int32_t top = -1;
        for (size_t k = items.size(); k > 0; --k)
            top = PushNode(top, items[k - 1]);
        return top;
    }

    // The record whose path leads to a stack of other types: malformed for good.
    void MarkJoin(int32_t n) {
        m_idx->joinBad[static_cast<size_t>(n)] = 1;
        Bad(m_insns[static_cast<size_t>(n)], VMBAD_JOIN);
    }

    static void Bad(VMInsn& in, int32_t reason) {
        in.op = VMOP_BAD;
        in.imm.i = reason;
    }

    // The transfer of one record: pops and pushes from its stack, then the paths it goes on to.
    void Step(int32_t n) {
        VMInsn& in = m_insns[static_cast<size_t>(n)];
        uint8_t op = m_idx->baseOps[static_cast<size_t>(n)];
        if (op == VMOP_BAD || m_idx->joinBad[static_cast<size_t>(n)]) return;
        int32_t st = m_idx->stateTop[static_cast<size_t>(n)];
        in.vflags &= VMF_ENTRY | VMF_HANDLER | VMF_BAD_ENTRY;
        int32_t next[2] = {n + 1, kTerminates};
        int32_t branchState = -2; // the stack a taken branch carries when not the fall-through one
        int32_t fail = Transfer(in, op, st, next, branchState);
        if (fail > 0) {
            Bad(in, fail);
            return;
        }
        // A record that was malformed on an earlier pass (a constant then known) is whole again.
        if (in.op == VMOP_BAD && in.imm.i != VMBAD_TRUNCATED && in.imm.i != VMBAD_BRANCH) in.op = op;
        if (fail == kTerminates) return;
        bool ok = next[0] < 0 || Reach(next[0], st);
        ok = (next[1] < 0 || Reach(next[1], branchState != -2 ? branchState : st)) && ok;
        if (!ok) MarkJoin(n);
    }

    static VMStackItem Item(uint8_t cls, bool known = false, int32_t value = 0) {
        return VMStackItem{cls, static_cast<uint8_t>(known ? 1 : 0), known ? value : 0};
    }

    // Answers 0 and the successors in next (next[0] fall-through, next[1] branch; -1 none), kTerminates
    // when no path goes on, or a VMBAD_ reason. `st` is the stack, changed in place.
    int32_t Transfer(VMInsn& in, uint8_t op, int32_t& st, int32_t* next, int32_t& branchState) {
        int32_t fail = 0;
        auto pop = [&](uint8_t cls) -> VMStackItem {
            if (fail) return Item(0);
            if (st < 0) {
                fail = VMBAD_UNDERFLOW;
                return Item(0);
            }
            const VMStackNode& node = m_nodes[st];
            if (node.item.cls != cls) {
                fail = VMBAD_TYPE;
                return Item(0);
            }
            st = node.below;
            return node.item;
        };
        auto push = [&](uint8_t cls, bool known = false, int32_t value = 0) {
            st = PushNode(st, Item(cls, known, value));
        };
        auto popType = [&](int type) -> VMStackItem {
            uint8_t cls = VM_ItemClassOfType(type);
            return cls ? pop(cls) : Item(0);
        };
        // The top `count` items, top first, all of class cls; false (with the reason) otherwise.
        auto popSame = [&](size_t count, uint8_t cls, std::vector<VMStackItem>& out) -> bool {
            out.clear();
            for (size_t k = 0; k < count; ++k) {
                if (st < 0) {
                    fail = VMBAD_UNDERFLOW;
                    return false;
                }
                const VMStackNode& node = m_nodes[st];
                if (node.item.cls != cls) {
                    fail = VMBAD_TYPE;
                    return false;
                }
                out.push_back(node.item);
                st = node.below;
            }
            return true;
        };
        uint32_t w = in.word;
        int t1 = (w >> 16) & 0xF, t2 = (w >> 20) & 0xF;
        int16_t a = static_cast<int16_t>(w & 0xFFFF);
        bool operand = (w & 0x40000000u) != 0;
        // The targets that instance types -9 and -10 take from below a variable reference.
        auto targets = [&](bool known, int32_t inst) {
            if (!known) return;
            in.vflags |= VMF_TARGETS;
            if (inst == -9) pop(VMC_V);
            if (inst == -10) {
                pop(VMC_V);
                pop(VMC_V);
            }
        };
        // The index and instance type of a variable reference: answers whether the type is known.
        auto reference = [&](int32_t& inst) -> bool {
            if (!operand) {
                inst = a;
                return true;
            }
            uint32_t ref = in.imm.u;
            bool chain = (ref >> 28) & 1;
            if (!(ref & 0x80000000u) || chain) pop(VMC_N4);
            bool known = true;
            if (ref & (1u << 29))
                inst = a;
            else {
                VMStackItem it = pop(VMC_N4);
                known = it.known;
                inst = it.value;
            }
            if (ref & (1u << 30)) inst += 100000;
            return known;
        };
        std::vector<VMStackItem> items;
        switch (op) {
        case VMOP_PUSH_CONST:
            switch (t1) {
            case 0:
            case 3:
                push(VMC_N8);
                break;
            case 1:
                push(VMC_N4);
                break;
            case 2:
            case 4:
                push(VMC_N4, true, in.imm.i);
                break;
            case 6:
            case 7:
                push(VMC_S);
                break;
            case 15:
                push(VMC_N4, true, a);
                break;
            default:
                return fail ? fail : kTerminates;
            }
            break;
        case VMOP_PUSH_VAR: {
            int32_t inst = 0;
            bool known = reference(inst);
            targets(known, inst);
            push(VMC_V);
            break;
        }
        case VMOP_PUSH_BUILTIN:
            // The built-in form reads without an instance: a variable of the instance has nothing to read.
            if (BuiltinVariable_ReadsInstance(static_cast<int32_t>(in.imm.u & 0x07FFFFFF)))
                return VMBAD_NO_INSTANCE;
            push(VMC_V);
            break;
        case VMOP_PUSH_LOCAL:
        case VMOP_PUSH_GLOBAL:
        case VMOP_PUSH_ARG:
            push(VMC_V);
            break;
        case VMOP_PUSH_I:
            push(VMC_N4, true, a);
            break;
        case VMOP_POP_LOCAL:
            pop(VMC_V);
            break;
        case VMOP_POP: {
            if (t1 == 15) return Rotation(st, w, t2);
            if (t1 != 5 && t1 != 2) return fail ? fail : kTerminates;
            if (t2 > 6 && t2 != 8 && t2 != 9) return fail ? fail : kTerminates;
            int32_t inst = 0;
            bool known;
            if (t1 == 2) {
                popType(t2);
                known = reference(inst);
            } else {
                known = reference(inst);
                popType(t2);
            }
            targets(known, inst);
            if (t2 == 8) { // a deletion: into a local it answers whether the slot held undefined
                if (!known) return VMBAD_TYPE;
                if (inst == -7) push(VMC_V);
            }
            break;
        }
        case VMOP_DUP: {
            int type = (w >> 16) & 0xFF;
            if (type > 6) break;
            uint8_t cls = VM_ItemClassOfType(type);
            if (!cls) break;
            if (a & 0x8000) {
                if (type != 2 && type != 5) break; // raises its script error and leaves the stack
                size_t d = a & 0x7FF, e = (a >> 11) & 0xF;
                if (!popSame(d + e, cls, items)) return fail;
                for (size_t k = 0; k < d + e; ++k)
                    push(cls); // the same types, their constants moved: forget them
                break;
            }
            // The copies go on top of the items they copy, which stay where they are.
            size_t count = static_cast<size_t>(a & 0x7FFF) + 1;
            int32_t original = st;
            if (!popSame(count, cls, items)) return fail;
            st = original;
            for (size_t k = items.size(); k > 0; --k)
                st = PushNode(st, items[k - 1]);
            break;
        }
        case VMOP_CONV: {
            if (!VM_ItemClassOfType(t1) || t1 > 6) return fail ? fail : kTerminates;
            VMStackItem from = popType(t1);
            if (w & 0x100) {
                push(VMC_N4);
                break;
            }
            if (w & 0x200) {
                push(VMC_V);
                break;
            }
            if (!VM_ItemClassOfType(t2) || t2 > 6) return fail ? fail : kTerminates;
            bool keep = from.known && ((t1 == 2 && t2 == 5) || (t1 == 5 && t2 == 2));
            push(VM_ItemClassOfType(t2), keep, from.value);
            break;
        }
        case VMOP_ARITH: {
            int opcode = (w >> 24) & 0x1F;
            int mode = (w >> 8) & 0xF;
            if (t1 > 6 || !VM_ItemClassOfType(t1)) return fail ? fail : kTerminates;
            popType(t1);
            if (opcode == 17 || opcode == 18) {
                if (mode != 0)
                    push(opcode == 18 && mode == 1 ? VMC_N4 : VMC_V);
                else if (t1 == 5 || t1 == 6)
                    push(VMC_V);
                else
                    push(t1 == 2 || t1 == 4 ? VMC_N4 : VMC_N8);
                break;
            }
            if (t2 > 6 || !VM_ItemClassOfType(t2)) return fail ? fail : kTerminates;
            popType(t2);
            if (mode != 0 || t1 == 5 || t2 == 5) {
                push(VMC_V);
                break;
            }
            // Typed operands: the result's type follows the pair (floats count as doubles).
            int l = t2 == 1 ? 0 : t2, r = t1 == 1 ? 0 : t1;
            if (l == 6 || r == 6) {
                if (opcode == 12 && l == 6 && r == 6) {
                    push(VMC_S);
                    break;
                }
                if (opcode == 8 && r == 6 && (l == 0 || l == 2)) {
                    push(VMC_S);
                    break;
                }
                if ((opcode == 12 || opcode == 8) && l == 6) return fail ? fail : kTerminates;
                // An integer plus a string stays an integer of its type; otherwise the string is read
                // as a number.
                push(opcode == 12 && (l == 2 || l == 4) ? VMC_N4 : VMC_N8);
                break;
            }
            if (l == 4) l = 2;
            if (r == 4) r = 2;
            push(l == 0 || r == 0 || l == 3 || r == 3 ? VMC_N8 : VMC_N4);
            break;
        }
        case VMOP_SET:
            // The right operand is taken before the left one's type is looked at: it must be there.
            if (t1 > 6 || !VM_ItemClassOfType(t1)) return fail ? fail : kTerminates;
            popType(t1);
            if (t2 > 6 || !VM_ItemClassOfType(t2)) return fail ? fail : kTerminates;
            popType(t2);
            push(VMC_N4);
            break;
        case VMOP_B: // (a branch opcode without the branch form has no target)
            if (in.target < 0) return VMBAD_BRANCH;
            next[0] = kTerminates;
            next[1] = in.target;
            break;
        case VMOP_BT:
        case VMOP_BF:
            if (in.target < 0) return VMBAD_BRANCH;
            pop(VMC_N4);
            next[1] = in.target;
            break;
        case VMOP_CALL_BUILTIN:
        case VMOP_CALL_SCRIPT:
        case VMOP_CALL: {
            int32_t argc = a;
            if (argc < 0) return fail ? fail : kTerminates;
            if (!operand) {
                if (t1 != 5) return fail ? fail : kTerminates;
                pop(VMC_V); // the function value
                pop(VMC_V); // the value that selects self
            } else if (t1 != 2) {
                return fail ? fail : kTerminates;
            }
            if (operand && argc == 2 && IsTryHook(in.imm.i)) TrySite(in, st);
            for (int32_t k = 0; k < argc && !fail; ++k)
                pop(VMC_V);
            push(VMC_V);
            break;
        }
        case VMOP_PUSHENV:
            if (in.target < 0) return VMBAD_BRANCH;
            if (w & 0x00800000u) {
                pop(VMC_V);
            } else {
                VMStackItem target = pop(VMC_N4);
                if (target.known) {
                    in.vflags |= VMF_TARGETS;
                    if (target.value == -9) pop(VMC_V);
                }
            }
            push(VMC_R);
            next[1] = in.target; // no targets: straight to the popenv, with the record
            break;
        case VMOP_POPENV: {
            bool exitForm = ((w >> 16) & 0xFF) == 0xF0;
            if (!exitForm && in.target < 0) return VMBAD_BRANCH;
            int32_t withRecord = st;
            pop(VMC_R);
            // Back to the block with the record (next target), or on without it (the loop ended).
            if (!exitForm) {
                branchState = withRecord;
                next[1] = in.target;
            }
            break;
        }
        case VMOP_RET:
            if (t1 <= 6) popType(t1);
            if (!fail && st >= 0) in.vflags |= VMF_LEFTOVERS;
            return fail ? fail : kTerminates;
        case VMOP_EXIT:
            if (st >= 0) in.vflags |= VMF_LEFTOVERS;
            return fail ? fail : kTerminates;
        case VMOP_POPZ:
            popType(t1);
            break;
        case VMOP_BREAK:
            switch (a) {
            case 0:
            case -7:
            case -8:
            case -9:
                break;
            case -1: // chkindex: looks at the index on top
                pop(VMC_N4);
                push(VMC_N4);
                break;
            case -2: // pushaf
            case -4: // pushac
                pop(VMC_N4);
                pop(VMC_V);
                push(VMC_V);
                break;
            case -3: // popaf
                pop(VMC_N4);
                pop(VMC_V);
                pop(VMC_V);
                break;
            case -5: // setowner
                pop(VMC_N4);
                break;
            case -6: // isstaticok
                push(VMC_N4);
                break;
            case -10: // isnullish: looks at the value on top
                pop(VMC_V);
                push(VMC_V);
                push(VMC_N4);
                break;
            case -11: // pushref
                push(VMC_V);
                break;
            default:
                return fail ? fail : kTerminates;
            }
            break;
        default:
            return fail ? fail : kTerminates;
        }
        return fail;
    }

    // "pop.e": the top item moves below the next 4·k bytes, then the position moves by a signed byte.
    // Both distances must fall on item boundaries; dropped items are plain items, and the position
    // never moves down (that would push bytes nobody wrote).
    int32_t Rotation(int32_t& st, uint32_t w, int t2) {
        int k = static_cast<int8_t>(w & 0xFF);
        int move = static_cast<int8_t>((w >> 8) & 0xFF);
        uint8_t cls = t2 <= 7 ? VM_ItemClassOfType(t2) : 0;
        if (k < 0 || !cls) return kTerminates;
        if (st < 0) return VMBAD_UNDERFLOW;
        const VMStackNode top = m_nodes[st];
        if (top.item.cls != cls) return VMBAD_TYPE;
        st = top.below;
        // Pops items whose sizes add up to exactly `bytes`, top first.
        auto take = [&](int bytes, std::vector<VMStackItem>& out) -> int32_t {
            out.clear();
            int sum = 0;
            while (sum < bytes) {
                if (st < 0) return VMBAD_UNDERFLOW;
                const VMStackNode& node = m_nodes[st];
                if (node.item.cls == VMC_R) return VMBAD_TYPE;
                sum += VM_ItemClassSize(node.item.cls);
                out.push_back(node.item);
                st = node.below;
            }
            return sum == bytes ? 0 : VMBAD_TYPE;
        };
        std::vector<VMStackItem> over;
        if (int32_t why = take(4 * k, over)) return why;
        st = PushNode(st, top.item);
        for (size_t i = over.size(); i > 0; --i)
            st = PushNode(st, over[i - 1]);
        if (move < 0) return VMBAD_TYPE;
        if (move > 0) return take(move, over);
        return 0;
    }

    static bool IsTryHook(int32_t m) {
        return m >= 0 && m < g_BuiltinFunctionCount && g_BuiltinFunctions &&
               g_BuiltinFunctions[m].routine == F_TryHook;
    }

    // A call of the try hook with constant positions (argument 0, the catch position, on top; then the
    // finally position) on a stack that holds only with-records: its handlers start with that stack and
    // the exception value on top.
    void TrySite(VMInsn& in, int32_t st) {
        if (st < 0 || m_nodes[st].below < 0) return;
        const VMStackNode& catchArg = m_nodes[st];
        const VMStackNode& finallyArg = m_nodes[catchArg.below];
        if (catchArg.item.cls != VMC_V || finallyArg.item.cls != VMC_V || !catchArg.item.known ||
            !finallyArg.item.known)
            return;
        int32_t handler = finallyArg.below;
        for (int32_t k = handler; k >= 0; k = m_nodes[k].below)
            if (m_nodes[k].item.cls != VMC_R) return;
        int32_t positions[2] = {catchArg.item.value, finallyArg.item.value};
        int32_t entries[2] = {-1, -1};
        for (int k = 0; k < 2; ++k) {
            if (positions[k] < 0) continue;
            entries[k] = m_idx->InstructionAt(positions[k]);
            if (entries[k] < 0) return;
        }
        int32_t withException = PushNode(handler, Item(VMC_V));
        bool ok = true;
        for (int32_t e : entries) {
            if (e < 0) continue;
            m_insns[static_cast<size_t>(e)].vflags |= VMF_HANDLER;
            ok = Reach(e, withException) && ok;
        }
        if (ok) in.vflags |= VMF_TRY; // else no exception lands there (reached with another stack)
    }
};

// A switch's cases as the compiler lays them out: the value copied (dup.v 0) and tested against an
// integer constant with a branch when equal (a fused compare-and-branch, shape 2), case after case. A run
// of three or more such cases over a narrow span of constants gets a jump table, kept in the head case's
// copy (slot3: its offset in caseTables plus one): the interpreter then finds the case a number takes at
// once instead of testing the cases in turn. The first case of a constant wins, as the tests would.
bool IsSwitchCase(const std::vector<VMInsn>& v, size_t j) {
    return j + 1 < v.size() && v[j].op == VMOP_DUP && (v[j].word & 0x00FFFFFFu) == 0x00050000u &&
           v[j + 1].op == VMOP_F_CMPK_B && v[j + 1].kind == 2;
}
void BuildCaseTables(VMPredecoded* idx) {
    auto& v = idx->insns;
    auto isCase = [&](size_t j) { return IsSwitchCase(v, j); };
    for (size_t i = 0; i < v.size(); ++i) {
        if (!isCase(i) || (i >= 4 && isCase(i - 4))) continue;
        size_t end = i;
        int64_t lo = v[i + 1].slot2, hi = lo;
        while (isCase(end)) {
            lo = std::min<int64_t>(lo, v[end + 1].slot2);
            hi = std::max<int64_t>(hi, v[end + 1].slot2);
            end += 4;
        }
        const int64_t cases = static_cast<int64_t>(end - i) / 4, span = hi - lo + 1;
        if (cases < 3 || cases > 4096 || span > std::max<int64_t>(16, 4 * cases)) continue;
        const size_t at = idx->caseTables.size();
        idx->caseTables.insert(idx->caseTables.end(),
                               {static_cast<int32_t>(lo), static_cast<int32_t>(span),
                                static_cast<int32_t>(end), static_cast<int32_t>(cases)});
        for (int64_t n = 0; n < span; ++n) // a value with no case goes on past the last test
            idx->caseTables.insert(idx->caseTables.end(),
                                   {static_cast<int32_t>(end), static_cast<int32_t>(cases)});
        int32_t* table = &idx->caseTables[at + 4];
        for (int64_t n = cases - 1; n >= 0; --n) { // the first case of a constant written last
            const VMInsn& test = v[i + 4 * static_cast<size_t>(n) + 1];
            const size_t slot = static_cast<size_t>(test.slot2 - lo);
            table[2 * slot] = test.target;
            table[2 * slot + 1] = static_cast<int32_t>(n + 1);
        }
        v[i].slot3 = static_cast<int32_t>(at) + 1;
    }
}

// A later entry's verification may find records of a table's cases malformed (or whole again, unfused):
// such a table is dropped, and its cases are tested one by one, each record as it now stands.
void RecheckCaseTables(VMPredecoded* idx) {
    auto& v = idx->insns;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i].op != VMOP_DUP || v[i].slot3 <= 0) continue;
        const size_t end = static_cast<size_t>(idx->caseTables[static_cast<size_t>(v[i].slot3 - 1) + 2]);
        for (size_t j = i; j < end; j += 4)
            if (!IsSwitchCase(v, j)) v[i].slot3 = 0;
    }
}

void Decode(VMPredecoded* idx, const uint8_t* code, int32_t length) {
    idx->length = length;
    idx->numbers.assign(static_cast<size_t>(length) / 4 + 1, -1);
    int32_t pos = 0;
    while (pos + 4 <= length) {
        VMInsn in{};
        in.word = ReadWord(code + pos);
        // A word the debugger patched decodes as the instruction it covers: the debug loop notices the
        // patch in the live bytecode, and the record stays right once the breakpoint is lifted.
        uint32_t saved;
        if (in.word == VM_BREAK_WORD && VM_BreakpointSavedWord(code + pos, &saved)) in.word = saved;
        in.offset = pos;
        in.fusedOp = VMOP_COUNT;
        in.target = -1;
        in.slot = -1;
        int32_t len = VM_InstructionLength(in.word);
        idx->numbers[static_cast<size_t>(pos) / 4] = static_cast<int32_t>(idx->insns.size());
        if (pos + len > length) {
            in.op = VMOP_BAD;
            in.imm.i = VMBAD_TRUNCATED;
            idx->insns.push_back(in);
            pos = length;
            break;
        }
        const uint8_t* operand = code + pos + 4;
        uint8_t top = static_cast<uint8_t>(in.word >> 24);
        int type1 = (in.word >> 16) & 0xF;
        int opcode = top & 0x1F;
        if (in.word & 0x40000000u) memcpy(&in.imm, operand, static_cast<size_t>(len - 4));
        // Every local the code names gets a slot of the call's locals object.
        if ((opcode == 0 || opcode == 5) && (in.word & 0x40000000u) && (type1 == 5 || type1 == 2) &&
            (in.imm.u & (1u << 29)) &&
            (static_cast<int16_t>(in.word & 0xFFFF) == -7 ||
             (static_cast<int16_t>(in.word & 0xFFFF) == -8 && (in.imm.u & 0x07FFFFFF) > 99999))) {
            int32_t s = SlotFor(idx, static_cast<int32_t>(in.imm.u & 0x07FFFFFF));
            // An element of a local (the array access reads its slot straight from the record).
            if (static_cast<int16_t>(in.word & 0xFFFF) == -7) in.slot = s;
        }
        switch (opcode) {
        case 0:
            if ((in.word & 0x40000000u) && type1 == 5) {
                in.op = VMOP_PUSH_VAR;
                if (IsLocalRef(in.word, in.imm.u)) {
                    in.op = VMOP_PUSH_LOCAL;
                    in.slot = SlotFor(idx, static_cast<int32_t>(in.imm.u & 0x07FFFFFF));
                }
            } else if (in.word & 0x40000000u || type1 == 15) {
                in.op = VMOP_PUSH_CONST;
            } else {
                in.op = VMOP_PUSH_VAR; // pushv
            }
            break;
        case 1:
            in.op = VMOP_PUSH_LOCAL;
            in.slot = SlotFor(idx, static_cast<int32_t>(in.imm.u & 0x07FFFFFF));
            break;
        case 2:
            in.op = VMOP_PUSH_GLOBAL;
            break;
        case 3:
            in.op = VMOP_PUSH_BUILTIN;
            break;
        case 4:
            in.op = VMOP_PUSH_I;
            break;
        case 5:
            in.op = VMOP_POP;
            if ((in.word & 0x40000000u) && type1 == 5 && ((in.word >> 20) & 0xF) == 5 &&
                IsLocalRef(in.word, in.imm.u)) {
                in.op = VMOP_POP_LOCAL;
                in.slot = SlotFor(idx, static_cast<int32_t>(in.imm.u & 0x07FFFFFF));
            }
            break;
        case 6:
            in.op = VMOP_DUP;
            break;
        case 7:
            in.op = VMOP_CONV;
            break;
        case 21:
            in.op = VMOP_SET;
            break;
        case 22:
            in.op = VMOP_B;
            break;
        case 23:
            in.op = VMOP_BT;
            break;
        case 24:
            in.op = VMOP_BF;
            break;
        case 25:
            in.op = VMOP_CALL;
            if ((in.word & 0x40000000u) && type1 == 2) {
                if (in.imm.i >= 0 && in.imm.i < 100000)
                    in.op = VMOP_CALL_BUILTIN;
                else if (in.imm.i >= 100000 && in.imm.i < 499999)
                    in.op = VMOP_CALL_SCRIPT;
            }
            break;
        case 26:
            in.op = VMOP_PUSHENV;
            break;
        case 27:
            in.op = VMOP_POPENV;
            break;
        case 28:
            in.op = VMOP_RET;
            break;
        case 29:
            in.op = VMOP_EXIT;
            break;
        case 30:
            in.op = VMOP_POPZ;
            break;
        case 31:
            in.op = top == 0xFF ? VMOP_BREAK : VMOP_POPZ;
            break;
        default:
            in.op = VMOP_ARITH;
            break;
        }
        idx->insns.push_back(in);
        pos += len;
    }
    // A trailing partial word is a truncated instruction too.
    if (pos < length && (idx->insns.empty() || idx->insns.back().op != VMOP_BAD)) {
        VMInsn in{};
        in.offset = pos;
        in.op = VMOP_BAD;
        in.fusedOp = VMOP_COUNT;
        in.imm.i = VMBAD_TRUNCATED;
        idx->numbers[static_cast<size_t>(pos) / 4] = static_cast<int32_t>(idx->insns.size());
        idx->insns.push_back(in);
    }
    // The end record: reaching it ends the function.
    VMInsn end{};
    end.offset = length;
    end.op = VMOP_EXIT;
    end.fusedOp = VMOP_COUNT;
    end.word = 0xFFFFFFFFu; // marks the end record
    idx->insns.push_back(end);

    // Branch targets; a target outside the unit or inside an instruction is malformed.
    std::vector<uint8_t> isTarget(idx->insns.size(), 0);
    for (VMInsn& in : idx->insns) {
        if (in.op == VMOP_BAD || in.word == 0xFFFFFFFFu) continue;
        uint8_t top = static_cast<uint8_t>(in.word >> 24);
        bool branch = (top & 0x20) && (in.op == VMOP_B || in.op == VMOP_BT || in.op == VMOP_BF ||
                                       in.op == VMOP_PUSHENV || in.op == VMOP_POPENV);
        if (!branch) continue;
        if (in.op == VMOP_POPENV && ((in.word >> 16) & 0xFF) == 0xF0) continue; // exit form
        int32_t off = static_cast<int32_t>(in.word << 9) >> 9;
        int64_t t = static_cast<int64_t>(in.offset) + 4ll * off;
        int32_t n = (t < 0 || t > length) ? -1 : idx->InstructionAt(static_cast<int32_t>(t));
        if (n < 0) {
            in.op = VMOP_BAD;
            in.imm.i = VMBAD_BRANCH;
        } else {
            in.target = n;
            isTarget[static_cast<size_t>(n)] = 1;
        }
    }

    // Argument pushes: push.v with instance type -13 in the word, no index, in the running function.
    for (VMInsn& x : idx->insns) {
        if (x.op == VMOP_PUSH_VAR && (x.word & 0x40000000u) && (x.imm.u & (1u << 29)) &&
            (x.imm.u & (1u << 31)) && !(x.imm.u & (1u << 28)) &&
            static_cast<int16_t>(x.word & 0xFFFF) == -13 && (x.imm.u & 0x07FFFF00u) == 0) {
            x.op = VMOP_PUSH_ARG;
            x.slot = static_cast<int32_t>(x.imm.u & 0xFF);
        }
    }

    for (VMInsn& x : idx->insns)
        x.member = MemberClass(x);

    idx->endRecord = static_cast<int32_t>(idx->insns.size()) - 1;
    idx->localCount = static_cast<int32_t>(idx->localIds.size());
    idx->callBytes = idx->maxDepth + 16 * idx->localCount;

    // Every record reached before it runs: the stack is verified from offset 0 (other entry points
    // when a unit first starts there), before fusion, so fused records never hide a malformed one.
    for (VMInsn& x : idx->insns)
        x.depth = -1;
    idx->baseOps.resize(idx->insns.size());
    for (size_t i = 0; i < idx->insns.size(); ++i)
        idx->baseOps[i] = idx->insns[i].op;
    idx->stateTop.assign(idx->insns.size(), -1);
    idx->joinBad.assign(idx->insns.size(), 0);
    idx->insns[0].vflags |= VMF_ENTRY;
    Verifier(idx).Run(0, -1);
    for (VMInsn& x : idx->insns)
        if (x.member == VMM_NONE) x.member = TargetMemberClass(x);
    // Handler entries are entered from outside the paths: no fused sequence spans one.
    for (size_t i = 0; i < idx->insns.size(); ++i)
        if (idx->insns[i].vflags & VMF_HANDLER) isTarget[i] = 1;

    // The operators the fused arithmetic computes on numbers: * / % + -, the integer quotient and the
    // bitwise ones (and, or, xor, shifts).
    auto IsNumberOperator = [](uint32_t op) { return (op >= 8 && op <= 16) || op == 19 || op == 20; };
    // Each comparison kind (lt, le, eq, ne, ge, gt) as the differences that branch: bit 0 below -eps, bit 1
    // within eps, bit 2 above eps; bf branches on the others (all three bits flipped).
    static const uint8_t kCompareShape[7] = {0, 1, 1 | 2, 2, 1 | 4, 2 | 4, 4};
    // Fused sequences: only where no branch lands inside the sequence.
    auto noTargets = [&](size_t i, size_t n) {
        for (size_t k = i + 1; k < i + n; ++k)
            if (isTarget[k]) return false;
        return true;
    };
    // A simple source: a local, an argument or an integer constant; answers its kind and value.
    auto source = [](const VMInsn& x, int& kind, int32_t& value, int& type) {
        if (x.op == VMOP_PUSH_LOCAL) {
            kind = 0;
            value = x.slot;
            type = 5;
            return true;
        }
        if (x.op == VMOP_PUSH_ARG) {
            kind = 1;
            value = x.slot;
            type = 5;
            return true;
        }
        if (x.op == VMOP_PUSH_I) {
            kind = 2;
            value = static_cast<int16_t>(x.word & 0xFFFF);
            type = 2;
            return true;
        }
        if (x.op == VMOP_PUSH_CONST && ((x.word >> 16) & 0xF) == 2 && (x.word & 0x40000000u)) {
            kind = 2;
            value = x.imm.i;
            type = 2;
            return true;
        }
        return false;
    };
    auto& v = idx->insns;
    // A local stored and read straight back (pop.v.v local t; push.l t), found before the read may
    // join a sequence fused below; the store's record is fused last, as the sequences above end in one.
    std::vector<uint8_t> storeKeep(v.size(), 0);
    // Whether the records from j on are an accumulation into local t, t = t op (x op k) or t = t op (a op
    // b [op k]) (h = h ^ (h >> 3)), which its own record below takes from the slots, the store before it
    // made by the operator's record that computes the value.
    auto accumulatesInto = [&](size_t j, int32_t t) {
        auto numberOp = [&](size_t k, uint32_t types) {
            return k < v.size() && v[k].op == VMOP_ARITH && (v[k].word & 0x00FF0F00u) == types &&
                   IsNumberOperator((v[k].word >> 24) & 0x1F);
        };
        int kind = 0, type = 0;
        int32_t k = 0;
        if (j + 5 >= v.size() || v[j].op != VMOP_PUSH_LOCAL || v[j].slot != t ||
            v[j + 1].op != VMOP_PUSH_LOCAL)
            return false;
        size_t sum = 0;
        auto constantOp = [&](size_t at) {
            return at + 1 < v.size() && source(v[at], kind, k, type) && kind == 2 &&
                   numberOp(at + 1, 0x00520000u);
        };
        if (constantOp(j + 2))
            sum = constantOp(j + 4) ? j + 6 : j + 4;
        else if (v[j + 2].op == VMOP_PUSH_LOCAL && numberOp(j + 3, 0x00550000u))
            sum = constantOp(j + 4) ? j + 6 : j + 4;
        return sum && numberOp(sum, 0x00550000u) && sum + 1 < v.size() && v[sum + 1].op == VMOP_POP_LOCAL &&
               v[sum + 1].slot == t && noTargets(j, sum + 2 - j);
    };
    // Not for a read made an index at once (k = ...; a[k]), nor for one that begins an accumulation into
    // the same local: those records read the local themselves.
    for (size_t i = 0; i + 1 < v.size(); ++i)
        storeKeep[i] = v[i].op == VMOP_POP_LOCAL && v[i + 1].op == VMOP_PUSH_LOCAL &&
                       v[i + 1].slot == v[i].slot && noTargets(i, 2) &&
                       !(i + 2 < v.size() && v[i + 2].op == VMOP_CONV &&
                         ((v[i + 2].word >> 16) & 0xFF) == 0x25 && !(v[i + 2].word & 0xF00)) &&
                       !accumulatesInto(i + 1, v[i].slot);
    for (size_t i = 0; i + 3 < v.size(); ++i) {
        const VMInsn &a = v[i], &b = v[i + 1], &c = v[i + 2], &d = v[i + 3];
        int ka = 0, kb = 0, ta = 0, tb = 0;
        int32_t va = 0, vb = 0;
        bool sa = source(a, ka, va, ta), sb = source(b, kb, vb, tb);
        uint8_t fused = VMOP_COUNT;
        if (a.op == VMOP_PUSH_LOCAL && b.op == VMOP_PUSH_LOCAL && c.op == VMOP_ARITH &&
            (c.word & 0xFFFFFF00u) == 0x0C550000u && d.op == VMOP_POP_LOCAL && noTargets(i, 4)) {
            fused = VMOP_F_LOCAL_ADD;
            v[i].slot2 = d.slot;
            v[i].slot3 = b.slot;
        } else if (sa && ka != 2 && sb && kb != 2 && c.op == VMOP_ARITH &&
                   (c.word & 0x00FF0F00u) == 0x00550000u && IsNumberOperator((c.word >> 24) & 0x1F) &&
                   noTargets(i, 3)) {
            fused = ka == 0 && kb == 0 ? VMOP_F_LOCALS_ARITH : VMOP_F_ARGS_ARITH;
            v[i].kind = static_cast<uint8_t>((c.word >> 24) & 0x1F);
            v[i].sources = static_cast<uint8_t>(ka | (kb << 2));
            v[i].slot2 = b.slot;
        } else if (a.op == VMOP_PUSH_LOCAL && sb && kb == 2 && c.op == VMOP_ARITH &&
                   ((c.word & 0xFFFFFF00u) == 0x0C520000u ||
                    ((c.word & 0xFFFFFF00u) == 0x0D520000u && vb != 0 && vb != INT32_MIN)) &&
                   d.op == VMOP_POP_LOCAL && noTargets(i, 4)) {
            // x - k as x + (-k), the same number for every x (a count down, j = j - 1, steps and tests as a
            // count up does); not for k = 0, as -0 - 0 is -0 where -0 + 0 is 0.
            fused = VMOP_F_LOCAL_ADDI;
            v[i].slot2 = d.slot;
            v[i].slot3 = ((c.word >> 24) & 0xFF) == 0x0D ? -vb : vb;
        } else if (sa && sb && !(ka == 2 && kb == 2) && c.op == VMOP_SET &&
                   ((c.word >> 16) & 0xFF) == static_cast<uint32_t>((ta << 4) | tb) &&
                   (c.word & 0xF0FF) == 0 && ((c.word >> 8) & 0xF) >= 1 && ((c.word >> 8) & 0xF) <= 6 &&
                   (d.op == VMOP_BT || d.op == VMOP_BF) && noTargets(i, 4)) {
            fused = VMOP_F_CMP_B;
            uint8_t shape = kCompareShape[(c.word >> 8) & 0xF];
            if (d.op == VMOP_BF) shape ^= 7;
            v[i].kind = shape;
            v[i].target = d.target;
            v[i].sources = static_cast<uint8_t>(ka | (kb << 2));
            v[i].slot = va;
            v[i].slot2 = vb;
        } else if (a.op == VMOP_PUSH_ARG && sb && kb == 2 && c.op == VMOP_ARITH &&
                   (c.word & 0xFFFFFF00u) == 0x0D520000u && noTargets(i, 3)) {
            fused = VMOP_F_ARG_SUBI;
            v[i].slot2 = vb;
        }
        if (fused != VMOP_COUNT) {
            v[i].fusedOp = v[i].op;
            v[i].op = fused;
        }
    }
    for (VMInsn& x : v) {
        if (x.op != VMOP_F_CMP_B) continue;
        if (x.sources == (0 | (2 << 2)))
            x.op = VMOP_F_CMP_LI;
        else if (x.sources == (0 | (1 << 2)))
            x.op = VMOP_F_CMP_LA;
        else if (x.sources == (1 | (2 << 2)))
            x.op = VMOP_F_CMP_AI;
        else if (x.sources == (0 | (0 << 2)))
            x.op = VMOP_F_CMP_LL;
    }
    // Loop step and test: the compare may be a branch target itself (loops are entered at their test);
    // it keeps its own record for that.
    for (size_t i = 0; i + 4 < v.size(); ++i)
        if (v[i].op == VMOP_F_LOCAL_ADDI &&
            (v[i + 4].op == VMOP_F_CMP_B || v[i + 4].op == VMOP_F_CMP_LI || v[i + 4].op == VMOP_F_CMP_LA ||
             v[i + 4].op == VMOP_F_CMP_AI || v[i + 4].op == VMOP_F_CMP_LL))
            v[i].op = VMOP_F_ADDI_CMP_B;
    // A counter's own step (i = i + k, w = w - 1) whose test compares that counter with a constant, an
    // argument or a local (i < n, w >= k, lo < hi): the step's kind names that compare's op, so that its
    // record takes the test without telling the compare's sources apart again.
    for (size_t i = 0; i + 4 < v.size(); ++i) {
        const VMInsn &step = v[i], &cmp = v[i + 4];
        if (step.op == VMOP_F_ADDI_CMP_B && step.slot == step.slot2 &&
            (((cmp.op == VMOP_F_CMP_LI || cmp.op == VMOP_F_CMP_LA) && cmp.slot == step.slot2) ||
             (cmp.op == VMOP_F_CMP_LL && (cmp.slot == step.slot2 || cmp.slot2 == step.slot2))))
            v[i].kind = cmp.op;
    }
    // A local's add of another (j = j + p, a sieve's step) whose fourth-next record is a fused compare: the
    // add takes the compare as the loop step's record does (sources 1).
    for (size_t i = 0; i + 4 < v.size(); ++i)
        if (v[i].op == VMOP_F_LOCAL_ADD &&
            (v[i + 4].op == VMOP_F_CMP_B || v[i + 4].op == VMOP_F_CMP_LI || v[i + 4].op == VMOP_F_CMP_LA ||
             v[i + 4].op == VMOP_F_CMP_AI || v[i + 4].op == VMOP_F_CMP_LL))
            v[i].sources = 1;
    // Counting loops that accumulate: the body's add, then the step-and-test whose compare (eight
    // records on) branches back to the add.
    for (size_t i = 0; i + 8 < v.size(); ++i)
        if (v[i].op == VMOP_F_LOCAL_ADD && v[i + 4].op == VMOP_F_ADDI_CMP_B &&
            v[i + 8].target == static_cast<int32_t>(i))
            v[i].op = VMOP_F_LOOP_ADD;
    // An integer constant made a number value, or taken by an operator or a compare-and-branch with a
    // value verified on top; a local or an argument taken by an operator with a value verified on top
    // (the record pushing it may lie inside a sequence fused above: it then runs only when that one
    // falls back).
    for (size_t i = 0; i + 2 < v.size(); ++i) {
        int kind = 0, type = 0;
        int32_t k = 0;
        if ((v[i].op != VMOP_PUSH_I && v[i].op != VMOP_PUSH_CONST && v[i].op != VMOP_PUSH_LOCAL &&
             v[i].op != VMOP_PUSH_ARG) ||
            !source(v[i], kind, k, type) || v[i].depth < 0)
            continue;
        const VMInsn &b = v[i + 1], &c = v[i + 2];
        uint8_t fused = VMOP_COUNT;
        uint32_t op = (b.word >> 24) & 0x1F;
        bool valueOnTop = idx->TopClass(static_cast<int32_t>(i)) == VMC_V;
        if (kind != 2) {
            if (valueOnTop && b.op == VMOP_ARITH && (b.word & 0x00FF0F00u) == 0x00550000u &&
                IsNumberOperator(op) && noTargets(i, 2)) {
                v[i].kind = static_cast<uint8_t>(op);
                v[i].sources = static_cast<uint8_t>(kind);
                v[i].slot2 = k;
                v[i].fusedOp = v[i].op;
                v[i].op = VMOP_F_ARITH_V;
            }
            continue;
        }
        if (b.op == VMOP_CONV && ((b.word >> 16) & 0xFF) == 0x52 && !(b.word & 0xF00) && noTargets(i, 2)) {
            fused = VMOP_F_PUSHK_V;
            v[i].kind = 0;
        } else if (kind == 2 && b.op == VMOP_CONV && ((b.word >> 16) & 0xFF) == 0x42 && !(b.word & 0xF00) &&
                   c.op == VMOP_CONV && ((c.word >> 16) & 0xFF) == 0x54 && !(c.word & 0xF00) &&
                   c.depth >= 0 && noTargets(i, 3)) {
            fused = VMOP_F_PUSHK_V; // a boolean constant made a value (true, false)
            v[i].kind = 1;
        } else if (valueOnTop && b.op == VMOP_ARITH && (b.word & 0x00FF0F00u) == 0x00520000u &&
                   IsNumberOperator(op) && noTargets(i, 2)) {
            fused = VMOP_F_ARITH_K;
            v[i].kind = static_cast<uint8_t>(op);
        } else if (valueOnTop && b.op == VMOP_SET && ((b.word >> 16) & 0xFF) == 0x52 &&
                   (b.word & 0xF0FF) == 0 && ((b.word >> 8) & 0xF) >= 1 && ((b.word >> 8) & 0xF) <= 6 &&
                   (c.op == VMOP_BT || c.op == VMOP_BF) && noTargets(i, 3)) {
            fused = VMOP_F_CMPK_B;
            uint8_t shape = kCompareShape[(b.word >> 8) & 0xF];
            if (c.op == VMOP_BF) shape ^= 7;
            v[i].kind = shape;
            v[i].target = c.target;
        }
        if (fused != VMOP_COUNT) {
            v[i].slot2 = k;
            v[i].fusedOp = v[i].op;
            v[i].op = fused;
        }
    }
    // A double constant taken by an operator with a value verified on top (x * 0.25): the constant read
    // from the push's own record (sources 2).
    for (size_t i = 0; i + 1 < v.size(); ++i) {
        const VMInsn& b = v[i + 1];
        const uint32_t op = (b.word >> 24) & 0x1F;
        if (v[i].op == VMOP_PUSH_CONST && ((v[i].word >> 16) & 0xF) == 0 && (v[i].word & 0x40000000u) &&
            v[i].depth >= 0 && idx->TopClass(static_cast<int32_t>(i)) == VMC_V && b.op == VMOP_ARITH &&
            (b.word & 0x00FF0F00u) == 0x00500000u && IsNumberOperator(op) && noTargets(i, 2)) {
            v[i].kind = static_cast<uint8_t>(op);
            v[i].sources = 2;
            v[i].fusedOp = v[i].op;
            v[i].op = VMOP_F_ARITH_V;
        }
    }
    // Arithmetic on two values returned; the return may be a branch target itself.
    for (size_t i = 0; i + 1 < v.size(); ++i)
        if (v[i].op == VMOP_ARITH && (v[i].word & 0x00FF0F00u) == 0x00550000u &&
            IsNumberOperator((v[i].word >> 24) & 0x1F) && v[i + 1].op == VMOP_RET &&
            ((v[i + 1].word >> 16) & 0xF) == 5 && !(v[i + 1].vflags & VMF_LEFTOVERS)) {
            v[i].kind = static_cast<uint8_t>((v[i].word >> 24) & 0x1F);
            v[i].fusedOp = v[i].op;
            v[i].op = VMOP_F_ADD_RET;
        }
    // Arithmetic whose result is returned: the fused record returns it itself.
    for (size_t i = 0; i < v.size(); ++i) {
        size_t n = v[i].op == VMOP_F_ARITH_V ? 2 : v[i].op == VMOP_F_ARGS_ARITH ? 3 : 0;
        if (n && i + n < v.size() && v[i + n].op == VMOP_RET && ((v[i + n].word >> 16) & 0xF) == 5 &&
            !(v[i + n].vflags & VMF_LEFTOVERS))
            v[i].vflags |= VMF_RETURNS;
    }
    // Arithmetic whose result is stored into a local at once (x = a op b): the fused record stores it
    // itself. The store must stay a record of its own (kept on top, it is fused with the read after it).
    for (size_t i = 0; i < v.size(); ++i) {
        size_t n = v[i].op == VMOP_F_ARITH_K || v[i].op == VMOP_F_ARITH_V ||
                           (v[i].op == VMOP_F_PUSHK_V && v[i].kind == 0)
                       ? 2
                   : v[i].op == VMOP_F_LOCALS_ARITH || v[i].op == VMOP_F_ARGS_ARITH ? 3
                                                                                    : 0;
        if (n && i + n < v.size() && v[i + n].op == VMOP_POP_LOCAL && !storeKeep[i + n] &&
            v[i + n].depth >= 0 && noTargets(i, n + 1)) {
            v[i].vflags |= VMF_STORES;
            v[i].target = v[i + n].slot;
        }
    }
    // var op= x on a whole variable: read, operand, operator and write back to the same variable.
    for (size_t i = 0; i + 4 < v.size(); ++i) {
        const VMInsn &a = v[i], &c = v[i + 2], &d = v[i + 3];
        VMInsn b = v[i + 1];
        b.op = idx->baseOps[i + 1];
        int kind = 0, type = 0;
        int32_t k = 0;
        int16_t inst = static_cast<int16_t>(a.word & 0xFFFF);
        uint32_t arith = (c.word >> 24) & 0x1F;
        if (a.op != VMOP_PUSH_VAR || a.depth < 0 || (a.imm.u & 0xF0000000u) != 0xA0000000u ||
            !(a.word & 0x40000000u) || !(inst == -1 || inst == -2 || inst == -5 || inst == -9) ||
            !source(b, kind, k, type) || idx->baseOps[i + 2] != VMOP_ARITH ||
            (c.word & 0x00FF0F00u) != (kind == 2 ? 0x00520000u : 0x00550000u) || !IsNumberOperator(arith) ||
            idx->baseOps[i + 3] != VMOP_POP || ((d.word >> 16) & 0xFF) != 0x55 || d.imm.u != a.imm.u ||
            (d.word & 0x4000FFFFu) != (a.word & 0x4000FFFFu) || !noTargets(i, 4))
            continue;
        if (inst == -9 && !((a.vflags & VMF_TARGETS) && (d.vflags & VMF_TARGETS))) continue;
        v[i].kind = static_cast<uint8_t>(arith);
        v[i].sources = static_cast<uint8_t>(kind);
        v[i].slot2 = k;
        v[i].fusedOp = v[i].op;
        v[i].op = VMOP_F_VAR_ARITH;
    }
    // A return of an argument; the return may be a branch target itself.
    for (size_t i = 0; i + 1 < v.size(); ++i)
        if (v[i].op == VMOP_PUSH_ARG && v[i + 1].op == VMOP_RET && ((v[i + 1].word >> 16) & 0xF) == 5 &&
            !(v[i + 1].vflags & VMF_LEFTOVERS)) {
            v[i].fusedOp = v[i].op;
            v[i].op = VMOP_F_RET_ARG;
        }
    // Not before a compare of locals fused with its branch (x = ...; if (x < y)): the compare reads the
    // slot itself, the value kept on top would only be pushed and released again.
    auto comparesLocals = [](uint8_t op) {
        return op == VMOP_F_CMP_B || op == VMOP_F_CMP_LI || op == VMOP_F_CMP_LA || op == VMOP_F_CMP_LL;
    };
    for (size_t i = 0; i < v.size(); ++i)
        if (storeKeep[i] && v[i].op == VMOP_POP_LOCAL && !comparesLocals(v[i + 1].op)) {
            v[i].fusedOp = v[i].op;
            v[i].op = VMOP_F_STORE_KEEP;
        }
    // Arithmetic whose result is stored at once (x = ... op y, x += ...): into a local, or a whole value
    // variable; a store that stays its own record (kept on top, fused with what follows) is left alone.
    for (size_t i = 0; i + 1 < v.size(); ++i) {
        uint32_t types = v[i].word & 0x00FF0F00u, op = (v[i].word >> 24) & 0x1F;
        const VMInsn& st = v[i + 1];
        if (v[i].op != VMOP_ARITH || v[i].depth < 0 || (types != 0x00550000u && types != 0x00520000u) ||
            !IsNumberOperator(op) || !noTargets(i, 2) || st.depth < 0 ||
            !(st.op == VMOP_POP_LOCAL || (st.op == VMOP_POP && ((st.word >> 16) & 0xFF) == 0x55)))
            continue;
        v[i].kind = static_cast<uint8_t>(op);
        v[i].slot3 = types == 0x00550000u ? 16 : 4;
        v[i].fusedOp = v[i].op;
        v[i].op = VMOP_F_ARITH_STORE;
    }
    // An index read from a local (a[i]) or computed by a constant step (a[i + 1]): the conversion to the
    // 4-byte integer after it is done by the same record.
    auto indexConv = [&](size_t k) {
        return k < v.size() && v[k].op == VMOP_CONV && ((v[k].word >> 16) & 0xFF) == 0x25 &&
               !(v[k].word & 0xF00) && v[k].depth >= 0;
    };
    for (size_t i = 0; i + 1 < v.size(); ++i) {
        if (v[i].op == VMOP_PUSH_LOCAL && v[i].depth >= 0 && indexConv(i + 1) && noTargets(i, 2)) {
            v[i].fusedOp = v[i].op;
            v[i].op = VMOP_F_PUSHL_I;
        } else if (v[i].op == VMOP_F_ARITH_K && !(v[i].vflags & (VMF_STORES | VMF_RETURNS)) &&
                   indexConv(i + 2) && noTargets(i, 3)) {
            v[i].sources = 1;
            // The step taken from a local pushed just before: the local read by the same record.
            if (i > 0 && v[i - 1].op == VMOP_PUSH_LOCAL && v[i - 1].depth >= 0 && !isTarget[i]) {
                v[i - 1].kind = v[i].kind;
                v[i - 1].slot2 = v[i].slot2;
                v[i - 1].fusedOp = v[i - 1].op;
                v[i - 1].op = VMOP_F_LOCAL_INDEX;
            }
        }
    }
    // Two locals' operator then an operator with an integer constant, (a op b) op k (i * j % 7, (x + y) /
    // 2): the pair's record applies the constant's too, and stores the result where the constant's
    // record would (sources bits 4-7: the second operator, slot3: k). Not for a constant step made an
    // index (that record converts it too).
    for (size_t i = 0; i + 4 < v.size(); ++i) {
        const VMInsn& k = v[i + 3];
        if (v[i].op != VMOP_F_LOCALS_ARITH || k.op != VMOP_F_ARITH_K || k.sources != 0 ||
            (k.vflags & VMF_RETURNS) || k.depth < 0 || !noTargets(i, 5) || k.kind > 15)
            continue; // (the second operator must fit in four bits)
        v[i].sources = static_cast<uint8_t>(k.kind << 4);
        v[i].slot3 = k.slot2;
        if (k.vflags & VMF_STORES) {
            v[i].vflags |= VMF_STORES;
            v[i].target = k.target;
        }
    }
    // An accumulation into a local, acc = acc op (a op b [op k]): the push of acc right before the pair's
    // record, the operator after the pair's sequence fused with the store back into acc, and no branch
    // landing anywhere after the push.
    for (size_t i = 0; i + 7 < v.size(); ++i) {
        const VMInsn& pair = v[i + 1];
        if (v[i].op != VMOP_PUSH_LOCAL || v[i].depth < 0 || pair.op != VMOP_F_LOCALS_ARITH ||
            (pair.vflags & (VMF_STORES | VMF_RETURNS)))
            continue;
        size_t n = (pair.sources >> 4) ? 5 : 3; // the pair's records
        const VMInsn &op = v[i + 1 + n], &st = v[i + 2 + n];
        if (op.op != VMOP_F_ARITH_STORE || op.slot3 != 16 || op.depth < 0 || st.op != VMOP_POP_LOCAL ||
            st.slot != v[i].slot || st.depth < 0 || !noTargets(i, n + 3))
            continue;
        v[i].fusedOp = v[i].op;
        v[i].op = VMOP_F_LOCAL_ACC;
    }
    // A local taken by an operator with an integer constant (x * 2, i % 7, h & 255): the local read by
    // the operator's record, which keeps its own fields (and its store into a local, VMF_STORES).
    for (size_t i = 0; i + 2 < v.size(); ++i)
        if (v[i].op == VMOP_PUSH_LOCAL && v[i].depth >= 0 && v[i + 1].op == VMOP_F_ARITH_K &&
            v[i + 1].sources == 0 && noTargets(i, 2)) {
            v[i].fusedOp = v[i].op;
            v[i].op = VMOP_F_LOCAL_K;
        }
    // An accumulation of a local's operator with an integer constant, acc = acc op (x op k) (acc += t %
    // 10, h = h ^ (h >> 3)): as the pair's accumulation above (sources 1), the pair a local's record with
    // its constant's; sources 2: a second operator with an integer constant after the pair's, acc = acc op
    // ((x op k) op k2) (acc += (x >> 8) % 100).
    auto plainConstant = [&](size_t k) {
        return k < v.size() && v[k].op == VMOP_F_ARITH_K && v[k].sources == 0 &&
               !(v[k].vflags & (VMF_STORES | VMF_RETURNS)) && v[k].depth >= 0;
    };
    for (size_t i = 0; i + 5 < v.size(); ++i) {
        const size_t n = plainConstant(i + 4) ? 2 : 0; // the second constant's records
        if (i + 5 + n >= v.size()) continue;
        const VMInsn &k = v[i + 2], &op = v[i + 4 + n], &st = v[i + 5 + n];
        if (v[i].op != VMOP_PUSH_LOCAL || v[i].depth < 0 || v[i + 1].op != VMOP_F_LOCAL_K ||
            k.op != VMOP_F_ARITH_K || k.sources != 0 || (k.vflags & (VMF_STORES | VMF_RETURNS)) ||
            op.op != VMOP_F_ARITH_STORE || op.slot3 != 16 || op.depth < 0 || st.op != VMOP_POP_LOCAL ||
            st.slot != v[i].slot || st.depth < 0 || !noTargets(i, 6 + n))
            continue;
        v[i].sources = n ? 2 : 1;
        v[i].fusedOp = v[i].op;
        v[i].op = VMOP_F_LOCAL_ACC;
    }
    // A local copied into another (a = b), and a local compared with an integer constant made a value
    // (x != 0 on values), where the records are still their own.
    for (size_t i = 0; i + 1 < v.size(); ++i) {
        if (v[i].op != VMOP_PUSH_LOCAL || v[i].depth < 0) continue;
        if (v[i + 1].op == VMOP_POP_LOCAL && v[i + 1].depth >= 0 && noTargets(i, 2)) {
            v[i].slot2 = v[i + 1].slot;
            v[i].fusedOp = v[i].op;
            v[i].op = VMOP_F_LOCAL_MOVE;
            continue;
        }
        if (i + 4 >= v.size()) continue;
        const VMInsn &k = v[i + 1], &st = v[i + 3], &br = v[i + 4];
        uint32_t kind = (st.word >> 8) & 0xF;
        // The constant an integer (sources 0), or a string constant's index (sources 1: push.s k; conv.s.v).
        const bool text = k.op == VMOP_PUSH_CONST && ((k.word >> 16) & 0xF) == 6 &&
                          v[i + 2].op == VMOP_CONV && ((v[i + 2].word >> 16) & 0xFF) == 0x56 &&
                          !(v[i + 2].word & 0xF00);
        if (((k.op == VMOP_F_PUSHK_V && k.kind == 0 && !(k.vflags & VMF_STORES)) || text) &&
            st.op == VMOP_SET && st.depth >= 0 && ((st.word >> 16) & 0xFF) == 0x55 && !(st.word & 0xF0FF) &&
            kind >= 1 && kind <= 6 && (br.op == VMOP_BT || br.op == VMOP_BF) && br.depth >= 0 &&
            noTargets(i, 5)) {
            uint8_t shape = kCompareShape[kind];
            if (br.op == VMOP_BF) shape ^= 7;
            v[i].kind = shape;
            v[i].target = br.target;
            v[i].slot2 = text ? k.imm.i : k.slot2;
            v[i].sources = text ? 1 : 0;
            v[i].fusedOp = v[i].op;
            v[i].op = VMOP_F_CMP_LK;
        }
    }
    // Any other compare of two values (or a value and an integer or a double) branched on at once.
    for (size_t i = 0; i + 1 < v.size(); ++i) {
        const VMInsn &st = v[i], &br = v[i + 1];
        uint32_t types = (st.word >> 16) & 0xFF, kind = (st.word >> 8) & 0xF;
        if (st.op != VMOP_SET || st.depth < 0 || (types != 0x55 && types != 0x52 && types != 0x50) ||
            (st.word & 0xF0FF) || kind < 1 || kind > 6 || (br.op != VMOP_BT && br.op != VMOP_BF) ||
            br.depth < 0 || !noTargets(i, 2))
            continue;
        uint8_t shape = kCompareShape[kind];
        if (br.op == VMOP_BF) shape ^= 7;
        v[i].kind = shape;
        v[i].target = br.target;
        v[i].slot3 = types == 0x55 ? 16 : types == 0x50 ? 8 : 4;
        v[i].fusedOp = v[i].op;
        v[i].op = VMOP_F_SET_B;
    }
    // Chained reads a[i][j]: the row read (an element of a local, or a local itself) and the step that
    // takes it, with nothing between that could change what holds the row: only reads of locals,
    // arguments and number constants, typed conversions and operators, no branch landing there. The
    // step must take the very item the read pushed (the same node of the verified stack).
    auto harmless = [&](size_t k) {
        const VMInsn& x = v[k];
        uint32_t w = x.word;
        if (x.depth < 0 || (x.vflags & (VMF_STORES | VMF_RETURNS))) return false;
        switch (idx->baseOps[k]) {
        case VMOP_PUSH_LOCAL:
        case VMOP_PUSH_ARG:
        case VMOP_PUSH_I:
            return true;
        case VMOP_PUSH_CONST: {
            int t = (w >> 16) & 0xF;
            return t <= 4 || t == 15;
        }
        case VMOP_CONV:
            return !(w & 0x300);
        case VMOP_ARITH:
            return ((w >> 8) & 0xF) == 0;
        default:
            return false;
        }
    };
    constexpr size_t kRowReach = 24; // records between a row's read and its step, at most
    for (size_t r = 0; r + 2 < v.size(); ++r) {
        const VMInsn& x = v[r];
        bool element = x.op == VMOP_PUSH_VAR && (x.word & 0x40000000u) &&
                       (x.imm.u & 0xF0000000u) == 0x20000000u &&
                       static_cast<int16_t>(x.word & 0xFFFF) == -7 && x.slot >= 0;
        if ((!element && x.op != VMOP_PUSH_LOCAL) || x.depth < 0 || v[r + 1].depth < 0 ||
            idx->TopClass(static_cast<int32_t>(r + 1)) != VMC_V)
            continue;
        int32_t row = idx->stateTop[r + 1];
        for (size_t k = r + 1; k < v.size() && k <= r + kRowReach && !isTarget[k]; ++k) {
            if (idx->baseOps[k] == VMOP_BREAK) {
                int16_t step = static_cast<int16_t>(v[k].word & 0xFFFF);
                int32_t top = idx->stateTop[k];
                if (v[k].op == VMOP_BREAK && (step == -2 || step == -4) && v[k].depth >= 0 && top >= 0 &&
                    idx->stackNodes[top].item.cls == VMC_N4 && idx->stackNodes[top].below == row) {
                    v[r].fusedOp = v[r].op;
                    v[r].op = element ? VMOP_F_ROW_READ : VMOP_F_LOCAL_ROW;
                }
                break;
            }
            if (!harmless(k)) break;
        }
    }
    // A handle to an element (pushac) that a store through it (popaf) takes a few records on, with only
    // such records between and the handle the very item the pushac pushed: both get kind 1, and the
    // store takes the element the handle named from the pushac instead of looking the handle up.
    for (size_t r = 0; r + 2 < v.size(); ++r) {
        if (v[r].op != VMOP_BREAK || static_cast<int16_t>(v[r].word & 0xFFFF) != -4 || v[r].depth < 0 ||
            v[r + 1].depth < 0 || idx->TopClass(static_cast<int32_t>(r + 1)) != VMC_V)
            continue;
        int32_t handle = idx->stateTop[r + 1];
        for (size_t k = r + 1; k < v.size() && k <= r + kRowReach && !isTarget[k]; ++k) {
            if (idx->baseOps[k] == VMOP_BREAK) {
                int32_t top = idx->stateTop[k];
                if (v[k].op == VMOP_BREAK && static_cast<int16_t>(v[k].word & 0xFFFF) == -3 &&
                    v[k].depth >= 0 && top >= 0 && idx->stackNodes[top].item.cls == VMC_N4 &&
                    idx->stackNodes[top].below == handle) {
                    v[r].kind = 1;
                    v[k].kind = 1;
                }
                break;
            }
            if (!harmless(k)) break;
        }
    }
    // An index made by one of those records and taken at once by the record after it, with no branch
    // landing there: a chained access (pushaf, popaf, pushac; sources 1) or a row read (sources 2). The
    // index's record goes on to it without a dispatch of its own.
    for (size_t i = 0; i < v.size(); ++i) {
        size_t n = v[i].op == VMOP_F_PUSHL_I ? 2 : v[i].op == VMOP_F_LOCAL_INDEX ? 4 : 0;
        if (!n) continue;
        size_t k = i + n;
        v[i].sources = 0;
        if (k >= v.size() || v[k].depth < 0 || isTarget[k] || !noTargets(i, n)) continue;
        int16_t step = static_cast<int16_t>(v[k].word & 0xFFFF);
        if (v[k].op == VMOP_BREAK && (step == -2 || step == -3 || step == -4))
            v[i].sources = 1;
        else if (v[k].op == VMOP_F_ROW_READ)
            v[i].sources = 2;
        else if ((v[k].op == VMOP_PUSH_VAR || (v[k].op == VMOP_POP && ((v[k].word >> 16) & 0xFF) == 0x55)) &&
                 (v[k].imm.u & 0xF0000000u) == 0x20000000u && (v[k].word & 0x40000000u) &&
                 (step == -7 || step == -5))
            v[i].sources = 3; // an element of a local or a global read or written
        // An element of a local's array: the index record reads the array's slot too (slot3), and
        // stands for the whole access (kind 0 for a local's index, else the step's operator). A global's
        // array likewise, slot3 then -1 less the global's id, until its takers are marked.
        if (v[i].sources == 3 && ((step == -7 && v[k].slot >= 0) || step == -5)) {
            v[i].slot3 = step == -7 ? v[k].slot : -1 - static_cast<int32_t>(v[k].imm.u & 0x07FFFFFFu);
            if (v[i].op == VMOP_F_PUSHL_I) v[i].kind = 0;
            v[i].op = v[k].op == VMOP_PUSH_VAR ? VMOP_F_ELEM_GET : VMOP_F_ELEM_SET;
        }
    }
    // An element read whose number an operator's record with a constant, a local or an argument takes,
    // and whose result the store of the same element takes (a[i] += 1, a[i] = a[i] * y): the read's
    // record is marked (VME_UPDATE), so that only marked reads look for the update when they run.
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i].op != VMOP_F_ELEM_GET || v[i].slot3 < 0) continue;
        const size_t read = v[i].kind == 0 ? 3 : 5;
        if (i + read + 2 >= v.size()) continue;
        const VMInsn &op = v[i + read], &st = v[i + read + 2];
        const bool takes =
            (op.op == VMOP_F_ARITH_K && op.sources == 0 && !(op.vflags & VMF_STORES)) ||
            (op.op == VMOP_F_ARITH_V && op.sources != 2 && !(op.vflags & (VMF_STORES | VMF_RETURNS)));
        if (takes && st.op == VMOP_F_ELEM_SET && st.slot == v[i].slot && st.slot3 == v[i].slot3 &&
            st.kind == v[i].kind && (v[i].kind == 0 || st.slot2 == v[i].slot2))
            v[i].target = VME_UPDATE;
    }
    // Whether records i and k + 1 (element reads) and their stores are t = a[i]; a[i] = a[j]; a[j] = t over
    // one local's array (k the store into t), with no branch landing among them: t is neither the array nor
    // an index, so that no record changes what a later one reads.
    auto sameElement = [](const VMInsn& x, const VMInsn& y) {
        return x.slot == y.slot && x.slot3 == y.slot3 && x.kind == y.kind &&
               (x.kind == 0 || x.slot2 == y.slot2);
    };
    auto swap = [&](size_t i, size_t k) {
        const size_t readI = v[i].kind == 0 ? 3 : 5, j = k + 1;
        if (j >= v.size() || v[j].op != VMOP_F_ELEM_GET || v[j].target != VME_STORE_ELEMENT) return false;
        const size_t readJ = v[j].kind == 0 ? 3 : 5, push = j + readJ + readI, end = push + 1 + readJ;
        if (end > v.size() || !noTargets(i, end - i)) return false;
        const int32_t t = v[k].slot;
        const VMInsn &storeI = v[j + readJ], &pushT = v[push], &storeJ = v[push + 1];
        return t != v[i].slot3 && t != v[i].slot && t != v[j].slot && v[j].slot3 == v[i].slot3 &&
               storeI.op == VMOP_F_ELEM_SET && sameElement(storeI, v[i]) && pushT.op == VMOP_PUSH_LOCAL &&
               pushT.slot == t && pushT.depth >= 0 && storeJ.op == VMOP_F_ELEM_SET && storeJ.depth >= 0 &&
               sameElement(storeJ, v[j]);
    };
    // An element read (not an update) whose element the records right after it take at once, marked in
    // its target (VMElementTaker): a boolean test branched on (if (a[i])), a compare branched on with the
    // value under it or with a local pushed after it (a[j] > a[j + 1], a[j] > v), a store into a local
    // (t = a[i]) or into an element (a[j + 1] = a[j]), another element read whose element a compare
    // branched on takes with this one (the first read of a[j] > a[j + 1]). No branch lands among those
    // records. The records are marked last to first, so that a read followed by another read knows what
    // takes the other's element.
    for (size_t i = v.size(); i-- > 0;) {
        if (v[i].op != VMOP_F_ELEM_GET || v[i].target == VME_UPDATE) continue;
        v[i].target = VME_NONE;
        const size_t k = i + (v[i].kind == 0 ? 3 : 5);
        if (k + 1 >= v.size() || isTarget[k] || v[k].depth < 0) continue;
        const VMInsn &x = v[k], &y = v[k + 1];
        const bool setB = y.op == VMOP_F_SET_B && y.slot3 == 16 && !isTarget[k + 1] && y.depth >= 0;
        // An element record of a global's array stores into or is compared with another of a global's
        // only, and takes no member; one of a local's with another of a local's only.
        const bool global = v[i].slot3 < 0, same = (x.slot3 < 0) == global;
        if (x.op == VMOP_CONV && ((x.word >> 16) & 0xFF) == 0x45 && !(x.word & 0xF00) &&
            (y.op == VMOP_BT || y.op == VMOP_BF) && !isTarget[k + 1] && y.depth >= 0)
            v[i].target = VME_TEST;
        else if (x.op == VMOP_F_SET_B && x.slot3 == 16)
            v[i].target = VME_COMPARE_UNDER;
        else if (x.op == VMOP_PUSH_LOCAL && x.slot >= 0 && setB)
            v[i].target = VME_COMPARE_LOCAL;
        else if (x.op == VMOP_POP_LOCAL && x.slot >= 0)
            v[i].target = swap(i, k) ? VME_SWAP : VME_STORE_LOCAL;
        else if (x.op == VMOP_F_ELEM_SET && same)
            v[i].target = VME_STORE_ELEMENT;
        else if (x.op == VMOP_F_ELEM_GET && x.target == VME_COMPARE_UNDER && !global && same)
            v[i].target = VME_COMPARE_ELEMENT;
        else if (x.op == VMOP_PUSH_VAR && x.member == VMM_TARGET && !global)
            v[i].target = VME_MEMBER;
    }
    // A global's element read whose element those records take is made VMOP_F_GLOBAL_ELEM; every other
    // record of a global's element (a plain read, a store) is its index record again, whose way to the
    // access's own fast path costs less than a call.
    for (VMInsn& x : v)
        if ((x.op == VMOP_F_ELEM_GET || x.op == VMOP_F_ELEM_SET) && x.slot3 < 0)
            x.op = x.op == VMOP_F_ELEM_GET && x.target > VME_UPDATE ? VMOP_F_GLOBAL_ELEM
                   : x.kind == 0                                    ? VMOP_F_PUSHL_I
                                                                    : VMOP_F_LOCAL_INDEX;
    // A constant made a value and stored at once into an element of a local's array (a[i] = 0, flags[j] =
    // false): the constant's record stores it itself (sources 1), then goes on past the store's records
    // (slot3: how many after its own it skips). One returned at once (return 0, return true; a value
    // return that leaves nothing else on the stack, which may be a branch target itself): the record
    // returns it itself (kind 2 or 3, a number or a boolean).
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i].op != VMOP_F_PUSHK_V || (v[i].vflags & VMF_STORES)) continue;
        const size_t k = i + (v[i].kind == 0 ? 2 : 3);
        v[i].sources = k < v.size() && !isTarget[k] && v[k].depth >= 0 && v[k].op == VMOP_F_ELEM_SET;
        if (v[i].sources)
            v[i].slot3 = static_cast<int32_t>(k - i) + (v[k].kind == 0 ? 3 : 5) - 1;
        else if (k < v.size() && v[k].depth >= 0 && v[k].op == VMOP_RET && ((v[k].word >> 16) & 0xF) == 5 &&
                 !(v[k].vflags & VMF_LEFTOVERS))
            v[i].kind += 2;
    }
    // A row read whose element read right after takes its index from such a record: the row's record
    // keeps that record's length (slot3), so it need not look the chain up when it runs.
    for (size_t r = 0; r + 1 < v.size(); ++r) {
        if (v[r].op != VMOP_F_ROW_READ) continue;
        const VMInsn& x = v[r + 1];
        size_t n = x.op == VMOP_F_PUSHL_I ? 2 : x.op == VMOP_F_LOCAL_INDEX ? 4 : 0;
        v[r].slot3 = n && x.sources == 1 && r + 1 + n < v.size() && v[r + 1 + n].op == VMOP_BREAK &&
                             static_cast<int16_t>(v[r + 1 + n].word & 0xFFFF) == -2
                         ? static_cast<int32_t>(n)
                         : 0;
    }
    // An argument less a constant compared at once with the value under it and branched on (x < n - 1,
    // a counting loop's test against a bound): the fused record compares and branches itself (sources 1,
    // kind: the compare's shape as VMOP_F_CMP_B's, target: the branch's).
    for (size_t i = 0; i + 4 < v.size(); ++i) {
        const VMInsn &st = v[i + 3], &br = v[i + 4];
        uint32_t kind = (st.word >> 8) & 0xF;
        if (v[i].op != VMOP_F_ARG_SUBI || idx->TopClass(static_cast<int32_t>(i)) != VMC_V ||
            idx->baseOps[i + 3] != VMOP_SET || st.depth < 0 || ((st.word >> 16) & 0xFF) != 0x55 ||
            (st.word & 0xF0FF) || kind < 1 || kind > 6 || (br.op != VMOP_BT && br.op != VMOP_BF) ||
            br.depth < 0 || !noTargets(i, 5))
            continue;
        uint8_t shape = kCompareShape[kind];
        if (br.op == VMOP_BF) shape ^= 7;
        v[i].sources = 1;
        v[i].kind = shape;
        v[i].target = br.target;
    }
    // A number value made an index (conv.v.i) and taken at once by the read or value store of an element
    // of a local or a global, with no branch landing on the access: the conversion goes on to it.
    for (size_t i = 0; i + 1 < v.size(); ++i) {
        const VMInsn &x = v[i], &k = v[i + 1];
        const int16_t step = static_cast<int16_t>(k.word & 0xFFFF);
        if (x.op == VMOP_CONV && x.depth >= 0 && ((x.word >> 16) & 0xFF) == 0x25 && !(x.word & 0x300) &&
            k.depth >= 0 && !isTarget[i + 1] &&
            (k.op == VMOP_PUSH_VAR || (k.op == VMOP_POP && ((k.word >> 16) & 0xFF) == 0x55)) &&
            (k.imm.u & 0xF0000000u) == 0x20000000u && (k.word & 0x40000000u) && (step == -7 || step == -5)) {
            v[i].fusedOp = VMOP_CONV;
            v[i].op = VMOP_F_INDEX_ELEM;
            // A read of a local's array: the record reads the array's slot itself (slot3).
            v[i].sources = k.op == VMOP_PUSH_VAR && step == -7 && k.slot >= 0;
            v[i].slot3 = k.slot;
        }
    }
    // A local pushed for the element record right after it, with no branch landing there: stored by an
    // element store (kind 1), or compared by an element read with its element (kind 2); or for the compare
    // of two values branched on right after it (kind 3: x * x <= y, a + b > c), the value under it compared
    // with the local.
    for (size_t i = 0; i + 1 < v.size(); ++i) {
        const VMInsn& el = v[i + 1];
        if (v[i].op != VMOP_PUSH_LOCAL || v[i].depth < 0 || v[i].slot < 0 || isTarget[i + 1] || el.depth < 0)
            continue;
        const uint8_t kind = el.op == VMOP_F_ELEM_SET                                     ? 1
                             : el.op == VMOP_F_ELEM_GET && el.target == VME_COMPARE_UNDER ? 2
                             : el.op == VMOP_F_SET_B && el.slot3 == 16 && ((el.word >> 16) & 0xFF) == 0x55 &&
                                     idx->TopClass(static_cast<int32_t>(i)) == VMC_V
                                 ? 3
                                 : 0;
        if (!kind) continue;
        v[i].kind = kind;
        v[i].fusedOp = v[i].op;
        v[i].op = VMOP_F_LOCAL_ELEM;
    }
    BuildCaseTables(idx);
    // A switch on a local: the push of the local and the copy whose table finds the case, in one record.
    for (size_t i = 0; i + 1 < v.size(); ++i)
        if (v[i].op == VMOP_PUSH_LOCAL && v[i].depth >= 0 && v[i].slot >= 0 && v[i + 1].op == VMOP_DUP &&
            v[i + 1].slot3 > 0 && !isTarget[i + 1]) {
            v[i].fusedOp = v[i].op;
            v[i].op = VMOP_F_LOCAL_SWITCH;
        }
    // Last, as the sequences above look for b and popz by their own ops: an if's branch past its else, a
    // loop's jump to its test, a switch's break and the drop of its value (or of a call's unused result)
    // each go on from the record before without the position written for them.
    for (VMInsn& x : v) {
        if (x.depth < 0) continue;
        if ((x.op == VMOP_B && x.target >= 0) || (x.op == VMOP_POPZ && ((x.word >> 16) & 0xF) == 5)) {
            x.fusedOp = x.op;
            x.op = x.op == VMOP_B ? VMOP_F_JUMP : VMOP_F_POPZ;
        }
    }
}
} // namespace

std::vector<VMStackItem> VMPredecoded::StateAt(int32_t n) const {
    std::vector<VMStackItem> items;
    if (n < 0 || static_cast<size_t>(n) >= stateTop.size()) return items;
    for (int32_t k = stateTop[static_cast<size_t>(n)]; k >= 0; k = stackNodes[k].below)
        items.push_back(stackNodes[k].item);
    std::reverse(items.begin(), items.end());
    return items;
}

uint8_t VMPredecoded::TopClass(int32_t n) const {
    if (n < 0 || static_cast<size_t>(n) >= stateTop.size()) return VMC_NONE;
    int32_t top = stateTop[static_cast<size_t>(n)];
    return top >= 0 ? stackNodes[top].item.cls : static_cast<uint8_t>(VMC_NONE);
}

int32_t VM_ItemClassSize(uint8_t cls) {
    static const int32_t k[6] = {0, 4, 8, 8, 16, VM_WITH_RECORD_BYTES};
    return cls < 6 ? k[cls] : 0;
}

uint8_t VM_ItemClassOfType(int type) {
    static const uint8_t k[16] = {VMC_N8, VMC_N4, VMC_N4, VMC_N8, VMC_N4, VMC_V, VMC_S, VMC_S,
                                  0,      0,      0,      0,      0,      0,     0,     0};
    return k[type & 0xF];
}

bool VMBuffer_VerifyEntry(VMPredecoded* idx, int32_t n) {
    if (!idx || n < 0 || static_cast<size_t>(n) >= idx->insns.size()) return false;
    VMInsn& in = idx->insns[static_cast<size_t>(n)];
    if (in.vflags & VMF_ENTRY) return true;
    if (in.vflags & VMF_BAD_ENTRY) return false;
    const bool verified = Verifier(idx).Run(n, -1);
    RecheckCaseTables(idx);
    if (!verified) {
        in.vflags |= VMF_BAD_ENTRY;
        return false;
    }
    in.vflags |= VMF_ENTRY;
    return true;
}

int32_t VM_OperandSize(int type) {
    return kOperandSize[type & 0xF];
}

int32_t VM_InstructionLength(uint32_t word) {
    return 4 + ((word & 0x40000000u) ? kOperandSize[(word >> 16) & 0xF] : 0);
}

VMPredecoded* VMBuffer_BuildIndex(VMBuffer* buffer) {
    if (buffer->predecoded) return buffer->predecoded;
    auto& map = IndexMap();
    auto it = map.find(buffer->instructions);
    VMPredecoded* idx;
    if (it != map.end() && it->second->length == buffer->length) {
        idx = it->second;
    } else {
        idx = new VMPredecoded();
        idx->address = buffer->instructions;
        Decode(idx, buffer->instructions, buffer->length);
        if (it == map.end()) map.emplace(buffer->instructions, idx);
    }
    ++idx->refs;
    buffer->predecoded = idx;
    Code_UnitsChanged();
    if (!g_ReleasePredecoded) g_ReleasePredecoded = VMPredecoded_Release;
    return idx;
}

void VMPredecoded_Release(VMPredecoded* idx) {
    if (!idx) return;
    Code_UnitsChanged();
    if (--idx->refs > 0) return;
    auto& map = IndexMap();
    auto it = map.find(idx->address);
    if (it != map.end() && it->second == idx) map.erase(it);
    delete idx;
}

void VMBuffer_ReleaseIndex(VMBuffer* buffer) {
    VMPredecoded_Release(buffer->predecoded);
    buffer->predecoded = nullptr;
}

void VMBuffer_RewriteOldBytecode(uint8_t* code, int32_t length) {
    static const uint8_t kOld[32] = {0,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                     20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31};
    int32_t pos = 0;
    while (pos + 4 <= length) {
        uint32_t w = ReadWord(code + pos);
        uint32_t top = w >> 24;
        uint32_t op = kOld[top & 0x1F];
        uint32_t nw = (w & 0xE0FFFFFFu) | (op << 24);
        if (op == 21) nw = (nw & 0xFFFF00FFu) | (((top - 0x10) & 0xFF) << 8);
        memcpy(code + pos, &nw, 4);
        int type = (w >> 16) & 0xF;
        int add = 0;
        if (top & 0x40) add = (type == 0 || type == 3) ? 8 : (type <= 6 ? 4 : 0);
        pos += 4 + add;
    }
}
