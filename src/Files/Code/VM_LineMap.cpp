/*
 * Turns a bytecode offset into a source line in two steps, and names instructions and operand
 * types. LineMap_FindEntry finds the debug pair that covers the offset; DebugInfo_GetLine then
 * looks up that pair's text position in a line map, while DebugInfo_GetSourceLineText cuts the
 * line itself out of the text. Positions count code points, not bytes, so the walks over the text
 * go through CodePointLength. Line maps are built on first use and cached by the text's address.
 */
#include "Files/Code/VM_LineMap.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Code/Code_Value.h"
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace {
struct LineEntry {
    int32_t position;
    int32_t line;
    const char* file;
};
struct LineMap {
    // Sorted by position, because Build appends while it walks forward; the binary search in
    // DebugInfo_GetLine relies on that.
    std::vector<LineEntry> entries; // count + 1 (the closing entry last)
};

int32_t g_Builds = 0;
char g_LineText[256];

// Decodes one UTF-8 code point at p (never past end); answers its byte length.
int32_t CodePointLength(const unsigned char* p, const unsigned char* end, uint32_t* cp) {
    // The lead byte gives the length, and a byte that can't lead a sequence counts as one code
    // point by itself. For E2 82 AC, n is 3, the mask leaves 2 from E2, and the loop builds
    // 0x20AC.
    unsigned c = *p;
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end is taken one byte at a time, so no caller steps past end.
    if (p + n > end) n = 1;
    *cp = n == 1 ? c : c & (0xFF >> (n + 1));
    for (int i = 1; i < n; ++i)
        *cp = (*cp << 6) | (p[i] & 0x3F);
    return n;
}

void Build(LineMap& map, const char* text) {
    ++g_Builds;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + strlen(text);
    map.entries.push_back({0, 1, nullptr});
    int32_t line = 1, cps = 0;
    const char* file = nullptr;
    while (p < end) {
        uint32_t cp;
        int n = CodePointLength(p, end, &cp);
        p += n;
        if (cp == 10) {
            // For "#line foo 10" after a newline, line becomes 9, so the entry pushed below gives
            // 10 to the directive's own line, and 11 follows at the next newline.
            if (end - p >= 6 && memcmp(p, "#line ", 6) == 0) {
                const unsigned char* f = p + 6;
                const unsigned char* fe = f;
                while (fe < end && *fe != ' ' && *fe != '\t' && *fe != '\n' && *fe != '\r')
                    ++fe;
                const unsigned char* q = fe;
                while (q < end && (*q == ' ' || *q == '\t'))
                    ++q;
                long number = strtol(reinterpret_cast<const char*>(q), nullptr, 10);
                char* name = static_cast<char*>(malloc(static_cast<size_t>(fe - f) + 1));
                memcpy(name, f, static_cast<size_t>(fe - f));
                name[fe - f] = '\0';
                file = name;
                line = static_cast<int32_t>(number) - 1;
            }
            map.entries.push_back({cps, line + 1, file});
            ++line;
        }
        ++cps;
    }
    map.entries.push_back({cps, line, nullptr});
}

const LineMap& MapFor(const char* text) {
    // Maps and their file names live for the rest of the run.
    static auto& cache = *new std::unordered_map<const char*, LineMap>();
    // The key is the pointer, not the characters, so a text must keep its address and content once
    // it has been looked up.
    auto it = cache.find(text);
    if (it != cache.end()) return it->second;
    LineMap& m = cache[text];
    Build(m, text);
    return m;
}
} // namespace

bool LineMap_FindEntry(const VMBuffer* pairs, int32_t codeOffset, DebugPair* out) {
    if (!pairs || !pairs->instructions || pairs->length < 8) return false;
    int32_t n = pairs->length / 8;
    DebugPair first;
    memcpy(&first, pairs->instructions, 8);
    if (first.codeOffset > codeOffset) return false;
    int32_t lo = 0, hi = n - 1;
    while (lo < hi) { // last pair with code offset <= codeOffset
        // Rounding up lets lo = mid advance when two pairs remain; rounding down would loop
        // forever. With offsets 0, 8, 20 and codeOffset 12, mid is 1 and then 2, and lo ends at 1.
        int32_t mid = (lo + hi + 1) / 2;
        DebugPair p;
        memcpy(&p, pairs->instructions + 8 * mid, 8);
        if (p.codeOffset <= codeOffset)
            lo = mid;
        else
            hi = mid - 1;
    }
    memcpy(out, pairs->instructions + 8 * lo, 8);
    return true;
}

int32_t DebugInfo_GetLine(const DebugPair* pair, const char* text, char** outFile) {
    if (!pair || !text) return -1;
    const LineMap& map = MapFor(text);
    int32_t count = static_cast<int32_t>(map.entries.size()) - 1;
    int32_t pos = pair->textPosition;
    // The position just past the last character is still accepted and gives the last line.
    if (pos < 0 || count <= 0 || pos >= map.entries.back().position + 1) return -1;
    int32_t lo = 0, hi = count - 1;
    while (lo < hi) {
        int32_t mid = (lo + hi + 1) / 2;
        if (map.entries[mid].position <= pos)
            lo = mid;
        else
            hi = mid - 1;
    }
    const LineEntry& e = map.entries[lo];
    if (outFile && e.file) *outFile = DuplicateString(e.file);
    return e.line;
}

const char* DebugInfo_GetSourceLineText(const DebugPair* pair, const char* text) {
    if (!pair || !text) return "<unknown source line>";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + strlen(text);
    int32_t total = 0;
    for (const unsigned char* q = p; q < end;) {
        uint32_t cp;
        q += CodePointLength(q, end, &cp);
        ++total;
    }
    // A position past the end falls back to the last character. For an empty text walk is negative
    // and the loop below does nothing.
    int32_t walk = pair->textPosition < total - 1 ? pair->textPosition : total - 1;
    const unsigned char* lineStart = p;
    for (int32_t i = 0; i < walk && p < end; ++i) {
        uint32_t cp;
        p += CodePointLength(p, end, &cp);
        if (cp == 10) lineStart = p;
    }
    size_t n = 0;
    for (const unsigned char* q = lineStart; q < end && *q != '\n';) {
        uint32_t cp;
        int len = CodePointLength(q, end, &cp);
        // Stops before a code point that would not fit whole, so index 255 stays free for the
        // terminator.
        if (n + static_cast<size_t>(len) > 255) break;
        memcpy(g_LineText + n, q, static_cast<size_t>(len));
        n += static_cast<size_t>(len);
        q += len;
    }
    g_LineText[n] = '\0';
    return g_LineText;
}

int32_t LineMap_BuildCount() {
    return g_Builds;
}

const char* Bytecode_OpcodeName(uint32_t word) {
    uint8_t op = static_cast<uint8_t>(word >> 24);
    static const char* const kLow[] = {"popv", nullptr, "conv", "mul", "div", "rem", "mod", "add", "sub",
                                       "and",  "or",    "xor",  "neg", "not", "shl", "shr", "set"};
    if (op >= 0x05 && op <= 0x15 && kLow[op - 0x05]) return kLow[op - 0x05];
    switch (op) {
    case 0x45:
        return "pop";
    case 0x80:
        return "pushv";
    case 0x84:
        return "push.i";
    case 0x86:
        return "dup";
    case 0x99:
    case 0xD9:
        return "call";
    case 0x9C:
        return "ret";
    case 0x9D:
        return "exit";
    case 0x9E:
        return "popz";
    case 0xB6:
        return "b";
    case 0xB7:
        return "bt";
    case 0xB8:
        return "bf";
    case 0xBA:
        return "pushenv";
    case 0xBB:
        return "popenv";
    case 0xC0:
        return "push";
    case 0xC1:
        return "push.l";
    case 0xC2:
        return "push.g";
    case 0xC3:
        return "push.b";
    case 0xFF: {
        static const char* const kExt[] = {"chkindex",    "pushaf",     "popaf",     "pushac",
                                           "setowner",    "isstaticok", "setstatic", "savearef",
                                           "restorearef", "isnullish",  "pushref"};
        // The low 16 bits, read as signed, pick the name: 0xFFFE is -2, which gives kExt[1],
        // "pushaf". Values outside -11 to -1 give "break".
        int16_t a = static_cast<int16_t>(word & 0xFFFF);
        return (a <= -1 && a >= -11) ? kExt[-a - 1] : "break";
    }
    default:
        return "unknown";
    }
}

const char* Bytecode_TypeSuffix(int type) {
    static const char* const k[16] = {".d", ".f", ".i", ".l", ".b", ".v", ".s", ".ds",
                                      ".~", ".u", "",   "",   "",   "",   "",   ".e"};
    return k[type & 0xF];
}

int32_t Bytecode_OperandSize(int type) {
    static const int32_t k[16] = {8, 4, 4, 8, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    return k[type & 0xF];
}
