#include "Files/Code/Code_Value.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_GC.h"
#include "Files/Support/Support_RepeatFill.h"
#include "Files/Support/Support_Utf8.h"
#include "Platform/Bucket.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Platform/Thread.h"
#include <atomic>
#include <climits>
#include <cstring>

namespace {

int32_t ClampLength(size_t n) {
    return n > (size_t)INT32_MAX ? INT32_MAX : (int32_t)n;
}

// A record and a short text share one block: the text starts right after the record, so a record
// holds its text inline exactly when text == its end. Every record's block is at least
// kRecordBlockMin bytes, which keeps that end inside the record's own block: no text allocated on
// its own can start there. Blocks come in steps (kInlineBlock), so the room a record has for its
// text follows from the text's current length, also after the text grew in place.
constexpr size_t kInlineBlock[] = {32, 64, 128};
// An inline text then always ends before a multiple of 16 bytes its block still holds: it may be read
// in 16-byte steps (see StringRecordChars).
static_assert(sizeof(RValueString) % 16 == 0 && kInlineBlock[0] % 16 == 0 && kInlineBlock[1] % 16 == 0 &&
              kInlineBlock[2] % 16 == 0);
constexpr size_t kRecordBlockMin = kInlineBlock[0];
constexpr size_t kInlineTextMax = kInlineBlock[2] - sizeof(RValueString) - 1;

// The block that holds a record and a text of n bytes inline (0 when the text is too long for it).
size_t InlineBlockBytes(size_t n) {
    // Three steps, chosen without a loop: every record made or grown asks.
    static_assert(sizeof(kInlineBlock) / sizeof(kInlineBlock[0]) == 3);
    const size_t need = sizeof(RValueString) + n + 1;
    return need <= kInlineBlock[0]   ? kInlineBlock[0]
           : need <= kInlineBlock[1] ? kInlineBlock[1]
           : need <= kInlineBlock[2] ? kInlineBlock[2]
                                     : 0;
}

char* InlineText(RValueString* r) {
    return reinterpret_cast<char*>(r + 1);
}
bool HasInlineText(const RValueString* r) {
    return r->text == reinterpret_cast<const char*>(r + 1);
}
// The bytes of an inline text: short, so its length is exact and never marked constant.
size_t RecordBytesInline(const RValueString* r) {
    return (size_t)(uint32_t)r->length;
}

// Copies n bytes of one text into another that does not overlap it. Joins copy short texts, mostly
// a few bytes: two overlapping word moves do it inline where a call to the library's copy would
// cost more than the copy.
inline void CopyTextBytes(char* out, const char* in, size_t n) {
    if (n >= 8 && n <= 16) {
        uint64_t head, tail;
        memcpy(&head, in, 8);
        memcpy(&tail, in + n - 8, 8);
        memcpy(out, &head, 8);
        memcpy(out + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
        uint32_t head, tail;
        memcpy(&head, in, 4);
        memcpy(&tail, in + n - 4, 4);
        memcpy(out, &head, 4);
        memcpy(out + n - 4, &tail, 4);
    } else if (n > 0 && n < 4) {
        // 1 to 3 bytes: the first, the middle and the last (some the same byte).
        char first = in[0], middle = in[n / 2], last = in[n - 1];
        out[0] = first;
        out[n / 2] = middle;
        out[n - 1] = last;
    } else if (n > 16) {
        memcpy(out, in, n);
    }
}

// CopyTextBytes for texts that fit a record's block (below 128 bytes): 16 bytes a step and the
// last 16 overlapping, with no call out.
inline void CopyShortText(char* out, const char* in, size_t n) {
    if (n <= 16) {
        CopyTextBytes(out, in, n);
        return;
    }
    uint64_t w[2];
    for (size_t i = 0; i + 16 < n; i += 16) {
        memcpy(w, in + i, 16);
        memcpy(out + i, w, 16);
    }
    memcpy(w, in + n - 16, 16);
    memcpy(out + n - 16, w, 16);
}

// Blocks of records freed on the main thread, kept by block size for the next records made there:
// short strings come and go by the million (a text joined, measured and dropped in a loop), and
// a block taken from here or put back costs a few loads and stores where the memory manager's free
// has to find the block's page first. The list is short, its blocks count as free memory in the
// manager's figures, and it is the main thread's alone (records dropped elsewhere go to the manager
// as before). With every allocation sent to malloc there is no such figure to keep: nothing is kept.
#ifdef RUNNER_MALLOC_ONLY
constexpr int32_t kKeptRecordBlocks = 0;
#else
constexpr int32_t kKeptRecordBlocks = 32;
#endif
constexpr int kRecordBlockSizes = sizeof(kInlineBlock) / sizeof(kInlineBlock[0]);
struct KeptRecordBlocks {
    void* head[kRecordBlockSizes] = {};
    // Written by the main thread alone, read by whichever thread asks for the free figures.
    std::atomic<int32_t> count[kRecordBlockSizes] = {};
};
KeptRecordBlocks s_KeptRecords;

uint64_t KeptRecordFreeBytes() {
    uint64_t bytes = 0;
    for (int k = 0; k < kRecordBlockSizes; ++k)
        bytes +=
            static_cast<uint64_t>(s_KeptRecords.count[k].load(std::memory_order_relaxed)) * kInlineBlock[k];
    return bytes;
}
// Counted from the start (the manager's sources are plain atomics, ready before any constructor runs).
const bool s_KeptRecordsCounted = kKeptRecordBlocks > 0 && (MemAddFreeBytesSource(KeptRecordFreeBytes), true);

// Index of an inline block size in kInlineBlock.
inline int RecordBlockIndex(size_t bytes) {
    return bytes <= kInlineBlock[0] ? 0 : bytes <= kInlineBlock[1] ? 1 : 2;
}

// Counts change on the main thread only: a load and a store, no locked step.
inline void AddKeptCount(int k, int32_t d) {
    s_KeptRecords.count[k].store(s_KeptRecords.count[k].load(std::memory_order_relaxed) + d,
                                 std::memory_order_relaxed);
}

inline __attribute__((always_inline)) void* TakeKeptRecordBlock(size_t bytes) {
    if (kKeptRecordBlocks == 0 || !IsMainThread()) return nullptr;
    const int k = RecordBlockIndex(bytes);
    void* block = s_KeptRecords.head[k];
    // A request above the manager's limit is refused as the manager would refuse it.
    if (!block || !MemSmallRequestAllowed(bytes)) return nullptr;
    Bucket_UnpoisonBlock(block, bytes);
    s_KeptRecords.head[k] = *static_cast<void**>(block);
    AddKeptCount(k, -1);
    return block;
}

// The block (of `bytes`) of a record with inline text, whose size its text's length tells; false when
// the list does not take it (another thread, or the list full).
inline __attribute__((always_inline)) bool KeepRecordBlock(RValueString* r, size_t bytes) {
    if (!s_KeptRecordsCounted || !IsMainThread()) return false;
    const int k = RecordBlockIndex(bytes);
    if (s_KeptRecords.count[k].load(std::memory_order_relaxed) >= kKeptRecordBlocks) return false;
    r->length = 0;
    *reinterpret_cast<void**>(r) = s_KeptRecords.head[k];
    s_KeptRecords.head[k] = r;
    AddKeptCount(k, 1);
    Bucket_PoisonFreeBlock(r, bytes);
    return true;
}

// The last reference is gone: the text (unless constant or inline) and the record.
__attribute__((noinline)) void FreeRecordAndText(RValueString* r) {
    if (r->text && ((uint32_t)r->length & STRING_CONST_BIT) == 0 && !HasInlineText(r))
        MemFree(const_cast<char*>(r->text));
    r->text = nullptr;
    r->length = 0;
    MemFree(r);
}
inline __attribute__((always_inline)) void FreeStringRecord(RValueString* r) {
    if (HasInlineText(r) && KeepRecordBlock(r, InlineBlockBytes(RecordBytesInline(r)))) return;
    FreeRecordAndText(r);
}

// A record of count 1 with room for an inline text of n bytes (text and length left to the caller).
// Inlined where records are made: a reused block costs only a few loads and stores.
inline __attribute__((always_inline)) RValueString* AllocStringRecord(size_t n) {
    size_t bytes = InlineBlockBytes(n);
    if (!bytes) bytes = kRecordBlockMin;
    auto* r = static_cast<RValueString*>(TakeKeptRecordBlock(bytes));
    if (!r) r = static_cast<RValueString*>(MemAlloc(bytes, __FILE__, __LINE__, false));
    if (!r) return nullptr;
    r->text = nullptr;
    r->refcount = 1;
    r->length = 0;
    return r;
}

// A record of count 1 with n bytes of text room, inline when short; the text's terminator is set, its
// bytes are the caller's. Null when out of memory; a record without text when the text could not
// be had.
RValueString* AllocStringRecordWithText(size_t n) {
    RValueString* r = AllocStringRecord(n);
    if (!r) return nullptr;
    char* text =
        n <= kInlineTextMax ? InlineText(r) : static_cast<char*>(MemAlloc(n + 1, __FILE__, __LINE__, false));
    if (!text) return r;
    text[n] = 0;
    r->text = text;
    return r;
}

void ReleaseArrayReference(RValue* v) {
    RValueArray* a = v->pArray;
    if (!a || !g_ArrayCopyOnWrite) return;
    --a->refcount;
    if (a->owner == 0) a->owner = g_ArrayOwner;
}

} // namespace

const char* const EmptyText = "";

// ---- string records ----

RValueString* NewStringRecord(const char* text) {
    if (!text) return AllocStringRecord(0);
    size_t n = strlen(text);
    // Every text a builtin makes ends here: one longer than a string holds is refused with the
    // exhaustion report, as the joins refuse one, and the record stays empty. Kept, its length (32
    // bits) read as the longest string and each search stopped there.
    if (!StringLengthFits(n)) return AllocStringRecord(0);
    RValueString* r = AllocStringRecordWithText(n);
    if (r && r->text) {
        memcpy(const_cast<char*>(r->text), text, n);
        r->length = ClampLength(n);
    }
    return r;
}

namespace {
// The bytes of a record's text: its length, unless clamped (then counted).
__attribute__((noinline)) size_t CountedBytes(const char* text) {
    return strlen(text);
}
inline size_t RecordBytes(const RValueString* r) {
    if (!r || !r->text) return 0;
    uint32_t n = (uint32_t)r->length & ~STRING_CONST_BIT;
    return n == (uint32_t)INT32_MAX ? CountedBytes(r->text) : n;
}

// A new text of a's na bytes followed by b's nb bytes; null (reported) when too long or out of memory.
char* JoinBytes(const char* a, size_t na, const char* b, size_t nb) {
    if (!StringLengthFits(na + nb)) return nullptr;
    char* out = static_cast<char*>(MemAlloc(na + nb + 1, __FILE__, __LINE__, false));
    if (!out) return nullptr;
    if (na) memcpy(out, a, na);
    if (nb) memcpy(out + na, b, nb);
    out[na + nb] = 0;
    return out;
}
} // namespace

namespace {
__attribute__((noinline)) RValueString* JoinRecords(const RValueString* a, const RValueString* b) {
    size_t na = RecordBytes(a), nb = RecordBytes(b);
    if (!StringLengthFits(na + nb)) return AllocStringRecord(0);
    RValueString* r = AllocStringRecordWithText(na + nb);
    if (!r || !r->text) return r;
    char* out = const_cast<char*>(r->text);
    // A side without record or text adds nothing (and has no text to read).
    const char* at = na ? a->text : EmptyText;
    const char* bt = nb ? b->text : EmptyText;
    if (na + nb <= kInlineTextMax) {
        CopyShortText(out, at, na);
        CopyShortText(out + na, bt, nb);
    } else {
        CopyTextBytes(out, at, na);
        CopyTextBytes(out + na, bt, nb);
    }
    r->length = ClampLength(na + nb);
    return r;
}
} // namespace

RValueString* JoinStringRecords(const RValueString* a, const RValueString* b) {
    // Two texts of known length that fit a record's block together: one block, two short copies.
    if (a && a->text && b && b->text) {
        const size_t na = (uint32_t)a->length & ~STRING_CONST_BIT,
                     nb = (uint32_t)b->length & ~STRING_CONST_BIT;
        if (na + nb <= kInlineTextMax) {
            RValueString* r = AllocStringRecord(na + nb);
            if (!r) return nullptr;
            char* out = InlineText(r);
            CopyShortText(out, a->text, na);
            CopyShortText(out + na, b->text, nb);
            out[na + nb] = 0;
            r->text = out;
            r->length = (int32_t)(na + nb);
            return r;
        }
    }
    return JoinRecords(a, b);
}

namespace {
// The append that needs more memory: an inline text that outgrew the record's block moves to a block
// of its own, a text of its own grows where it is.
__attribute__((noinline)) bool AppendMovingText(RValueString* a, const RValueString* b, size_t na,
                                                size_t nb) {
    char* grown;
    if (HasInlineText(a)) {
        grown = static_cast<char*>(MemAlloc(na + nb + 1, __FILE__, __LINE__, false));
        if (!grown) return false;
        memcpy(grown, a->text, na);
    } else {
        grown = static_cast<char*>(MemRealloc(const_cast<char*>(a->text), na + nb + 1, __FILE__, __LINE__));
        if (!grown) return false;
    }
    CopyTextBytes(grown + na, b->text, nb);
    grown[na + nb] = 0;
    a->text = grown;
    a->length = ClampLength(na + nb);
    return true;
}
} // namespace

namespace {
__attribute__((noinline)) bool AppendToOwnedRecord(RValueString* a, const RValueString* b) {
    size_t na = RecordBytes(a), nb = RecordBytes(b);
    if (nb == 0) return true;
    if (na + nb > MaxStringLength) return false; // the join reports it
    // b read after the block moved would be freed text: a is its only owner, so b is another record.
    if (b == a) return false;
    // Inline text grows in the record's block while it has room.
    if (!HasInlineText(a) || sizeof(RValueString) + na + nb + 1 > InlineBlockBytes(na))
        return AppendMovingText(a, b, na, nb);
    char* grown = InlineText(a);
    CopyTextBytes(grown + na, b->text, nb);
    grown[na + nb] = 0;
    a->length = ClampLength(na + nb);
    return true;
}
} // namespace

bool AppendToOwnedStringRecord(RValueString* a, const RValueString* b) {
    if (!a || !a->text || a->refcount != 1 || ((uint32_t)a->length & STRING_CONST_BIT)) return false;
    // The common case first, with nothing to call: an inline text (its length exact) that still has
    // room in its block for another record's text of known length.
    if (HasInlineText(a) && b && b->text && b != a) {
        const size_t na = RecordBytesInline(a);
        const uint32_t nb = (uint32_t)b->length & ~STRING_CONST_BIT;
        if (nb != (uint32_t)INT32_MAX && sizeof(RValueString) + na + nb + 1 <= InlineBlockBytes(na)) {
            char* text = InlineText(a);
            CopyShortText(text + na, b->text, nb);
            text[na + nb] = 0;
            a->length = (int32_t)(na + nb);
            return true;
        }
    }
    return AppendToOwnedRecord(a, b);
}

namespace {
// A reference the main thread drops, as DropStringRecord drops it there.
inline __attribute__((always_inline)) void DropOnMain(RValueString* r) {
    if (r->refcount-- == 1) FreeStringRecord(r);
}

#if defined(__SSE2__)
// 16 bytes of ones then 16 of zeros: the 16 bytes from 16 - n have their first n bytes set.
alignas(64) constexpr uint8_t kLeadingBytes[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline __m128i LeadingBytes(size_t n) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLeadingBytes + 16 - n));
}
// The texts of two inline records, na + nb bytes together (at most 15), written with their terminator
// and zeros to the 16 bytes at out (a record's block always has them after the record). Each text is
// read whole in one 16-byte load, which its block holds: a's from its start, b's from na bytes before
// it (its record's own bytes, masked off), so that b's bytes land after a's. out may be a's text.
inline void JoinShortTexts(char* out, const char* a, size_t na, const char* b, size_t nb) {
    const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i bt = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b - na));
    const __m128i fromA = LeadingBytes(na);
    const __m128i joined = _mm_or_si128(_mm_and_si128(fromA, at), _mm_andnot_si128(fromA, bt));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_and_si128(joined, LeadingBytes(na + nb)));
}
#endif

// The record freed by the last drop of a reference, then `answer` given back: the join's rare step
// out of line, so that its common case saves no registers.
__attribute__((noinline)) RValueString* FreeThenAnswer(RValueString* dropped, RValueString* answer) {
    FreeStringRecord(dropped);
    return answer;
}

// JoinStringReferences without its short case.
__attribute__((noinline)) RValueString* JoinStringReferencesGeneral(RValueString* l, RValueString* r) {
    RValueString* joined;
    // Only a left record of count 1 can grow: a shared one (a local's, a constant's) goes to the join.
    if (l && l->refcount == 1 && AppendToOwnedStringRecord(l, r)) {
        joined = l; // the record moves from the operand to the result
    } else {
        joined = JoinStringRecords(l, r);
        ReleaseStringRecord(l);
    }
    ReleaseStringRecord(r);
    return joined;
}
} // namespace

RValueString* JoinStringReferences(RValueString* l, RValueString* r) {
#if defined(__SSE2__)
    // Two inline texts that fit the smallest block together, on the main thread: the left one grown
    // where it is when the caller held its only reference, else joined into a kept block. Everything
    // else, and a block to be had from the memory manager, takes the general path.
    if (l && r && HasInlineText(l) && HasInlineText(r) && IsMainThread()) {
        const size_t nl = RecordBytesInline(l), nr = RecordBytesInline(r);
        if (nl + nr < 16) {
            if (l->refcount == 1) {
                JoinShortTexts(InlineText(l), InlineText(l), nl, InlineText(r), nr);
                l->length = static_cast<int32_t>(nl + nr);
                if (r->refcount-- == 1) return FreeThenAnswer(r, l);
                return l;
            }
            if (auto* out = static_cast<RValueString*>(TakeKeptRecordBlock(kInlineBlock[0]))) {
                JoinShortTexts(InlineText(out), InlineText(l), nl, InlineText(r), nr);
                out->text = InlineText(out);
                out->refcount = 1;
                out->length = static_cast<int32_t>(nl + nr);
                --l->refcount; // not its last reference: the count was not 1
                if (r->refcount-- == 1) return FreeThenAnswer(r, out);
                return out;
            }
        }
    }
#endif
    return JoinStringReferencesGeneral(l, r);
}

static RValueString* NewConstStringRecord(const char* text) {
    RValueString* r = AllocStringRecord(0);
    if (!r) return nullptr;
    if (text) {
        r->text = text;
        r->length = (int32_t)((uint32_t)ClampLength(strlen(text)) | STRING_CONST_BIT);
    }
    return r;
}

// Guards the drops of string references made off the main thread. Deliberately its own lock (it
// shares only the name with the allocator's), made on first use so values can be released during
// static start-up.
static Mutex& StringRefLock() {
    static Mutex* lock = new Mutex("MemoryManagerMutex");
    return *lock;
}

// Who drops string references: the main thread (scripts, builtins, the interpreter); the debugger's
// background thread, only while a modal dialog holds the main thread (started before the dialog,
// joined after it); never the collector's thread, whose freed objects hand their strings back in the
// decref list for the main thread to release; the audio, video, job-worker, HTTP and URL-opener
// threads hold no values. Copies raise the count with a plain increment on the thread that holds the
// value, so whenever the main thread drops a reference no other thread touches a count, and its drop
// is as plain as its copies (a lock or an atomic step there would order nothing, at a cost on every
// temporary string). Other threads drop theirs under the lock: several of them releasing copies of
// one record at once still free it once. A thread that starts to hold values while the main thread
// runs must hand them over to it, as the collector does.
static __attribute__((noinline)) void ReleaseStringRecordOffMain(RValueString* r) {
    MutexGuard guard(StringRefLock());
    if (r->refcount-- == 1) FreeStringRecord(r);
}
void DropStringRecord(RValueString* r) {
    if (!r) return;
    // Kept free of anything that needs a frame: the main thread's drop is a decrement and a test.
    if (!IsMainThread()) {
        ReleaseStringRecordOffMain(r);
        return;
    }
    DropOnMain(r);
}

// ---- release and copy ----

void FreeValue(RValue* v) {
    switch (v->Kind()) {
    case KIND_STRING: {
        // Cleared first, so the release is the last step (no frame kept for it).
        RValueString* r = v->pString;
        v->pString = nullptr;
        ReleaseStringRecord(r);
        break;
    }
    case KIND_ARRAY:
        ReleaseArrayReference(v);
        break;
    case KIND_PTR:
        if ((v->flags & VALUE_FLAG_OWNS_PTR) && v->ptr) delete static_cast<CValueOwnedObject*>(v->ptr);
        break;
    default:
        break;
    }
}

void DestroyValue(RValue* v) {
    if (IsCountedValue(*v)) FreeValue(v);
}
void DestroyValue2(RValue* v) {
    DestroyValue(v);
}

void CopyValueRef(RValue* dest, const RValue* src) {
    switch (src->Kind()) {
    case KIND_STRING:
        dest->pString = src->pString;
        if (dest->pString) ++dest->pString->refcount;
        break;
    case KIND_ARRAY: {
        RValueArray* a = src->pArray;
        dest->pArray = a;
        if (!a) break;
        if (g_ArrayCopyOnWrite) {
            ++a->refcount;
            if (a->owner == 0) a->owner = g_ArrayOwner;
        }
        GCWriteBarrier(CurrentContainer(), ArrayThingObject(a));
        break;
    }
    case KIND_STRUCT:
        dest->pObj = src->pObj;
        if (dest->pObj) GCWriteBarrier(CurrentContainer(), dest->pObj);
        break;
    default:
        dest->v64 = src->v64;
        break;
    }
}
void CopyValueRefMain(RValue* dest, const RValue* src) {
    CopyValueRef(dest, src);
}
void CopyValueRefVM(RValue* dest, const RValue* src) {
    CopyValueRef(dest, src);
}

void CopyValue(RValue* dest, const RValue* src) {
    // Read the source whole first: dest and src may overlap only when they are the same value.
    RValue s = *src;
    dest->kind = s.kind;
    dest->flags = s.flags;
    if (IsCountedKind(s.kind))
        CopyValueRef(dest, &s);
    else
        dest->v64 = s.v64;
}

RValue* CopyConstructValue(RValue* dest, const RValue* src) {
    CopyValue(dest, src);
    return dest;
}

void AssignValue(RValue* dest, const RValue* src) {
    if (dest == src) return;
    RValue s = *src;
    // Keep an array source alive while the destination (which may hold the same record) is released.
    RValueArray* guard = (s.Kind() == KIND_ARRAY) ? s.pArray : nullptr;
    if (guard) ++guard->refcount;
    if (IsCountedValue(*dest)) FreeValue(dest);
    if (guard) --guard->refcount;
    CopyValue(dest, &s);
}
void AssignValueAlt(RValue* dest, const RValue* src) {
    AssignValue(dest, src);
}

void AssignValueDirect(RValue* dest, const RValue* src) {
    RValue s = *src;
    // A string shared with the destination must survive the release of the destination.
    if (s.Kind() == KIND_STRING && s.pString) ++s.pString->refcount;
    if (IsCountedValue(*dest)) FreeValue(dest);
    CopyValue(dest, &s);
    if (s.Kind() == KIND_STRING && s.pString) ReleaseStringRecord(s.pString);
}

// ---- constructors ----

void InitUnsetValue(RValue* v) {
    v->kind = KIND_UNSET;
    v->v64 = 0;
}
void InitNumberFromInt(RValue* v, int i) {
    InitReal(v, (double)i);
}
void InitNumberFromFloat(RValue* v, float f) {
    InitReal(v, (double)f);
}
void InitBoolValue(RValue* v, uint8_t b) {
    v->kind = KIND_BOOL;
    v->val = (double)b;
}
void InitObjectValue(RValue* v, ZPObjectBase* obj) {
    v->kind = KIND_STRUCT;
    v->pObj = obj;
}
void InitRefFromAssetId(RValue* v, uint32_t packedId) {
    uint32_t type = packedId >> 24;
    uint32_t index = packedId & 0xFFFFFFu;
    uint32_t code = (type == 14) ? 0x4000001u : 0x1000000u + type;
    v->kind = KIND_REF;
    v->v64 = (int64_t)(((uint64_t)code << 32) | index);
}
void NewStringValue(RValue* v, const char* text) {
    v->kind = KIND_STRING;
    v->pString = NewStringRecord(text);
}
void MakeConstStringValue(RValue* v, const char* text) {
    v->kind = KIND_STRING;
    v->pString = NewConstStringRecord(text);
}

// ---- assigners ----

void SetStringValue(RValue* v, const char* text) {
    // The text may live in the record being released (s = s): copy it before the release.
    RValueString* r = NewStringRecord(text);
    if (IsCountedValue(*v)) FreeValue(v);
    v->v64 = 0;
    v->flags = 0;
    v->kind = KIND_STRING;
    v->pString = r;
}

void SetStringValueFromRecord(RValue* v, RValueString* record) {
    if (record) ++record->refcount; // before the release: the value may hold this very record
    if (IsCountedValue(*v)) FreeValue(v);
    v->v64 = 0;
    v->flags = 0;
    v->kind = KIND_STRING;
    v->pString = record;
}

void AssignReal(RValue* v, double d) {
    if (IsCountedValue(*v)) FreeValue(v);
    v->kind = KIND_NUMBER;
    v->val = d;
}
void AssignInt(RValue* v, int i) {
    AssignReal(v, (double)i);
}
void AssignFloat(RValue* v, float f) {
    AssignReal(v, (double)f);
}
void AssignBool(RValue* v, uint8_t b) {
    if (IsCountedValue(*v)) FreeValue(v);
    v->kind = KIND_BOOL;
    v->val = b ? 1.0 : 0.0;
}

// ---- readers ----

const char* ValueStringText(const RValue* v) {
    if (v->Kind() != KIND_STRING || !v->pString) return EmptyText;
    return v->pString->text ? v->pString->text : EmptyText;
}
const char* StringRecordText(const RValueString* record) {
    return record ? record->text : nullptr;
}
size_t StringRecordBytes(const RValueString* record) {
    return RecordBytes(record);
}
int StringRecordCharsCounted(const RValueString* record) {
    if (!record || !record->text) return 0;
    // An inline text's block runs on past it to a multiple of 16 bytes after the record: it is
    // counted 16 bytes a step, with no tail of single bytes. One step of ASCII (no top bit set), the
    // usual short text, is its byte count.
    if (HasInlineText(record)) {
        const size_t n = RecordBytesInline(record);
#if defined(__SSE2__)
        if (n <= 16) {
            const uint32_t high = static_cast<uint32_t>(
                _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(record->text))));
            if ((high & ((1u << n) - 1)) == 0) return static_cast<int>(n);
        }
#endif
        return Utf8_LengthPadded(record->text, n);
    }
    return Utf8_LengthN(record->text, RecordBytes(record));
}
ZPObjectBase* ValueAsObject(const RValue* v) {
    return v->Kind() == KIND_STRUCT ? v->pObj : nullptr;
}

// ---- text and memory ----

char* DuplicateString(const char* text) {
    if (!text) return nullptr;
    size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(MemAlloc(n, __FILE__, __LINE__, false));
    if (copy) memcpy(copy, text, n);
    return copy;
}

bool StringLengthFits(uint64_t length) {
    if (length <= MaxStringLength) return true;
    MemReportExhaustion(length + 1);
    return false;
}

char* RepeatText(const char* text, int64_t count) {
    size_t len = text ? strlen(text) : 0;
    if (count < 1 || len == 0) return DuplicateString("");
    uint64_t n = static_cast<uint64_t>(count);
    uint64_t bytes = n > (UINT64_MAX - 1) / len ? UINT64_MAX - 1 : n * len;
    if (!StringLengthFits(bytes)) return nullptr;
    size_t total = static_cast<size_t>(bytes);
    char* out = static_cast<char*>(MemAlloc(total + 1, __FILE__, __LINE__, false));
    if (!out) return nullptr;
    RepeatFill(reinterpret_cast<uint8_t*>(out), total, reinterpret_cast<const uint8_t*>(text), len, 0);
    out[total] = 0;
    return out;
}

char* ConcatText(const char* a, const char* b) {
    if (!a && !b) return nullptr;
    return JoinBytes(a, a ? strlen(a) : 0, b, b ? strlen(b) : 0);
}

size_t BoundedStrLen(const char* text, size_t n) {
    const void* z = memchr(text, 0, n);
    return z ? (size_t)(static_cast<const char*>(z) - text) : n;
}

char* WideToNarrowLossy(const char16_t* wide) {
    if (!wide) return nullptr;
    size_t n = 0;
    while (wide[n])
        ++n;
    char* out = static_cast<char*>(MemAlloc(n + 1, __FILE__, __LINE__, true));
    if (!out) return nullptr;
    for (size_t i = 0; i < n; ++i)
        out[i] = (char)(wide[i] & 0xFF);
    return out;
}

void* AllocMemory(size_t size) {
    return MemAlloc(size, __FILE__, __LINE__, false);
}
void FreeMemory(void* block) {
    MemFree(block);
}
void FreeMemoryVM(void* block) {
    MemFree(block);
}
void* ReallocMemory(void* block, size_t size) {
    return MemRealloc(block, size, __FILE__, __LINE__);
}
