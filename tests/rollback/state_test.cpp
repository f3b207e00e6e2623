// Saved states of a room's managed instances: what a restore gives back (values, sharing, cycles,
// references, instances made after the save and instances gone since), that a restored instance
// keeps the id its references use, and that malformed states are refused without reading past
// their end.
#include "Files/Code/Code_Error.h"
#include "multiplayer/Rollback_Input.h"
#include "rollback/state_fixture.h"

using namespace rollback_test;

namespace {

TEST_F(ManagedRoom, ARestoreGivesBackValuesSharingCyclesAndReferences) {
    CInstance *a = Inst(100001), *b = Inst(100002), *c = Inst(100003);
    ASSERT_TRUE(a && b && c);
    ASSERT_TRUE(a->flags & INST_MANAGED);
    SetReal(a, "n", 5);
    AddStructMemberString(a, "s", "hi", 0);
    RValue arr = NewArray({1, 2, 3});
    AddStructMemberValue(a, "arr1", &arr, 0);
    AddStructMemberValue(a, "arr2", &arr, 0);
    FreeValue(&arr);
    ZPObjectBase* st = NewStruct();
    SetObject(st, "owner", a);
    SetObject(st, "other", b);
    SetObject(st, "me", st);
    SetReal(st, "count", 3);
    SetObject(a, "st", st);
    RValue ref;
    ref.kind = KIND_REF;
    ref.flags = 0;
    ref.v64 = static_cast<int64_t>((0x4000001ull << 32) | 100003u);
    AddStructMemberValue(a, "target", &ref, 0);
    SetObject(b, "friend", c);
    b->x = 40;
    SavedState saved = Save();

    // Everything changes after the save: values, sharing, an instance goes, a new one comes.
    SetReal(a, "n", 9);
    AddStructMemberString(a, "s", "changed", 0);
    SetReal(a, "extra", 1);
    RValue other = NewArray({9});
    AddStructMemberValue(a, "arr2", &other, 0);
    FreeValue(&other);
    b->x = 77;
    DestroyInstancesOfTarget(c, c, -1, false, true);
    Run_CurrentRoom->RemoveDestroyedInstances(false);
    ASSERT_EQ(Inst(100003), nullptr);
    CInstance* late = Run_CurrentRoom->CreateInstance(0, 0, 0);
    ASSERT_TRUE(late);
    const int32_t lateId = late->id;

    ASSERT_TRUE(Load(saved));
    EXPECT_EQ(Real(a, "n"), 5);
    EXPECT_STREQ(ValueStringText(Member(a, "s")), "hi");
    EXPECT_EQ(Real(a, "extra"), 1) << "a variable the state does not hold keeps its value";
    RValue *a1 = Member(a, "arr1"), *a2 = Member(a, "arr2");
    ASSERT_EQ(a1->Kind(), KIND_ARRAY);
    ASSERT_EQ(a2->Kind(), KIND_ARRAY);
    EXPECT_EQ(a1->pArray, a2->pArray) << "two values that shared an array share it again";
    ASSERT_EQ(a1->pArray->length, 3);
    EXPECT_EQ(a1->pArray->pItems[2].val, 3);
    RValue* sv = Member(a, "st");
    ASSERT_EQ(sv->Kind(), KIND_STRUCT);
    ZPObjectBase* st2 = sv->pObj;
    EXPECT_EQ(Member(st2, "me")->pObj, st2) << "a struct that holds itself holds itself again";
    EXPECT_EQ(Member(st2, "owner")->pObj, a);
    EXPECT_EQ(Member(st2, "other")->pObj, b);
    EXPECT_EQ(Real(st2, "count"), 3);
    EXPECT_EQ(b->x, 40);

    // The instance that was gone comes back under its own id: references by position and by
    // struct value find it.
    CInstance* back = Inst(100003);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(Instance_ObjectName(back), "oPlayer");
    EXPECT_TRUE(back->flags & INST_MANAGED);
    EXPECT_EQ(back->x, 16);
    RValue* target = Member(a, "target");
    ASSERT_EQ(target->Kind(), KIND_REF);
    EXPECT_EQ(static_cast<uint32_t>(target->v64), 100003u);
    RValue* fr = Member(b, "friend");
    ASSERT_EQ(fr->Kind(), KIND_STRUCT);
    EXPECT_EQ(fr->pObj, back);
    // The instance made after the save is destroyed by the restore.
    CInstance* gone = Inst(lateId);
    EXPECT_TRUE(!gone || (gone->flags & INST_DESTROYED));

    // Saving again gives the same bytes (once the variable made after the save is unset).
    Run_CurrentRoom->RemoveDestroyedInstances(false);
    InitUnsetValue(Member(a, "extra"));
    SavedState again = Save();
    ASSERT_EQ(again.state.size(), saved.state.size());
    size_t first = 0;
    while (first < again.state.size() && again.state[first] == saved.state[first])
        ++first;
    EXPECT_EQ(first, saved.state.size()) << "first difference at byte " << first;
}

TEST_F(ManagedRoom, AReferenceOutsideTheSavedInstancesBecomesUndefined) {
    CInstance* a = Inst(100001);
    RValue ref;
    ref.kind = KIND_REF;
    ref.flags = 0;
    ref.v64 = static_cast<int64_t>((0x4000001ull << 32) | 100050u); // the unmanaged instance
    AddStructMemberValue(a, "target", &ref, 0);
    SavedState saved = Save();
    ASSERT_TRUE(Load(saved));
    EXPECT_EQ(Member(a, "target")->Kind(), KIND_UNDEFINED);
}

TEST_F(ManagedRoom, MalformedStatesAreRefusedWithoutReadingPastTheirEnd) {
    ScriptErrorSuppressScope quiet;
    CInstance* a = Inst(100001);
    RValue arr = NewArray({1, 2});
    AddStructMemberValue(a, "arr", &arr, 0);
    FreeValue(&arr);
    SetObject(a, "st", NewStruct());
    SavedState saved = Save();
    // Every shorter copy (in a block of its own size, so that a read past it is caught) is refused.
    for (size_t n = 0; n < saved.state.size(); ++n) {
        SavedState cut{
            std::vector<uint8_t>(saved.state.begin(), saved.state.begin() + static_cast<ptrdiff_t>(n)),
            saved.ids};
        EXPECT_FALSE(Load(cut)) << n;
    }
    ASSERT_TRUE(Load(saved));
    // Counts larger than the data, negative counts and an id list that claims more than it holds.
    struct Case {
        size_t at;
        int32_t value;
        bool idList;
    } cases[] = {
        {12, INT32_MAX, false}, // the instance count
        {12, -1, false},
        {0, INT32_MAX, true}, // the id list's count
        {0, -5, true},
    };
    for (const Case& c : cases) {
        SavedState bad = saved;
        std::vector<uint8_t>& bytes = c.idList ? bad.ids : bad.state;
        memcpy(&bytes[c.at], &c.value, 4);
        EXPECT_FALSE(Load(bad)) << c.at << " " << c.value;
    }
    // A member count or array length beyond the data: find the array's length after its marker.
    std::vector<uint8_t> needle = {2, 0, 0, 0, 0};
    auto it = std::search(saved.state.begin(), saved.state.end(), needle.begin(), needle.end());
    ASSERT_NE(it, saved.state.end());
    SavedState longArray = saved;
    size_t lengthAt = static_cast<size_t>(it - saved.state.begin()) + 9; // kind, marker, RefID
    int32_t huge = 1 << 24;
    memcpy(&longArray.state[lengthAt], &huge, 4);
    EXPECT_FALSE(Load(longArray));
}

TEST_F(ManagedRoom, PreferencesOver800BytesAreRefused) {
    Rollback::PrefsRecord rec;
    RValue text;
    NewStringValue(&text, std::string(790, 'x').c_str());
    EXPECT_TRUE(Rollback::EncodePrefs(text, &rec));
    RValue back;
    Rollback::DecodePrefs(rec, &back);
    EXPECT_EQ(std::string(ValueStringText(&back)).size(), 790u);
    FreeValue(&back);
    FreeValue(&text);
    NewStringValue(&text, std::string(800, 'x').c_str()); // kind word and NUL take it past 800
    EXPECT_FALSE(Rollback::EncodePrefs(text, &rec));
    FreeValue(&text);
}

TEST(RollbackInputs, PackedValuesReadBackAsWritten) {
    struct Case {
        int32_t width;
        uint32_t value;
    } cases[] = {
        {8, 125},                         // a trigger at 0.5: trunc(0.5 x 250)
        {9, 0},                           // an axis at -1
        {9, 500},                         // an axis at 1
        {32, static_cast<uint32_t>(-10)}, // a room mouse position of -10
        {14, 16000},
        {1, 1},
    };
    uint8_t block[30] = {};
    int32_t bit = 3; // not byte-aligned
    for (const Case& c : cases)
        Rollback::PackBits(block, &bit, c.width, c.value);
    bit = 3;
    for (const Case& c : cases)
        EXPECT_EQ(Rollback::UnpackBits(block, &bit, c.width), c.value) << c.width;
    EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(-10)), -10);
    EXPECT_EQ(Rollback::InputConstantWidth(0x8007), 8);
    EXPECT_EQ(Rollback::InputConstantWidth(0x8012), 9);
    EXPECT_EQ(Rollback::InputConstantWidth(0xA001), 32);
    EXPECT_EQ(Rollback::InputConstantWidth(0xA003), 14);
    EXPECT_EQ(Rollback::InputConstantWidth(65), 1);
}

TEST_F(ManagedRoom, InputDefinitionsOver30BytesAreRefusedAtDefinition) {
    ScriptErrorSuppressScope quiet;
    ZPObjectBase* small = NewStruct();
    SetReal(small, "jump", 32);
    RValue keys = NewArray({37, 39});
    AddStructMemberValue(small, "walk", &keys, 0);
    FreeValue(&keys);
    ASSERT_TRUE(Rollback::DefineInputs(small));
    EXPECT_EQ(Rollback::InputSize(), 1);
    ASSERT_EQ(Rollback::InputDefinitions().size(), 3u);
    EXPECT_EQ(Rollback::InputDefinitions()[0].constant, 32) << "sorted by constant";

    ZPObjectBase* big = NewStruct();
    SetReal(big, "mx", 0xA000);
    SetReal(big, "my", 0xA001);
    for (int k = 0; k < 200; ++k)
        SetReal(big, ("k" + std::to_string(k)).c_str(), 300 + k); // 64 + 200 bits: 33 bytes
    EXPECT_FALSE(Rollback::DefineInputs(big));
    EXPECT_EQ(Rollback::InputSize(), 1) << "the earlier definitions stay";
    EXPECT_EQ(Rollback::InputDefinitions().size(), 3u);
}

} // namespace
