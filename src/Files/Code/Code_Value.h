// The script value: one tagged 16-byte record shared in memory by runner code, the game's
// compiled routines and native extensions. Its layout and kind numbers are an interface.
#pragma once
#include <cstddef>
#include <cstdint>
#include "Platform/Thread.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

class ZPObjectBase;
class GCArrayThing;
class CInstance;
struct RValueArray;

// Kinds, as `typeof` names them.
enum RValueKind : uint32_t {
    KIND_NUMBER = 0,
    KIND_STRING = 1,
    KIND_ARRAY = 2,
    KIND_PTR = 3,
    KIND_VEC3 = 4,
    KIND_UNDEFINED = 5,
    KIND_STRUCT = 6, // "method" when the object is a CScriptRef
    KIND_INT32 = 7,
    KIND_VEC4 = 8,
    KIND_VEC44 = 9,
    KIND_INT64 = 10,
    KIND_ACCESSOR = 11,
    KIND_NULL = 12,
    KIND_BOOL = 13,
    KIND_ITERATOR = 14,
    KIND_REF = 15,
    KIND_UNSET = 0x00FFFFFF,
};
constexpr uint32_t KIND_MASK = 0x00FFFFFF;
// Bit (kind mod 32) of this mask marks the counted kinds: string, array, struct.
constexpr uint32_t COUNTED_KIND_MASK = 0x46;
// Flag bit 3 on a "ptr" value: the value owns the object it points to.
constexpr uint32_t VALUE_FLAG_OWNS_PTR = 1u << 3;
// On a "ptr" value: an array element handle of the interpreter (see GetArrayElement), not an address.
constexpr uint32_t VALUE_FLAG_ELEMENT_HANDLE = 1u << 30;

// What an owning "ptr" value points to: releasing the value runs its deleting destructor.
class CValueOwnedObject {
  public:
    virtual ~CValueOwnedObject() = default;
};

// Payload of a string value. Length's top bit marks constant text that is never freed.
struct RValueString {
    const char* text;
    int32_t refcount;
    int32_t length;
};
constexpr uint32_t STRING_CONST_BIT = 0x80000000u;

struct RValue {
    union {
        double val;
        int32_t v32;
        int64_t v64;
        void* ptr;
        RValueString* pString;
        RValueArray* pArray;
        ZPObjectBase* pObj;
    };
    uint32_t flags;
    uint32_t kind;

    [[gnu::always_inline]] uint32_t Kind() const { return kind & KIND_MASK; }
};
static_assert(sizeof(RValue) == 16, "RValue is a 16-byte record");
static_assert(alignof(RValue) == 8, "RValue is 8-byte aligned");

[[gnu::always_inline]] inline bool IsCountedKind(uint32_t kind) {
    return ((COUNTED_KIND_MASK >> (kind & 31)) & 1u) != 0;
}
// Kinds whose value holds something to release: the counted ones and a pointer (which may own what it
// points to). One bit test by kind mod 32; a kind out of range answers as its low bits do, and the
// release it then gets is the general one, which knows it.
inline bool HoldsRelease(uint32_t kind) {
    constexpr uint32_t kHeld = COUNTED_KIND_MASK | (1u << KIND_PTR);
    return ((kHeld >> (kind & 31)) & 1u) != 0;
}
// Kinds whose FreeValue does anything: a string or array drops a count, a pointer may own what it points
// to. A struct is the collector's: dropping a value of it releases nothing.
inline bool ReleaseDoesWork(uint32_t kind) {
    constexpr uint32_t kReleased = (1u << KIND_STRING) | (1u << KIND_ARRAY) | (1u << KIND_PTR);
    return ((kReleased >> (kind & 31)) & 1u) != 0;
}
inline bool IsCountedValue(const RValue& v) {
    return IsCountedKind(v.kind);
}
// Kinds held whole in a value's own 16 bytes, with no record, object or accessor behind them.
[[gnu::always_inline]] inline bool IsPlainKind(uint32_t kind) {
    constexpr uint32_t kPlain =
        (1u << KIND_NUMBER) | (1u << KIND_INT32) | (1u << KIND_INT64) | (1u << KIND_BOOL);
    return kind < 32 && ((kPlain >> kind) & 1u) != 0;
}

// Release and copy.
void FreeValue(RValue* v);
void DestroyValue(RValue* v);
void DestroyValue2(RValue* v);
void CopyValueRef(RValue* dest, const RValue* src);
void CopyValueRefMain(RValue* dest, const RValue* src);
void CopyValueRefVM(RValue* dest, const RValue* src);
void CopyValue(RValue* dest, const RValue* src);
RValue* CopyConstructValue(RValue* dest, const RValue* src);
void AssignValue(RValue* dest, const RValue* src);
void AssignValueAlt(RValue* dest, const RValue* src);
void AssignValueDirect(RValue* dest, const RValue* src);

// Constructors: write a fresh value, the previous content is not released.
void InitUnsetValue(RValue* v);
// undefined, holding nothing (what was there is not freed)
inline void InitUndefinedValue(RValue* v) {
    v->v64 = 0;
    v->flags = 0;
    v->kind = KIND_UNDEFINED;
}
inline void InitReal(RValue* v, double d) {
    v->kind = KIND_NUMBER;
    v->val = d;
}
void InitNumberFromInt(RValue* v, int i);
void InitNumberFromFloat(RValue* v, float f);
void InitBoolValue(RValue* v, uint8_t b);
void InitObjectValue(RValue* v, ZPObjectBase* obj);
void InitRefFromAssetId(RValue* v, uint32_t packedId);
void NewStringValue(RValue* v, const char* text);
void MakeConstStringValue(RValue* v, const char* text);

// Assigners: release the previous content when counted, then write.
void SetStringValue(RValue* v, const char* text);
void SetStringValueFromRecord(RValue* v, RValueString* record);
void AssignReal(RValue* v, double d);
void AssignInt(RValue* v, int i);
void AssignFloat(RValue* v, float f);
void AssignBool(RValue* v, uint8_t b);

// Readers.
const char* ValueStringText(const RValue* v);
const char* StringRecordText(const RValueString* record);
// The bytes of a record's text before its terminator, known without counting for all but texts
// longer than the length field holds (0 for no record or no text).
size_t StringRecordBytes(const RValueString* record);
// The characters (UTF-8 code points) of a record's text before its terminator (0 for no record or no
// text). StringRecordCharsCounted counts them; StringRecordChars answers the usual short text (ASCII,
// at most 16 bytes, held in its record's block) without a call.
int StringRecordCharsCounted(const RValueString* record);
inline int StringRecordChars(const RValueString* record) {
#if defined(__SSE2__)
    // A text held in its record's block starts right after the record, and the block holds 16 bytes
    // from there: one load tells whether its first n bytes are all ASCII (no top bit set).
    if (record && record->text == reinterpret_cast<const char*>(record + 1)) {
        const uint32_t n = static_cast<uint32_t>(record->length);
        if (n <= 16) {
            const uint32_t high = static_cast<uint32_t>(
                _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(record + 1))));
            if ((high & ((1u << n) - 1)) == 0) return static_cast<int>(n);
        }
    }
#endif
    return StringRecordCharsCounted(record);
}
ZPObjectBase* ValueAsObject(const RValue* v);

// String records.
RValueString* NewStringRecord(const char* text); // copy of the text, count 1
// A record of a's text followed by b's (a null text reads as ""), count 1, made with one copy of each;
// its text is null when the result would be longer than a string may be.
RValueString* JoinStringRecords(const RValueString* a, const RValueString* b);
// Appends b's text to the record a held by its only owner (count 1, text of its own), growing it in
// place; false, a unchanged, when a is shared or constant or its memory could not grow.
bool AppendToOwnedStringRecord(RValueString* a, const RValueString* b);
// The join of the left operand l and the right operand r, whose references the caller gives up (either
// may be null): l itself, grown in place, when the caller held its only reference and it can grow, else
// JoinStringRecords' new record. Answers a record of count 1 (null as JoinStringRecords answers it).
RValueString* JoinStringReferences(RValueString* l, RValueString* r);
// Drops a reference; the last one frees the record (threads: see its definition).
void DropStringRecord(RValueString* record);
// DropStringRecord, with its most common case where the value is released: the main thread dropping one
// of several references only lowers the count. The thread is asked first: another thread reads no count
// outside DropStringRecord's lock.
inline void ReleaseStringRecord(RValueString* record) {
    if (record && IsMainThread() && record->refcount > 1) {
        --record->refcount;
        return;
    }
    DropStringRecord(record);
}

// Text and memory routines (runner memory).
char* DuplicateString(const char* text);
// a followed by b; null when both are null, or (after the exhaustion report) when the result would be
// longer than a string can hold.
char* ConcatText(const char* a, const char* b);
// The longest text a string value holds: its record keeps the length in 31 bits.
constexpr uint64_t MaxStringLength = 0x7FFFFFFF;
// False, after the memory manager's exhaustion report for the text and its terminator, when a text of
// `length` bytes is longer than a string can hold. Checked before a text is built.
bool StringLengthFits(uint64_t length);
// `count` copies of the text in a new runner block, sized once before copying ("" for a count below 1
// or an empty text); null, after the exhaustion report, when the result would not fit a string.
char* RepeatText(const char* text, int64_t count);
size_t BoundedStrLen(const char* text, size_t n);
extern const char* const EmptyText;
char* WideToNarrowLossy(const char16_t* wide);
void* AllocMemory(size_t size);
void FreeMemory(void* block);
void FreeMemoryVM(void* block);
void* ReallocMemory(void* block, size_t size);
