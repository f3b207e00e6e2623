/*
 * Checks the binary form in which RValues are saved to an IBuffer and read back, from the exact
 * bytes of small values to damaged and random input. A value is written as a kind word followed by
 * its payload, and arrays nest by writing their items in the same way. Writing and reading share
 * one buffer position, so a test seeks back to the start between the two. Input for the reader is
 * either produced by the writer or assembled word by word in an allocated block.
 */
#include <cstring>
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Serialise.h"
#include "Platform/MemoryManager.h"
#include "values_support.h"

namespace values_serialise_test {

std::vector<uint8_t> Bytes(const IBuffer& b) {
    // Takes the used size and not the capacity, since a growing buffer may have spare room behind
    // the data.
    return std::vector<uint8_t>(b.m_data, b.m_data + b.m_usedSize);
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    // Lowest byte first, so the expected bytes do not depend on the byte order of the machine
    // running the test.
    for (int i = 0; i < 4; ++i)
        out.push_back((uint8_t)(v >> (8 * i)));
}
void PutF64(std::vector<uint8_t>& out, double d) {
    uint64_t bits;
    memcpy(&bits, &d, 8);
    for (int i = 0; i < 8; ++i)
        out.push_back((uint8_t)(bits >> (8 * i)));
}

TEST(Serialise, NumberIsItsKindAndAnAlignedDouble) {
    // With an alignment of 8 the kind takes bytes 0 to 3, padding fills 4 to 7 and the double
    // starts at 8, for 16 bytes in all.
    IBuffer b(0, BUFFER_GROW, 8);
    RValue n = Num(2.5);
    WriteValueToBuffer(&n, &b);
    std::vector<uint8_t> expected;
    PutU32(expected, 0);
    PutU32(expected, 0); // alignment padding before the f64
    PutF64(expected, 2.5);
    EXPECT_EQ(Bytes(b), expected);
    b.Seek(0, 0);
    RValue back{};
    ASSERT_TRUE(ReadValueFromBuffer(&back, &b));
    EXPECT_EQ(back.kind, KIND_NUMBER);
    EXPECT_EQ(back.val, 2.5);
}

TEST(Serialise, ASavedFileCannotNameAnAddress) {
    // A ptr value and kinds saved without their object (struct, method) read back as undefined, with
    // their payload read over so the next value still lines up.
    struct Case {
        uint32_t kind;
        // Tells whether eight payload bytes follow the kind word; of these kinds only the pointer
        // has them.
        bool payload;
    } cases[] = {{KIND_PTR, true}, {KIND_STRUCT, false}, {11, false}, {14, false}, {0x00FFFFF0, false}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes;
        PutU32(bytes, c.kind);
        if (c.payload) {
            for (int i = 0; i < 8; ++i)
                bytes.push_back(0x41); // 0x4141414141414141
        }
        // A second value follows directly. If the reader consumed too few or too many bytes for
        // the first, this one would not come back as 9.
        PutU32(bytes, KIND_INT32);
        PutU32(bytes, 9);
        uint8_t* block = static_cast<uint8_t*>(MemAlloc(bytes.size(), __FILE__, __LINE__, true));
        memcpy(block, bytes.data(), bytes.size());
        IBuffer b(block, (int32_t)bytes.size(), BUFFER_FIXED, 1, true);
        RValue back{};
        ASSERT_TRUE(ReadValueFromBuffer(&back, &b)) << c.kind;
        EXPECT_EQ(back.Kind(), (uint32_t)KIND_UNDEFINED) << c.kind;
        // The saved bits must be gone altogether, not just hidden behind another kind.
        EXPECT_EQ(back.v64, 0) << c.kind;
        RValue next{};
        ASSERT_TRUE(ReadValueFromBuffer(&next, &b)) << c.kind;
        EXPECT_EQ(next.Kind(), (uint32_t)KIND_INT32);
        EXPECT_EQ(next.v32, 9);
    }
}

TEST(Serialise, ArrayOfInt32AndStringHasTheExactLayout) {
    IBuffer b(0, BUFFER_GROW, 1);
    RValue hi = Str("hi");
    RValue a = Arr({I32(7), hi});
    WriteValueToBuffer(&a, &b);
    std::vector<uint8_t> expected;
    // The first 2 is the array kind and the second is the item count.
    PutU32(expected, 2);
    PutU32(expected, 2);
    // The first 7 is the int32 kind and the second is the value.
    PutU32(expected, 7);
    PutU32(expected, 7);
    PutU32(expected, 1);
    // A string has no length word and ends at its zero byte, so the whole array takes 23 bytes:
    // five words and three characters.
    expected.insert(expected.end(), {'h', 'i', 0});
    EXPECT_EQ(Bytes(b), expected);

    b.Seek(0, 0);
    RValue back{};
    ASSERT_TRUE(ReadValueFromBuffer(&back, &b));
    ASSERT_EQ(back.kind, KIND_ARRAY);
    // Reading must build an array of its own rather than point back at the one that was written.
    ASSERT_NE(back.pArray, a.pArray);
    ASSERT_EQ(back.pArray->length, 2);
    EXPECT_EQ(back.pArray->pItems[0].kind, KIND_INT32);
    EXPECT_EQ(back.pArray->pItems[0].v32, 7);
    EXPECT_STREQ(ValueStringText(&back.pArray->pItems[1]), "hi");
    EXPECT_EQ(back.pArray->owner, 0);
    EXPECT_EQ(back.pArray->refcount, 1);
    FreeValue(&hi);
}

TEST(Serialise, EveryKindRoundTrips) {
    // Starts at 16 bytes, far less than the values need, so the buffer has to grow during the
    // writes.
    IBuffer b(16, BUFFER_GROW, 4);
    RValue s = Str("text");
    RValue nested = Arr({Num(-1), Arr({}), Arr({Bool(1), s})});
    RValue values[] = {Num(-0.125),
                       Bool(1),
                       I32(-5),
                       I64(-(1ll << 40)),
                       Ref(0x1000001, 9),
                       Kind(KIND_UNDEFINED),
                       Kind(KIND_NULL),
                       Kind(KIND_UNSET),
                       Kind(KIND_PTR, 0x1234),
                       Kind(KIND_STRUCT, 0x40),
                       s,
                       nested};
    // All values go into one buffer, so a single misread also shifts the ones behind it.
    for (const RValue& v : values)
        WriteValueToBuffer(&v, &b);
    b.Seek(0, 0);
    for (const RValue& v : values) {
        RValue back{};
        ASSERT_TRUE(ReadValueFromBuffer(&back, &b)) << v.kind;
        // Addresses and objects are not saved: those read back as undefined.
        bool unsaved = v.Kind() == KIND_PTR || v.Kind() == KIND_STRUCT;
        EXPECT_EQ(back.kind, unsaved ? (uint32_t)KIND_UNDEFINED : v.kind);
        if (v.Kind() == KIND_STRING) {
            EXPECT_STREQ(ValueStringText(&back), "text");
        } else if (v.Kind() == KIND_ARRAY) {
            // The nested value holds a number, an empty array and a two-item array, which covers a
            // zero count in the middle of other data.
            ASSERT_EQ(back.pArray->length, 3);
            EXPECT_EQ(back.pArray->pItems[1].pArray->length, 0);
            RValueArray* inner = back.pArray->pItems[2].pArray;
            ASSERT_EQ(inner->length, 2);
            EXPECT_EQ(inner->pItems[0].kind, KIND_BOOL);
            EXPECT_STREQ(ValueStringText(&inner->pItems[1]), "text");
        } else if (unsaved) {
            EXPECT_EQ(back.v64, 0);
        } else {
            EXPECT_EQ(back.v64, v.v64) << v.kind;
        }
        if (IsCountedValue(back)) FreeValue(&back);
    }
    FreeValue(&s);
}

TEST(Serialise, AnArrayHoldingItselfIsCutWhereItRepeats) {
    IBuffer b(0, BUFFER_GROW, 1);
    RValue a = Arr({Num(1)});
    // Index 1 is one past the end, so this appends the array to itself and gives it two items.
    SetArrayElement(&a, &a, nullptr, 1);
    WriteValueToBuffer(&a, &b);
    b.Seek(0, 0);
    RValue back{};
    ASSERT_TRUE(ReadValueFromBuffer(&back, &b));
    ASSERT_EQ(back.pArray->length, 2);
    // The inner occurrence is saved as undefined, so the count of 2 still matches what follows and
    // the reader ends exactly at the last byte.
    EXPECT_EQ(back.pArray->pItems[1].kind, KIND_UNDEFINED);
    EXPECT_EQ(b.m_position, b.m_usedSize);
}

// `a = [a, a]` a few dozen times over: a value of a few arrays that stands for more items than any
// buffer holds. Writing it ends at the buffer's end (a fixed buffer full, a wrap buffer come round
// onto the value's start) rather than going on through every item; a small one is written whole.
TEST(Serialise, ArraysSharedOverAndOverStopAtTheBuffersEnd) {
    // Each round wraps the value in an array that refers to it twice, then drops the local handle
    // so that only the new array holds it. The number of arrays grows by one per round while the
    // number of leaves doubles.
    auto shared = [](int depth) {
        RValue a = Num(1);
        for (int d = 0; d < depth; ++d) {
            RValue b = Arr({Num(0), Num(0)});
            SetArrayElement(&b, &a, nullptr, 0);
            SetArrayElement(&b, &a, nullptr, 1);
            FreeValue(&a);
            a = b;
        }
        return a;
    };
    // 48 rounds stand for 2^48 leaves, about 281 million million, so writing them all would not
    // finish.
    RValue huge = shared(48);
    for (int32_t kind : {BUFFER_FIXED, BUFFER_WRAP}) {
        IBuffer b(4096, kind, 1);
        WriteValueToBuffer(&huge, &b);
        EXPECT_LE(b.m_usedSize, 4096) << kind;
    }
    FreeValue(&huge);

    // Ten rounds give 1024 leaves, few enough to be written in full and read back.
    RValue small = shared(10);
    IBuffer b(0, BUFFER_GROW, 1);
    WriteValueToBuffer(&small, &b);
    b.Seek(0, 0);
    RValue back{};
    ASSERT_TRUE(ReadValueFromBuffer(&back, &b));
    EXPECT_EQ(b.m_position, b.m_usedSize);
    const RValue* leaf = &back;
    for (int d = 0; d < 10; ++d) {
        ASSERT_EQ(leaf->Kind(), (uint32_t)KIND_ARRAY) << d;
        ASSERT_EQ(leaf->pArray->length, 2) << d;
        // Alternates between the first and second item, so the walk down checks both sides of the
        // doubling.
        leaf = &leaf->pArray->pItems[d % 2];
    }
    EXPECT_EQ(leaf->Kind(), (uint32_t)KIND_NUMBER);
    EXPECT_EQ(leaf->val, 1);
    FreeValue(&back);
    FreeValue(&small);
}

TEST(Serialise, MalformedBuffersAreRefusedWithinTheirBytes) {
    struct Case {
        const char* name;
        // The leading 2 is the array kind. In the case with a count of 3 only eight bytes remain,
        // although three items need at least a four-byte kind word each.
        std::vector<uint32_t> words;
    } cases[] = {
        {"negative count", {2, 0xFFFFFFFF}},
        {"huge count", {2, 0x7FFFFFFF, 0, 0}},
        {"count beyond the bytes left", {2, 3, 0, 0}},
        {"missing kind", {}},
        {"missing count", {2}},
        {"truncated element", {2, 1, 0}},
        {"truncated int32", {7}},
        {"nested huge count", {2, 1, 2, 0x10000000}},
    };
    for (const Case& c : cases) {
        // An exactly sized block: a sanitizer build catches any read past it.
        size_t n = c.words.size() * 4;
        // The block is at least one byte long even for the case without words, while the buffer is
        // still told that its size is 0.
        uint8_t* block = static_cast<uint8_t*>(MemAlloc(n ? n : 1, __FILE__, __LINE__, true));
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (n) memcpy(block, c.words.data(), n);
        IBuffer b(block, (int32_t)n, BUFFER_FIXED, 1, true);
        // Starts as a number, so finding undefined afterwards shows that a refused read overwrites
        // the target.
        RValue v = Num(5);
        EXPECT_FALSE(ReadValueFromBuffer(&v, &b)) << c.name;
        EXPECT_EQ(v.kind, KIND_UNDEFINED) << c.name;
    }
}

TEST(Serialise, ArbitraryBytesEndInACleanAnswer) {
    // Small kind words and counts are likelier than uniform noise, so arrays nest often.
    uint32_t seed = 12345;
    // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    const uint32_t words[] = {0, 1, 2, 3, 5, 7, 10, 13, 15, 0xFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF};
    for (int round = 0; round < 2000; ++round) {
        size_t n = next() % 64;
        uint8_t* block = static_cast<uint8_t*>(MemAlloc(n ? n : 1, __FILE__, __LINE__, true));
        // Fills whole words only; a size such as 63 leaves three bytes at the end that this loop
        // does not set.
        for (size_t i = 0; i + 4 <= n; i += 4) {
            // Three words in four come from the list above and the rest can be any value.
            uint32_t w = (next() & 3) ? words[next() % 12] : next();
            memcpy(block + i, &w, 4);
        }
        // The alignment is 1, 2, 4 or 8, which also moves the places where the reader skips
        // padding.
        IBuffer b(block, (int32_t)n, BUFFER_FIXED, (int32_t)(1u << (next() % 4)), true);
        RValue v{};
        // Either answer is accepted; what counts is where the reader stops and that a value it did
        // build can be freed.
        if (ReadValueFromBuffer(&v, &b)) {
            EXPECT_LE(b.m_position, b.m_size + 1); // a string may end on the block's end
            if (IsCountedValue(v)) FreeValue(&v);
        }
    }
}

TEST(Serialise, ArrayWithoutRecordReadsTheNextItemAsItsCount) {
    IBuffer b(0, BUFFER_GROW, 1);
    RValue none = Kind(KIND_ARRAY, 0);
    WriteValueToBuffer(&none, &b);
    // Only the kind word is written, with no count behind it. The zero written next therefore
    // takes the place of the count and reads back as an empty array.
    EXPECT_EQ(b.m_usedSize, 4);
    RValue zero = I32(0);
    b.Write(BUFFER_S32, &zero);
    b.Seek(0, 0);
    RValue back{};
    ASSERT_TRUE(ReadValueFromBuffer(&back, &b));
    ASSERT_NE(back.pArray, nullptr);
    EXPECT_EQ(back.pArray->length, 0);
}

TEST(Serialise, BufferReadInt32ConvertsThroughTheScratchValue) {
    IBuffer b(8, BUFFER_FIXED, 1);
    RValue v = I32(-77);
    b.Write(BUFFER_S32, &v);
    b.Seek(0, 0);
    EXPECT_EQ(BufferReadInt32(&b), -77);
    // The write covered only the first four of the eight bytes, so the second read finds the
    // untouched rest.
    EXPECT_EQ(BufferReadInt32(&b), 0);
    EXPECT_EQ(BufferReadInt32(&b), -3); // past the end: the read's -3 marker
}

} // namespace values_serialise_test
