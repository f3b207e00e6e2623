/*
 * Writes the six data structures as hex text and reads such text back, including the text of older
 * versions. A writer puts out a header, its base plus 3, then counts or sizes, then values through
 * WriteValue; a reader goes through DS_BeginRead, which turns the header into a DsReadMode that
 * steers ReadValueAt. Arrays nest, so the value and array functions call one another, with a limit
 * on depth in both directions. Readers build a separate parsed structure and clear and swap the
 * target only once everything has been read, so malformed text leaves the old contents in place.
 */
#include "Files/Support/DS_Serialise.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Support/DS_GCProxy.h"
#include "Files/Support/DS_Grid.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Priority.h"
#include "Files/Support/DS_Queue.h"
#include "Files/Support/DS_Registry.h"
#include "Files/Support/DS_Stack.h"
#include "Files/Support/Support_Stream.h"
#include "Files/Code/Code_Console.h"

namespace {
constexpr int kMaxArrayDepth = 256;   // deeper nesting is refused rather than recursed into
constexpr int64_t kMinValueBytes = 4; // every encoded value has at least its kind word

// The arrays being written, outermost first.
using ArrayPath = std::vector<const RValueArray*>;
void WriteValueAt(CStream* s, const RValue* value, ArrayPath* path);

// A null array is written as length 0 and so reads back as an empty array. The array is on the
// path only while its items are written: one that appears twice side by side is written out twice,
// while one inside itself is caught by WriteValueAt.
void WriteArray(CStream* s, const RValue* value, ArrayPath* path) {
    RValueArray* a = value->pArray;
    int32_t n = a ? a->length : 0;
    s->WriteInteger(n);
    if (!a) return;
    path->push_back(a);
    for (int32_t i = 0; i < n; ++i)
        WriteValueAt(s, &a->pItems[i], path);
    path->pop_back();
}

// Saturating double -> integer conversions (a cast of an out-of-range double is undefined).
int32_t ToInt32(double d) {
    // Only NaN differs from itself, and it becomes 0. In-range values lose their fraction, so 2.9
    // gives 2, and 3e9 gives INT32_MAX.
    if (!(d == d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return (int32_t)d;
}
int64_t ToInt64(double d) {
    if (!(d == d)) return 0;
    // The literal rounds to 2 to the power 63 as a double, one more than an int64 can hold, so the
    // test must be >= for that value to be caught before the cast.
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return (int64_t)d;
}

bool ReadValueAt(RValue* v, CStream* s, DsReadMode mode, int depth);

// An array of n values read in `mode`; false for a count the rest of the stream cannot hold.
bool ReadArrayItems(RValue* v, CStream* s, DsReadMode mode, int depth, int32_t n) {
    // The count comes from the text, so it is tested before any memory is taken for it. A negative
    // count fails the same test.
    if (depth >= kMaxArrayDepth || !DS_CountFits(s, n, kMinValueBytes)) return false;
    RValueArray* a = NewArrayRecord();
    // v takes the array before any item is read. If reading fails midway, the caller still finds
    // the partial array in v and can release it.
    v->kind = KIND_ARRAY;
    v->flags = 0;
    v->pArray = a;
    if (n == 0) return true;
    if (!ArrayGrow(a, n)) return false;
    for (int32_t i = 0; i < n; ++i) {
        RValue item;
        InitUndefinedValue(&item);
        bool ok = ReadValueAt(&item, s, mode, depth + 1);
        // The item's bits move into the array, which owns them from here, so item is not freed.
        // This happens before ok is tested, or a half-read nested array would be lost.
        a->pItems[i] = item;
        // The parent now refers to another array, and the garbage collector has to be told of such
        // a link.
        if (item.Kind() == KIND_ARRAY && item.pArray)
            GCWriteBarrier(ArrayThingObject(a), ArrayThingObject(item.pArray));
        if (!ok) return false;
    }
    return true;
}

// Arrays of version 1 and 2 texts: a row count, then rows of (n, n values); version 2 writes a
// single row as a plain one-dimensional array.
bool ReadArrayRows(RValue* v, CStream* s, DsReadMode mode, int depth) {
    int32_t rows = s->ReadInteger();
    if (s->Overrun()) return false;
    // In version 2 the integers 1, 3 and then three values give a flat array of 3. In version 1
    // the same data gives an array holding one row of 3.
    if (mode == DS_READ_V2 && rows == 1) return ReadArrayItems(v, s, mode, depth, s->ReadInteger());
    // A row takes at least the 4 bytes of its own count, which bounds the number of rows. Rows are
    // read at depth + 1, so the row level counts towards the depth limit.
    if (depth >= kMaxArrayDepth || !DS_CountFits(s, rows, 4)) return false;
    RValueArray* a = NewArrayRecord();
    v->kind = KIND_ARRAY;
    v->flags = 0;
    v->pArray = a;
    if (rows == 0) return true;
    if (!ArrayGrow(a, rows)) return false;
    for (int32_t r = 0; r < rows; ++r) {
        RValue row;
        InitUndefinedValue(&row);
        bool ok = ReadArrayItems(&row, s, mode, depth + 1, s->ReadInteger());
        a->pItems[r] = row;
        if (row.Kind() == KIND_ARRAY && row.pArray)
            GCWriteBarrier(ArrayThingObject(a), ArrayThingObject(row.pArray));
        if (!ok) return false;
    }
    return true;
}

bool ReadValueAt(RValue* v, CStream* s, DsReadMode mode, int depth) {
    // The old value is released first, so v must hold a valid value on entry. It then stays
    // undefined if the kind word cannot be read.
    DS_ReleaseValue(v);
    InitUndefinedValue(v);
    int32_t kind = s->ReadInteger();
    if (s->Overrun()) return false;
    // A legacy value carries a kind, a real and a string whatever its kind. Both payloads are read
    // before the switch so that the stream stands at the next value afterwards.
    if (mode == DS_READ_LEGACY) {
        double d = s->ReadReal();
        char* text = s->ReadString();
        switch (kind) {
        case KIND_STRING:
            NewStringValue(v, text ? text : "");
            break;
        case KIND_UNDEFINED:
            break;
        case KIND_BOOL:
            InitBoolValue(v, d > 0.5 ? 1 : 0);
            break;
        case KIND_INT32:
            v->v32 = ToInt32(d);
            v->kind = KIND_INT32;
            break;
        case KIND_INT64:
            v->v64 = ToInt64(d);
            v->kind = KIND_INT64;
            break;
        default:
            InitReal(v, d);
            break;
        }
        MemFree(text);
        return !s->Overrun();
    }
    switch (kind) {
    case KIND_NUMBER:
        InitReal(v, s->ReadReal());
        break;
    case KIND_STRING: {
        char* text = s->ReadString();
        // Version 1 keeps an empty string without text; later versions make it the empty text.
        NewStringValue(v, text ? text : (mode == DS_READ_V1 ? nullptr : ""));
        MemFree(text);
        break;
    }
    case KIND_ARRAY:
        // Version 3 stores an array as one count and its items, and a nested array is simply an
        // item; the older versions go through rows.
        if (mode == DS_READ_V3) return ReadArrayItems(v, s, mode, depth, s->ReadInteger());
        return ReadArrayRows(v, s, mode, depth);
    default:
        if (mode == DS_READ_V1) {
            // Version 1 carries no payload for these kinds; a zero payload is only a valid value
            // for the kinds below, the others become undefined.
            if (kind == KIND_PTR || kind == KIND_INT32 || kind == KIND_INT64 || kind == KIND_BOOL ||
                kind == KIND_REF) {
                v->v64 = 0;
                v->kind = (uint32_t)kind;
            }
            break;
        }
        switch (kind) {
        case KIND_BOOL:
            InitBoolValue(v, s->ReadReal() != 0.0 ? 1 : 0);
            break;
        case KIND_PTR:
            // Pointer bits from outside the process must never become a pointer: a null ptr.
            s->ReadInt64();
            v->ptr = nullptr;
            v->kind = KIND_PTR;
            break;
        case KIND_INT64:
            v->v64 = s->ReadInt64();
            v->kind = KIND_INT64;
            break;
        case KIND_REF:
            v->v64 = s->ReadInt64();
            v->kind = KIND_REF;
            break;
        case KIND_INT32:
            // The whole 64-bit payload is zeroed first, as the line after sets just 32 bits of it.
            v->v64 = 0;
            v->v32 = s->ReadInteger();
            v->kind = KIND_INT32;
            break;
        case KIND_UNDEFINED:
            break;
        // WriteValueAt stores nothing but the kind word for a kind it does not support, so there
        // is no payload to skip. The value stays undefined and reading goes on.
        default:
            DebugConsole->Output("Attempting to ReadValue for unsupported type %d\n", kind);
            break;
        }
    }
    // One test at the end covers the payload reads above; a value cut short by the end of the
    // stream is reported as a failure here.
    return !s->Overrun();
}
} // namespace

namespace {
void WriteValueAt(CStream* s, const RValue* value, ArrayPath* path) {
    // path lists the arrays open around this value. With 256 of them open, an array here would be
    // level 257; the reader takes depths 0 to 255, which is the same 256 levels.
    uint32_t kind = value->Kind();
    // An array that holds itself (at any depth) would be written without end, and one nested deeper
    // than a reader takes would make a text that reads back as nothing: either is written as
    // undefined where it closes or passes that depth.
    if (kind == KIND_ARRAY && value->pArray &&
        (path->size() >= (size_t)kMaxArrayDepth ||
         std::find(path->begin(), path->end(), value->pArray) != path->end()))
        kind = KIND_UNDEFINED;
    s->WriteInteger((int32_t)kind);
    switch (kind) {
    case KIND_NUMBER:
        s->WriteReal(value->val);
        break;
    case KIND_BOOL:
        // A bool travels as a real, 1.0 or 0.0, which is what ReadValueAt expects for it.
        s->WriteReal(value->val != 0.0 ? 1.0 : 0.0);
        break;
    case KIND_STRING:
        s->WriteString(ValueStringText(value));
        break;
    case KIND_ARRAY:
        WriteArray(s, value, path);
        break;
    // The bits of a pointer are written like any 64-bit payload, but reading them back gives a
    // null pointer.
    case KIND_PTR:
    case KIND_INT64:
    case KIND_REF:
        s->WriteInt64(value->v64);
        break;
    case KIND_INT32:
        s->WriteInteger(value->v32);
        break;
    case KIND_UNDEFINED:
        break;
    default:
        DebugConsole->Output("Attempting to WriteValue for unsupported type %d\n", (int32_t)value->kind);
        break;
    }
}
} // namespace

void WriteValue(CStream* s, const RValue* value) {
    // Each top-level value starts with an empty path, so an array shared by two items of a
    // structure is written in full for both.
    ArrayPath path;
    WriteValueAt(s, value, &path);
}

bool ReadValue(RValue* value, CStream* stream, DsReadMode mode) {
    return ReadValueAt(value, stream, mode, 0);
}

bool DS_CountFits(const CStream* stream, int64_t count, int64_t minItemBytes) {
    // Dividing what remains avoids the overflow that count * minItemBytes could give. With 40
    // bytes left and 4 per item, counts from 0 to 10 pass. minItemBytes must be above 0.
    return count >= 0 && count <= (int64_t)stream->Remaining() / minItemBytes;
}

bool DS_BeginRead(CStream* stream, const char* text, int32_t base, bool legacy, DsReadMode* mode) {
    stream->FromHexString(text);
    int32_t header = stream->ReadInteger();
    if (stream->Overrun() || header < base + 1 || header > base + 3) return false;
    // The range test leaves header - base at 1, 2 or 3, so entry 0 is not reached. A header of
    // base + 2 selects DS_READ_V2, unless legacy overrides it.
    static const DsReadMode byVersion[4] = {DS_READ_V3, DS_READ_V1, DS_READ_V2, DS_READ_V3};
    *mode = legacy ? DS_READ_LEGACY : byVersion[header - base];
    return true;
}

// ---- Per-kind writers and readers ----

namespace {
template <typename F> char* WriteWith(int32_t header, F&& body) {
    CStream s;
    s.WriteInteger(header);
    body(s);
    return s.ToHexString();
}

// Reads n values into a new block of n values (null for n = 0); false on malformed input, with
// whatever was read released.
bool ReadValues(CStream* s, DsReadMode mode, int32_t n, RValue** out) {
    *out = nullptr;
    if (!DS_CountFits(s, n, kMinValueBytes)) return false;
    if (n == 0) return true;
    RValue* items = static_cast<RValue*>(MemAlloc(sizeof(RValue) * (uint64_t)n, __FILE__, __LINE__, true));
    for (int32_t i = 0; i < n; ++i) {
        if (!ReadValue(&items[i], s, mode)) {
            // The release runs up to and including item i, since the value that failed may already
            // hold part of an array.
            for (int32_t j = 0; j <= i; ++j)
                DS_ReleaseValue(&items[j]);
            MemFree(items);
            return false;
        }
    }
    *out = items;
    return true;
}

// One value that needs the proxy is enough, and the owner then gets a single proxy for the whole
// structure.
bool NeedsProxy(const RValue* items, int64_t n) {
    for (int64_t i = 0; i < n; ++i)
        if (DS_NeedsProxy(&items[i])) return true;
    return false;
}

// Lists and stacks: the count, then that many values.
template <typename T> char* WriteCounted(const T& t, int32_t header) {
    return WriteWith(header + 3, [&](CStream& s) {
        s.WriteInteger(t.m_count);
        for (int32_t i = 0; i < t.m_count; ++i)
            WriteValue(&s, &t.m_items[i]);
    });
}

template <typename T> bool ReadCounted(T* t, const char* text, bool legacy, int32_t header, DsKind kind) {
    CStream s;
    DsReadMode mode;
    if (!DS_BeginRead(&s, text, header, legacy, &mode)) return false;
    int32_t n = s.ReadInteger();
    RValue* items;
    // The overrun test comes first, so a count read past the end of the stream is not used.
    if (s.Overrun() || !ReadValues(&s, mode, n, &items)) return false;
    T parsed;
    // parsed takes over the block, with exactly n items and no spare capacity. After the swap it
    // holds the cleared remains of the old contents, which go with it when the function returns.
    parsed.m_items = items;
    parsed.m_count = parsed.m_capacity = n;
    if (NeedsProxy(items, n)) DS_ProxyEnsure(&parsed.m_proxy, kind, &parsed);
    t->Clear(); // nested structures of the old contents go, as a clear does
    t->SwapContents(&parsed);
    return true;
}
} // namespace

char* CDS_List::WriteToString() const {
    return WriteCounted(*this, DS_HEADER_LIST);
}

bool CDS_List::ReadFromString(const char* text, bool legacy) {
    return ReadCounted(this, text, legacy, DS_HEADER_LIST, DS_KIND_LIST);
}

char* CDS_Map::WriteToString() const {
    return WriteWith(DS_HEADER_MAP + 3, [&](CStream& s) {
        // The count goes out before the entries, so ForEachEntry has to visit exactly m_hash.count
        // of them, or the reader would lose its place.
        s.WriteInteger(m_hash.count);
        ForEachEntry([&](DsMapEntry* e) {
            WriteValue(&s, &e->key);
            WriteValue(&s, &e->value);
        });
    });
}

namespace {
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
bool FieldEnd(char c) {
    // The terminating zero counts as an end, which keeps the scanning loops below inside the text.
    return c == 0 || c == ',' || c == ':';
}

// One field of the older map text: a number (up to 8 hex byte pairs of a double, most significant
// first, missing low bytes 0) or a string (hex byte pairs). Advances *p to the field's end.
void ReadOldField(const char** p, bool isString, RValue* out) {
    const char* q = *p;
    if (isString) {
        size_t n = 0;
        while (!FieldEnd(q[n]))
            ++n;
        // "4142" becomes "AB". An odd last digit is dropped, and a character that is not hex ends
        // the string early, yet *p still moves to the end of the whole field.
        char* text = static_cast<char*>(MemAlloc(n / 2 + 1, __FILE__, __LINE__, true));
        size_t len = 0;
        for (size_t i = 0; i + 1 < n; i += 2) {
            int hi = HexValue(q[i]), lo = HexValue(q[i + 1]);
            if (hi < 0 || lo < 0) break;
            text[len++] = (char)(hi << 4 | lo);
        }
        text[len] = 0;
        NewStringValue(out, text);
        MemFree(text);
        *p = q + n;
        return;
    }
    uint64_t bits = 0;
    int pairs = 0;
    // q[0] is tested before q[1], so nothing past the terminating zero is read. "3FF0" puts 3F at
    // bit 56 and F0 at bit 48, which makes 0x3FF0000000000000, the double 1.0.
    while (!FieldEnd(q[0]) && !FieldEnd(q[1]) && pairs < 8) {
        int hi = HexValue(q[0]), lo = HexValue(q[1]);
        if (hi < 0 || lo < 0) break;
        bits |= (uint64_t)(hi << 4 | lo) << (56 - 8 * pairs);
        ++pairs;
        q += 2;
    }
    // Digits beyond the eighth pair, or after a character that is not hex, are skipped so that the
    // caller finds a separator or the end.
    while (!FieldEnd(*q))
        ++q;
    double d;
    memcpy(&d, &bits, sizeof d);
    InitReal(out, d);
    *p = q;
}

bool ReadOldMapText(CDS_Map* map, const char* text) {
    const char* p = text;
    while (*p) {
        // The two low bits of the flag character give the types: bit 0 for a string key, bit 1 for
        // a string value. "1:6162:3FF0" is thus one entry, with the key "ab" and the value 1.0; a
        // comma leads to the next entry.
        char flag = *p++;
        if (!*p) return false;
        ++p; // separator
        RValue key, value;
        ReadOldField(&p, (flag & 1) != 0, &key);
        if (!*p) {
            FreeValue(&key);
            return false; // an entry needs its value field
        }
        ++p; // separator
        ReadOldField(&p, (flag & 2) != 0, &value);
        map->AppendUnchecked(&key, &value);
        FreeValue(&key);
        FreeValue(&value);
        if (*p == ',')
            ++p;
        else if (*p)
            return false;
    }
    return true;
}
} // namespace

bool CDS_Map::ReadFromString(const char* text) {
    if (!text || !text[0] || !text[1]) return false;
    CDS_Map parsed(m_hash.BucketCount());
    // A colon in second place marks the older text, since hex text has no colon there. The test
    // above makes sure that a second character exists.
    if (text[1] == ':') {
        if (!ReadOldMapText(&parsed, text)) return false;
    } else {
        CStream s;
        DsReadMode mode;
        if (!DS_BeginRead(&s, text, DS_HEADER_MAP, false, &mode)) return false;
        int32_t n = s.ReadInteger();
        // An entry is a key and a value, so it takes at least two kind words, 8 bytes.
        if (s.Overrun() || !DS_CountFits(&s, n, 2 * kMinValueBytes)) return false;
        for (int32_t i = 0; i < n; ++i) {
            RValue key, value;
            InitUndefinedValue(&key);
            InitUndefinedValue(&value);
            // The value is not read when the key fails. Both start as undefined, so both can be
            // released whichever read failed.
            bool ok = ReadValue(&key, &s, mode) && ReadValue(&value, &s, mode);
            if (ok) parsed.Add(&key, &value); // a repeated key: the first entry wins
            DS_ReleaseValue(&key);
            DS_ReleaseValue(&value);
            if (!ok) return false;
        }
    }
    // Nothing of the old map is touched before this point; each return false above leaves it as it
    // was.
    Clear();
    SwapContents(&parsed);
    return true;
}

char* CDS_Stack::WriteToString() const {
    return WriteCounted(*this, DS_HEADER_STACK);
}

bool CDS_Stack::ReadFromString(const char* text, bool legacy) {
    return ReadCounted(this, text, legacy, DS_HEADER_STACK, DS_KIND_STACK);
}

char* CDS_Queue::WriteToString() const {
    return WriteWith(DS_HEADER_QUEUE + 3, [&](CStream& s) {
        s.WriteInteger(m_tail);
        s.WriteInteger(m_head);
        s.WriteInteger(m_capacity);
        // The slots before m_head and from m_tail on are written too, so that head and tail stay
        // valid as plain positions in the array that is read back.
        for (int32_t i = 0; i < m_capacity; ++i)
            WriteValue(&s, &m_items[i]);
    });
}

bool CDS_Queue::ReadFromString(const char* text, bool legacy) {
    CStream s;
    DsReadMode mode;
    if (!DS_BeginRead(&s, text, DS_HEADER_QUEUE, legacy, &mode)) return false;
    int32_t tail = s.ReadInteger(), head = s.ReadInteger(), n = s.ReadInteger();
    // What passes satisfies 0 <= head <= tail <= n, so n cannot be negative either. With n at 16,
    // head 2 and tail 5 are accepted while tail 17 is refused.
    if (s.Overrun() || head < 0 || head > tail || tail > n) return false;
    RValue* items;
    if (!ReadValues(&s, mode, n, &items)) return false;
    CDS_Queue parsed;
    parsed.m_items = items;
    parsed.m_capacity = n;
    parsed.m_head = head;
    parsed.m_tail = tail;
    if (NeedsProxy(items, n)) DS_ProxyEnsure(&parsed.m_proxy, DS_KIND_QUEUE, &parsed);
    Clear();
    SwapContents(&parsed);
    return true;
}

char* CDS_Priority::WriteToString() const {
    return WriteWith(DS_HEADER_PRIORITY + 3, [&](CStream& s) {
        s.WriteInteger(m_count);
        // All the priorities come first and then all the values; position i in one block belongs
        // to position i in the other, so both loops must keep the same order.
        for (int32_t i = 0; i < m_count; ++i)
            WriteValue(&s, &m_priorities[i]);
        for (int32_t i = 0; i < m_count; ++i)
            WriteValue(&s, &m_values[i]);
    });
}

bool CDS_Priority::ReadFromString(const char* text, bool legacy) {
    CStream s;
    DsReadMode mode;
    if (!DS_BeginRead(&s, text, DS_HEADER_PRIORITY, legacy, &mode)) return false;
    int32_t n = s.ReadInteger();
    if (s.Overrun() || !DS_CountFits(&s, n, 2 * kMinValueBytes)) return false;
    RValue *priorities, *values;
    if (!ReadValues(&s, mode, n, &priorities)) return false;
    if (!ReadValues(&s, mode, n, &values)) {
        // ReadValues has released its own block, but the priorities belong to no structure yet and
        // have to be freed by hand.
        for (int32_t i = 0; i < n; ++i)
            DS_ReleaseValue(&priorities[i]);
        MemFree(priorities);
        return false;
    }
    CDS_Priority parsed;
    parsed.m_priorities = priorities;
    parsed.m_values = values;
    parsed.m_count = parsed.m_valueCapacity = parsed.m_priorityCapacity = n;
    // Either block may hold a value that needs the proxy, and one proxy serves both.
    if (NeedsProxy(priorities, n) || NeedsProxy(values, n))
        DS_ProxyEnsure(&parsed.m_proxy, DS_KIND_PRIORITY, &parsed);
    Clear();
    SwapContents(&parsed);
    return true;
}

char* CDS_Grid::WriteToString() const {
    return WriteWith(DS_HEADER_GRID + 3, [&](CStream& s) {
        s.WriteInteger(m_width);
        s.WriteInteger(m_height);
        if (!m_cells) return;
        // Cells go out column by column: a grid 2 wide and 3 high gives (0,0), (0,1), (0,2), (1,0)
        // and so on. ReadFromString walks them in the same order.
        for (int32_t x = 0; x < m_width; ++x)
            for (int32_t y = 0; y < m_height; ++y)
                WriteValue(&s, Cell(x, y));
    });
}

bool CDS_Grid::ReadFromString(const char* text, bool legacy) {
    CStream s;
    DsReadMode mode;
    if (!DS_BeginRead(&s, text, DS_HEADER_GRID, legacy, &mode)) return false;
    int32_t w = s.ReadInteger(), h = s.ReadInteger();
    if (s.Overrun() || w < 0 || h < 0) return false;
    // The product is taken in 64 bits, as 65536 by 65536 would overflow an int32. It is then
    // checked against the stream before the grid is created, so a false size costs no memory.
    int64_t cells = (w > 0 && h > 0) ? (int64_t)w * h : 0;
    if (!DS_CountFits(&s, cells, kMinValueBytes)) return false;
    CDS_Grid parsed(w, h);
    for (int32_t x = 0; x < w && cells; ++x)
        for (int32_t y = 0; y < h; ++y) {
            RValue* c = parsed.Cell(x, y);
            // On failure the cells read so far go with parsed when it leaves scope.
            if (!ReadValue(c, &s, mode)) return false;
            parsed.EnsureProxyFor(c);
        }
    // The new cells are complete, so the old ones are dropped now, and the old proxy is detached
    // before the contents change places.
    SetSize(0, 0);
    DS_ProxyDetach(&m_proxy);
    SwapContents(&parsed);
    return true;
}
