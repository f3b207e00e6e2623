#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include "Platform/MemoryManager.h"
#include "values_support.h"

namespace values_value_test {

TEST(ValueLayout, RecordsKeepTheirFieldOrderAndWidths) {
    EXPECT_EQ(offsetof(RValue, flags), 8u);
    EXPECT_EQ(offsetof(RValue, kind), 12u);
    EXPECT_EQ(sizeof(RValueString), 16u);
    EXPECT_EQ(offsetof(RValueString, refcount), 8u);
    EXPECT_EQ(offsetof(RValueString, length), 12u);
    EXPECT_EQ(offsetof(RValueArray, pItems), 8u);
    EXPECT_EQ(offsetof(RValueArray, owner), 16u);
    EXPECT_EQ(offsetof(RValueArray, refcount), 24u);
    EXPECT_EQ(offsetof(RValueArray, flags), 28u);
    EXPECT_EQ(offsetof(RValueArray, length), 32u);
}

TEST(ValueKinds, OnlyStringArrayAndStructAreCounted) {
    for (uint32_t k = 0; k < 16; ++k)
        EXPECT_EQ(IsCountedKind(k), k == KIND_STRING || k == KIND_ARRAY || k == KIND_STRUCT) << k;
    EXPECT_FALSE(IsCountedKind(KIND_UNSET));
}

TEST(ValueRelease, PlainKindsAreLeftAlone) {
    const uint32_t kinds[] = {KIND_UNSET, KIND_UNDEFINED, KIND_NUMBER, KIND_INT32, KIND_INT64,
                              KIND_BOOL,  KIND_REF,       KIND_STRUCT, KIND_PTR};
    for (uint32_t k : kinds) {
        RValue v = Kind(k, 0x1234567800000000ll | k);
        v.flags = 5;
        if (k == KIND_STRUCT) v.v64 = 0x1000; // a struct release never touches the object
        RValue before = v;
        FreeValue(&v);
        DestroyValue(&v);
        EXPECT_EQ(memcmp(&v, &before, sizeof v), 0) << "kind " << k;
    }
}

TEST(ValueStrings, CopiesShareOneRecordUntilTheLastRelease) {
    RValue a = Str("shared");
    RValue b;
    CopyValue(&b, &a);
    ASSERT_EQ(a.pString, b.pString);
    EXPECT_EQ(a.pString->refcount, 2);
    FreeValue(&b);
    EXPECT_EQ(b.pString, nullptr);
    EXPECT_EQ(a.pString->refcount, 1);
    EXPECT_STREQ(ValueStringText(&a), "shared");
    EXPECT_EQ(a.pString->length, 6);
    FreeValue(&a);
}

TEST(ValueStrings, ConstantTextIsNeverFreed) {
    char text[] = "literal on the stack"; // freeing it would be caught by the allocator or a sanitizer
    RValue v{};
    MakeConstStringValue(&v, text);
    ASSERT_NE(v.pString, nullptr);
    EXPECT_EQ(v.pString->text, text);
    EXPECT_EQ((uint32_t)v.pString->length, (uint32_t)strlen(text) | STRING_CONST_BIT);
    FreeValue(&v);
    EXPECT_STREQ(text, "literal on the stack");

    RValue none{};
    MakeConstStringValue(&none, nullptr);
    EXPECT_EQ(none.pString->length, 0);
    EXPECT_STREQ(ValueStringText(&none), "");
    FreeValue(&none);
}

// Short texts live in their record's block, with room that depends on the length: made at every
// length around the block steps, grown a byte at a time past them, and joined across them, each text
// must read back whole (a sanitizer build sees any write past a block).
TEST(ValueStrings, TextsKeepTheirBytesAcrossTheRecordRoom) {
    std::string text;
    RValue grown = Str("");
    for (int n = 0; n < 300; ++n) {
        RValue made = Str(text.c_str());
        EXPECT_STREQ(ValueStringText(&made), text.c_str()) << n;
        EXPECT_EQ(StringRecordBytes(made.pString), text.size()) << n;
        RValue joined{};
        joined.kind = KIND_STRING;
        joined.pString = JoinStringRecords(made.pString, made.pString);
        EXPECT_EQ(ValueStringText(&joined), text + text) << n;
        EXPECT_EQ(joined.pString->length, 2 * n) << n;
        FreeValue(&joined);
        FreeValue(&made);

        const char piece[2] = {static_cast<char>('a' + n % 26), 0};
        text += piece;
        RValue add = Str(piece);
        ASSERT_TRUE(AppendToOwnedStringRecord(grown.pString, add.pString)) << n;
        FreeValue(&add);
        EXPECT_STREQ(ValueStringText(&grown), text.c_str()) << n;
        EXPECT_EQ(grown.pString->length, n + 1) << n;
    }
    // A record another value holds is never grown: the join makes a new one.
    RValue other;
    CopyValue(&other, &grown);
    RValue tail = Str("!");
    EXPECT_FALSE(AppendToOwnedStringRecord(grown.pString, tail.pString));
    EXPECT_EQ(ValueStringText(&other), text);
    FreeValue(&tail);
    FreeValue(&other);
    FreeValue(&grown);
}

// A record's characters, however it was made: a new text, a constant one, a join, a text grown in
// place. A short text is counted over the rest of its block, which a block reused after a longer
// text of continuation bytes still holds: only the text's own bytes count.
TEST(ValueStrings, CharacterCountsMatchTheTextWhateverMadeTheRecord) {
    auto chars = [](const std::string& t) {
        int n = 0;
        for (unsigned char b : t)
            n += (b & 0xC0) != 0x80;
        return n;
    };
    const std::string pieces[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    for (const std::string& piece : pieces) {
        std::string text;
        while (text.size() < 140) {
            // Blocks of every size left with continuation bytes past any shorter text, for the next
            // records to take.
            for (size_t n : {15u, 47u, 111u}) {
                RValue stale = Str(std::string(n, '\x80').c_str());
                FreeValue(&stale);
            }
            const std::string head = text.substr(0, text.size() / 2), tail = text.substr(text.size() / 2);
            RValue made = Str(text.c_str()), constant{}, a = Str(head.c_str()), b = Str(tail.c_str());
            MakeConstStringValue(&constant, text.c_str());
            RValueString* joined = JoinStringRecords(a.pString, b.pString);
            ASSERT_TRUE(AppendToOwnedStringRecord(a.pString, b.pString));
            const RValueString* records[] = {made.pString, constant.pString, joined, a.pString};
            for (const RValueString* r : records) {
                ASSERT_EQ(StringRecordText(r), text);
                EXPECT_EQ(StringRecordChars(r), chars(text)) << text.size() << " bytes of " << piece;
            }
            ReleaseStringRecord(joined);
            for (RValue* v : {&made, &constant, &a, &b})
                FreeValue(v);
            text += piece;
        }
    }
    EXPECT_EQ(StringRecordChars(nullptr), 0);
}

// Records of short texts of every block size made and dropped by turns, some kept alive across the
// drops of others: each text reads back whole, and the memory counted as live returns to where it was
// (blocks the main thread keeps for reuse count as free).
TEST(ValueStrings, DroppedShortRecordsLeaveTextsAndLiveMemoryAsTheyWere) {
    const uint64_t before = MemGetLiveBytes();
    const size_t lengths[] = {0, 5, 15, 16, 40, 47, 48, 100, 111, 112, 200};
    std::vector<RValue> held;
    std::vector<std::string> texts;
    for (int round = 0; round < 80; ++round) {
        for (size_t n : lengths) {
            std::string text(n, static_cast<char>('a' + (round + n) % 26));
            RValue v = Str(text.c_str());
            if (round % 3 == 0) {
                held.push_back(v);
                texts.push_back(text);
            } else {
                RValue add = Str("xyz");
                ASSERT_TRUE(AppendToOwnedStringRecord(v.pString, add.pString)) << n;
                EXPECT_EQ(ValueStringText(&v), text + "xyz") << n;
                FreeValue(&add);
                FreeValue(&v);
            }
        }
    }
    for (size_t i = 0; i < held.size(); ++i) {
        EXPECT_EQ(ValueStringText(&held[i]), texts[i]) << i;
        FreeValue(&held[i]);
    }
    EXPECT_EQ(MemGetLiveBytes(), before);
}

// How a join operand's record is made.
enum class Operand { Inline, Constant, NoText, None };
struct JoinSide {
    std::string text;
    Operand made;
    bool shared; // another value keeps a reference after the join
};
struct JoinCase {
    JoinSide l, r;
    bool same; // r is another reference to l's record
};

// The join of two references given up, against the general steps it stands for: a left record held
// once grown in place, else a new record of both texts, each operand's reference then dropped.
// Short inline texts around the smallest block's room and past it, long texts, constant texts, a record
// without text, none at all, the same record on both sides, bytes past ASCII and a zero byte inside,
// operands held once or shared; run with the short-record list drained and filled, and off the main
// thread. The texts, the record kept, the counts left and the live memory must all agree.
TEST(ValueStrings, JoinedReferencesMatchTheGeneralJoin) {
    const std::string zero("a\0b", 3), high = "\xC3\xA9t\xC3\xA9", fifteen(15, 'f'), sixteen(16, 's');
    const std::string long1(40, 'L'), long2(130, 'M');
    std::vector<JoinCase> cases;
    const std::string texts[] = {"",           "width", "=",     "320px", zero, high,
                                 "0123456789", fifteen, sixteen, long1,   long2};
    for (const std::string& a : texts)
        for (const std::string& b : texts)
            for (int held = 0; held < 4; ++held)
                cases.push_back(
                    {{a, Operand::Inline, (held & 1) != 0}, {b, Operand::Inline, (held & 2) != 0}, false});
    for (Operand lm : {Operand::Inline, Operand::Constant, Operand::NoText, Operand::None})
        for (Operand rm : {Operand::Inline, Operand::Constant, Operand::NoText, Operand::None})
            for (bool held : {false, true})
                cases.push_back({{"key", lm, held}, {"=v", rm, false}, false});
    for (const std::string& a : {std::string("ab"), fifteen, long1})
        for (bool held : {false, true})
            cases.push_back({{a, Operand::Inline, held}, {a, Operand::Inline, false}, true});

    auto make = [](const JoinSide& side) -> RValueString* {
        switch (side.made) {
        case Operand::Inline: {
            RValue v = Str(std::string(side.text.size(), 'x').c_str());
            memcpy(const_cast<char*>(v.pString->text), side.text.data(), side.text.size()); // a zero byte too
            return v.pString;
        }
        case Operand::Constant: {
            RValue v{};
            MakeConstStringValue(&v, side.text.c_str());
            return v.pString;
        }
        case Operand::NoText:
            return NewStringRecord(nullptr);
        case Operand::None:
            return nullptr;
        }
        return nullptr;
    };
    struct Outcome {
        std::string text;
        bool hasText, keptLeft;
        int32_t length, leftCount, rightCount;
    };
    auto run = [&](const JoinCase& c, bool general) {
        RValueString* l = make(c.l);
        RValueString* r = c.same ? l : make(c.r);
        if (c.same && l) ++l->refcount;
        if (c.l.shared && l) ++l->refcount;
        if (c.r.shared && r) ++r->refcount;
        RValueString* joined;
        if (general) {
            if (l && l->refcount == 1 && AppendToOwnedStringRecord(l, r)) {
                joined = l;
            } else {
                joined = JoinStringRecords(l, r);
                ReleaseStringRecord(l);
            }
            ReleaseStringRecord(r);
        } else {
            joined = JoinStringReferences(l, r);
        }
        Outcome o{};
        o.hasText = joined && joined->text;
        o.length = joined ? joined->length : -1;
        if (o.hasText) o.text.assign(joined->text, static_cast<size_t>(joined->length));
        o.keptLeft = joined == l;
        o.leftCount = c.l.shared && l ? l->refcount : -1;
        o.rightCount = c.r.shared && r ? r->refcount : -1;
        if (o.hasText) {
            EXPECT_EQ(joined->text[joined->length], 0);
        }
        ReleaseStringRecord(joined);
        if (c.l.shared) ReleaseStringRecord(l);
        if (c.r.shared) ReleaseStringRecord(r);
        return o;
    };
    auto check = [&](const char* where) {
        for (int filled = 0; filled < 2; ++filled) {
            for (const JoinCase& c : cases) {
                // The list of short blocks drained (the join's block from the memory manager) or filled.
                std::vector<RValue> drain;
                for (int i = 0; i < 40; ++i)
                    drain.push_back(Str("short"));
                if (filled)
                    for (RValue& v : drain)
                        FreeValue(&v);
                const std::string name =
                    std::string(where) + (filled ? " filled: " : " drained: ") + "'" + c.l.text + "' + '" +
                    c.r.text + "' " + std::to_string(int(c.l.made)) + std::to_string(int(c.r.made)) +
                    std::to_string(c.l.shared) + std::to_string(c.r.shared) + std::to_string(c.same);
                const Outcome want = run(c, true), got = run(c, false);
                EXPECT_EQ(got.hasText, want.hasText) << name;
                EXPECT_EQ(got.text, want.text) << name;
                EXPECT_EQ(got.length, want.length) << name;
                EXPECT_EQ(got.keptLeft, want.keptLeft) << name;
                EXPECT_EQ(got.leftCount, want.leftCount) << name;
                EXPECT_EQ(got.rightCount, want.rightCount) << name;
                if (!filled)
                    for (RValue& v : drain)
                        FreeValue(&v);
            }
        }
    };
    const uint64_t before = MemGetLiveBytes();
    check("main");
    std::thread other([&] { check("other thread"); });
    other.join();
    EXPECT_EQ(MemGetLiveBytes(), before);
}

TEST(ValueStrings, MissingRecordOrTextReadsEmpty) {
    RValue v = Kind(KIND_STRING, 0);
    EXPECT_STREQ(ValueStringText(&v), "");
    NewStringValue(&v, nullptr);
    EXPECT_STREQ(ValueStringText(&v), "");
    FreeValue(&v);
    RValue n = Num(3);
    EXPECT_STREQ(ValueStringText(&n), "");
}

TEST(ValueAssign, SelfAndSharedRecordAssignmentsKeepTheText) {
    RValue a = Str("keep");
    RValueString* rec = a.pString;
    AssignValue(&a, &a);
    EXPECT_EQ(a.pString, rec);
    EXPECT_EQ(rec->refcount, 1);

    RValue b;
    CopyValue(&b, &a);
    AssignValue(&b, &a); // destination already holds the record
    EXPECT_EQ(rec->refcount, 2);
    EXPECT_STREQ(ValueStringText(&b), "keep");

    AssignValueDirect(&a, &a); // no same-value test, yet the record survives
    EXPECT_EQ(rec->refcount, 2);
    EXPECT_STREQ(ValueStringText(&a), "keep");

    SetStringValue(&b, ValueStringText(&b)); // a new record made from the old record's text
    EXPECT_STREQ(ValueStringText(&b), "keep");
    EXPECT_NE(b.pString, rec);
    SetStringValueFromRecord(&a, a.pString); // rewriting a value with the record it holds
    EXPECT_EQ(rec->refcount, 1);
    EXPECT_STREQ(ValueStringText(&a), "keep");
    FreeValue(&a);
    FreeValue(&b);
}

TEST(ValueAssign, AssignersReleaseWhatTheyReplace) {
    RValue keep = Str("x");
    RValue v;
    CopyValue(&v, &keep);
    AssignReal(&v, 2.5);
    EXPECT_EQ(v.kind, KIND_NUMBER);
    EXPECT_EQ(v.val, 2.5);
    EXPECT_EQ(keep.pString->refcount, 1);
    AssignBool(&v, 0);
    EXPECT_EQ(v.kind, KIND_BOOL);
    EXPECT_EQ(v.val, 0.0);
    AssignBool(&v, 7);
    EXPECT_EQ(v.val, 1.0);
    InitBoolValue(&v, 1);
    EXPECT_EQ(v.val, 1.0);
    FreeValue(&keep);
}

TEST(ValueConstructors, RefFromPackedAssetId) {
    struct Case {
        uint32_t packed;
        uint64_t payload;
    } cases[] = {
        {(14u << 24) | 7, (0x4000001ull << 32) | 7},
        {(1u << 24) | 3, (0x1000001ull << 32) | 3},
        {(0u << 24) | 0xFFFFFF, (0x1000000ull << 32) | 0xFFFFFF},
    };
    for (const Case& c : cases) {
        RValue v{};
        InitRefFromAssetId(&v, c.packed);
        EXPECT_EQ(v.kind, KIND_REF);
        EXPECT_EQ((uint64_t)v.v64, c.payload) << std::hex << c.packed;
    }
}

int g_OwnedDeleted = 0;
class Owned : public CValueOwnedObject {
  public:
    ~Owned() override { ++g_OwnedDeleted; }
};

TEST(ValueRelease, OwningPointerDeletesItsObject) {
    g_OwnedDeleted = 0;
    RValue owning = Ptr(new Owned);
    owning.flags = VALUE_FLAG_OWNS_PTR;
    FreeValue(&owning);
    EXPECT_EQ(g_OwnedDeleted, 1);

    Owned plain;
    RValue borrowed = Ptr(&plain);
    FreeValue(&borrowed);
    EXPECT_EQ(g_OwnedDeleted, 1);
}

TEST(ValueArrays, CountsAreKeptOnlyInCopyOnWriteMode) {
    intptr_t savedOwner = g_ArrayOwner;
    g_ArrayOwner = 0x1230;
    RValue a = Arr({});
    RValueArray* rec = a.pArray;
    EXPECT_EQ(rec->refcount, 1);
    rec->owner = 0;
    RValue b;
    CopyValue(&b, &a);
    EXPECT_EQ(rec->refcount, 2);
    EXPECT_EQ(rec->owner, 0x1230); // the first copy gives an ownerless record its owner
    FreeValue(&b);
    EXPECT_EQ(rec->refcount, 1);
    EXPECT_EQ(b.pArray, rec); // the payload stays; arrays are freed only by the collector

    g_ArrayCopyOnWrite = 0;
    CopyValue(&b, &a);
    FreeValue(&b);
    FreeValue(&a);
    EXPECT_EQ(rec->refcount, 1);
    g_ArrayCopyOnWrite = 1;
    g_ArrayOwner = savedOwner;
}

TEST(ValueStrings, ConcurrentReleasesFreeTheRecordOnce) {
    constexpr int kThreads = 8, kPerThread = 2000;
    RValue original = Str("contended");
    std::vector<RValue> copies(kThreads * kPerThread);
    for (RValue& c : copies)
        CopyValue(&c, &original);
    FreeValue(&original);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&copies, t] {
            for (int i = 0; i < kPerThread; ++i)
                FreeValue(&copies[t * kPerThread + i]);
        });
    for (auto& th : threads)
        th.join();
    for (const RValue& c : copies)
        EXPECT_EQ(c.pString, nullptr);
}

TEST(ValueText, TextRoutines) {
    char* both = ConcatText("ab", "cd");
    EXPECT_STREQ(both, "abcd");
    char* left = ConcatText("ab", nullptr);
    EXPECT_STREQ(left, "ab");
    EXPECT_EQ(ConcatText(nullptr, nullptr), nullptr);
    EXPECT_EQ(DuplicateString(nullptr), nullptr);
    EXPECT_EQ(BoundedStrLen("abc\0def", 8), 3u);
    EXPECT_EQ(BoundedStrLen("abcdef", 4), 4u);
    const char16_t wide[] = {u'A', 0x263A, 0x0142, 0};
    char* narrow = WideToNarrowLossy(wide);
    EXPECT_EQ(strlen(narrow), 3u);
    EXPECT_EQ((unsigned char)narrow[1], 0x3Au);
    EXPECT_EQ((unsigned char)narrow[2], 0x42u);
    EXPECT_STREQ(EmptyText, "");
    FreeMemory(both);
    FreeMemory(left);
    FreeMemory(narrow);
}

} // namespace values_value_test
