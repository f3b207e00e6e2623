/*
 * Turns assembly text into bytecode words and packs them into a game's data file and debug file.
 * Assemble feeds each line to an Assembler, which collects one unit at a time and fills in its
 * labels when the unit closes. Named variables, functions and texts stay as recorded uses, each
 * giving the unit and the index of the instruction word whose next word is the operand. Link fills
 * those operands in directly, while AddAssembledCode merges the units and uses into a
 * GameDescription and returns the text uses. BuildAssembledDataFile needs that returned list to
 * patch text indices, and BuildDebugFile writes the line positions gathered on the way.
 */
#include "builder/Builder_Assembler.h"
#include "builder/Builder_Bytes.h"
#include "builder/Builder_Fonts.h"
#include "builder/Builder_Objects.h"
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>

namespace kiln {
namespace {

// The form selects the case in Assembler::Instruction that reads the operands, so instructions
// with the same operand syntax share a form even when their opcodes differ.
enum class Form {
    Push,     // push: operand by type 1
    PushV,    // pushv INST
    PushSlot, // push.l / push.g / push.b NAME
    PushI,    // push.i N
    Pop,      // pop.T1.T2 REF  |  pop.e.T k s
    PopV,     // popv.T1.T2 INST
    Dup,      // dup.T N | dup.T swap D E
    Typed,    // conv, operators: optional A
    Set,      // set.T1.T2 KIND
    Branch,   // b/bt/bf LABEL
    Call,     // call NAME N | call.v N
    Env,      // pushenv LABEL | popenv LABEL | popenv exit
    Single,   // ret.T, exit.T, popz.T
    Extended, // 0xFF with A
};

// One row per mnemonic. `top` becomes the highest byte of the instruction word, and `defType1` is
// used only when the mnemonic names no type itself.
struct OpInfo {
    const char* name;
    uint8_t top;
    Form form;
    int32_t a;       // Extended: sub-operation; PushSlot: instance type
    int8_t defType1; // -1: none given
};

// Names may contain a dot and may be prefixes of one another, so row order does not matter: the
// lookup takes the longest match. "push.l x" is therefore the local-variable push, and a 64-bit
// constant has to be written "push:l 5", which matches only "push".
const OpInfo kOps[] = {
    {"push", 0xC0, Form::Push, 0, -1},
    {"pushv", 0x80, Form::PushV, 0, 5},
    {"push.l", 0xC1, Form::PushSlot, -7, 5},
    {"push.g", 0xC2, Form::PushSlot, -5, 5},
    {"push.b", 0xC3, Form::PushSlot, -6, 5},
    {"push.i", 0x84, Form::PushI, 0, 2},
    {"pop", 0x45, Form::Pop, 0, -1},
    {"popv", 0x05, Form::PopV, 0, -1},
    {"dup", 0x86, Form::Dup, 0, -1},
    {"conv", 0x07, Form::Typed, 0, -1},
    {"mul", 0x08, Form::Typed, 0, -1},
    {"div", 0x09, Form::Typed, 0, -1},
    {"rem", 0x0A, Form::Typed, 0, -1},
    {"mod", 0x0B, Form::Typed, 0, -1},
    {"add", 0x0C, Form::Typed, 0, -1},
    {"sub", 0x0D, Form::Typed, 0, -1},
    {"and", 0x0E, Form::Typed, 0, -1},
    {"or", 0x0F, Form::Typed, 0, -1},
    {"xor", 0x10, Form::Typed, 0, -1},
    {"neg", 0x11, Form::Typed, 0, -1},
    {"not", 0x12, Form::Typed, 0, -1},
    {"shl", 0x13, Form::Typed, 0, -1},
    {"shr", 0x14, Form::Typed, 0, -1},
    {"set", 0x15, Form::Set, 0, -1},
    {"b", 0xB6, Form::Branch, 0, -1},
    {"bt", 0xB7, Form::Branch, 0, -1},
    {"bf", 0xB8, Form::Branch, 0, -1},
    {"call", 0xD9, Form::Call, 0, 2},
    {"pushenv", 0xBA, Form::Env, 0, -1},
    {"popenv", 0xBB, Form::Env, 0, -1},
    {"ret", 0x9C, Form::Single, 0, -1},
    {"exit", 0x9D, Form::Single, 0, -1},
    {"popz", 0x9E, Form::Single, 0, -1},
    {"break", 0xFF, Form::Extended, 0, 15},
    {"chkindex", 0xFF, Form::Extended, -1, 15},
    {"pushaf", 0xFF, Form::Extended, -2, 15},
    {"popaf", 0xFF, Form::Extended, -3, 15},
    {"pushac", 0xFF, Form::Extended, -4, 15},
    {"setowner", 0xFF, Form::Extended, -5, 15},
    {"isstaticok", 0xFF, Form::Extended, -6, 15},
    {"setstatic", 0xFF, Form::Extended, -7, 15},
    {"savearef", 0xFF, Form::Extended, -8, 15},
    {"restorearef", 0xFF, Form::Extended, -9, 15},
    {"isnullish", 0xFF, Form::Extended, -10, 15},
    {"pushref", 0xFF, Form::Extended, -11, 2},
};

// The position in this array is the 4-bit type code placed in the instruction word, so entries
// cannot be reordered. "i" is 2, "v" is 5 and "e" is 15.
const char* const kTypeNames[16] = {"d", "f", "i",  "l",  "b",  "v",  "s",  "ds",
                                    "~", "u", "10", "11", "12", "13", "14", "e"};
// Indexed by the same type code as kTypeNames. It gives the bytes that follow the instruction
// word: 8 means two extra words, and 0 means the operand has to fit in the word's low 16 bits.
const int kOperandBytes[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};

struct Instance {
    const char* name;
    int32_t type;
};
// Names accepted in place of the negative instance numbers. ParseInstance also takes a plain
// number, so a type without a name here can still be written.
const Instance kInstances[] = {{"self", -1},   {"other", -2},   {"all", -3},   {"noone", -4},
                               {"global", -5}, {"builtin", -6}, {"local", -7}, {"selflocal", -8},
                               {"target", -9}, {"keyed", -10},  {"arg", -13},  {"none", -14},
                               {"args", -15},  {"static", -16}};

// The position is the comparison kind that `set` encodes. Slot 0 is a filler, which is why the
// search in Form::Set starts at 1.
const char* const kCompare[] = {"", "lt", "le", "eq", "ne", "ge", "gt"};

// A type of its own lets Assemble turn mistakes in the text into an error message while other
// exceptions, such as a failed allocation, still reach its caller.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Marked noreturn so that functions such as ParseType can end in a call to it without returning a
// value.
[[noreturn]] void Fail(const std::string& message) {
    throw Failure(message);
}

int ParseType(const std::string& t) {
    for (int i = 0; i < 16; ++i)
        if (t == kTypeNames[i]) return i;
    Fail("unknown type \"" + t + "\"");
}

int64_t ParseInt(const std::string& t) {
    if (t.empty()) Fail("a number is missing");
    char* end = nullptr;
    // strtoll sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would make a good number fail below.
    errno = 0;
    // Base 0 takes the base from the prefix: "0x10" is 16, "010" is octal and gives 8, and "10" is
    // ten.
    long long v = strtoll(t.c_str(), &end, 0);
    // strtoll stops at the first character it cannot use, so "12ab" leaves `end` on the "a" and is
    // refused instead of being read as 12.
    if (*end != '\0') Fail("\"" + t + "\" is not a number");
    // The library answers the nearest 64-bit number for one beyond them: that is not the number written.
    if (errno == ERANGE) Fail("\"" + t + "\" does not fit in 64 bits");
    return v;
}

// A constant operand of `bits` bits: a decimal number within the signed range, or a hexadecimal one
// giving the bits themselves (as push.i takes them). A number beyond them would be cut to its low bits.
int64_t ParseOperand(const std::string& t, int bits, const std::string& instruction) {
    const int64_t v = ParseInt(t);
    const bool hex = t.find_first_of("xX") != std::string::npos;
    // For 16 bits `high` is 32767, so decimals run from -32768 to 32767 and hexadecimals from 0 to
    // 2 * 32767 + 1 = 65535. `bits` has to stay below 64 for the shift and the doubling to fit;
    // the callers pass 16 and 32.
    const int64_t high = (int64_t{1} << (bits - 1)) - 1;
    if (hex ? v < 0 || v > 2 * high + 1 : v < -high - 1 || v > high)
        Fail(instruction + " takes a " + std::to_string(bits) + "-bit number (a hexadecimal one of " +
             std::to_string(bits) + " bits): \"" + t + "\"");
    return v;
}

double ParseReal(const std::string& t) {
    char* end = nullptr;
    double v = strtod(t.c_str(), &end);
    // The empty test is needed because strtod on an empty text leaves `end` at the terminator,
    // which would look like a complete number.
    if (t.empty() || *end != '\0') Fail("\"" + t + "\" is not a number");
    return v;
}

// Returns false only when the text is neither a known name nor starts like a number. Something
// like "-x" starts like one, so it raises ParseInt's error instead of returning false.
bool ParseInstance(const std::string& t, int32_t& out) {
    for (const Instance& i : kInstances)
        if (t == i.name) {
            out = i.type;
            return true;
        }
    if (!t.empty() && (isdigit(static_cast<unsigned char>(t[0])) || t[0] == '-')) {
        out = static_cast<int32_t>(ParseInt(t));
        return true;
    }
    return false;
}

// Splits a line into tokens; a double-quoted text (with \n, \r, \t, \\ and \" escapes) is one token
// that keeps its quotes as a marker.
std::vector<std::string> Tokenise(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        // Both signs start a comment where a token could begin. Inside a bare word only ';' ends
        // the token, so "a#b" stays one token while "a;b" gives just "a".
        if (c == ';' || c == '#') break;
        // Commas count as blanks, so "2, 3" and "2 3" are the same operands. The '\r' that remains
        // from a CRLF line end is dropped here too.
        if (isspace(static_cast<unsigned char>(c)) || c == ',') {
            ++i;
            continue;
        }
        if (c == '"') {
            // Only the opening quote is kept. The text "12" becomes a token of a quote followed by
            // 12, which ConstantOperand can tell apart from the number 12.
            std::string t = "\"";
            ++i;
            while (i < line.size() && line[i] != '"') {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    // Any other escape would lose its backslash and put a different text in the game.
                    char e = line[++i];
                    if (e != 'n' && e != 'r' && e != 't' && e != '\\' && e != '"')
                        Fail(std::string("unknown escape \"\\") + e +
                             "\" in a text (\\n, \\r, \\t, \\\\ and \\\" are known)");
                    t += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
                } else {
                    // The game's texts end at a zero byte: the rest of this one would be lost.
                    if (line[i] == '\0') Fail("a zero byte in a text (the text would end there)");
                    t += line[i];
                }
                ++i;
            }
            if (i >= line.size()) Fail("unterminated text");
            ++i;
            out.push_back(t);
            continue;
        }
        size_t j = i;
        while (j < line.size() && !isspace(static_cast<unsigned char>(line[j])) && line[j] != ',' &&
               line[j] != ';')
            ++j;
        out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// Everything collected for the unit being assembled. Only `unit` moves on to the program; the
// labels, fixups and local names are used up by CloseUnit, so a label is visible only within its
// own .code block.
struct UnitBuilder {
    AsmUnit unit;
    std::map<std::string, uint32_t> labels;                     // label -> word index
    std::vector<std::pair<uint32_t, std::string>> branchFixups; // word index -> label
    std::vector<std::pair<uint32_t, std::string>> offsetFixups; // push.i @label: A = byte offset
    // Distinct names of local variables, in order of first use. Their number is the least local
    // count the unit can be given.
    std::vector<std::string> locals;
};

class Assembler {
  public:
    explicit Assembler(AsmProgram& out) : m_out(out) {}

    // `position`: the code-point position of the line's start in the whole text.
    void Line(const std::string& raw, int32_t position) {
        std::vector<std::string> tok = Tokenise(raw);
        if (tok.empty()) return;
        if (tok[0] == ".code") {
            Directive(tok);
            return;
        }
        if (!m_unit) Fail("an instruction before the first .code");
        // Several labels may precede one instruction, and a label may stand alone on its line.
        // Each takes the current word count, so it points at the next instruction emitted, or just
        // past the end if none follows.
        while (!tok.empty() && tok[0].size() > 1 && tok[0].back() == ':') {
            std::string label = tok[0].substr(0, tok[0].size() - 1);
            if (!m_unit->labels.emplace(label, static_cast<uint32_t>(m_unit->unit.words.size())).second)
                Fail("label \"" + label + "\" defined twice");
            tok.erase(tok.begin());
        }
        if (tok.empty()) return;
        // This has to come before Instruction: the word count is then the index of the
        // instruction's first word, which is where the debugger's position belongs.
        m_unit->unit.lines.emplace_back(static_cast<uint32_t>(Words().size()), position);
        Instruction(tok);
    }

    // The last unit has no following .code to close it, so without this call it would be missing
    // from the program.
    void Finish() { CloseUnit(); }

  private:
    AsmProgram& m_out;
    // Null until the first .code. Line refuses instructions while it is null, which is what lets
    // Words() and the operand methods use it unchecked.
    std::unique_ptr<UnitBuilder> m_unit;

    void Directive(const std::vector<std::string>& tok) {
        // The previous unit has to be closed before its builder is replaced. An unknown label in
        // it is thus reported on the line of this .code, not on the line of the branch.
        CloseUnit();
        if (tok.size() < 2) Fail(".code needs a name");
        m_unit = std::make_unique<UnitBuilder>();
        m_unit->unit.name = tok[1];
        uint32_t args = 0, flags = 0;
        for (size_t i = 2; i < tok.size(); ++i) {
            size_t eq = tok[i].find('=');
            if (eq == std::string::npos) Fail("expected key=value, got \"" + tok[i] + "\"");
            std::string key = tok[i].substr(0, eq);
            int64_t v = ParseInt(tok[i].substr(eq + 1));
            if (key == "args") {
                if (v < 0 || v > 0x1FFF) Fail("args out of range");
                args = static_cast<uint32_t>(v);
            } else if (key == "flags") {
                if (v < 0 || v > 7) Fail("flags are 0-7");
                flags = static_cast<uint32_t>(v);
            } else if (key == "locals") {
                if (v < 0 || v > 0xFFFF) Fail("locals out of range");
                // This is a minimum: CloseUnit raises it when the code names more distinct locals
                // than are declared.
                m_unit->unit.locals = static_cast<uint16_t>(v);
            } else {
                Fail("unknown key \"" + key + "\"");
            }
        }
        // The argument count takes the low 13 bits and the flags the top 3, hence the limits
        // 0x1FFF and 7. With args=2 and flags=4 the result is 0x8002.
        m_unit->unit.args = static_cast<uint16_t>(args | (flags << 13));
    }

    // Fixups wait until here because a branch may name a label that is defined further down. Does
    // nothing when no unit is open, as at the first .code or in a text without any.
    void CloseUnit() {
        if (!m_unit) return;
        UnitBuilder& u = *m_unit;
        for (auto& [at, label] : u.branchFixups) {
            auto it = u.labels.find(label);
            if (it == u.labels.end()) Fail("unknown label \"" + label + "\"");
            // The distance counts words from the branch instruction itself. A branch at word 5 to
            // a label at word 2 gives -3, stored in 23 bits as 0x7FFFFD.
            int64_t off = static_cast<int64_t>(it->second) - static_cast<int64_t>(at);
            // Or-ing works because Instruction emitted the word with these 23 bits clear. Bit 23
            // is left alone, as the "struct" form of an Env instruction sets it.
            u.unit.words[at] |= static_cast<uint32_t>(off) & 0x7FFFFFu;
        }
        for (auto& [at, label] : u.offsetFixups) {
            auto it = u.labels.find(label);
            if (it == u.labels.end()) Fail("unknown label \"" + label + "\"");
            // The operand is a byte offset that is read as a signed 16-bit number, so word 8191
            // (byte 32764) is the last one a label can name here.
            if (it->second * 4 > 0x7FFF) Fail("label \"" + label + "\" is beyond a 16-bit offset");
            u.unit.words[at] |= (it->second * 4) & 0xFFFFu;
        }
        uint32_t n = static_cast<uint32_t>(u.locals.size());
        if (u.unit.locals < n) u.unit.locals = static_cast<uint16_t>(n);
        if (m_out.maxLocals < u.unit.locals) m_out.maxLocals = u.unit.locals;
        // From here on UnitIndex() is one higher. Symbol uses were recorded with the index this
        // unit receives now, so units have to be added in the order they were opened.
        m_out.units.push_back(std::move(u.unit));
        m_unit.reset();
    }

    // The open unit is not in the list yet, so the list's size is the index it will have.
    uint32_t UnitIndex() const { return static_cast<uint32_t>(m_out.units.size()); }
    std::vector<uint32_t>& Words() { return m_unit->unit.words; }

    void Emit(uint32_t w) { Words().push_back(w); }

    // Variable reference: [^]INST.NAME[[]] ; INST "stack" pops the instance type.
    void VariableOperand(const std::string& text, uint32_t& word, bool instanceInWord) {
        // Emits two words: the instruction and the reference. For "push.v self.x" the first is
        // 0xC005FFFF, with -1 in its low half, and the second is 0xA0000000 (bits 31 and 29),
        // whose low 27 bits wait for the variable's id.
        std::string t = text;
        uint32_t flags = 0;
        if (!t.empty() && t[0] == '^') {
            flags |= 1u << 28;
            t = t.substr(1);
        }
        bool indexed = t.size() > 2 && t.compare(t.size() - 2, 2, "[]") == 0;
        if (indexed)
            t = t.substr(0, t.size() - 2);
        else
            flags |= 1u << 31;
        size_t dot = t.find('.', t[0] == '-' ? 1 : 0);
        if (dot == std::string::npos) Fail("a variable is written INSTANCE.NAME: \"" + text + "\"");
        std::string inst = t.substr(0, dot), name = t.substr(dot + 1);
        int32_t type = 0;
        // With "stack" the instance comes from the stack when the code runs, so the word's low
        // half and bit 29 stay as they are and the use is recorded with type 0.
        if (inst != "stack") {
            if (!ParseInstance(inst, type)) Fail("unknown instance \"" + inst + "\"");
            if (instanceInWord) {
                flags |= 1u << 29;
                int32_t a = type;
                // Large instance numbers would not fit in 16 bits, so 100000 is taken off and bit
                // 30 records it: 100005 is stored as 5. The range check then applies to the
                // reduced number.
                if (type >= 100000) {
                    flags |= 1u << 30;
                    a = type - 100000;
                }
                if (a < -32768 || a > 32767) Fail("instance out of range");
                word = (word & 0xFFFF0000u) | (static_cast<uint32_t>(a) & 0xFFFFu);
            }
        }
        uint32_t id = 0;
        // A name that starts with a digit is the id itself. No use is recorded, so linking leaves
        // it alone, and it does not count towards the unit's locals.
        if (!name.empty() && (isdigit(static_cast<unsigned char>(name[0])))) {
            id = static_cast<uint32_t>(ParseInt(name)) & 0x07FFFFFFu;
        } else {
            if (name.empty()) Fail("a variable needs a name");
            // Has to run before the Emit below, so that the recorded word is the instruction and
            // the reference is the word after it. Link and AddAssembledCode rely on that distance
            // of one.
            m_out.variables.push_back({UnitIndex(), static_cast<uint32_t>(Words().size()), name, type});
            if (type == -7) {
                auto& l = m_unit->locals;
                if (std::find(l.begin(), l.end(), name) == l.end()) l.push_back(name);
            }
        }
        Emit(word);
        Emit(flags | id);
    }

    void ConstantOperand(int type, const std::vector<std::string>& tok, size_t at, uint32_t word) {
        // These types have no following word: the operand is optional and goes into the low 16
        // bits, which stay 0 without it.
        if (type == 15 || kOperandBytes[type] == 0) {
            if (tok.size() > at)
                word = (word & 0xFFFF0000u) |
                       (static_cast<uint32_t>(ParseOperand(tok[at], 16, tok[0])) & 0xFFFF);
            Emit(word);
            return;
        }
        if (tok.size() <= at) Fail("operand missing");
        const std::string& v = tok[at];
        // From here the instruction word is final and the operand words follow it, which is why a
        // text's use is recorded at size() - 1.
        Emit(word);
        switch (type) {
        case 0: {
            double d = ParseReal(v);
            uint64_t bits;
            memcpy(&bits, &d, 8);
            // The low half goes first: 1.0 has the bits 0x3FF0000000000000 and becomes the words 0
            // and 0x3FF00000.
            Emit(static_cast<uint32_t>(bits));
            Emit(static_cast<uint32_t>(bits >> 32));
            break;
        }
        case 1: {
            float f = static_cast<float>(ParseReal(v));
            uint32_t bits;
            memcpy(&bits, &f, 4);
            Emit(bits);
            break;
        }
        case 3: {
            uint64_t bits = static_cast<uint64_t>(ParseInt(v));
            Emit(static_cast<uint32_t>(bits));
            Emit(static_cast<uint32_t>(bits >> 32));
            break;
        }
        case 6:
            // A quoted text is recorded with a 0 in its place until its index is known. A number
            // is emitted unchanged and creates no use.
            if (v[0] == '"') {
                m_out.strings.push_back(
                    {UnitIndex(), static_cast<uint32_t>(Words().size() - 1), v.substr(1), 0});
                Emit(0);
            } else {
                Emit(static_cast<uint32_t>(ParseOperand(v, 32, tok[0])));
            }
            break;
        default:
            Emit(static_cast<uint32_t>(ParseOperand(v, 32, tok[0])));
        }
    }

    void Instruction(const std::vector<std::string>& tok) {
        // Name: the longest table name that prefixes the mnemonic; types follow after '.' or ':'.
        const std::string& m = tok[0];
        const OpInfo* op = nullptr;
        for (const OpInfo& o : kOps) {
            size_t n = strlen(o.name);
            if (m.compare(0, n, o.name) == 0 && (m.size() == n || m[n] == '.' || m[n] == ':') &&
                (!op || n > strlen(op->name)))
                op = &o;
        }
        if (!op) Fail("unknown instruction \"" + m + "\"");
        std::vector<int> types;
        std::string rest = m.substr(strlen(op->name));
        while (!rest.empty()) {
            // `rest` begins with its separator, so the search starts at 1 to find the next one.
            // For ".i.v" the first round reads "i" and leaves ".v".
            size_t next = rest.find_first_of(".:", 1);
            std::string t = rest.substr(1, next == std::string::npos ? std::string::npos : next - 1);
            types.push_back(ParseType(t));
            rest = next == std::string::npos ? "" : rest.substr(next);
        }
        if (types.size() > 2) Fail("at most two types");
        int t1 = types.size() > 0 ? types[0] : (op->defType1 >= 0 ? op->defType1 : 0);
        int t2 = types.size() > 1 ? types[1] : (op->form == Form::Extended ? 15 : 0);
        // Layout from the top: opcode byte, second type, first type, 16-bit immediate. "add.i.v"
        // gives 0x0C520000, with v (5) above i (2).
        uint32_t word = (static_cast<uint32_t>(op->top) << 24) | (static_cast<uint32_t>(t2) << 20) |
                        (static_cast<uint32_t>(t1) << 16);
        auto arg = [&](size_t i) -> const std::string& {
            if (tok.size() <= i) Fail(std::string(op->name) + ": operand missing");
            return tok[i];
        };
        // Accepts both the signed and the unsigned reading of 16 bits, so -1 and 0xFFFF give the
        // same low half. It replaces the whole low half, so the last call decides.
        auto withA = [&](int64_t a) {
            if (a < -32768 || a > 65535) Fail("immediate out of range");
            word = (word & 0xFFFF0000u) | (static_cast<uint32_t>(a) & 0xFFFFu);
        };
        switch (op->form) {
        case Form::Push:
            if (t1 == 5)
                VariableOperand(arg(1), word, true);
            else
                ConstantOperand(t1, tok, 1, word);
            break;
        case Form::PushV:
        case Form::PopV: {
            int32_t inst = 0;
            if (!ParseInstance(arg(1), inst)) Fail("unknown instance \"" + arg(1) + "\"");
            withA(inst);
            Emit(word);
            break;
        }
        case Form::PushSlot: {
            std::string name = arg(1);
            // The slot forms are shorthand: "push.l x" is read as "local.x", so trailing brackets,
            // numeric ids and the counting of locals work as in a full reference.
            const char* prefix = op->a == -7 ? "local." : op->a == -5 ? "global." : "builtin.";
            VariableOperand(prefix + name, word, true);
            break;
        }
        case Form::PushI:
            if (arg(1)[0] == '@') {
                // The label's byte offset is or-ed into the low half by CloseUnit, so the word has
                // to go out with that half at zero.
                m_unit->offsetFixups.push_back({static_cast<uint32_t>(Words().size()), arg(1).substr(1)});
                Emit(word);
                break;
            }
            {
                // The interpreter widens the 16-bit operand with its sign: 40000 there would push
                // -25536, so a number beyond it takes the 4-byte operand of push:i, which pushes the
                // same int32 item. A hexadecimal operand gives the operand's bits (0xFFFF pushes -1).
                const int64_t v = ParseInt(arg(1));
                const bool bits = arg(1).find_first_of("xX") != std::string::npos;
                if (bits ? v < 0 || v > 0xFFFF : v < INT32_MIN || v > INT32_MAX)
                    Fail("push.i takes a 32-bit number (a hexadecimal one of 16 bits): \"" + arg(1) + "\"");
                if (!bits && (v < -32768 || v > 32767)) {
                    Emit((0xC0u << 24) | (2u << 16));
                    Emit(static_cast<uint32_t>(static_cast<int32_t>(v)));
                    break;
                }
                withA(v);
            }
            Emit(word);
            break;
        case Form::Pop:
            if (t1 == 15) {
                // Two bytes share the immediate, the first operand in the low one: "pop.e.v 2 3"
                // gives 0x0302. Masking lets -1 be written for 0xFF.
                withA((ParseInt(arg(1)) & 0xFF) | ((ParseInt(arg(2)) & 0xFF) << 8));
                Emit(word);
            } else if (t1 == 5 || t1 == 2) {
                VariableOperand(arg(1), word, true);
            } else {
                Fail("pop takes .v, .i or .e as its first type");
            }
            break;
        case Form::Dup:
            if (tok.size() > 1 && tok[1] == "swap")
                withA(0x8000 | (ParseInt(arg(2)) & 0x7FF) | ((ParseInt(arg(3)) & 0xF) << 11));
            else if (tok.size() > 1)
                withA(ParseInt(tok[1]));
            Emit(word);
            break;
        case Form::Typed:
            if (tok.size() > 1) withA(ParseInt(tok[1]) << 8); // mode in bits 8-11
            Emit(word);
            break;
        case Form::Set: {
            int64_t kind = -1;
            // "eq" is kind 3 and gives the immediate 0x300. A word that is not in the table is
            // read as a number instead.
            for (int k = 1; k <= 6; ++k)
                if (arg(1) == kCompare[k]) kind = k;
            if (kind < 0) kind = ParseInt(arg(1));
            withA(kind << 8);
            Emit(word);
            break;
        }
        case Form::Branch:
        case Form::Env:
            // Branches carry no types: the 23-bit distance needs the bits where other instructions
            // keep them.
            word &= 0xFF000000u;
            // "exit" and "struct" are tested before labels, so labels with those names cannot be
            // reached from pushenv or popenv. The exit form has a fixed operand and needs no
            // fixup.
            if (op->form == Form::Env && tok.size() > 1 && tok[1] == "exit") {
                Emit(word | 0x00F00000u);
                break;
            }
            if (op->form == Form::Env && tok.size() > 1 && tok[1] == "struct") {
                m_unit->branchFixups.push_back({static_cast<uint32_t>(Words().size()), arg(2)});
                Emit(word | 0x00800000u);
                break;
            }
            m_unit->branchFixups.push_back({static_cast<uint32_t>(Words().size()), arg(1)});
            Emit(word);
            break;
        case Form::Call: {
            // A call's argument count (the interpreter stops at a negative one when it runs).
            const int64_t count = ParseInt(arg(t1 == 5 ? 1 : 2));
            if (count < 0) Fail("a call's argument count is 0 or more");
            // The function comes from the stack here, so there is no name, the count is the first
            // operand and no second word follows. The opcode also changes from 0xD9 to 0x99, while
            // the second type is kept.
            if (t1 == 5) { // call.v N: a function value
                word = (0x99u << 24) | (static_cast<uint32_t>(t2) << 20) | (5u << 16);
                withA(count);
                Emit(word);
                break;
            }
            withA(count);
            Emit(word);
            // A number is emitted as the function operand directly. A name is recorded as a use
            // with a 0 in its place, to be filled in by linking.
            if (isdigit(static_cast<unsigned char>(arg(1)[0])) || arg(1)[0] == '-') {
                Emit(static_cast<uint32_t>(ParseInt(arg(1))));
            } else {
                m_out.functions.push_back(
                    {UnitIndex(), static_cast<uint32_t>(Words().size() - 1), arg(1), 0});
                Emit(0);
            }
            break;
        }
        case Form::Single:
            if (tok.size() > 1) withA(ParseInt(tok[1]));
            Emit(word);
            break;
        case Form::Extended:
            // The negative sub-operation becomes the immediate: setowner's -5 is 0xFFFB, and
            // pushref's -11 is 0xFFF5, the value by which Link recognises a pushref.
            withA(op->a);
            if (op->a == -11) { // pushref FUNCTION | pushref ASSETTYPE INDEX
                Emit(word);
                if (tok.size() > 2) {
                    // The asset type goes into the top byte and the index into the low 24 bits:
                    // "pushref 5 7" gives 0x05000007.
                    Emit(static_cast<uint32_t>((ParseInt(arg(1)) << 24) | (ParseInt(arg(2)) & 0xFFFFFF)));
                } else if (isdigit(static_cast<unsigned char>(arg(1)[0]))) {
                    Emit(static_cast<uint32_t>(ParseInt(arg(1))));
                } else {
                    m_out.functions.push_back(
                        {UnitIndex(), static_cast<uint32_t>(Words().size() - 1), arg(1), 0});
                    Emit(0);
                }
            } else {
                if (op->a == 0 && tok.size() > 1) withA(ParseInt(tok[1]));
                Emit(word);
                for (int i = 0; i < kOperandBytes[t1] / 4; ++i)
                    Emit(tok.size() > 1 + static_cast<size_t>(i) ? static_cast<uint32_t>(ParseInt(tok[1 + i]))
                                                                 : 0);
            }
            break;
        }
    }
};

// The string table of a built file: text -> index.
std::map<std::string, int32_t> ReadStringTable(const std::vector<uint8_t>& file) {
    std::map<std::string, int32_t> out;
    // Answers 0 for a position beyond the file's end instead of reading past it.
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        if (at + 4 <= file.size()) memcpy(&v, file.data() + at, 4);
        return v;
    };
    // Chunks start after the 8-byte FORM header. Each has a 4-byte tag and a 4-byte length that
    // leaves out those 8 bytes, so the next chunk is 8 + len further on.
    for (size_t at = 8; at + 8 <= file.size();) {
        uint32_t len = u32(at + 4);
        if (memcmp(file.data() + at, "STRG", 4) == 0) {
            uint32_t n = u32(at + 8);
            for (uint32_t i = 0; i < n; ++i) {
                // The table holds record positions counted from the file's start, not from the
                // chunk. A record is a length followed by that many bytes.
                uint32_t rec = u32(at + 12 + 4ull * i);
                uint32_t sl = u32(rec);
                // The sum is made in 64 bits, so a huge length cannot wrap round and pass the
                // check. emplace keeps the first index when a text occurs twice.
                if (rec + 4ull + sl <= file.size())
                    out.emplace(std::string(reinterpret_cast<const char*>(file.data() + rec + 4), sl),
                                static_cast<int32_t>(i));
            }
        }
        at += 8ull + len;
    }
    return out;
}

} // namespace

void AsmProgram::Link(const std::function<int32_t(const std::string&, int32_t)>& variable,
                      const std::function<int32_t(const std::string&)>& function,
                      const std::function<int32_t(const std::string&)>& string) {
    for (const AsmSymbolUse& u : variables) {
        uint32_t& w = units[u.unit].words[u.word + 1];
        // The upper five bits carry the reference flags set by VariableOperand and have to
        // survive; only the 27-bit id is replaced.
        w = (w & 0xF8000000u) | (static_cast<uint32_t>(variable(u.name, u.instanceType)) & 0x07FFFFFFu);
    }
    for (const AsmSymbolUse& u : functions) {
        uint32_t& w = units[u.unit].words[u.word + 1];
        // The preceding instruction word tells a pushref from a call. A pushref operand also needs
        // 5 in its top byte, the place where Instruction puts the asset type, while a call takes
        // the bare index.
        bool ref = (units[u.unit].words[u.word] & 0xFFFF) == 0xFFF5;
        w = static_cast<uint32_t>(function(u.name)) | (ref ? 0x5000000u : 0u);
    }
    for (const AsmSymbolUse& u : strings)
        units[u.unit].words[u.word + 1] = static_cast<uint32_t>(string(u.name));
}

bool Assemble(const std::string& text, AsmProgram& out, std::string& error) {
    // Clears whatever the caller's program held. After a failure `out` may contain the units
    // finished before the error, and its source stays empty.
    out = AsmProgram{};
    Assembler a(out);
    std::istringstream in(text);
    std::string line;
    int n = 0;
    int32_t position = 0;
    try {
        while (std::getline(in, line)) {
            ++n;
            // A text saved with a byte-order mark (as some editors save UTF-8) starts with U+FEFF,
            // which is no instruction; the positions still count it, as the source kept for the
            // debugger holds it.
            if (n == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
                a.Line(line.substr(3), position + 1);
            else
                a.Line(line, position);
            // Code points, as the runner counts text positions: every byte but UTF-8 continuations.
            for (unsigned char c : line)
                position += (c & 0xC0) != 0x80;
            ++position; // the line break
        }
        // An error from closing the last unit belongs to no single line, so the message then goes
        // out without a line number.
        n = 0;
        a.Finish();
    } catch (const Failure& f) {
        error = (n ? "line " + std::to_string(n) + ": " : std::string()) + f.what();
        return false;
    }
    out.source = text;
    return true;
}

std::vector<AsmSymbolUse> AddAssembledCode(const AsmProgram& program, GameDescription& game) {
    // Units are appended, so a program's unit 0 becomes `base` in the game. Each use has to be
    // moved by that amount before it can index game.code.
    const uint32_t base = static_cast<uint32_t>(game.code.size());
    // The index the source text will get if it is added below. All units with line entries share
    // this one text.
    const int32_t text = static_cast<int32_t>(game.debugTexts.size());
    bool lines = false;
    for (const AsmUnit& u : program.units) {
        CodeUnit c{u.name, u.words, u.locals, u.args};
        for (const auto& [word, position] : u.lines) {
            // Pairs hold a byte offset and a text position, while the assembler counts in words:
            // word 3 becomes 12.
            c.debugPairs.push_back(static_cast<int32_t>(word * 4));
            c.debugPairs.push_back(position);
        }
        if (!u.lines.empty()) {
            c.debugText = text;
            lines = true;
        }
        game.code.push_back(std::move(c));
    }
    if (lines) game.debugTexts.push_back(program.source);
    for (const AsmSymbolUse& use : program.functions) {
        // One entry per name collects the uses from earlier programs as well as from this one; a
        // new name is appended, which leaves existing positions unchanged.
        auto it = std::find_if(game.functions.begin(), game.functions.end(),
                               [&](const FunctionRef& f) { return f.name == use.name; });
        if (it == game.functions.end()) it = game.functions.insert(game.functions.end(), {use.name, {}});
        it->uses.push_back({base + use.unit, use.word});
    }
    for (const AsmSymbolUse& use : program.variables) {
        auto it = std::find_if(game.variables.begin(), game.variables.end(), [&](const VariableRef& v) {
            // The instance type is part of the key, so "self.x" and "global.x" become two
            // variables although they share a name.
            return v.name == use.name && v.kind == use.instanceType;
        });
        if (it == game.variables.end()) {
            VariableRef v;
            v.name = use.name;
            v.kind = use.instanceType;
            v.id = -1;
            it = game.variables.insert(game.variables.end(), v);
        }
        it->uses.push_back({base + use.unit, use.word});
    }
    if (game.maxLocals < program.maxLocals) game.maxLocals = program.maxLocals;
    std::vector<AsmSymbolUse> strings;
    // Taken by value because the unit is shifted for the returned list while the program stays as
    // it was.
    for (AsmSymbolUse s : program.strings) {
        if (std::find(game.strings.begin(), game.strings.end(), s.name) == game.strings.end())
            game.strings.push_back(s.name);
        s.unit += base;
        strings.push_back(s);
    }
    // The returned units index game.code, so the code list must not be reordered before these uses
    // reach BuildAssembledDataFile.
    return strings;
}

namespace {

// Two builds: string indices depend only on the order in which texts are first referenced, not on
// the code, so the first build tells the indices and the second carries them.
std::vector<uint8_t> BuildPatched(GameDescription& game, const std::vector<AsmSymbolUse>& strings,
                                  const std::function<std::vector<uint8_t>(const GameDescription&)>& build) {
    // The font sheets become texture pages once, here on this copy: each build would place them on a
    // copy of its own, encoding every sheet again (a large one takes seconds and a gigabyte).
    if (FontSheetsPending(game)) PlaceFontSheets(game);
    if (strings.empty()) return build(game);
    // The first build still has 0 for each text operand; only its string table is read, and the
    // file is then dropped.
    std::map<std::string, int32_t> table = ReadStringTable(build(game));
    for (const AsmSymbolUse& s : strings) {
        auto it = table.find(s.name);
        if (it == table.end()) throw std::runtime_error("string missing from the table: " + s.name);
        // Replaces one word in place, so code sizes and positions stay the same between the
        // builds. at() throws if a use does not fit this game's code.
        game.code.at(s.unit).bytecode.at(s.word + 1) = static_cast<uint32_t>(it->second);
    }
    return build(game);
}

} // namespace

std::vector<uint8_t> BuildAssembledDataFile(GameDescription game, const std::vector<AsmSymbolUse>& strings) {
    return BuildPatched(game, strings, [](const GameDescription& g) { return BuildDataFile(g); });
}

std::vector<uint8_t> BuildAssembledDataFile(GameDescription game, const WorldDescription& world,
                                            const std::vector<AsmSymbolUse>& strings) {
    return BuildPatched(game, strings, [&](const GameDescription& g) { return BuildDataFile(g, world); });
}

// `build` is called twice when there are texts, so it has to number the strings the same way both
// times and return a file that ReadStringTable can read.
std::vector<uint8_t>
BuildAssembledDataFile(GameDescription game, const std::vector<AsmSymbolUse>& strings,
                       const std::function<std::vector<uint8_t>(const GameDescription&)>& build) {
    return BuildPatched(game, strings, build);
}

std::vector<uint8_t> BuildDebugFile(const GameDescription& game) {
    const auto& code = game.code;
    // An empty result means there is nothing to debug: no unit has a single line entry.
    if (std::none_of(code.begin(), code.end(), [](const CodeUnit& c) { return !c.debugPairs.empty(); }))
        return {};
    // "FORM", the length less 8; DBGI: the code count n, code index i -> record i, the record count
    // (n again) and each record's offset from the file's start (0: none), then the records (a word
    // count and the pairs' words); SCPT: the code count and each unit's source text offset (0: none),
    // then the texts, each ending in a NUL. Chunks and records start on 4 bytes.
    const uint32_t n = static_cast<uint32_t>(code.size());
    std::vector<uint8_t> out = {'F', 'O', 'R', 'M', 0, 0, 0, 0};
    auto chunk = [&](const char* tag, const std::function<void()>& body) {
        out.insert(out.end(), tag, tag + 4);
        const size_t length = out.size();
        // A placeholder, filled in once the body is written. The length includes the zero padding,
        // so a body of 5 bytes is stored as 8.
        Put32(out, 0);
        body();
        while (out.size() % 4)
            out.push_back(0);
        Patch32(out, length, static_cast<uint32_t>(out.size() - length - 4));
    };
    chunk("DBGI", [&] {
        Put32(out, n);
        for (uint32_t i = 0; i < n; ++i)
            Put32(out, i);
        Put32(out, n);
        // Kept as an offset, not a pointer, because `out` may move in memory as it grows. The
        // resize fills the table with zeros, which already mean "none" for units skipped below.
        const size_t table = out.size();
        out.resize(out.size() + 4ull * n);
        for (uint32_t i = 0; i < n; ++i) {
            if (code[i].debugPairs.empty()) continue;
            Patch32(out, table + 4ull * i, static_cast<uint32_t>(out.size()));
            Put32(out, static_cast<uint32_t>(code[i].debugPairs.size()));
            for (int32_t w : code[i].debugPairs)
                Put32(out, static_cast<uint32_t>(w));
        }
    });
    chunk("SCPT", [&] {
        Put32(out, n);
        const size_t table = out.size();
        out.resize(out.size() + 4ull * n);
        // Remembers where each text was written so that units sharing one point to a single copy.
        // 0 can stand for "not written yet" because position 0 is the file's FORM tag.
        std::vector<uint32_t> at(game.debugTexts.size(), 0);
        for (uint32_t i = 0; i < n; ++i) {
            const int32_t t = code[i].debugText;
            // Skips units without a source text, and an index outside the list, leaving their
            // table entry at 0.
            if (t < 0 || static_cast<size_t>(t) >= at.size()) continue;
            if (!at[static_cast<size_t>(t)]) {
                at[static_cast<size_t>(t)] = static_cast<uint32_t>(out.size());
                const std::string& s = game.debugTexts[static_cast<size_t>(t)];
                out.insert(out.end(), s.begin(), s.end());
                out.push_back(0);
            }
            Patch32(out, table + 4ull * i, at[static_cast<size_t>(t)]);
        }
    });
    // Has to come last, when both chunks are complete: the size excludes the tag and this length
    // field.
    Patch32(out, 4, static_cast<uint32_t>(out.size() - 8));
    return out;
}

std::vector<AsmInstruction> AsmInstructionTable() {
    std::vector<AsmInstruction> table;
    // Derived from kOps, so the list cannot drift from what Instruction accepts. The last field is
    // a sub-operation only when the flag before it is true; for push.l, push.g and push.b it is
    // the instance type.
    for (const OpInfo& op : kOps)
        table.push_back({op.name, op.top, op.form == Form::Extended, op.a});
    return table;
}

} // namespace kiln
