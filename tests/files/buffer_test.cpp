// Binary buffers: typed values of every data type, alignment, the end of the block for every kind,
// fill, copies, digests and zlib streams. Offsets, sizes and positions at their limits never touch
// memory outside the block and never hang.
#include <zlib.h>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include "Files/Buffer/IBuffer.h"
#include "files/files_support.h"
#include "Platform/MemoryManager.h"
#include "support/live_process.h"
#include "support/sanitizer.h"

using namespace files_test;

namespace {

std::string Bytes(const IBuffer& b) {
    return std::string(reinterpret_cast<const char*>(b.m_data), (size_t)b.m_size);
}
// A digest's result as text, whichever kind it is.
std::string Show(const RValue& v) {
    return v.Kind() == KIND_STRING ? std::string(ValueStringText(&v)) : std::to_string(NumOf(v));
}
std::string Used(const IBuffer& b) {
    return std::string(reinterpret_cast<const char*>(b.m_data), (size_t)b.m_usedSize);
}

TEST(Buffer, EveryDataTypeRoundTrips) {
    struct Case {
        int32_t type;
        RValue in;
        uint32_t kind;
        double out;
    } cases[] = {
        {BUFFER_U8, Num(300), KIND_INT32, 44},
        {BUFFER_S8, Num(200), KIND_INT32, -56},
        {BUFFER_U16, Num(70000), KIND_INT32, 4464},
        {BUFFER_S16, Num(-2), KIND_INT32, -2},
        {BUFFER_U32, Num(4294967295.0), KIND_INT64, 4294967295.0},
        {BUFFER_S32, Num(-5), KIND_INT32, -5},
        {BUFFER_F16, Num(0.5), KIND_NUMBER, 0.5},
        {BUFFER_F16, Num(-65504), KIND_NUMBER, -65504},
        {BUFFER_F32, Num(1.5), KIND_NUMBER, 1.5},
        {BUFFER_F64, Num(1e300), KIND_NUMBER, 1e300},
        {BUFFER_BOOL, Num(5), KIND_INT32, 1},
        {BUFFER_U64, I64(INT64_MIN + 3), KIND_INT64, (double)(INT64_MIN + 3)},
    };
    IBuffer b(0, BUFFER_GROW, 1);
    for (Case& c : cases)
        ASSERT_EQ(b.Write(c.type, &c.in), 0) << c.type;
    RValue text = Str("tail");
    ASSERT_EQ(b.Write(BUFFER_STRING, &text), 0);
    ASSERT_EQ(b.Write(BUFFER_TEXT, &text), 0);
    FreeValue(&text);
    b.Seek(0, 0);
    for (const Case& c : cases) {
        RValue v{};
        ASSERT_EQ(b.Read(c.type, &v), 0) << c.type;
        EXPECT_EQ(v.Kind(), c.kind) << c.type;
        EXPECT_EQ(NumOf(v), c.out) << c.type;
    }
    RValue s{};
    ASSERT_EQ(b.Read(BUFFER_STRING, &s), 0);
    EXPECT_EQ(TextOf(s), "tail");
    ASSERT_EQ(b.Read(BUFFER_TEXT, &s), 0); // text reads like a string: to the end of the block here
    EXPECT_EQ(TextOf(s), "tail");
    FreeValue(&s);
    EXPECT_EQ(b.m_usedSize, b.m_position - 1); // the string read stepped over its missing NUL
    RValue v = Num(1);
    EXPECT_EQ(b.Write(14, &v), -1);
    EXPECT_EQ(b.Write(0, &v), -1);
}

TEST(Buffer, HalfPrecisionConversions) {
    // Every half converts to a float and back unchanged (NaNs keep sign and payload).
    for (uint32_t h = 0; h < 65536; ++h) {
        float f = HalfToFloat((uint16_t)h);
        const bool nan = (h & 0x7C00) == 0x7C00 && (h & 0x3FF);
        if (nan) {
            uint32_t bits;
            memcpy(&bits, &f, 4);
            EXPECT_EQ(bits, (uint32_t)(h & 0x8000) << 16 | 0x7F800000u | (h & 0x3FF) << 13) << h;
            EXPECT_EQ(FloatToHalf(f), (h & 0x8000) | 0x7E00) << h;
        } else {
            EXPECT_EQ(FloatToHalf(f), h) << h;
        }
    }
    EXPECT_EQ(FloatToHalf(65504), 0x7BFF);
    EXPECT_EQ(FloatToHalf(65520), 0x7C00); // rounds above the largest half: infinity
    EXPECT_EQ(FloatToHalf(-INFINITY), 0xFC00);
    EXPECT_EQ(FloatToHalf(1e-8), 0x0000); // below the smallest subnormal
    EXPECT_EQ(FloatToHalf(-1e-8), 0x8000);
    EXPECT_EQ(FloatToHalf(1.00048828125), 0x3C01); // a tie rounds away from zero
    EXPECT_EQ(HalfToFloat(0x0001), std::ldexp(1.0f, -24));
}

TEST(Buffer, AlignmentRequestsAndTypedPlacement) {
    struct {
        int32_t request, alignment;
    } cases[] = {{0, 1}, {1, 1}, {3, 4}, {8, 8}, {511, 512}, {512, 1}, {1024, 1}, {-1, 512}};
    for (auto c : cases)
        EXPECT_EQ(IBuffer(4, BUFFER_FIXED, c.request).m_alignment, c.alignment) << c.request;
    IBuffer b(0, BUFFER_GROW, 4);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.m_data) % 4, 0u);
    RValue one = Num(1), two = Num(0x01020304);
    b.Write(BUFFER_U8, &one);
    b.Write(BUFFER_U32, &two);
    EXPECT_EQ(b.m_position, 8);
    EXPECT_EQ(Used(b), std::string("\x01\0\0\0\x04\x03\x02\x01", 8));
}

TEST(Buffer, WrapBuffersKeepValuesAlignedToTheEndlessStream) {
    IBuffer b(6, BUFFER_WRAP, 4);
    RValue v = Num(0x11223344), w = Num(0x55667788);
    ASSERT_EQ(b.Write(BUFFER_U32, &v), 0);
    ASSERT_EQ(b.Write(BUFFER_U32, &w), 0); // 4 and 5, then 0 and 1
    EXPECT_EQ(b.m_position, 2);
    EXPECT_EQ(b.m_wrapOffset, 2);
    EXPECT_EQ(Bytes(b), std::string("\x66\x55\x22\x11\x88\x77", 6));
    EXPECT_EQ(b.m_usedSize, 6) << "bytes written up to the end count as used";
    // Stream offset 8 is block offset 2: the next u32 starts there without padding.
    ASSERT_EQ(b.Write(BUFFER_U32, &v), 0);
    EXPECT_EQ(b.m_position, 0);
    EXPECT_EQ(b.Seek(1, -13), 5);
    RValue out{};
    b.Seek(0, 4);
    EXPECT_EQ(Bytes(b), std::string("\x66\x55\x44\x33\x22\x11", 6));
    ASSERT_EQ(b.Read(BUFFER_U32, &out), 0); // round the end
    EXPECT_EQ(NumOf(out), (double)0x55661122u);
    b.Peek(4, BUFFER_U16, &out);
    EXPECT_EQ(NumOf(out), 0x1122);
    b.Peek(10, BUFFER_U8, &out); // 10 mod 6
    EXPECT_EQ(NumOf(out), 0x22);
}

TEST(Buffer, EmptyBuffersOfEveryKindEndEveryOperation) {
    for (int32_t kind : {BUFFER_FIXED, BUFFER_GROW, BUFFER_WRAP, BUFFER_VERTEX}) {
        SCOPED_TRACE(kind);
        IBuffer b(0, kind, 4);
        RValue v = Num(7), out{};
        int32_t w = b.Write(BUFFER_U8, &v);
        EXPECT_EQ(w, kind == BUFFER_GROW ? 0 : -2);
        if (kind == BUFFER_GROW) b.Resize(0);
        EXPECT_EQ(b.Read(BUFFER_U8, &out), -1);
        b.Seek(1, -100);
        b.Seek(1, 100);
        b.Peek(3, BUFFER_U8, &out);
        b.Peek(0, BUFFER_STRING, &out);
        b.Poke(3, BUFFER_U8, &v);
        b.Fill(0, 100, BUFFER_U8, &v, -1, true);
        b.Fill(-5, -1, BUFFER_U16, &v, 3, false);
        uint8_t raw[8];
        EXPECT_EQ(b.ReadRaw(raw, 1, 8), 0);
        b.WriteRaw(raw, 1, 0);
        b.MD5(&out, 0, -1);
        b.CRC32(&out, 3, 100);
        b.Base64Encode(&out, 0, -1);
        int32_t n = -1;
        EXPECT_EQ(b.Compress(0, -1, &n), nullptr);
        EXPECT_EQ(b.Decompress(&n), nullptr);
        if (IsCountedValue(out)) FreeValue(&out);
    }
}

// A buffer resized to 1 GB, or grown by a write 1 GB past its end, costs the bytes written: the new
// bytes read as zero without the system backing every page of them (clearing them by hand did).
TEST(Buffer, GrowingFarPastTheWrittenBytesCostsOnlyThose) {
    for (bool byWrite : {false, true}) {
        SCOPED_TRACE(byWrite ? "write past the end" : "resize");
        IBuffer b(16, BUFFER_GROW, 1);
        RValue v = Num(7);
        b.Write(BUFFER_U8, &v);
        const long before = test_support::ProcessStatusKb(getpid(), "VmHWM:");
        if (byWrite) {
            b.Seek(0, 1 << 30);
            b.Write(BUFFER_U8, &v);
        } else {
            b.Resize(1 << 30);
        }
        ASSERT_GE(b.m_size, 1 << 30);
        EXPECT_EQ(b.m_data[0], 7);
        EXPECT_EQ(b.m_data[1], 0);
        EXPECT_EQ(b.m_data[b.m_size - 1], 0);
#ifndef TEST_HAVE_TSAN
        EXPECT_LT(test_support::ProcessStatusKb(getpid(), "VmHWM:") - before, 256l << 10) << "kilobytes";
#endif
    }
}

TEST(Buffer, SizesAndPositionsAtTheirLimits) {
    IBuffer negative(-5, BUFFER_FIXED, 1);
    EXPECT_EQ(negative.m_size, 0);
    IBuffer b(8, BUFFER_GROW, 1);
    EXPECT_EQ(b.Resize(-1), 0);
    EXPECT_EQ(b.m_size, 8);
    RValue v = Num(1);
    b.Seek(0, INT32_MAX - 2);
    EXPECT_EQ(b.Write(BUFFER_U32, &v), -2) << "the end would pass 2^31 - 1";
    EXPECT_EQ(b.m_size, 8);
    EXPECT_EQ(b.Seek(1, INT32_MAX), INT32_MAX);
    b.Seek(0, INT32_MAX - 1);
    uint8_t byte = 1;
    EXPECT_EQ(b.WriteArray(BUFFER_U8, &byte, 2), -2);
    EXPECT_EQ(b.WriteRaw(&byte, 1, 2), 0);
    EXPECT_EQ(b.ReadRaw(&byte, INT32_MAX, INT32_MAX), 0);
    EXPECT_EQ(b.m_size, 8);
    // Growth doubles from 4.
    IBuffer g;
    g.Write(BUFFER_U8, &v);
    EXPECT_EQ(g.m_size, 4);
    g.Seek(0, 4);
    g.Write(BUFFER_U64, &v);
    EXPECT_EQ(g.m_size, 16);
    // A fixed buffer refuses what does not fit and reads -3 past its end.
    IBuffer f(3, BUFFER_FIXED, 1);
    EXPECT_EQ(f.Write(BUFFER_U32, &v), -2);
    RValue out{};
    EXPECT_EQ(f.Read(BUFFER_U32, &out), -1);
    EXPECT_EQ(NumOf(out), -3);
    f.Seek(0, 3);
    EXPECT_EQ(f.Read(BUFFER_U8, &out), -1);
    EXPECT_EQ(NumOf(out), -3);
}

TEST(Buffer, FillPlacesValuesAtTheAlignmentOrStride) {
    IBuffer a(8, BUFFER_FIXED, 4);
    RValue seven = Num(7);
    memset(a.m_data, 0xEE, 8);
    a.Fill(0, 8, BUFFER_U8, &seven, -1, true);
    EXPECT_EQ(Bytes(a), std::string("\x07\0\0\0\x07\0\0\0", 8));
    EXPECT_EQ(a.m_usedSize, 8);

    IBuffer s(10, BUFFER_FIXED, 1);
    memset(s.m_data, 0xEE, 10);
    RValue word = Num(0x0102);
    s.Fill(0, -1, BUFFER_U16, &word, 3, false); // at 0, 3, 6; the last place (9) has one byte left
    EXPECT_EQ(Bytes(s), std::string("\x02\x01\xEE\x02\x01\xEE\x02\x01\xEE\xEE", 10));
    EXPECT_EQ(s.m_usedSize, 10);

    IBuffer w(5, BUFFER_WRAP, 1);
    w.Fill(3, 4, BUFFER_U8, &seven, -1, true); // round the end
    EXPECT_EQ(Bytes(w), std::string("\x07\x07\0\x07\x07", 5));
    RValue empty = Str("");
    w.Fill(0, 100, BUFFER_TEXT, &empty, -1, true); // a value of no bytes ends (all padding)
    FreeValue(&empty);
    EXPECT_EQ(Bytes(w), std::string(5, '\0'));
}

// What a fill must leave, worked out one stream byte at a time: values at the stride, or at the
// alignment after the end of the one before, the gaps and a short remainder zeroed, a wrap buffer's stream
// folded into its block; and the used size raised to the range's end.
std::string FillModel(const IBuffer& b, int64_t offset, int64_t size, std::string value, int64_t stride,
                      int32_t* used) {
    std::string block = Bytes(b);
    if (stride > 0 && (int64_t)value.size() > stride) value.resize((size_t)stride);
    const int64_t n = b.m_size, a = b.m_alignment, w = (int64_t)value.size();
    const bool wrap = b.m_kind == BUFFER_WRAP;
    if (size < 0) size = n;
    if (wrap) {
        offset = (offset % n + n) % n;
    } else {
        if (offset < 0 || offset >= n) return block;
        size = std::min(size, n - offset);
    }
    const int64_t end = offset + size;
    auto next = [&](int64_t p) { return stride > 0 ? p + stride : (p + a - 1) / a * a; };
    for (int64_t q = offset, place = next(offset - (stride > 0 ? stride : 0)); q < end; ++q) {
        if (q >= place + w && w > 0) place = next(stride > 0 ? place : place + w);
        const bool inValue = w > 0 && q >= place && place + w <= end;
        block[(size_t)(q % n)] = inValue ? value[(size_t)(q - place)] : '\0';
    }
    *used = std::max<int32_t>(b.m_usedSize, (int32_t)std::min(end, n));
    return block;
}

// Every kind, alignment and type, with offsets and sizes at and past the ends, sizes that are not
// a multiple of the value, and ranges that go round a wrap buffer more than once.
TEST(Buffer, FillMatchesTheByteByByteModel) {
    struct Value {
        int32_t type;
        RValue value;
        std::string bytes;
    };
    RValue text = Str("abcde"), string = Str("xyz");
    const Value values[] = {
        {BUFFER_U8, Num(0x41), "A"},
        {BUFFER_U16, Num(0x4241), "AB"},
        {BUFFER_U32, Num(0x44434241), "ABCD"},
        {BUFFER_F64, Num(1.5), std::string("\0\0\0\0\0\0\xF8\x3F", 8)},
        {BUFFER_STRING, string, std::string("xyz\0", 4)},
        {BUFFER_TEXT, text, "abcde"},
    };
    struct Range {
        int32_t offset, size;
    } ranges[] = {{0, -1}, {0, 37}, {3, 10}, {5, 1}, {36, 5}, {-3, 8}, {40, 4}, {7, 100}, {-50, 123}};
    for (int32_t kind : {BUFFER_FIXED, BUFFER_GROW, BUFFER_WRAP})
        for (int32_t alignment : {1, 2, 4, 8})
            for (const Value& v : values)
                for (const Range& r : ranges)
                    for (int32_t stride : {-1, 3, 6}) {
                        SCOPED_TRACE(testing::Message()
                                     << "kind " << kind << " alignment " << alignment << " type " << v.type
                                     << " offset " << r.offset << " size " << r.size << " stride " << stride);
                        IBuffer b(37, kind, alignment);
                        memset(b.m_data, 0xEE, 37);
                        b.m_usedSize = 2;
                        int32_t used = b.m_usedSize;
                        const std::string expected = FillModel(b, r.offset, r.size, v.bytes, stride, &used);
                        RValue value = v.value;
                        b.Fill(r.offset, r.size, v.type, &value, stride, true);
                        EXPECT_EQ(Bytes(b), expected);
                        EXPECT_EQ(b.m_usedSize, used);
                    }
    FreeValue(&text);
    FreeValue(&string);
}

// Filling costs what writing the bytes once costs: clearing a large buffer, or a range that goes
// round a small wrap buffer many times, does not take a step for each value.
TEST(Buffer, FillsOfLargeRangesTakeNoStepPerValue) {
    RValue seven = Num(7);
    IBuffer large(256 << 20, BUFFER_FIXED, 1);
    IBuffer tiny(3, BUFFER_WRAP, 1);
    const double start = ThreadCpuSeconds();
    large.Fill(0, -1, BUFFER_U8, &seven, -1, true);
    tiny.Fill(1, INT32_MAX, BUFFER_U8, &seven, -1, true);
    const double seconds = ThreadCpuSeconds() - start;
    EXPECT_LT(seconds, 1.5);
    EXPECT_EQ(large.m_data[0] + large.m_data[(256 << 20) - 1], 14);
    EXPECT_EQ(Bytes(tiny), "\x07\x07\x07");
}

TEST(Buffer, CopiesClipOrWrapBothSides) {
    const uint8_t src[] = {1, 2, 3, 4, 5};
    IBuffer fixed(4, BUFFER_FIXED, 1);
    EXPECT_EQ(Buffer_CopyFromMemory(&fixed, src, 5, 1, -1, 2, false, false, false), 4);
    EXPECT_EQ(Bytes(fixed), std::string("\0\0\x02\x03", 4));
    EXPECT_EQ(Buffer_CopyFromMemory(&fixed, src, 5, 0, 3, 4, false, false, false), -1);
    EXPECT_EQ(Buffer_CopyFromMemory(&fixed, src, 0, 0, 3, 0, false, false, false), -1);
    IBuffer wrap(4, BUFFER_WRAP, 1);
    EXPECT_EQ(Buffer_CopyFromMemory(&wrap, src, 5, 3, 4, 7, false, true, true), 3); // 4,5,1,2 from 3
    EXPECT_EQ(Bytes(wrap), std::string("\x05\x01\x02\x04", 4));
    IBuffer grow(0, BUFFER_GROW, 1);
    EXPECT_EQ(Buffer_CopyFromMemory(&grow, src, 5, -9, 100, -4, true, false, false), 5);
    EXPECT_EQ(Used(grow), std::string("\x01\x02\x03\x04\x05", 5));
    uint8_t dest[3] = {};
    EXPECT_EQ(Buffer_CopyBetweenMemory(dest, 3, src, 5, 2, 9, 1, false, false), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dest), 3), std::string("\0\x03\x04", 3));
    // A buffer never copies into itself (growing would free the bytes it copies).
    grow.CopyTo(0, 5, &grow, 3);
    EXPECT_EQ(Used(grow), std::string("\x01\x02\x03\x04\x05", 5));
    grow.CopyTo(1, 2, &fixed, 0);
    EXPECT_EQ(Bytes(fixed), std::string("\x02\x03\x02\x03", 4));
}

// A short source read round and round into a large wrapping destination (what buffer_load_partial
// of a small file does): every byte in place, and the work that of writing the destination once.
TEST(Buffer, ShortSourceRoundALargeWrapBuffer) {
    const uint8_t src[] = {1, 2, 3};
    const int32_t size = 1 << 24;
    IBuffer wrap(size, BUFFER_WRAP, 1);
    // From source offset 2 into destination offset 7, a lap and five bytes more than the buffer.
    const int64_t count = int64_t{size} + 5;
    EXPECT_EQ(Buffer_CopyFromMemory(&wrap, src, 3, 2, (int32_t)count, 7, false, true, true), 12);
    int32_t wrong = 0;
    for (int64_t k = count - size; k < count; ++k) // only the last lap stays
        wrong += wrap.m_data[(7 + k) % size] != src[(2 + k) % 3];
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(wrap.m_usedSize, size);
    // Round the source from its middle, filling the buffer exactly: the next offset is its start.
    IBuffer fixed(8, BUFFER_WRAP, 1);
    EXPECT_EQ(Buffer_CopyFromMemory(&fixed, src, 3, 1, 8, 0, false, true, true), 0);
    EXPECT_EQ(Bytes(fixed), std::string("\x02\x03\x01\x02\x03\x01\x02\x03", 8));
}

TEST(Buffer, DigestsAndBase64) {
    IBuffer b(0, BUFFER_GROW, 1);
    b.WriteArray(BUFFER_U8, reinterpret_cast<const uint8_t*>("abc"), 3);
    RValue out{};
    b.MD5(&out, 0, -1);
    EXPECT_EQ(TextOf(out), "900150983cd24fb0d6963f7d28e17f72");
    b.SHA1(&out, 0, 3);
    EXPECT_EQ(TextOf(out), "a9993e364706816aba3e25717850c26c9cd0d89d");
    b.CRC32(&out, 0, -1);
    EXPECT_EQ(NumOf(out), (double)(~crc32(0, reinterpret_cast<const Bytef*>("abc"), 3) & 0xFFFFFFFFu));
    // A wrap buffer hashes round its end: "bcXa" from offset 3, three bytes, is "abc".
    IBuffer w(4, BUFFER_WRAP, 1);
    memcpy(w.m_data, "bcXa", 4);
    w.MD5(&out, 3, 3);
    EXPECT_EQ(TextOf(out), "900150983cd24fb0d6963f7d28e17f72");
    w.CRC32(&out, -1, 3);
    EXPECT_EQ(NumOf(out), (double)(~crc32(0, reinterpret_cast<const Bytef*>("abc"), 3) & 0xFFFFFFFFu));
    b.Base64Encode(&out, 0, -1);
    EXPECT_EQ(TextOf(out), "YWJj");
    FreeValue(&out);
    IBuffer d(4, BUFFER_FIXED, 1);
    EXPECT_TRUE(d.Base64Decode("aGVsbG8=", 1, -1)); // "hello", clipped to the block
    EXPECT_EQ(Bytes(d), std::string("\0hel", 4));
    EXPECT_FALSE(d.Base64Decode("", 0, -1));
}

// A digest of a range that goes round a small wrap buffer many times: the same digest as of the
// bytes laid out in a row, in time that grows with the bytes hashed, not a step for each lap.
TEST(Buffer, DigestsRoundASmallWrapBuffer) {
    IBuffer w(3, BUFFER_WRAP, 1);
    memcpy(w.m_data, "xyz", 3);
    std::string row;
    for (int i = 0; i < 100003; ++i)
        row += "yzx"[i % 3];
    IBuffer flat(0, BUFFER_GROW, 1);
    flat.WriteArray(BUFFER_U8, reinterpret_cast<const uint8_t*>(row.data()), (int32_t)row.size());
    RValue round{}, straight{};
    for (auto digest : {&IBuffer::MD5, &IBuffer::SHA1, &IBuffer::CRC32}) {
        (w.*digest)(&round, 1, (int32_t)row.size());
        (flat.*digest)(&straight, 0, -1);
        EXPECT_EQ(Show(round), Show(straight));
    }
    const double start = ThreadCpuSeconds();
    IBuffer one(1, BUFFER_WRAP, 1);
    one.CRC32(&round, 0, 1 << 28);
    one.MD5(&round, 0, 1 << 26);
    EXPECT_LT(ThreadCpuSeconds() - start, 1.5);
    FreeValue(&round);
    FreeValue(&straight);
}

TEST(Buffer, CompressAndDecompress) {
    for (const std::string& text :
         {std::string("x"), std::string(100000, 'a'), std::string("\x01\xff\x7f")}) {
        IBuffer b(0, BUFFER_GROW, 1);
        b.WriteArray(BUFFER_U8, reinterpret_cast<const uint8_t*>(text.data()), (int32_t)text.size());
        int32_t n = 0;
        uint8_t* z = b.Compress(0, -1, &n);
        ASSERT_NE(z, nullptr) << text.size();
        IBuffer c(z, n, BUFFER_FIXED, 1, true);
        c.m_usedSize = n;
        int32_t m = 0;
        uint8_t* back = c.Decompress(&m);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back), (size_t)m), text);
        MemFree(back);
    }
    ConsoleCapture console;
    IBuffer junk(0, BUFFER_GROW, 1);
    junk.WriteArray(BUFFER_U8, reinterpret_cast<const uint8_t*>("not zlib"), 8);
    int32_t n = 7;
    EXPECT_EQ(junk.Decompress(&n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_NE(console.Debug().find("inflate failed with error:-3"), std::string::npos) << console.Debug();
    // A stream cut short does not inflate either.
    IBuffer whole(0, BUFFER_GROW, 1);
    const std::string text(5000, 'q');
    whole.WriteArray(BUFFER_U8, reinterpret_cast<const uint8_t*>(text.data()), 5000);
    uint8_t* z = whole.Compress(0, -1, &n);
    IBuffer cut(z, n - 3, BUFFER_FIXED, 1, true);
    cut.m_usedSize = n - 3;
    EXPECT_EQ(cut.Decompress(&n), nullptr);
}

// A small stream that inflates a thousand times over (a deflate bomb) inflates in time that grows
// with its output, not with the square of it: the block doubles instead of growing by a fixed step.
TEST(Buffer, ADeflateBombInflatesInLinearTime) {
    const int32_t size = 48 << 20;
    IBuffer zeros(size, BUFFER_FIXED, 1);
    zeros.m_usedSize = size;
    memset(zeros.m_data, 0, (size_t)size);
    int32_t n = 0;
    uint8_t* z = zeros.Compress(0, -1, &n);
    ASSERT_NE(z, nullptr);
    IBuffer bomb(z, n, BUFFER_FIXED, 1, true);
    bomb.m_usedSize = n;
    const auto start = std::chrono::steady_clock::now();
    int32_t m = 0;
    uint8_t* back = bomb.Decompress(&m);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(m, size);
    MemFree(back);
    EXPECT_LT(seconds, 3.0) << n << " bytes inflated to " << size;
}

TEST(Buffer, FastBuffersHoldBytesOnly) {
    Buffer_Fast f(2, BUFFER_FAST, 8);
    RValue v = Num(513), out{};
    EXPECT_EQ(f.Write(BUFFER_U16, &v), -4);
    EXPECT_EQ(f.Write(BUFFER_U8, &v), 0);
    EXPECT_EQ(f.Write(BUFFER_U8, &v), 0);
    EXPECT_EQ(f.Write(BUFFER_U8, &v), -2);
    f.Seek(0, 0);
    EXPECT_EQ(f.Read(BUFFER_U8, &out), 0);
    EXPECT_EQ(out.Kind(), (uint32_t)KIND_NUMBER);
    EXPECT_EQ(out.val, 1);
    f.Peek(5, BUFFER_U8, &out);
    EXPECT_EQ(out.val, 0);
    f.Poke(1, BUFFER_U8, &v);
    f.Poke(2, BUFFER_U8, &v);
    EXPECT_EQ(f.m_usedSize, 2);
}

TEST(Buffer, RawBytesWrapAndClip) {
    IBuffer w(4, BUFFER_WRAP, 1);
    w.Seek(0, 3);
    EXPECT_EQ(w.WriteRaw("abcdef", 1, 6), 6);
    EXPECT_EQ(Bytes(w), "fcde");
    EXPECT_EQ(w.m_position, 1);
    char out[6] = {};
    w.Seek(0, 2);
    EXPECT_EQ(w.ReadRaw(out, 2, 3), 6);
    EXPECT_EQ(std::string(out, 6), "defcde");
    IBuffer f(4, BUFFER_FIXED, 1);
    f.Seek(0, 2);
    EXPECT_EQ(f.WriteRaw("xyz", 1, 3), 2);
    EXPECT_EQ(f.m_usedSize, 4);
    EXPECT_EQ(f.ReadRaw(out, 1, 3), 0);
}

} // namespace
