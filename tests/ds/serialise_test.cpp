/*
 * Checks the hexadecimal text that the write builtins make of lists, maps, grids, stacks, queues
 * and priority queues, and what the read builtins make of such texts. A text starts with a number
 * naming the structure and version, then sizes, then values as a kind followed by its payload.
 * Most tests write a structure, read the text into another one and compare; others build texts by
 * hand with Hex to reach older versions and malformed input. A refused text must leave the target
 * as it was, which is checked by writing it before and after.
 */
#include <cstring>
#include "ds/ds_support.h"

namespace {
using Serialise = DsTest;

// Builds the hex text of a little-endian stream.
struct Hex {
    std::string s;
    // Appends each byte as two digits, high half first, in memory order, so the little-endian
    // stream relies on a little-endian host. I32(303) is 0x12F and gives "2F010000".
    Hex& Bytes(const void* p, size_t n) {
        static const char d[] = "0123456789ABCDEF";
        for (size_t i = 0; i < n; ++i) {
            uint8_t b = static_cast<const uint8_t*>(p)[i];
            s += d[b >> 4];
            s += d[b & 15];
        }
        return *this;
    }
    Hex& I32(int32_t v) { return Bytes(&v, 4); }
    Hex& I64(int64_t v) { return Bytes(&v, 8); }
    Hex& F64(double v) { return Bytes(&v, 8); }
    // The length counts bytes without the terminating zero: Text("k") gives "010000006B".
    Hex& Text(const char* t) { return I32((int32_t)strlen(t)).Bytes(t, strlen(t)); }
    // Makes a new string value on each call; the tests pass it to keep so that it is released.
    RValue Value() const { return Str(s.c_str()); }
};

// Copies the text out before releasing the builtin's result, so callers have nothing to free.
std::string Write(const char* builtin, const RValue& ds) {
    RValue t = Call(builtin, {ds});
    std::string s = TextOf(t);
    FreeValue(&t);
    return s;
}

TEST_F(Serialise, ExactTextsAndHeaders) {
    RValue l = Call("ds_list_create");
    EXPECT_EQ(Write("ds_list_write", l), "2F01000000000000");
    Call("ds_list_add", {l, Num(1)});
    // Version 303, count 1, kind 0 and the eight bytes of the double 1.0, which is
    // 3FF0000000000000 with its lowest byte first.
    EXPECT_EQ(Write("ds_list_write", l), "2F0100000100000000000000000000000000F03F");
    // The first four bytes in order: 403 for a map, 603 for a grid, 103 for a stack, 203 for a
    // queue and 503 for a priority queue.
    const struct {
        const char* create;
        std::vector<RValue> args;
        const char* write;
        const char* header;
    } kinds[] = {
        {"ds_map_create", {}, "ds_map_write", "93010000"},
        {"ds_grid_create", {Num(1), Num(1)}, "ds_grid_write", "5B020000"},
        {"ds_stack_create", {}, "ds_stack_write", "67000000"},
        {"ds_queue_create", {}, "ds_queue_write", "CB000000"},
        {"ds_priority_create", {}, "ds_priority_write", "F7010000"},
    };
    for (const auto& k : kinds)
        EXPECT_EQ(Write(k.write, Call(k.create, k.args)).substr(0, 8), k.header) << k.create;
}

TEST_F(Serialise, EveryKindReadsBackWhatItWrote) {
    RValue s = Str("text"), arr = Arr({Num(1), Str("two"), Arr({Num(3)})});
    const RValue values[] = {
        Num(2.5), s, arr, Bool(1), I64(-5), I32(7), Ref(REF_DS_MAP, 3), Kind(KIND_UNDEFINED)};
    RValue l = Call("ds_list_create"), l2 = Call("ds_list_create");
    for (const RValue& v : values)
        Call("ds_list_add", {l, v});
    std::string text = Write("ds_list_write", l);
    std::string lower = text;
    for (char& c : lower)
        c = (char)tolower(c);
    RValue lowerText = keep(Str(lower.c_str()));
    Call("ds_list_read", {l2, lowerText}); // either case reads
    // Comparing the rewritten text covers nested contents as well, such as the array inside the
    // array.
    EXPECT_EQ(Write("ds_list_write", l2), text);
    for (int i = 0; i < 8; ++i) {
        RValue got = Call("ds_list_find_value", {l2, Num(i)});
        EXPECT_EQ(got.Kind(), values[i].Kind()) << i;
        FreeValue(&got);
    }
    RValue r = Call("ds_list_find_value", {l2, Num(6)});
    EXPECT_EQ(r.v64, values[6].v64);

    RValue q = Call("ds_queue_create"), q2 = Call("ds_queue_create");
    Call("ds_queue_enqueue", {q, Num(1), Num(2), Num(3)});
    // Moves the head off the first slot, so the written queue has a part already consumed that
    // must not come back.
    Call("ds_queue_dequeue", {q});
    Call("ds_queue_read", {q2, keep(Str(Write("ds_queue_write", q).c_str()))});
    EXPECT_EQ(NumOf(Call("ds_queue_head", {q2})), 2);
    EXPECT_EQ(NumOf(Call("ds_queue_size", {q2})), 2);

    // The target starts smaller on purpose: reading has to give it the size in the text, 3 by 2.
    RValue g = Call("ds_grid_create", {Num(3), Num(2)}), g2 = Call("ds_grid_create", {Num(1), Num(1)});
    Call("ds_grid_set", {g, Num(2), Num(1), s});
    Call("ds_grid_read", {g2, keep(Str(Write("ds_grid_write", g).c_str()))});
    EXPECT_EQ(NumOf(Call("ds_grid_width", {g2})), 3);
    EXPECT_EQ(TextOf(keep(Call("ds_grid_get", {g2, Num(2), Num(1)}))), "text");

    RValue p = Call("ds_priority_create"), p2 = Call("ds_priority_create");
    Call("ds_priority_add", {p, s, Num(5)});
    Call("ds_priority_add", {p, Num(9), Num(1)});
    Call("ds_priority_read", {p2, keep(Str(Write("ds_priority_write", p).c_str()))});
    EXPECT_EQ(TextOf(keep(Call("ds_priority_find_max", {p2}))), "text");

    RValue st = Call("ds_stack_create"), st2 = Call("ds_stack_create");
    Call("ds_stack_push", {st, Num(1), Num(2)});
    Call("ds_stack_read", {st2, keep(Str(Write("ds_stack_write", st).c_str()))});
    EXPECT_EQ(NumOf(Call("ds_stack_top", {st2})), 2);
    // The structures hold their own references, so these release just the test's own.
    FreeValue(&s);
    FreeValue(&arr);
}

TEST_F(Serialise, MapsKeepTheFirstOfRepeatedKeysAndReadTheOlderForm) {
    RValue m = Call("ds_map_create");
    Hex h;
    // Version 403 and two entries, both with the key "k", holding 1 and then 2. The second is
    // dropped, so the size is 1 and the value 1.
    h.I32(403).I32(2).I32(KIND_STRING).Text("k").I32(0).F64(1).I32(KIND_STRING).Text("k").I32(0).F64(2);
    Call("ds_map_read", {m, keep(h.Value())});
    EXPECT_EQ(NumOf(Call("ds_map_size", {m})), 1);
    EXPECT_EQ(NumOf(Call("ds_map_find_value", {m, keep(Str("k"))})), 1);
    // Older form: flag (bit 0 string key, bit 1 string value), key, value; numbers as big-endian
    // double bytes with missing low bytes 0.
    Call("ds_map_read", {m, keep(Str("0:3FF0000000000000:40,1:6162:3FF0"))});
    // Reading replaces the old contents, so "k" is gone. The first entry has the number key
    // 3FF0... = 1 and the value 40, filled up to 4000000000000000 = 2; the second has the text key
    // 6162 = "ab" and the value 3FF0 = 1.
    EXPECT_EQ(NumOf(Call("ds_map_size", {m})), 2);
    EXPECT_EQ(NumOf(Call("ds_map_find_value", {m, Num(1)})), 2);
    EXPECT_EQ(NumOf(Call("ds_map_find_value", {m, keep(Str("ab"))})), 1);
}

TEST_F(Serialise, OlderVersionsAndTheLegacyForm) {
    RValue l = Call("ds_list_create");
    // Version 2: an array of one row is one-dimensional, of two rows an array of arrays.
    Hex one;
    // After the array kind come the number of rows, then for each row its length and its values:
    // one row of two, 4 and 5.
    one.I32(302).I32(1).I32(KIND_ARRAY).I32(1).I32(2).I32(0).F64(4).I32(0).F64(5);
    Call("ds_list_read", {l, keep(one.Value())});
    RValue a = Call("ds_list_find_value", {l, Num(0)});
    ASSERT_EQ(a.Kind(), (uint32_t)KIND_ARRAY);
    EXPECT_EQ(a.pArray->length, 2);
    EXPECT_EQ(a.pArray->pItems[1].val, 5);
    Hex two;
    // Two rows of one value each, so the outer array has length 2 and each item is an array.
    two.I32(302).I32(1).I32(KIND_ARRAY).I32(2).I32(1).I32(0).F64(4).I32(1).I32(0).F64(5);
    Call("ds_list_read", {l, keep(two.Value())});
    RValue b = Call("ds_list_find_value", {l, Num(0)});
    ASSERT_EQ(b.pArray->length, 2);
    EXPECT_EQ(b.pArray->pItems[1].Kind(), (uint32_t)KIND_ARRAY);
    // Version 1: a struct kind carries no payload and no valid value: undefined.
    Hex v1;
    // The string after the struct shows that the reader skipped no bytes for the struct: any
    // payload taken would have swallowed part of "s".
    v1.I32(301).I32(2).I32(KIND_STRUCT).I32(KIND_STRING).Text("s");
    Call("ds_list_read", {l, keep(v1.Value())});
    EXPECT_TRUE(IsUndefined(Call("ds_list_find_value", {l, Num(0)})));
    EXPECT_EQ(TextOf(keep(Call("ds_list_find_value", {l, Num(1)}))), "s");
    // Legacy flag: every value is a kind, a double and a text.
    Hex legacy;
    // Both the double and the text are present whatever the kind, and the kind picks one: the
    // string uses "t" and ignores 0, the number uses 8 and ignores the empty text.
    legacy.I32(303).I32(2).I32(KIND_STRING).F64(0).Text("t").I32(KIND_NUMBER).F64(8).Text("");
    Call("ds_list_read", {l, keep(legacy.Value()), Num(1)});
    EXPECT_EQ(TextOf(keep(Call("ds_list_find_value", {l, Num(0)}))), "t");
    EXPECT_EQ(NumOf(Call("ds_list_find_value", {l, Num(1)})), 8);
    // Later reads replaced the contents of l, but a and b are the test's own references and stay
    // valid until released here.
    FreeValue(&a);
    FreeValue(&b);
}

TEST_F(Serialise, StructsAndPointersDoNotTravel) {
    RValue l = Call("ds_list_create");
    static int target;
    Call("ds_list_add", {l, Ptr(&target)});
    std::string withPtr = Write("ds_list_write", l);
    Call("ds_list_read", {l, keep(Str(withPtr.c_str()))});
    RValue p = Call("ds_list_find_value", {l, Num(0)});
    EXPECT_EQ(p.Kind(), (uint32_t)KIND_PTR);
    EXPECT_EQ(p.ptr, nullptr); // pointer bits from a text never become a pointer
    Hex h;
    h.I32(303).I32(1).I32(KIND_STRUCT);
    Call("ds_list_read", {l, keep(h.Value())});
    EXPECT_TRUE(IsUndefined(Call("ds_list_find_value", {l, Num(0)})));
    // Comparing the whole output also shows that reading the pointer above reported nothing.
    EXPECT_EQ(console.debug.Text(), std::string("Attempting to ReadValue for unsupported type 6\n"));
}

// An array holding itself is written as undefined where the cycle closes, and arrays nested past the
// 256 levels a reader takes as undefined at that level: the writer recursed without end (or past the
// native stack), and the text of the deeper nesting read back as nothing.
TEST_F(Serialise, CyclesAndNestingPastTheReadersDepthAreWrittenAsUndefined) {
    RValue self = Arr({Num(1), Num(2)});
    FreeValue(&self.pArray->pItems[1]);
    CopyValue(&self.pArray->pItems[1], &self); // self[1] = self
    RValue deep = Arr({Num(0)});
    RValue level = deep;
    for (int i = 0; i < 300; ++i) { // deep[0][0]...[0] = 300 arrays within it
        RValue inner = Arr({Num(i + 1)});
        FreeValue(&level.pArray->pItems[0]);
        // Hands inner over without a further reference. level is just a view of the innermost
        // array, so releasing deep is enough to release the chain.
        level.pArray->pItems[0] = inner;
        level = inner;
    }
    RValue l = Call("ds_list_create");
    Call("ds_list_add", {l, self, deep});
    RValue m = Call("ds_map_create");
    // The cyclic array is the key and the deep one the value, so the writer's handling of both is
    // covered.
    Call("ds_map_add", {m, self, deep});
    const std::string listText = Write("ds_list_write", l), mapText = Write("ds_map_write", m);
    // An array that refers to itself never drops to zero references, so the slot is released first
    // and given a plain number to leave it valid. The texts were written before this and do not
    // change.
    FreeValue(&self.pArray->pItems[1]); // the cycle is the test's to break
    InitReal(&self.pArray->pItems[1], 2);
    FreeValue(&self);
    FreeValue(&deep);

    RValue back = Call("ds_list_create");
    Call("ds_list_read", {back, keep(Str(listText.c_str()))});
    RValue back2 = Call("ds_map_create");
    Call("ds_map_read", {back2, keep(Str(mapText.c_str()))});
    // The key is an array read from text, so it is fetched from the list of keys instead of being
    // looked up.
    RValue keys = keep(Call("ds_map_keys_to_array", {back2}));
    RValue values = keep(Call("ds_map_values_to_array", {back2}));
    ASSERT_EQ(NumOf(Call("ds_list_size", {back})), 2);
    ASSERT_EQ(keys.pArray->length, 1);
    const RValue firsts[] = {keep(Call("ds_list_find_value", {back, Num(0)})), keys.pArray->pItems[0]};
    for (const RValue& a : firsts) {
        ASSERT_EQ(a.Kind(), (uint32_t)KIND_ARRAY);
        ASSERT_EQ(a.pArray->length, 2);
        EXPECT_EQ(a.pArray->pItems[0].val, 1);
        EXPECT_TRUE(IsUndefined(a.pArray->pItems[1]));
    }
    const RValue seconds[] = {keep(Call("ds_list_find_value", {back, Num(1)})), values.pArray->pItems[0]};
    for (const RValue& d : seconds) {
        const RValue* at = &d;
        int levels = 0;
        // deep has 301 arrays, the outermost and the 300 put in by the loop. The walk should meet
        // 256 of them and find undefined where the next would start.
        while (at->Kind() == KIND_ARRAY) {
            ASSERT_EQ(at->pArray->length, 1);
            at = &at->pArray->pItems[0];
            ++levels;
        }
        EXPECT_EQ(levels, 256);
        EXPECT_TRUE(IsUndefined(*at));
    }
    EXPECT_EQ(errors.Take(), "");
}

// A text that is not a whole, plausible text of the kind changes nothing.
// A written text longer than a string holds (1025 references to a 1 MiB text, two hexadecimal digits
// a byte) is refused with the exhaustion report and gives the empty text: the 2 GiB text was kept as a
// string whose length read as 2^31 - 1 and whose searches stopped there.
TEST_F(Serialise, AWriteLongerThanAStringHoldsIsRefused) {
    RValue l = Call("ds_list_create");
    RValue piece = Str(std::string(1u << 20, 'a').c_str());
    // Each entry takes 4 bytes of kind, 4 of length and 2^20 of text, doubled as hex digits. 1025
    // entries and the 8-byte header come to 2149597216 digits, past 2^31 = 2147483648.
    for (int i = 0; i < 1025; ++i)
        Call("ds_list_add", {l, piece});
    FreeValue(&piece);
    EXPECT_EQ(Write("ds_list_write", l), "");
    const std::string error = errors.Take(), prefix = "Memory allocation failed: Attempting to allocate ";
    ASSERT_EQ(error.compare(0, prefix.size(), prefix), 0) << error;
    // Reads the size out of the message; strtoull stops at the first character after the digits.
    EXPECT_GT(strtoull(error.c_str() + prefix.size(), nullptr, 10), uint64_t{1} << 31) << error;
    for (int i = 0; i < 25; ++i)
        Call("ds_list_delete", {l, Num(0)});
    // With 25 entries gone, 2 * (1000 * (2^20 + 8) + 8) = 2097168016 digits, which is below 2^31.
    EXPECT_EQ(Write("ds_list_write", l).size(), 2 * (1000 * ((1u << 20) + 8) + 8)) << "1000 still write";
    EXPECT_EQ(errors.Take(), "");
    Call("ds_list_destroy", {l});
}

TEST_F(Serialise, MalformedTextsLeaveTheStructureUnchanged) {
    RValue l = Call("ds_list_create"), m = Call("ds_map_create"), q = Call("ds_queue_create");
    RValue g = Call("ds_grid_create", {Num(2), Num(2)}), p = Call("ds_priority_create"),
           s = Call("ds_stack_create");
    Call("ds_list_add", {l, Num(1), Num(2)});
    Call("ds_map_add", {m, Num(1), Num(2)});
    Call("ds_queue_enqueue", {q, Num(1)});
    Call("ds_grid_set", {g, Num(1), Num(1), Num(4)});
    Call("ds_priority_add", {p, Num(1), Num(2)});
    Call("ds_stack_push", {s, Num(1)});
    // Drops four digits, that is the last two bytes, so the final value is incomplete while all
    // that precedes it is well formed.
    auto cut = [](std::string t) { return t.substr(0, t.size() - 4); };
    std::string deep;
    {
        Hex h;
        h.I32(303).I32(1);
        // Arrays nested 1000 deep, each claiming one item, with no value at the innermost level.
        // This goes well past the 256 levels a reader takes.
        for (int i = 0; i < 1000; ++i)
            h.I32(KIND_ARRAY).I32(1);
        deep = h.s;
    }
    // Versions one above those written, negative sizes, and counts larger than the bytes that
    // follow. A grid of 65536 by 65536 has 2^32 cells, which wraps to 0 in 32 bits, so a check on
    // the wrapped product would let it through. The queue fields are tail, head and slot count in
    // that order.
    const struct {
        RValue ds;
        const char* read;
        const char* write;
        std::string text;
    } cases[] = {
        {l, "ds_list_read", "ds_list_write", Hex().I32(304).I32(0).s},
        {l, "ds_list_read", "ds_list_write", Hex().I32(303).I32(-1).s},
        {l, "ds_list_read", "ds_list_write", Hex().I32(303).I32(0x7FFFFFFF).I32(0).F64(1).s},
        {l, "ds_list_read", "ds_list_write", cut(Write("ds_list_write", l))},
        {l, "ds_list_read", "ds_list_write", Hex().I32(303).I32(1).I32(KIND_ARRAY).I32(-3).s},
        {l, "ds_list_read", "ds_list_write", Hex().I32(303).I32(1).I32(KIND_STRING).I32(100).s},
        {l, "ds_list_read", "ds_list_write", deep},
        {l, "ds_list_read", "ds_list_write", ""},
        {m, "ds_map_read", "ds_map_write", Hex().I32(404).I32(0).s},
        {m, "ds_map_read", "ds_map_write", cut(Write("ds_map_write", m))},
        {m, "ds_map_read", "ds_map_write", "0:3FF0"}, // older form without a value field
        {q, "ds_queue_read", "ds_queue_write", Hex().I32(203).I32(1).I32(2).I32(16).s},  // head > tail
        {q, "ds_queue_read", "ds_queue_write", Hex().I32(203).I32(20).I32(0).I32(16).s}, // tail > n
        {q, "ds_queue_read", "ds_queue_write", Hex().I32(203).I32(0).I32(0).I32(-1).s},
        {g, "ds_grid_read", "ds_grid_write", Hex().I32(603).I32(-1).I32(2).s},
        {g, "ds_grid_read", "ds_grid_write", Hex().I32(603).I32(65536).I32(65536).s},
        {g, "ds_grid_read", "ds_grid_write", cut(Write("ds_grid_write", g))},
        {p, "ds_priority_read", "ds_priority_write", cut(Write("ds_priority_write", p))},
        {s, "ds_stack_read", "ds_stack_write", Hex().I32(103).I32(-2).s},
    };
    for (const auto& c : cases) {
        // Taken anew for each case, since several cases share one structure.
        std::string before = Write(c.write, c.ds);
        RValue text = Str(c.text.c_str());
        Call(c.read, {c.ds, text});
        EXPECT_EQ(Write(c.write, c.ds), before) << c.read << " " << c.text.substr(0, 40);
        FreeValue(&text);
    }
    // Malformed texts are refused silently: no error is reported either.
    EXPECT_EQ(errors.Take(), "");
}
} // namespace

namespace {
// Mutated and cut texts of every kind: each read ends in a whole structure (the old one or a new
// one) that writes again; under the sanitizers any stray read or write stops the test.
TEST_F(Serialise, MutatedTextsNeverBreakAStructure) {
    RValue s = Str("text"), arr = Arr({Num(1), Str("two"), Arr({Num(3)})});
    RValue l = Call("ds_list_create"), m = Call("ds_map_create"), q = Call("ds_queue_create");
    RValue g = Call("ds_grid_create", {Num(2), Num(2)}), p = Call("ds_priority_create"),
           st = Call("ds_stack_create");
    Call("ds_list_add", {l, s, arr, I64(5)});
    Call("ds_map_add", {m, s, arr});
    Call("ds_queue_enqueue", {q, arr, s});
    Call("ds_grid_set", {g, Num(1), Num(0), arr});
    Call("ds_priority_add", {p, arr, s});
    Call("ds_stack_push", {st, s, arr});
    const struct {
        RValue ds;
        const char* read;
        const char* write;
    } kinds[] = {
        {l, "ds_list_read", "ds_list_write"},         {m, "ds_map_read", "ds_map_write"},
        {q, "ds_queue_read", "ds_queue_write"},       {g, "ds_grid_read", "ds_grid_write"},
        {p, "ds_priority_read", "ds_priority_write"}, {st, "ds_stack_read", "ds_stack_write"},
    };
    // A fixed seed makes each run produce the same mutations, so a failure can be repeated.
    uint32_t seed = 12345;
    // Steps the generator and returns the state without its low eight bits, which repeat after
    // short periods in a generator modulo 2^32.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    const char hex[] = "0123456789ABCDEF";
    for (const auto& k : kinds) {
        const std::string good = Write(k.write, k.ds);
        for (int round = 0; round < 300; ++round) {
            // Each round starts from the good text, so damage does not add up, but the structure
            // keeps whatever the last accepted read left in it.
            std::string t = good;
            // Overwrites one to four characters with hex digits. A digit may be replaced by
            // itself, so some rounds read an unchanged text.
            for (int flips = 1 + next() % 4; flips > 0; --flips)
                t[next() % t.size()] = hex[next() % 16];
            // About one round in three also cuts the text, to any length from 0 to one less than
            // the full size; an odd length splits a byte.
            if (next() % 3 == 0) t.resize(next() % t.size());
            RValue text = Str(t.c_str());
            Call(k.read, {k.ds, text});
            FreeValue(&text);
            RValue again = Call(k.write, {k.ds});
            ASSERT_EQ(again.Kind(), (uint32_t)KIND_STRING) << k.read;
            FreeValue(&again);
        }
    }
    // A mutated text may report errors, and those are not what this test judges, so they are
    // dropped.
    errors.messages.clear();
    FreeValue(&s);
    FreeValue(&arr);
}
} // namespace
