#include "Files/Function/Function_String.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Function/Function_Array.h"
#include "Files/Support/Support_Format.h"
#include "Platform/MemoryManager.h"
#include "Files/Support/Support_Utf8.h"
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <vector>
#include <wctype.h>

namespace {

// A text longer than a string can hold is refused with the memory manager's exhaustion report (the
// result stays as it was, undefined), as string_repeat and the + operator refuse one: its record
// could not tell its length, and counting its characters would overflow.
void SetText(RValue& r, const std::string& s) {
    if (!StringLengthFits(s.size())) return;
    SetStringValue(&r, s.c_str());
}

// The bytes a builder's pieces are known to hold before any is converted: the string values among
// them (numbers and structs are converted as the text is built). When these alone make the result
// longer than a string can hold, the builder refuses at once instead of building gigabytes first.
uint64_t KnownTextBytes(const RValue* items, int first, int end, uint64_t delimiterBytes) {
    uint64_t total = 0;
    for (int i = first; i < end; ++i) {
        if (i > first) total += delimiterBytes;
        if (items[i].Kind() == KIND_STRING) total += StringRecordBytes(items[i].pString);
    }
    return total;
}
void SetText(RValue& r, const char* s, size_t n) {
    SetText(r, std::string(s, n));
}

// A text buffer reused by the builders that scripts call in loops (builtins run on the main thread
// only), so building a text costs no allocation of its own beyond the result's.
std::string& ScratchText() {
    static std::string scratch;
    if (scratch.capacity() > (64u << 20)) std::string().swap(scratch); // let go of an unusual giant
    scratch.clear();
    return scratch;
}

// Steps over `count` characters. `reachedEnd` is set when the NUL came before all were skipped.
const char* SkipChars(const char* p, int64_t count, bool* reachedEnd) {
    *reachedEnd = false;
    for (int64_t i = 0; i < count; ++i) {
        if (!*p) {
            *reachedEnd = true;
            return p;
        }
        p += Utf8_StepLength(p);
    }
    return p;
}

bool MatchAt(const char* p, size_t remaining, const char* s, size_t n) {
    return n <= remaining && memcmp(p, s, n) == 0;
}

// The first match of needle at a character start at or after p (a character start), or null. `walked`
// (when given) gains the number of characters stepped over from p to the match.
const char* FindAtCharStart(const char* p, const char* end, const char* needle, size_t n,
                            int64_t* walked = nullptr) {
    if (n == 0) return p;
    int64_t steps = 0;
    while (p < end) {
        const char* hit = static_cast<const char*>(memmem(p, (size_t)(end - p), needle, n));
        if (!hit) return nullptr;
        while (p < hit) {
            p += Utf8_StepLength(p);
            ++steps;
        }
        if (p == hit) {
            if (walked) *walked += steps;
            return hit;
        }
    }
    return nullptr;
}

const char* ArrayItemText(RValueArray* arr, int32_t k) {
    return ArgString(arr->pItems, k);
}

// The user's default character classes for case mapping, made once and used per call through the
// *_l functions: the process-wide C locale is never touched. A non-UTF-8 default falls back to
// C.UTF-8 so that every code point keeps its case mapping.
locale_t CaseLocale() {
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "", (locale_t)0);
        if (l) {
            const char* codeset = nl_langinfo_l(CODESET, l);
            if (codeset && strcmp(codeset, "UTF-8") == 0) return l;
            freelocale(l);
        }
        l = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
        return l ? l : newlocale(LC_CTYPE_MASK, "C", (locale_t)0);
    }();
    return loc;
}

std::string MapCase(const char* text, bool toUpper) {
    locale_t loc = CaseLocale();
    std::string out;
    out.reserve(strlen(text));
    const char* p = text;
    while (*p) {
        const char* from = p;
        const uint32_t c = Utf8_GetChar(p);
        uint32_t mapped = c;
        if (c <= 0xFFFF && loc) {
            if (toUpper && iswlower_l((wint_t)c, loc))
                mapped = (uint32_t)towupper_l((wint_t)c, loc);
            else if (!toUpper && iswupper_l((wint_t)c, loc))
                mapped = (uint32_t)towlower_l((wint_t)c, loc);
        }
        // A character that keeps its case keeps its bytes: text that is not well-formed UTF-8 (a
        // Latin-1 byte, an overlong or cut sequence) is not rewritten as another character.
        if (mapped == c) {
            out.append(from, (size_t)(p - from));
            continue;
        }
        char buf[4];
        char* w = buf;
        Utf8_PutChar(w, mapped);
        out.append(buf, (size_t)(w - buf));
    }
    return out;
}

// Keeps the characters whose lead byte is an ASCII letter or digit as asked.
std::string KeepAscii(const char* text, bool letters, bool digits) {
    std::string out;
    out.reserve(strlen(text));
    for (const char* p = text; *p;) {
        int n = Utf8_StepLength(p);
        unsigned char c = (unsigned char)*p;
        bool isLetter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool isDigit = c >= '0' && c <= '9';
        if (n == 1 && ((letters && isLetter) || (digits && isDigit))) out.push_back((char)c);
        p += n;
    }
    return out;
}

enum TrimSide { TRIM_START = 1, TRIM_END = 2, TRIM_BOTH = 3 };

// [begin, end) of the text left after trimming white space.
void TrimWhitespace(const char* text, int side, size_t* begin, size_t* end) {
    const char* p = text;
    if (side & TRIM_START)
        while (*p && Utf8_IsWhitespace(p))
            p += Utf8_StepLength(p);
    *begin = (size_t)(p - text);
    size_t last = *begin; // end of the last character that is not white space
    if (side & TRIM_END) {
        while (*p) {
            int n = Utf8_StepLength(p);
            if (!Utf8_IsWhitespace(p)) last = (size_t)(p - text) + (size_t)n;
            p += n;
        }
        *end = last;
    } else {
        *end = strlen(text);
    }
}

// Trims with a set of texts: repeatedly the first text of the set the remainder starts (ends) with.
// Empty texts in the set are ignored: removing them would never end.
void TrimSet(const char* text, const std::vector<std::string>& set, int side, size_t* begin, size_t* end) {
    size_t b = 0, e = strlen(text);
    if (side & TRIM_START) {
        for (bool again = true; again;) {
            again = false;
            for (const std::string& s : set)
                if (!s.empty() && s.size() <= e - b && memcmp(text + b, s.data(), s.size()) == 0) {
                    b += s.size();
                    again = true;
                    break;
                }
        }
    }
    if (side & TRIM_END) {
        for (bool again = true; again;) {
            again = false;
            for (const std::string& s : set)
                if (!s.empty() && s.size() <= e - b && memcmp(text + e - s.size(), s.data(), s.size()) == 0) {
                    e -= s.size();
                    again = true;
                    break;
                }
        }
    }
    *begin = b;
    *end = e;
}

void Trim(RValue& r, int argc, RValue* a, int side, const char* setError, const char* countError) {
    if (argc == 1) {
        const char* text = ArgString(a, 0);
        size_t b, e;
        TrimWhitespace(text, side, &b, &e);
        SetText(r, text + b, e - b);
        return;
    }
    if (argc != 2) {
        RaiseScriptError("%s", countError);
        return;
    }
    const char* text = ArgString(a, 0);
    RValueArray* arr = ArgArray(a, 1, false);
    if (!arr) return;
    std::vector<std::string> set;
    for (int32_t k = 0; k < arr->length; ++k) {
        if (arr->pItems[k].Kind() != KIND_STRING) {
            RaiseScriptError("%s", setError);
            return;
        }
        set.emplace_back(ArrayItemText(arr, k));
    }
    size_t b, e;
    TrimSet(text, set, side, &b, &e);
    SetText(r, text + b, e - b);
}

void PutPiece(std::vector<std::string>& pieces, const char* from, size_t n, bool removeEmpty) {
    if (n == 0 && removeEmpty) return;
    pieces.emplace_back(from, n);
}

void PiecesToArray(RValue& r, const std::vector<std::string>& pieces) {
    RValueArray* out = NewArrayRecord();
    out->owner = g_ArrayOwner;
    r.flags = 0;
    r.kind = KIND_ARRAY;
    r.pArray = out;
    if (pieces.empty() || !ArrayGrow(out, (int32_t)pieces.size())) return;
    for (size_t i = 0; i < pieces.size(); ++i)
        NewStringValue(&out->pItems[i], pieces[i].c_str());
}

// The array [value] itself (split with nothing to split on).
void SingleValueArray(RValue& r, const RValue* value) {
    RValueArray* out = NewArrayRecord();
    out->owner = g_ArrayOwner;
    r.flags = 0;
    r.kind = KIND_ARRAY;
    r.pArray = out;
    if (!ArrayGrow(out, 1)) return;
    CurrentContainerScope scope(ArrayThingObject(out));
    CopyValue(&out->pItems[0], value);
}

// Joins the texts of the visited elements of an array with a delimiter.
void JoinArray(RValue& r, RValueArray* arr, const ArrayRange& range, const char* delimiter) {
    const uint64_t delimiterBytes = strlen(delimiter);
    uint64_t known = 0;
    for (int32_t k = 0; k < range.count; ++k) {
        if (k > 0) known += delimiterBytes;
        const RValue& item = arr->pItems[range.At(k)];
        if (item.Kind() == KIND_STRING) known += StringRecordBytes(item.pString);
    }
    if (!StringLengthFits(known)) return;
    std::string out;
    for (int32_t k = 0; k < range.count; ++k) {
        if (k > 0) out += delimiter;
        out += ArrayItemText(arr, range.At(k));
        if (out.size() > MaxStringLength) break; // refused below, without converting the rest
    }
    SetText(r, out);
}

ArrayRange OptionalRange(int argc, RValue* a, int offsetArg, int32_t length) {
    double offset = argc > offsetArg ? ArgReal(a, offsetArg) : 0.0;
    double count = argc > offsetArg + 1 ? ArgReal(a, offsetArg + 1) : (double)length;
    return ResolveArrayRange(length, offset, count);
}

} // namespace

std::string StringReplaceText(const char* text, const char* search, const char* replacement, bool all) {
    size_t n = strlen(search), len = strlen(text);
    if (n == 0) return std::string(text, len);
    // Find the matches first, so the result is allocated once at its exact size. A result longer
    // than a string can hold is refused (with the exhaustion report) as soon as the matches so far
    // make it so: it is never built, and the rest of the text is not searched.
    size_t rlen = strlen(replacement);
    uint64_t total = len; // the result's length with the matches found so far replaced
    std::vector<size_t> hits;
    const char* end = text + len;
    for (const char* q = text; q < end;) {
        const char* hit = FindAtCharStart(q, end, search, n);
        if (!hit) break;
        hits.push_back((size_t)(hit - text));
        total = total - n + rlen;
        if (total > MaxStringLength) break;
        q = hit + n;
        if (!all) break;
    }
    if (!StringLengthFits(total)) return std::string();
    std::string out;
    out.reserve(total);
    size_t copy = 0;
    for (size_t at : hits) {
        out.append(text + copy, at - copy);
        out.append(replacement, rlen);
        copy = at + n;
    }
    out.append(text + copy, len - copy);
    return out;
}

// ---- conversion and formatting ----

void F_String(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    if (argc <= 0) { // nothing to print: the empty text
        SetStringValue(&r, "");
        return;
    }
    if (argc >= 2 && a[0].Kind() == KIND_STRING) {
        std::vector<const char*> texts((size_t)argc - 1);
        for (int i = 1; i < argc; ++i)
            texts[(size_t)i - 1] = ArgString(a, i);
        SetText(r, FormatPlaceholders(ArgString(a, 0), texts.data(), argc - 1));
        return;
    }
    char* text = ValueToTextAlloc(&a[0]);
    SetStringValue(&r, text ? text : "");
    MemFree(text);
}

void F_StringExt(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    if (a[0].Kind() != KIND_STRING) {
        RaiseScriptError("string_ext :: argument 0 is not a string");
        return;
    }
    if (a[1].Kind() != KIND_ARRAY) {
        RaiseScriptError("string_ext :: argument 1 is not an array");
        return;
    }
    RValueArray* arr = a[1].pArray;
    int32_t n = arr ? arr->length : 0;
    std::vector<const char*> texts((size_t)n);
    for (int32_t k = 0; k < n; ++k)
        texts[(size_t)k] = ArrayItemText(arr, k);
    SetText(r, FormatPlaceholders(ArgString(a, 0), texts.data(), n));
}

void F_StringFormat(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    if (a[0].Kind() == KIND_STRING) {
        CopyValue(&r, &a[0]);
        return;
    }
    double value = ArgReal(a, 0);
    int32_t total = ArgInt32(a, 1), decimals = ArgInt32(a, 2);
    // The result is printed into a buffer of its own size; widths are kept to a sane maximum.
    const int64_t kMax = 100000;
    int64_t t = std::min<int64_t>(std::max(total, 0), kMax);
    int64_t d = std::min<int64_t>(std::max(decimals, 0), kMax);
    int width = (int)(t + d + (decimals > 0 ? 1 : 0));
    char small[256];
    int need = snprintf(small, sizeof small, "%*.*f", width, (int)d, value);
    if (need < 0) return;
    if ((size_t)need < sizeof small) {
        SetStringValue(&r, small);
        return;
    }
    std::string out((size_t)need + 1, '\0');
    snprintf(out.data(), out.size(), "%*.*f", width, (int)d, value);
    out.resize((size_t)need);
    SetText(r, out);
}

// ---- measuring and bytes ----

bool K_StringLength(const RValue* a, double* out) {
    // A string's record knows its byte count: only the characters are counted.
    if (a[0].Kind() != KIND_STRING || !a[0].pString || !a[0].pString->text) return false;
    *out = StringRecordChars(a[0].pString);
    return true;
}
void F_StringLength(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    double n;
    if (K_StringLength(a, &n)) {
        InitReal(&r, n);
        return;
    }
    InitReal(&r, Utf8_Length(ArgString(a, 0)));
}
bool K_StringByteLength(const RValue* a, double* out) {
    if (a[0].Kind() != KIND_STRING) return false;
    *out = static_cast<double>(strlen(ValueStringText(&a[0])));
    return true;
}
void F_StringByteLength(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    double n;
    if (K_StringByteLength(a, &n)) {
        InitReal(&r, n);
        return;
    }
    InitReal(&r, (double)strlen(ArgString(a, 0)));
}

// A string's byte at a number's position (from 1, clamped to the text), the text's byte count taken
// from its record: a scan over a long text costs the same per byte wherever it reads.
bool K_StringByteAt(const RValue* a, double* out) {
    if (a[0].Kind() != KIND_STRING || !a[0].pString || !a[0].pString->text || a[1].Kind() != KIND_NUMBER)
        return false;
    const int64_t n = static_cast<int64_t>(StringRecordBytes(a[0].pString));
    const int64_t pos =
        static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(TruncToInt64(a[1].val))));
    *out =
        n == 0 ? 0 : static_cast<unsigned char>(a[0].pString->text[std::clamp<int64_t>(pos - 1, 0, n - 1)]);
    return true;
}
void F_StringByteAt(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    double byte;
    if (K_StringByteAt(a, &byte)) {
        InitReal(&r, byte);
        return;
    }
    const char* text = ArgString(a, 0);
    int64_t pos = ArgInt32(a, 1);
    int64_t n = (int64_t)strlen(text);
    if (n == 0) { // no byte to read: the terminator's value
        InitReal(&r, 0);
        return;
    }
    int64_t i = std::clamp<int64_t>(pos - 1, 0, n - 1);
    InitReal(&r, (unsigned char)text[i]);
}

void F_StringSetByteAt(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    std::string text = ArgString(a, 0);
    int64_t i = (int64_t)ArgInt32(a, 1) - 1;
    int32_t value = ArgInt32(a, 2);
    if (i < 0 || i >= (int64_t)text.size()) {
        RaiseScriptError("string_set_byte_at : index beyond end of string");
        SetText(r, text);
        return;
    }
    text[(size_t)i] = (char)(value & 0xFF);
    SetStringValue(&r, text.c_str()); // a 0 byte ends the text there
}

// ---- positions ----

void F_StringCharAt(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const char* text = ArgString(a, 0);
    int64_t pos = ArgInt32(a, 1);
    bool reachedEnd;
    const char* p = SkipChars(text, std::max<int64_t>(pos - 1, 0), &reachedEnd);
    if (reachedEnd) {
        SetStringValue(&r, "");
        return;
    }
    SetText(r, p, (size_t)Utf8_StepLength(p));
}

void F_StringOrdAt(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const char* text = ArgString(a, 0);
    int64_t pos = ArgInt32(a, 1);
    bool reachedEnd;
    const char* p = SkipChars(text, std::max<int64_t>(pos - 1, 0), &reachedEnd);
    InitReal(&r, reachedEnd ? -1.0 : (double)Utf8_PeekChar(p));
}

void F_StringCopy(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const char* text = ArgString(a, 0);
    int64_t pos = ArgInt32(a, 1);
    int64_t count = ArgInt32(a, 2);
    bool reachedEnd;
    const char* p = SkipChars(text, std::max<int64_t>(pos - 1, 0), &reachedEnd);
    if (reachedEnd) {
        SetStringValue(&r, "");
        return;
    }
    bool unused;
    const char* q = SkipChars(p, std::max<int64_t>(count, 0), &unused);
    SetText(r, p, (size_t)(q - p));
}

void F_StringInsert(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const char* sub = ArgString(a, 0);
    const char* text = ArgString(a, 1);
    int64_t pos = ArgInt32(a, 2);
    bool reachedEnd;
    const char* p = SkipChars(text, std::max<int64_t>(pos - 1, 0), &reachedEnd);
    std::string out(text, (size_t)(p - text));
    out += sub;
    out += p;
    SetText(r, out);
}

void F_StringDelete(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const char* text = ArgString(a, 0);
    int64_t pos = ArgInt32(a, 1);
    double count = ArgReal(a, 2);
    int32_t n = Utf8_Length(text);
    double at = pos > 0 ? (double)(pos - 1) : (double)pos;
    ArrayRange range = ResolveArrayRange(n, at, std::trunc(count));
    if (range.count <= 0) {
        SetStringValue(&r, text);
        return;
    }
    bool reachedEnd;
    const char* from = SkipChars(text, range.Low(), &reachedEnd);
    if (reachedEnd) {
        SetStringValue(&r, text);
        return;
    }
    const char* to = SkipChars(from, range.count, &reachedEnd);
    std::string out(text, (size_t)(from - text));
    out += to;
    SetText(r, out);
}

// ---- search ----

void F_StringPos(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const char* sub = ArgString(a, 0);
    const char* text = ArgString(a, 1);
    size_t n = strlen(sub), len = strlen(text);
    InitReal(&r, 0);
    if (n > len) return;
    const char* end = text + len;
    // The position is the count of characters walked to the match, as the other position builtins
    // walk them (counting the bytes that are no continuation bytes differs on malformed text).
    int64_t before = 0;
    const char* hit = FindAtCharStart(text, end, sub, n, &before);
    if (hit) InitReal(&r, (double)(before + 1));
}

void F_StringPosExt(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const char* sub = ArgString(a, 0);
    const char* text = ArgString(a, 1);
    int64_t start = ArgInt32(a, 2);
    InitReal(&r, 0);
    if (start < 0) return;
    size_t n = strlen(sub), len = strlen(text);
    int64_t before = 0; // characters before p
    const char* p = text;
    for (const int64_t skip = std::max<int64_t>(start, 1) - 1; before < skip && *p; ++before)
        p += Utf8_StepLength(p); // stops at the NUL
    const char* hit = FindAtCharStart(p, text + len, sub, n, &before);
    if (hit) InitReal(&r, (double)(before + 1));
}

namespace {

// The last character start, at position `from` (1-based; beyond the end: one past the last character)
// or before it, where the substring matches; 0 when none. One walk forward from the start, from match
// to match, keeps no table of the character starts (that took eight bytes for each character of the
// text on every call).
double LastPos(const char* sub, const char* text, int64_t from) {
    size_t n = strlen(sub), len = strlen(text);
    if (n > len || from < 1) return 0;
    int64_t pos = 1;
    const char* p = text;
    if (n == 0) { // matches everywhere: at `from`, or one past the last character
        while (pos < from && *p) {
            p += Utf8_StepLength(p);
            ++pos;
        }
        return (double)pos;
    }
    const char* end = text + len;
    double found = 0;
    while (p < end) {
        const char* hit = static_cast<const char*>(memmem(p, (size_t)(end - p), sub, n));
        if (!hit) break;
        while (p < hit && pos <= from) {
            p += Utf8_StepLength(p);
            ++pos;
        }
        if (pos > from) break;
        if (p == hit) { // at a character start (else inside one: search on from the next start)
            found = (double)pos;
            p += Utf8_StepLength(p);
            ++pos;
        }
    }
    return found;
}

} // namespace

void F_StringLastPos(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const char* sub = ArgString(a, 0);
    const char* text = ArgString(a, 1);
    InitReal(&r, *text ? LastPos(sub, text, Utf8_Length(text)) : 0.0);
}

void F_StringLastPosExt(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const char* sub = ArgString(a, 0);
    const char* text = ArgString(a, 1);
    int64_t start = ArgInt32(a, 2);
    InitReal(&r, start < 0 ? 0.0 : LastPos(sub, text, start));
}

void F_StringCount(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const char* sub = ArgString(a, 0);
    const char* text = ArgString(a, 1);
    size_t n = strlen(sub), len = strlen(text);
    double count = 0;
    if (n == 0) {
        count = Utf8_LengthN(text, len);
    } else {
        const char* end = text + len;
        for (const char* p = FindAtCharStart(text, end, sub, n); p; p = FindAtCharStart(p, end, sub, n)) {
            ++count;
            p += Utf8_StepLength(p); // overlapping matches count too
            if (p >= end) break;
        }
    }
    InitReal(&r, count);
}

void F_StringStartsWith(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const char* text = ArgString(a, 0);
    const char* prefix = ArgString(a, 1);
    size_t n = strlen(prefix);
    InitBoolValue(&r, MatchAt(text, strlen(text), prefix, n) ? 1 : 0);
}

void F_StringEndsWith(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const char* text = ArgString(a, 0);
    const char* suffix = ArgString(a, 1);
    size_t n = strlen(suffix), len = strlen(text);
    InitBoolValue(&r, (n <= len && memcmp(text + len - n, suffix, n) == 0) ? 1 : 0);
}

// ---- editing ----

void F_StringReplace(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    SetText(r, StringReplaceText(ArgString(a, 0), ArgString(a, 1), ArgString(a, 2), false));
}
void F_StringReplaceAll(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    SetText(r, StringReplaceText(ArgString(a, 0), ArgString(a, 1), ArgString(a, 2), true));
}

void F_StringRepeat(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const char* text = ArgString(a, 0);
    // The whole result is sized once; one longer than a string can hold is refused with the memory
    // manager's exhaustion report (the result stays undefined).
    char* out = RepeatText(text, ArgInt32(a, 1));
    if (!out) return;
    SetStringValue(&r, out);
    MemFree(out);
}

void F_StringLower(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    SetText(r, MapCase(ArgString(a, 0), false));
}
void F_StringUpper(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    SetText(r, MapCase(ArgString(a, 0), true));
}
void F_StringLetters(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    SetText(r, KeepAscii(ArgString(a, 0), true, false));
}
void F_StringDigits(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    SetText(r, KeepAscii(ArgString(a, 0), false, true));
}
void F_StringLettersDigits(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    SetText(r, KeepAscii(ArgString(a, 0), true, true));
}

void F_StringHashToNewline(RValue& r, CInstance*, CInstance*, int, RValue* a) {
    const char* text = ArgString(a, 0);
    std::string out;
    out.reserve(strlen(text));
    for (const char* p = text; *p; ++p) {
        if (p[0] == '\\' && p[1] == '#') {
            out += '#';
            ++p;
        } else if (*p == '#') {
            out += "\r\n";
        } else {
            out += *p;
        }
    }
    SetText(r, out);
}

void F_StringTrim(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    Trim(r, argc, a, TRIM_BOTH, "string_trim :: argument1 should be an array of strings",
         "string_trim :: function expects either 1 or 2 arguments");
}
void F_StringTrimStart(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    Trim(r, argc, a, TRIM_START, "string_trim_start :: argument1 should be an array of strings",
         "string_trim_start:: function expects either 1 or 2 arguments");
}
void F_StringTrimEnd(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    Trim(r, argc, a, TRIM_END, "string_trim_end :: argument1 should be an array of strings",
         "string_trim_end :: function expects either 1 or 2 arguments");
}

// ---- split, join, concat ----

void F_StringSplit(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    PaddedArgs pad(argc, a, 2);
    a = pad;
    const char* text = ArgString(a, 0);
    const char* delimiter = ArgString(a, 1);
    bool removeEmpty = argc > 2 ? ArgBool(a, 2) : false;
    double maxSplits = argc > 3 ? ArgReal(a, 3) : 2147483647.0;
    size_t n = strlen(delimiter), len = strlen(text);
    if ((argc > 3 && maxSplits <= 0) || n == 0) {
        SingleValueArray(r, &a[0]);
        return;
    }
    std::vector<std::string> pieces;
    const char* end = text + len;
    const char* cut = text;
    double splits = 0;
    const char* p = text;
    // A limit that the count never reaches (NaN) leaves the split unlimited.
    while (p < end && !(splits >= maxSplits)) {
        const char* hit = FindAtCharStart(p, end, delimiter, n);
        if (!hit) break;
        PutPiece(pieces, cut, (size_t)(hit - cut), removeEmpty);
        p = cut = hit + n;
        ++splits;
    }
    PutPiece(pieces, cut, (size_t)(end - cut), removeEmpty);
    PiecesToArray(r, pieces);
}

void F_StringSplitExt(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    PaddedArgs pad(argc, a, 2);
    a = pad;
    const char* text = ArgString(a, 0);
    if (a[1].Kind() != KIND_ARRAY) {
        PiecesToArray(r, {});
        RaiseScriptError("string_split_ext :: argument 1 is not an array");
        return;
    }
    bool removeEmpty = argc > 2 ? ArgBool(a, 2) : false;
    double maxSplits = argc > 3 ? ArgReal(a, 3) : 2147483647.0;
    if (argc > 3 && maxSplits <= 0) {
        SingleValueArray(r, &a[0]);
        return;
    }
    RValueArray* arr = a[1].pArray;
    std::vector<std::string> delimiters;
    for (int32_t k = 0; arr && k < arr->length; ++k)
        delimiters.emplace_back(ArrayItemText(arr, k));
    std::vector<std::string> pieces;
    size_t len = strlen(text);
    const char* end = text + len;
    const char* cut = text;
    double splits = 0;
    for (const char* p = text; p < end && !(splits >= maxSplits);) { // NaN: unlimited
        size_t remaining = (size_t)(end - p);
        bool anyFits = false, matched = false;
        for (const std::string& d : delimiters) {
            if (d.empty() || d.size() > remaining) continue;
            anyFits = true;
            if (memcmp(p, d.data(), d.size()) == 0) {
                PutPiece(pieces, cut, (size_t)(p - cut), removeEmpty);
                p = cut = p + d.size();
                ++splits;
                matched = true;
                break;
            }
        }
        if (!anyFits) break;
        if (!matched) p += Utf8_StepLength(p);
    }
    PutPiece(pieces, cut, (size_t)(end - cut), removeEmpty);
    PiecesToArray(r, pieces);
}

void F_StringJoin(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    if (argc < 2) {
        SetStringValue(&r, "");
        return;
    }
    const char* delimiter = ArgString(a, 0);
    if (!StringLengthFits(KnownTextBytes(a, 1, argc, strlen(delimiter)))) return;
    std::string out;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) out += delimiter;
        out += ArgString(a, i);
        if (out.size() > MaxStringLength) break; // refused below, without converting the rest
    }
    SetText(r, out);
}

void F_StringJoinExt(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    if (argc < 2) {
        SetStringValue(&r, "");
        return;
    }
    if (a[1].Kind() != KIND_ARRAY) {
        RaiseScriptError("string_build_ext :: argument 1 is not an array");
        return;
    }
    RValueArray* arr = a[1].pArray;
    int32_t len = arr ? arr->length : 0;
    std::string delimiter = ArgString(a, 0);
    JoinArray(r, arr, OptionalRange(argc, a, 2, len), delimiter.c_str());
}

void F_StringConcat(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    if (argc < 1) {
        RaiseScriptError("string_concat :: needs at least 1 argument to operate on");
        return;
    }
    if (!StringLengthFits(KnownTextBytes(a, 0, argc, 0))) return;
    std::string& out = ScratchText();
    for (int i = 0; i < argc && out.size() <= MaxStringLength; ++i)
        out += ArgString(a, i);
    SetText(r, out);
}

void F_StringConcatExt(RValue& r, CInstance*, CInstance*, int argc, RValue* a) {
    PaddedArgs pad(argc, a, 1);
    a = pad;
    if (a[0].Kind() != KIND_ARRAY) {
        RaiseScriptError("string_build_ext :: argument 0 is not an array");
        return;
    }
    RValueArray* arr = a[0].pArray;
    int32_t len = arr ? arr->length : 0;
    JoinArray(r, arr, OptionalRange(argc, a, 1, len), "");
}

// ---- iteration ----

void F_StringForEach(RValue&, CInstance* self, CInstance* other, int argc, RValue* a) {
    PaddedArgs pad(argc, a, 2);
    a = pad;
    // Own copy of the text: the callback may release the string the argument held.
    std::string text = ArgString(a, 0);
    RValue* fn = ArgCallable(a, 1, self, other);
    if (!fn) return;
    RValue callable = *fn;
    const char* base = text.c_str();
    int64_t n = 0; // characters
    for (const char* q = base; *q; q += Utf8_StepLength(q))
        ++n;
    int64_t pos = argc > 2 ? ArgInt32(a, 2) : 1;
    double length = argc > 3 ? ArgReal(a, 3) : (double)n;
    int64_t p = pos > 0 ? pos - 1 : pos;
    int64_t start = p >= 0 ? std::min(p, n) : std::max<int64_t>(p + n, 0);
    auto call = [&](const char* at, int64_t index) { // index: 0-based character, n for the place past the end
        CallbackArgs<3> v;                           // two arguments and the callback's result
        NewStringValue(&v[0], std::string(at, (size_t)Utf8_StepLength(at)).c_str());
        InitReal(&v[1], (double)(index + 1));
        InvokeMethodValue(self, other, &v[2], &callable, 2, v.data());
    };
    // The walk keeps no table of the whole text's characters: a backward one remembers the byte lengths
    // of those before its start, to step back over them.
    const bool backward = length < 0;
    std::vector<uint8_t> lengths;
    if (backward) lengths.reserve((size_t)start);
    const char* at = base;
    for (int64_t k = 0; k < start; ++k) {
        const int step = Utf8_StepLength(at);
        if (backward) lengths.push_back((uint8_t)step);
        at += step;
    }
    if (!backward) {
        int64_t count = (int64_t)std::trunc(std::min(std::isnan(length) ? 0.0 : length, (double)(n - start)));
        for (int64_t k = 0; k < count; ++k, at += Utf8_StepLength(at))
            call(at, start + k);
        return;
    }
    int64_t count = (int64_t)std::trunc(std::min(-length, (double)(start + 1)));
    for (int64_t k = 0; k < count; ++k) {
        call(at, start - k);
        if (k + 1 < count) at -= lengths[(size_t)(start - k - 1)];
    }
}
