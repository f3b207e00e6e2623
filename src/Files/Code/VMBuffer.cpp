#include "Files/Code/VMBuffer.h"
#include <cstring>
#include <unordered_map>
#include "Files/Code/VM_Debug.h"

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

int32_t SlotFor(VMPredecoded* idx, int32_t id) {
    int32_t s = idx->LocalSlot(id);
    if (s >= 0) return s;
    idx->localIds.push_back(id);
    return static_cast<int32_t>(idx->localIds.size()) - 1;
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
             (static_cast<int16_t>(in.word & 0xFFFF) == -8 && (in.imm.u & 0x07FFFFFF) > 99999)))
            SlotFor(idx, static_cast<int32_t>(in.imm.u & 0x07FFFFFF));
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
    for (size_t i = 0; i + 3 < v.size(); ++i) {
        const VMInsn &a = v[i], &b = v[i + 1], &c = v[i + 2], &d = v[i + 3];
        int ka, kb, ta, tb;
        int32_t va, vb;
        bool sa = source(a, ka, va, ta), sb = source(b, kb, vb, tb);
        uint8_t fused = VMOP_COUNT;
        if (a.op == VMOP_PUSH_LOCAL && b.op == VMOP_PUSH_LOCAL && c.op == VMOP_ARITH &&
            (c.word & 0xFFFFFF00u) == 0x0C550000u && d.op == VMOP_POP_LOCAL && noTargets(i, 4)) {
            fused = VMOP_F_LOCAL_ADD;
            v[i].slot2 = d.slot;
            v[i].slot3 = b.slot;
        } else if (a.op == VMOP_PUSH_LOCAL && sb && kb == 2 && c.op == VMOP_ARITH &&
                   (c.word & 0xFFFFFF00u) == 0x0C520000u && d.op == VMOP_POP_LOCAL && noTargets(i, 4)) {
            fused = VMOP_F_LOCAL_ADDI;
            v[i].slot2 = d.slot;
            v[i].slot3 = vb;
        } else if (sa && sb && !(ka == 2 && kb == 2) && c.op == VMOP_SET &&
                   ((c.word >> 16) & 0xFF) == static_cast<uint32_t>((ta << 4) | tb) &&
                   (c.word & 0xF0FF) == 0 && ((c.word >> 8) & 0xF) >= 1 && ((c.word >> 8) & 0xF) <= 6 &&
                   (d.op == VMOP_BT || d.op == VMOP_BF) && noTargets(i, 4)) {
            fused = VMOP_F_CMP_B;
            // Each comparison kind as "below -eps", "above eps" or both, possibly negated; the negation
            // also folds in the branch sense (bf branches on a false comparison).
            static const uint8_t kShape[7] = {0, 1, 2 | 4, 1 | 2 | 4, 1 | 2, 1 | 4, 2};
            uint8_t shape = kShape[(c.word >> 8) & 0xF];
            if (d.op == VMOP_BF) shape ^= 4;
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
    }
    // Loop step and test: the compare may be a branch target itself (loops are entered at their test);
    // it keeps its own record for that.
    for (size_t i = 0; i + 4 < v.size(); ++i)
        if (v[i].op == VMOP_F_LOCAL_ADDI && (v[i + 4].op == VMOP_F_CMP_B || v[i + 4].op == VMOP_F_CMP_LI ||
                                             v[i + 4].op == VMOP_F_CMP_LA || v[i + 4].op == VMOP_F_CMP_AI))
            v[i].op = VMOP_F_ADDI_CMP_B;
    // Counting loops that accumulate: the body's add, then the step-and-test whose compare (eight
    // records on) branches back to the add.
    for (size_t i = 0; i + 8 < v.size(); ++i)
        if (v[i].op == VMOP_F_LOCAL_ADD && v[i + 4].op == VMOP_F_ADDI_CMP_B &&
            v[i + 8].target == static_cast<int32_t>(i))
            v[i].op = VMOP_F_LOOP_ADD;
    // A sum returned; the return may be a branch target itself.
    for (size_t i = 0; i + 1 < v.size(); ++i)
        if (v[i].op == VMOP_ARITH && (v[i].word & 0xFFFF0F00u) == 0x0C550000u && v[i + 1].op == VMOP_RET &&
            ((v[i + 1].word >> 16) & 0xF) == 5) {
            v[i].fusedOp = v[i].op;
            v[i].op = VMOP_F_ADD_RET;
        }
    // A return of an argument; the return may be a branch target itself.
    for (size_t i = 0; i + 1 < v.size(); ++i)
        if (v[i].op == VMOP_PUSH_ARG && v[i + 1].op == VMOP_RET && ((v[i + 1].word >> 16) & 0xF) == 5) {
            v[i].fusedOp = v[i].op;
            v[i].op = VMOP_F_RET_ARG;
        }
}
} // namespace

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
    if (!g_ReleasePredecoded) g_ReleasePredecoded = VMPredecoded_Release;
    return idx;
}

void VMPredecoded_Release(VMPredecoded* idx) {
    if (!idx || --idx->refs > 0) return;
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
