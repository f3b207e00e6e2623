// The buffer table and the buffer builtins as scripts call them: slots, references, the
// builtins' own errors and results, and files through the sandbox.
#include <chrono>
#include <cstring>
#include "Files/Buffer/Buffer_Manager.h"
#include "files/files_support.h"
#include "Platform/MemoryManager.h"

using namespace files_test;

namespace {

// Makes the same kind of value that buffer_create returns, for calls that should be given a
// reference and not a plain number.
RValue BufferRef(int32_t index) {
    return Ref(REF_BUFFER, index);
}

// Buffers are made and used through the builtins, with the script's arguments, so argument checks
// and error messages are part of what is tested. Buffer_Get is there to look behind them at the
// bytes, size and used size.
class BufferBuiltins : public FilesTest {
  protected:
    // Success is a reference and failure is the plain number -1, so the kind of the result is
    // checked before an index is taken from it.
    int32_t Create(int32_t size, int32_t kind, int32_t alignment) {
        RValue r = Call("buffer_create", {Num(size), Num(kind), Num(alignment)});
        return r.Kind() == KIND_REF ? RefValueIndex(&r) : -1;
    }
};

TEST_F(BufferBuiltins, SlotsAreReusedLowestFirstAndTheTableGrowsWithoutMoving) {
    // Indices 0 to 32 are handed out in turn. The 33rd buffer is one more than 32 slots hold, and
    // the table is then 64 long.
    for (int i = 0; i < 33; ++i)
        ASSERT_EQ(Create(1, BUFFER_FIXED, 1), i);
    EXPECT_EQ(Buffer_TableLength(), 64);
    IBuffer* five = Buffer_Get(5);
    Call("buffer_delete", {BufferRef(5)});
    EXPECT_EQ(Buffer_Get(5), nullptr);
    // Slot 5 is taken again although slots past 32 are free, since the lowest free index comes
    // first.
    EXPECT_EQ(Create(1, BUFFER_GROW, 1), 5);
    EXPECT_NE(Buffer_Get(5), nullptr);
    (void)five;
    for (int i = 33; i < 200; ++i)
        Create(1, BUFFER_FIXED, 1);
    // 200 buffers do not fit in 128 slots, so the table is 256 long: its length grows by doubling,
    // not by one slot at a time.
    EXPECT_EQ(Buffer_TableLength(), 256);
    int32_t highest = 0, length = 0;
    // Slots 0 to 199 are all live here, so the count is 200 while the highest index is 199.
    EXPECT_EQ(Buffer_CountLive(&highest, &length), 200);
    EXPECT_EQ(highest, 199);
    // Freed in any order, they come back lowest first; then the table goes on past its end.
    for (int index : {150, 7, 99, 3})
        Call("buffer_delete", {BufferRef(index)});
    // Five buffers are made after four deletes: the first four fill the gaps from the lowest up,
    // and the fifth gets 200, the first index not used so far.
    for (int expected : {3, 7, 99, 150, 200})
        EXPECT_EQ(Create(1, BUFFER_FIXED, 1), expected);
    EXPECT_TRUE(errors.messages.empty());
}

TEST_F(BufferBuiltins, CreateChecksItsArguments) {
    // The alignments 0 and 1025 lie just outside the accepted range, and kind 7 has an otherwise
    // legal size and alignment, so each row fails for one reason.
    struct Case {
        int32_t size, kind, alignment;
        const char* error;
    } cases[] = {
        {-1, 0, 1, "buffer_create: Illegal size -1"},
        {4, 0, 0, "buffer_create: Illegal alignment size 0"},
        {4, 0, 1025, "buffer_create: Illegal alignment size 1025"},
        {10, 7, 1,
         "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, "
         "buffer_vbuffer"},
    };
    for (const Case& c : cases) {
        RValue r = Call("buffer_create", {Num(c.size), Num(c.kind), Num(c.alignment)});
        EXPECT_EQ(NumOf(r), -1) << c.error;
        EXPECT_EQ(errors.Take(), c.error);
    }
    // The unknown kind left no slot taken: the next buffer gets index 0.
    EXPECT_EQ(Create(4, BUFFER_FIXED, 512), 0);
    // The alignment read back need not be the one asked for: 512 is accepted but reads back as 1,
    // while 511 reads back as 512.
    EXPECT_EQ(NumOf(Call("buffer_get_alignment", {Num(0)})), 1);
    EXPECT_EQ(Create(4, BUFFER_FIXED, 511), 1);
    EXPECT_EQ(NumOf(Call("buffer_get_alignment", {Num(1)})), 512);
}

TEST_F(BufferBuiltins, ReferencesAndTheMessagesOfMissingBuffers) {
    const int32_t b = Create(8, BUFFER_FIXED, 1);
    // A buffer can be named by a reference, a number or a string holding a number; all three find
    // the same slot.
    EXPECT_TRUE(Call("buffer_exists", {BufferRef(b)}).val);
    EXPECT_TRUE(Call("buffer_exists", {Num(b)}).val);
    EXPECT_TRUE(Call("buffer_exists", {keep(Str("0"))}).val);
    EXPECT_FALSE(Call("buffer_exists", {Kind(KIND_UNDEFINED)}).val);
    EXPECT_FALSE(Call("buffer_exists", {Ref(0x2000002, b)}).val); // a ds_map ref is no buffer
    // 1e12 does not fit in 32 bits and must not be cut down to some index that happens to be live.
    EXPECT_FALSE(Call("buffer_exists", {Num(1e12)}).val);
    // Text that is no number gives -1 without an error message, unlike the deleted index used
    // further down.
    EXPECT_EQ(NumOf(Call("buffer_get_type", {keep(Str("junk"))})), -1);
    EXPECT_TRUE(errors.messages.empty());
    Call("buffer_delete", {Num(b)});
    EXPECT_FALSE(Call("buffer_exists", {Num(b)}).val);
    EXPECT_EQ(NumOf(Call("buffer_get_size", {Num(b)})), -1);
    EXPECT_EQ(errors.Take(), "Illegal Buffer Index 0");
    Call("buffer_delete", {Num(b)}); // an empty slot: silent
    EXPECT_EQ(errors.Take(), "");
    // This index lies far past the end of the table, so it must be turned away before a slot is
    // looked up. The message differs from the one for an empty slot.
    EXPECT_EQ(NumOf(Call("buffer_write", {Num(1000000), Num(BUFFER_U8), Num(1)})), -1);
    EXPECT_NE(errors.Take().find("invalid reference to (buffer) - requested 1000000"), std::string::npos);
    // Even for a negative index the result is of pointer kind, so a script gets the same type back
    // in each case.
    RValue address = Call("buffer_get_address", {Num(-5)});
    EXPECT_EQ(address.Kind(), (uint32_t)KIND_PTR);
    errors.messages.clear();
}

TEST_F(BufferBuiltins, ReadWritePeekPokeSeekAndUsedSize) {
    const int32_t b = Create(4, BUFFER_FIXED, 1);
    EXPECT_EQ(NumOf(Call("buffer_write", {Num(b), Num(BUFFER_U16), Num(0xBEEF)})), 0);
    // The write of two bytes left the position at 2, and four more would end at 6 in a buffer of
    // 4. The result is -2 and the position does not move, as the tell that follows shows.
    EXPECT_EQ(NumOf(Call("buffer_write", {Num(b), Num(BUFFER_U32), Num(1)})), -2);
    EXPECT_EQ(NumOf(Call("buffer_tell", {Num(b)})), 2);
    EXPECT_EQ(NumOf(Call("buffer_seek", {Num(b), Num(0), Num(0)})), 0);
    EXPECT_EQ(NumOf(Call("buffer_read", {Num(b), Num(BUFFER_U16)})), 0xBEEF);
    // After the two-byte read the position is 2 again, so a four-byte read runs past the end: it
    // gives 0 and, unlike the unknown type below, an error message.
    EXPECT_EQ(NumOf(Call("buffer_read", {Num(b), Num(BUFFER_U32)})), 0);
    EXPECT_EQ(errors.Take(), "Attempting to read from outside the buffer, returning 0");
    EXPECT_EQ(NumOf(Call("buffer_read", {Num(b), Num(99)})), 0);
    EXPECT_EQ(errors.Take(), "") << "an unknown type reads 0 silently";
    // Two bytes from offset 3 would need offset 4, which is outside. A peek answers undefined
    // there, where a read answers 0.
    EXPECT_EQ(Call("buffer_peek", {Num(b), Num(3), Num(BUFFER_U16)}).Kind(), (uint32_t)KIND_UNDEFINED);
    Call("buffer_poke", {Num(b), Num(3), Num(BUFFER_U8), Num(9)});
    EXPECT_EQ(NumOf(Call("buffer_peek", {Num(b), Num(3), Num(BUFFER_U8)})), 9);
    // The used size already reaches past the byte poked at offset 3, so it is 4, and asking for 1
    // leaves it there.
    Call("buffer_set_used_size", {Num(b), Num(1)});
    IBuffer* buffer = Buffer_Get(b);
    EXPECT_EQ(buffer->m_usedSize, 4) << "the used size is only ever raised";
    Call("buffer_set_used_size", {Num(b), Num(-1)});
    EXPECT_EQ(errors.Take(), "Illegal size passed to buffer_set_used_size -1");
    // A negative size is ignored and the buffer keeps its 4 bytes.
    Call("buffer_resize", {Num(b), Num(-8)});
    EXPECT_EQ(NumOf(Call("buffer_get_size", {Num(b)})), 4);
    EXPECT_EQ(NumOf(Call("buffer_sizeof", {Num(BUFFER_F64)})), 8);
    // A string has no fixed width, so its size is given as 0.
    EXPECT_EQ(NumOf(Call("buffer_sizeof", {Num(BUFFER_STRING)})), 0);
    // A short call reads its missing arguments as undefined instead of reading past them.
    EXPECT_EQ(NumOf(CallBuiltinByName("buffer_write", {Num(b)})), -1);
    errors.messages.clear();
}

TEST_F(BufferBuiltins, CopiesBetweenBuffers) {
    // The sizes differ on purpose: six source bytes do not fit in b, and g starts empty to show
    // how a grow buffer makes room.
    const int32_t a = Create(6, BUFFER_FIXED, 1), b = Create(4, BUFFER_FIXED, 1),
                  g = Create(0, BUFFER_GROW, 1);
    Call("buffer_fill", {Num(a), Num(0), Num(BUFFER_U8), Num(7), Num(6)});
    EXPECT_EQ(NumOf(Call("buffer_copy", {Num(a), Num(0), Num(6), Num(a), Num(0)})), 0);
    EXPECT_EQ(errors.Take(), "Source and Destination buffers can't be the same");
    Call("buffer_copy", {Num(40), Num(0), Num(6), Num(b), Num(0)});
    EXPECT_EQ(errors.Take(), "Illegal Source Buffer Index 40");
    Call("buffer_copy", {Num(a), Num(0), Num(6), Num(g), Num(2)});
    // Six bytes copied to offset 2 end at 8, and the grow buffer is resized to exactly that.
    EXPECT_EQ(Buffer_Get(g)->m_size, 8);
    // Strided: blocks of 2 every 3 bytes into every 2 bytes; a fixed source stops at its end.
    Buffer_Get(a)->m_data[0] = 1;
    // Buffer a now holds 1, 7, 7, 4, 5, 7. The block at 0 gives 1, 7 and the one at 3 gives 4, 5;
    // the third would start at 6, the end of a, so the copy stops with b exactly full.
    Buffer_Get(a)->m_data[3] = 4;
    Buffer_Get(a)->m_data[4] = 5;
    EXPECT_EQ(
        NumOf(Call("buffer_copy_stride", {Num(a), Num(0), Num(2), Num(3), Num(3), Num(b), Num(0), Num(2)})),
        0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer_Get(b)->m_data), 4),
              std::string("\x01\x07\x04\x05", 4));
    // Each row is a strided copy with one argument wrong and the rest valid, in the order source,
    // offset, size, stride, count, destination, offset, stride.
    struct Bad {
        std::vector<RValue> args;
        const char* error;
    } bad[] = {
        {{Num(a), Num(0), Num(-1), Num(1), Num(1), Num(b), Num(0), Num(1)},
         "Size cannot be a negative number"},
        {{Num(a), Num(0), Num(1), Num(1), Num(-1), Num(b), Num(0), Num(1)},
         "Count cannot be a negative number"},
        {{Num(a), Num(0), Num(1), Num(1), Num(1), Num(77), Num(0), Num(1)},
         "Illegal Destination Buffer Index 77"},
    };
    for (Bad& c : bad) {
        Call("buffer_copy_stride", c.args);
        EXPECT_EQ(errors.Take(), c.error);
    }
    // Offsets past 2^31 in 64 bits: a grow destination is not resized beyond what a buffer holds.
    Call("buffer_copy_stride",
         {Num(a), Num(-1), Num(4), Num(1), Num(INT32_MAX), Num(g), Num(0), Num(INT32_MAX)});
    // The last block would start at (2^31 - 2) x (2^31 - 1), about 2^62. Cut to 32 bits, that
    // could pass for a small size, so g must keep its 8 bytes, and no error is reported.
    EXPECT_EQ(Buffer_Get(g)->m_size, 8);
    EXPECT_TRUE(errors.messages.empty());
}

// What a strided copy must leave, one byte at a time: block i from source offset + i x source
// stride to destination offset + i x destination stride, a wrap side going round, any other side
// ending the whole copy at its first place outside it; the used size raised to each byte written.
// Negative offsets count from the end of their side (a grow destination's size before it grows).
void StrideModel(std::string& dest, int64_t destSize, int32_t* used, bool destWraps,
                 const std::string& source, bool sourceWraps, int64_t from, int64_t size,
                 int64_t sourceStride, int64_t count, int64_t to, int64_t destStride) {
    const int64_t n = (int64_t)source.size(), m = (int64_t)dest.size();
    // The remainder of a negative number is negative or zero in C++, so n is added before the
    // second remainder: -3 with 19 bytes becomes 16.
    if (from < 0) from = (from % n + n) % n;
    // The size before growing is used here, not m, because a grow destination has already been
    // resized when the model runs: -2 with 23 bytes becomes 21 however long it is now.
    if (to < 0) to = (to % destSize + destSize) % destSize;
    for (int64_t i = 0; i < count; ++i)
        for (int64_t j = 0; j < size; ++j) {
            // The sums are in 64 bits, and a negative stride can take either place below zero.
            int64_t sp = from + i * sourceStride + j, dp = to + i * destStride + j;
            // This returns instead of skipping the byte or the block: later blocks are not copied
            // even if they would lie inside again, as they could with a stride that goes
            // backwards.
            if ((sp < 0 || sp >= n) && !sourceWraps) return;
            if ((dp < 0 || dp >= m) && !destWraps) return;
            // For a side that does not wrap the place is already inside, so the reduction changes
            // nothing there.
            sp = (sp % n + n) % n;
            dp = (dp % m + m) % m;
            dest[(size_t)dp] = source[(size_t)sp];
            *used = std::max<int32_t>(*used, (int32_t)dp + 1);
        }
}

// Strided copies of every kind of side, with offsets, strides and counts that stay inside, run
// past either end, go backwards or overlap their own blocks; and a large copy of rows in time.
TEST_F(BufferBuiltins, StridedCopiesMatchTheByteByByteModel) {
    // The same row ends differently by kind. With {18, 4, -5, 4, 0, 5}, a fixed source gives the
    // one byte at 18 and stops, while a wrap source goes on from its start; with {0, 7, 1, 3, 17,
    // -4}, a fixed destination of 23 stops after six bytes, at place 23.
    struct Case {
        int32_t from, size, sourceStride, count, to, destStride;
    } cases[] = {
        {0, 4, 4, 5, 0, 4},   {0, 3, 5, 4, 1, 4},   {2, 4, 6, 3, 0, 7},   {-3, 5, 2, 4, 3, 1},
        {0, 2, 0, 9, 0, 2},   {18, 4, -5, 4, 0, 5}, {5, 6, 3, 5, -2, 6},  {0, 19, 0, 2, 0, 3},
        {0, 7, 1, 3, 17, -4}, {3, 1, 1, 40, 0, 1},  {0, 25, 3, 2, 2, 10}, {10, 4, 4, 3, 15, 0},
    };
    // Nineteen different letters, a to s, so a byte taken from the wrong place shows up in the
    // result. The sizes 19 and 23 are both prime, so the two sides wrap at different points.
    std::string source;
    for (int i = 0; i < 19; ++i)
        source += (char)('a' + i);
    for (int32_t sourceKind : {BUFFER_FIXED, BUFFER_WRAP})
        for (int32_t destKind : {BUFFER_FIXED, BUFFER_WRAP, BUFFER_GROW})
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message()
                             << "kinds " << sourceKind << "," << destKind << " from " << c.from << " size "
                             << c.size << " stride " << c.sourceStride << " count " << c.count << " to "
                             << c.to << " stride " << c.destStride);
                const int32_t a = Create(19, sourceKind, 1), b = Create(23, destKind, 1);
                memcpy(Buffer_Get(a)->m_data, source.data(), 19);
                memset(Buffer_Get(b)->m_data, '.', 23);
                // Starting from 1 and not from the full size lets the test see how far the copy
                // raises the used size.
                Buffer_Get(b)->m_usedSize = 1;
                Call("buffer_copy_stride", {Num(a), Num(c.from), Num(c.size), Num(c.sourceStride),
                                            Num(c.count), Num(b), Num(c.to), Num(c.destStride)});
                IBuffer* dest = Buffer_Get(b);
                // A grow destination is first resized to hold the last block; the rest is as a fixed one.
                std::string expected(23, '.');
                // Bytes gained by growing must be zero unless the copy writes them, while the 23
                // older ones keep their dots.
                if (destKind == BUFFER_GROW) expected.resize((size_t)dest->m_size, '\0');
                int32_t used = 1;
                StrideModel(expected, 23, &used, destKind == BUFFER_WRAP, source, sourceKind == BUFFER_WRAP,
                            c.from, c.size, c.sourceStride, c.count, c.to, c.destStride);
                EXPECT_EQ(std::string(reinterpret_cast<char*>(dest->m_data), (size_t)dest->m_size), expected);
                EXPECT_EQ(dest->m_usedSize, used);
                Call("buffer_delete", {Num(a)});
                Call("buffer_delete", {Num(b)});
            }
    EXPECT_TRUE(errors.messages.empty());
    // The rows of a 4096 x 4096 picture of 16 bytes a pixel, upside down into another buffer: a
    // copy of each row at once, not a step for each byte.
    const int32_t rows = Create(1 << 28, BUFFER_FIXED, 1), into = Create(1 << 28, BUFFER_FIXED, 1);
    memset(Buffer_Get(rows)->m_data, 9, 1 << 28);
    // Filling the destination first means its memory has been touched before the timing starts, so
    // the measured time is that of the copy.
    memset(Buffer_Get(into)->m_data, 0, 1 << 28);
    Buffer_Get(rows)->m_data[0] = 1;
    const double start = ThreadCpuSeconds();
    // The source goes forward a row at a time from the top while the destination starts at its
    // last row, 4095 x 65536, and steps back by one row.
    Call("buffer_copy_stride",
         {Num(rows), Num(0), Num(65536), Num(65536), Num(4096), Num(into), Num(4095 * 65536), Num(-65536)});
    const double seconds = ThreadCpuSeconds() - start;
    IBuffer* dest = Buffer_Get(into);
    // The marked first byte must arrive at the start of the last row, giving 1; the first and last
    // bytes of the destination come from unmarked places and give 9 each, 19 in all.
    EXPECT_EQ(dest->m_data[4095 * 65536] + dest->m_data[0] + dest->m_data[(1 << 28) - 1], 19);
    EXPECT_EQ(dest->m_usedSize, 1 << 28);
    EXPECT_LT(seconds, 0.3);
}

TEST_F(BufferBuiltins, SaveAndLoadGoThroughTheSandbox) {
    const int32_t b = Create(0, BUFFER_GROW, 1);
    Call("buffer_write", {Num(b), Num(BUFFER_TEXT), keep(Str("saved bytes"))});
    // A save at once goes straight into the save area, without the "default" folder that the
    // asynchronous one uses.
    EXPECT_EQ(NumOf(Call("buffer_save", {Num(b), keep(Str("slot.dat"))})), 0);
    EXPECT_EQ(ReadBytes(areas.save + "/slot.dat"), "saved bytes");
    Call("buffer_save_ext", {Num(b), keep(Str("part.dat")), Num(6), Num(100)});
    // The text has 11 bytes, so from offset 6 there are 5 left, and the asked size of 100 is cut
    // to them.
    EXPECT_EQ(ReadBytes(areas.save + "/part.dat"), "bytes");
    // Both ways out are tried: climbing with ".." and an absolute path.
    Call("buffer_save", {Num(b), keep(Str(("../../outside/x.dat")))});
    Call("buffer_save", {Num(b), keep(Str((areas.outside + "/y.dat").c_str()))});
    EXPECT_TRUE(ListTree(areas.outside).empty());

    RValue loaded = Call("buffer_load", {keep(Str("slot.dat"))});
    ASSERT_EQ(loaded.Kind(), (uint32_t)KIND_REF);
    IBuffer* l = Buffer_Get(RefValueIndex(&loaded));
    EXPECT_EQ(l->m_kind, BUFFER_GROW);
    // The loaded buffer is a grow buffer, yet its size is exactly that of the file.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(l->m_data), (size_t)l->m_size), "saved bytes");
    WriteBytes(areas.save + "/empty.dat", "");
    RValue empty = Call("buffer_load", {keep(Str("empty.dat"))});
    // An empty file is a successful load of size 0, not a failure: the result is still a
    // reference.
    ASSERT_EQ(empty.Kind(), (uint32_t)KIND_REF);
    EXPECT_EQ(Buffer_Get(RefValueIndex(&empty))->m_size, 0);
    WriteBytes(areas.outside + "/secret.dat", "secret");
    const int32_t live = Buffer_CountLive(nullptr, nullptr);
    EXPECT_EQ(NumOf(Call("buffer_load", {keep(Str("../outside/secret.dat"))})), -1);
    EXPECT_EQ(NumOf(Call("buffer_load", {keep(Str("http://example.com/x"))})), -1);
    EXPECT_EQ(Buffer_CountLive(nullptr, nullptr), live) << "the failed loads' buffers are gone";
    EXPECT_NE(
        console.Debug().find("ERROR!!! :: Failed to open file: ../outside/secret.dat for buffer_load()\n"),
        std::string::npos);
    // Partial loads into a fixed buffer: the source range clipped, the rest kept.
    WriteBytes(areas.game + "/shipped.bin", "0123456789");
    const int32_t f = Create(4, BUFFER_FIXED, 1);
    // From offset 8 of ten bytes only "89" is left, whatever the asked length of 100. It goes to
    // offset 1, and the zeros on either side stay.
    Call("buffer_load_partial", {Num(f), keep(Str("shipped.bin")), Num(8), Num(100), Num(1)});
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer_Get(f)->m_data), 4), std::string("\0"
                                                                                          "89\0",
                                                                                          4));
    // The load starts at offset 2 and the buffer ends at 4, so "01" is all that fits: it replaces
    // the 9 and the last zero, and the 8 from the previous load stays.
    Call("buffer_load_ext", {Num(f), keep(Str("shipped.bin")), Num(2)});
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer_Get(f)->m_data), 4), std::string("\0"
                                                                                          "801",
                                                                                          4));
}

// A negative destination offset counts as 0 for every copy into a buffer, a wrap buffer too: the
// bytes land at its start, not round its end.
TEST_F(BufferBuiltins, NegativeDestinationOffsetsIntoAWrapBufferStartAtZero) {
    WriteBytes(areas.save + "/abc.bin", "ABC");
    const int32_t source = Create(3, BUFFER_FIXED, 1);
    Call("buffer_load_ext", {Num(source), keep(Str("abc.bin")), Num(0)});
    // The base64 text decodes to the same three bytes ABC as the file, so one expected result
    // serves all the rows. buffer_copy has no arguments here because its destination is not the
    // first one; its list is built in the loop.
    struct Case {
        const char* builtin;
        std::vector<RValue> args; // after the destination buffer
    } cases[] = {
        {"buffer_load_ext", {keep(Str("abc.bin")), Num(-1)}},
        {"buffer_load_partial", {keep(Str("abc.bin")), Num(0), Num(-1), Num(-4)}},
        {"buffer_base64_decode_ext", {keep(Str("QUJD")), Num(-2)}},
        {"buffer_copy", {}},
    };
    for (const Case& c : cases) {
        const int32_t wrap = Create(6, BUFFER_WRAP, 1);
        std::vector<RValue> args = {Num(wrap)};
        if (std::string(c.builtin) == "buffer_copy")
            args = {Num(source), Num(0), Num(3), Num(wrap), Num(-5)};
        else
            args.insert(args.end(), c.args.begin(), c.args.end());
        Call(c.builtin, args);
        // Counted from the end, -1 would put the A at place 5 of the 6. This is where these
        // builtins differ from buffer_copy_stride, for which a negative offset does count from the
        // end.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer_Get(wrap)->m_data), 6),
                  std::string("ABC\0\0\0", 6))
            << c.builtin;
        EXPECT_EQ(Buffer_Get(wrap)->m_usedSize, 3) << c.builtin;
    }
    EXPECT_TRUE(errors.messages.empty());
}

// A file longer than a buffer can hold (2^31 - 1 bytes) is refused before it is read, in either area:
// one of gigabytes would otherwise be read whole first, and exhaust the memory.
TEST_F(BufferBuiltins, FilesLongerThanABufferAreRefusedUnread) {
    // 2^31 is one byte too long, and 2^32 + 16 would pass as 16 bytes if its length were cut to 32
    // bits.
    const struct {
        std::string path;
        const char* name;
        off_t length;
    } files[] = {
        {areas.save + "/two_gib.dat", "two_gib.dat", off_t{1} << 31},
        {areas.game + "/four_gib.dat", "four_gib.dat", (off_t{1} << 32) + 16}, // 16 in 32 bits
    };
    const int32_t live = Buffer_CountLive(nullptr, nullptr);
    const uint64_t peak = MemGetPeakUsage();
    const int64_t inUse = MemGetTotalInUse();
    for (const auto& f : files) {
        WriteBytes(f.path, "");
        ASSERT_EQ(truncate(f.path.c_str(), f.length), 0);
        EXPECT_EQ(NumOf(Call("buffer_load", {keep(Str(f.name))})), -1) << f.name;
        EXPECT_NE(console.Debug().find(std::string("ERROR!!! :: Failed to open file: ") + f.name +
                                       " for buffer_load()\n"),
                  std::string::npos);
        // The second way of loading has a buffer to begin with, and a refused file must leave it
        // as it was, with nothing used.
        const int32_t b = Create(8, BUFFER_GROW, 1);
        Call("buffer_load_ext", {Num(b), keep(Str(f.name)), Num(0)});
        EXPECT_EQ(Buffer_Get(b)->m_usedSize, 0) << f.name;
        Call("buffer_delete", {Num(b)});
    }
    EXPECT_EQ(Buffer_CountLive(nullptr, nullptr), live);
    // The bound is the higher of the earlier peak and the memory in use at the start, plus 64 MiB,
    // which reading either file whole would exceed.
    EXPECT_LT(MemGetPeakUsage(), std::max<uint64_t>(peak, static_cast<uint64_t>(inUse)) + (64u << 20));
}

TEST_F(BufferBuiltins, CompressionKeepsTheSourceKind) {
    const int32_t fast = Create(64, BUFFER_FAST, 1);
    for (int i = 0; i < 64; ++i)
        Call("buffer_write", {Num(fast), Num(BUFFER_U8), Num(i % 3)});
    RValue z = Call("buffer_compress", {Num(fast), Num(0), Num(-1)});
    ASSERT_EQ(z.Kind(), (uint32_t)KIND_REF);
    IBuffer* c = Buffer_Get(RefValueIndex(&z));
    EXPECT_EQ(c->m_kind, BUFFER_FAST);
    // The result of compressing a fast buffer has its position at its end, while that of a grow
    // buffer, further down, has it at 0.
    EXPECT_EQ(NumOf(Call("buffer_tell", {z})), c->m_size);
    RValue back = Call("buffer_decompress", {z});
    ASSERT_EQ(back.Kind(), (uint32_t)KIND_REF);
    // The round trip gives back the original length of 64, not that of the compressed bytes.
    EXPECT_EQ(NumOf(Call("buffer_get_size", {back})), 64);
    EXPECT_EQ(keep(Call("buffer_md5", {back, Num(0), Num(-1)})).Kind(), (uint32_t)KIND_STRING);
    const int32_t g = Create(0, BUFFER_GROW, 8);
    Call("buffer_write", {Num(g), Num(BUFFER_STRING), keep(Str("compress me"))});
    RValue gz = Call("buffer_compress", {Num(g), Num(0), Num(-1)});
    EXPECT_EQ(NumOf(Call("buffer_tell", {gz})), 0);
    // The alignment is carried over from the source along with the kind.
    EXPECT_EQ(NumOf(Call("buffer_get_alignment", {gz})), 8);
    EXPECT_EQ(NumOf(Call("buffer_compress", {Num(60), Num(0), Num(-1)})), -1);
    EXPECT_EQ(errors.Take(), "Error in buffer_compress(): Illegal Buffer Index");
    // These bytes are plain text and not compressed data; the failure is reported by -1 alone,
    // without a message.
    EXPECT_EQ(NumOf(Call("buffer_decompress", {Num(g)})), -1);
    EXPECT_TRUE(errors.messages.empty());
}

TEST_F(BufferBuiltins, Base64DigestsAndSurfacesThatDoNotExist) {
    // The text decodes to the five bytes "hello", and the digests below are taken of those.
    RValue d = Call("buffer_base64_decode", {keep(Str("aGVsbG8="))});
    ASSERT_EQ(d.Kind(), (uint32_t)KIND_REF);
    EXPECT_EQ(TextOf(keep(Call("buffer_base64_encode", {d, Num(0), Num(-1)}))), "aGVsbG8=");
    EXPECT_EQ(TextOf(keep(Call("buffer_sha1", {d, Num(0), Num(-1)}))),
              "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d");
    // This is the bitwise complement of the usual CRC-32 of "hello", 0x3610A686, so the value
    // cannot be compared directly with that of common tools.
    EXPECT_EQ(NumOf(Call("buffer_crc32", {d, Num(0), Num(-1)})), 0xC9EF5979u);
    const int32_t live = Buffer_CountLive(nullptr, nullptr);
    EXPECT_EQ(NumOf(Call("buffer_base64_decode", {keep(Str(""))})), -1);
    EXPECT_EQ(Buffer_CountLive(nullptr, nullptr), live) << "no buffer left behind";
    // ABC written at offset 3 replaces "lo" and adds a byte, so the buffer grows from 5 to 6 and
    // holds "helABC".
    Call("buffer_base64_decode_ext", {d, keep(Str("QUJD")), Num(3)});
    EXPECT_EQ(TextOf(keep(Call("buffer_base64_encode", {d, Num(0), Num(-1)}))), "aGVsQUJD");
    Call("buffer_get_surface", {d, Num(0), Num(0)});
    EXPECT_EQ(errors.Take(), "surface does not exist 0");
    EXPECT_EQ(NumOf(Call("buffer_create_from_vertex_buffer", {Num(0), Num(0), Num(1)})), -1);
    EXPECT_EQ(errors.Take(), "buffer_create_from_vertex_buffer: Specified vertex buffer doesn't exist.");
    Call("buffer_copy_from_vertex_buffer", {Num(0), Num(0), Num(1), d, Num(0)});
    EXPECT_EQ(errors.Take(), "buffer_copy_from_vertex_buffer: Illegal Vertex Buffer Index");
}

TEST_F(BufferBuiltins, VertexBuffersThroughTheGraphicsHooks) {
    // Three vertices of four bytes each. They and the flag are static because the hooks are plain
    // function pointers, whose lambdas cannot capture locals.
    static const uint8_t vertices[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    static bool frozen = false;
    BufferGraphicsHooks saved = g_BufferGraphicsHooks;
    g_BufferGraphicsHooks.vertexBuffer = [](int32_t index, const uint8_t** bytes, int32_t* count, bool* f,
                                            int32_t* format) {
        // Index 3 is the one vertex buffer that exists here; false tells the builtin that there is
        // none.
        if (index != 3) return false;
        *bytes = vertices;
        *count = 3;
        *f = frozen;
        *format = 1;
        return true;
    };
    g_BufferGraphicsHooks.vertexFormatStride = [](int32_t format) { return format == 1 ? 4 : 0; };
    RValue all = Call("buffer_create_from_vertex_buffer", {Num(3), Num(BUFFER_FIXED), Num(1)});
    ASSERT_EQ(all.Kind(), (uint32_t)KIND_REF);
    EXPECT_EQ(Buffer_Get(RefValueIndex(&all))->m_size, 12);
    // Five vertices are asked for from vertex 2, but just one is left, so the count is cut to 1
    // and the last four bytes, 9 to 12, are copied.
    RValue part =
        Call("buffer_create_from_vertex_buffer_ext", {Num(3), Num(BUFFER_GROW), Num(1), Num(2), Num(5)});
    ASSERT_EQ(part.Kind(), (uint32_t)KIND_REF);
    IBuffer* p = Buffer_Get(RefValueIndex(&part));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p->m_data), (size_t)p->m_size), "\x09\x0a\x0b\x0c");
    // Start 3 equals the vertex count, so it is the first one out of range. Unlike a count that is
    // too large, this is an error and is not cut down.
    Call("buffer_create_from_vertex_buffer_ext", {Num(3), Num(BUFFER_GROW), Num(1), Num(3), Num(1)});
    EXPECT_EQ(errors.Take(), "buffer_create_from_vertex_buffer_ext: Specified start vertex out of range.");
    Call("buffer_copy_from_vertex_buffer", {Num(3), Num(0), Num(0), all, Num(0)});
    EXPECT_EQ(errors.Take(), "buffer_copy_from_vertex_buffer: Specified number of verts invalid.");
    // The hook reads the flag at each call, so setting it here is enough to make the same vertex
    // buffer count as frozen.
    frozen = true;
    Call("buffer_create_from_vertex_buffer", {Num(3), Num(BUFFER_FIXED), Num(1)});
    EXPECT_EQ(errors.Take(),
              "buffer_create_from_vertex_buffer: Can't create buffer from frozen vertex buffer.");
    frozen = false;
    // The hooks are global, so they are put back for the tests that follow.
    g_BufferGraphicsHooks = saved;
}

} // namespace
