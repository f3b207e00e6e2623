// The instance save record: a full round trip (fields, path and timeline state, script variables)
// at several buffer alignments, the flags a loaded instance keeps, the object lists a deactivated
// record stays out of, clamped path positions, and the refusal of truncated and forged records
// without a read past their end.
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Object/Object_SaveRecord.h"
#include "objects/objects_support.h"
#include <cstdlib>
#include <gtest/gtest.h>

using namespace objects_test;

namespace {

// One table without entries, matching GameWithCode({}) in SetUp: these tests run no script code.
// Being static, it outlives each test that installs it.
CompiledTable& Table() {
    static CompiledTable t;
    return t;
}

// Member ids, one for each kind of value that Source stores. The tests look up the same ids on the
// loaded instance, and they need only be distinct.
constexpr int32_t kVarNumber = 3, kVarString = 9, kVarArray = 17, kVarInt64 = 40, kVarStruct = 41;

// Loads a world of two objects for each test. The usual path is Source to fill an instance, Record
// to turn it into bytes and Load to read those bytes into a second instance from Make.
class SaveRecord : public ::testing::Test {
  protected:
    TErrStreamConsole out;
    tagIConsole* savedOut = nullptr;
    // Owns the instances handed out by Make; TearDown deletes them.
    std::vector<CInstance*> made;

    void SetUp() override {
        MarkMainThread();
        g_GCHeadless = true;
        g_ErrorDialogOff = true;
        g_ConsoleStdoutOff = true;
        savedOut = OutputConsole;
        OutputConsole = &out;
        Table().Install();
        kiln::GameDescription g = GameWithCode({});
        kiln::WorldDescription w;
        kiln::ObjectDesc a, b;
        a.name = "oSaved";
        b.name = "oSolid";
        b.solid = true;
        // Position in this list is the object index: oSaved is 0 and oSolid is 1. Source uses 1
        // and the load targets start as 0, so a load has to change the object as well as the
        // fields.
        w.objects = {a, b};
        ASSERT_TRUE(LoadGame(kiln::BuildDataFile(g, w))) << GameData_LastError();
    }
    void TearDown() override {
        // Instances go before the world is reset, because they point at objects that belong to it.
        for (CInstance* i : made)
            delete i;
        ResetWorld();
        OutputConsole = savedOut;
        Code_SetCompiledCodeLink(nullptr);
        g_ConsoleStdoutOff = false;
    }
    // The pointer stays valid until TearDown, so tests must not delete it. With lists left false,
    // the instance does not enter the object lists by being created.
    CInstance* Make(int32_t object, bool lists = false) {
        made.push_back(new CInstance(0, 0, 0, object, lists));
        return made.back();
    }
    // A source instance with every field set apart from its defaults.
    CInstance* Source(bool withPath, bool withVariables) {
        CInstance* s = Make(1);
        s->id = 100042;
        s->flags |= INST_TIMELINE_RUNNING | INST_TIMELINE_LOOP | INST_PERSISTENT;
        s->sprite_index = -1;
        s->image_index = 2.5f;
        s->image_speed = 0.25f;
        s->image_xscale = -1;
        s->image_yscale = 3;
        s->image_angle = 45;
        s->image_alpha = 0.5f;
        s->image_blend = 0x123456;
        s->mask_index = 7;
        s->depth = -20;
        s->SetPosition(11.5f, -4);
        s->xstart = 1;
        s->ystart = 2;
        s->xprevious = 3;
        s->yprevious = 4;
        // These values disagree on purpose: hspeed 0.5 and vspeed -2 have a length of about 2.06,
        // not 2. A load that rebuilt one pair from the other would fail the comparison.
        s->direction = 90;
        s->speed = 2;
        s->friction = 0.1f;
        s->gravity_direction = 180;
        s->gravity = 0.3f;
        s->hspeed = 0.5f;
        s->vspeed = -2;
        // Gives twelve different values, from -1 for alarm 0 to 32 for alarm 11, so a shifted or
        // swapped slot is noticed.
        for (int32_t k = 0; k < 12; ++k)
            s->alarm[k] = k * 3 - 1;
        s->layer = 1005;
        // Without this branch pathTimeline stays null, which is the short form of the record. The
        // thirteen fields set here are the ones PathStateIsOneWordWhenAbsent counts.
        if (withPath) {
            PathTimelineState* p = s->PathState();
            p->path_index = 4;
            // Both positions lie between 0 and 1, so the clamping done on load leaves them as they
            // are.
            p->path_position = 0.25f;
            p->path_positionprevious = 0.125f;
            p->path_speed = 3;
            p->path_scale = 2;
            p->path_orientation = 30;
            p->path_endaction = 2;
            p->pathOriginX = 5;
            p->pathOriginY = 6;
            p->timeline_index = 1;
            p->timelinePositionPrevious = 7;
            p->timeline_position = 8;
            p->timeline_speed = -0.5f;
        }
        if (withVariables) {
            InitReal(s->GetMemberRef(kVarNumber), 2.5);
            SetStringValue(s->GetMemberRef(kVarString), "saved text");
            RValue* arr = s->GetMemberRef(kVarArray);
            arr->kind = KIND_ARRAY;
            arr->pArray = NewArrayRecord();
            RValue seven{}, hi{};
            seven.kind = KIND_INT32;
            seven.v32 = 7;
            SetStringValue(&hi, "hi");
            SetArrayElement(arr, &seven, nullptr, 0);
            SetArrayElement(arr, &hi, nullptr, 1);
            // Releases the local string only. The array still has to give "hi" when the record is
            // written later, so its element does not depend on this value.
            FreeValue(&hi);
            RValue* big = s->GetMemberRef(kVarInt64);
            big->kind = KIND_INT64;
            // Needs more than 32 bits: cut to 32 it would read back as 0x23456789.
            big->v64 = 0x123456789ll;
            RValue* st = s->GetMemberRef(kVarStruct);
            st->kind = KIND_STRUCT;
            st->pObj = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
        }
        return s;
    }
    // The record's bytes.
    static std::vector<uint8_t> Record(CInstance* s, int32_t alignment = 1) {
        // The buffer starts with no size and grows as it is written. Afterwards m_position is the
        // number of bytes written, and they are copied out before the buffer goes away.
        IBuffer b(0, BUFFER_GROW, alignment);
        EXPECT_TRUE(Instance_Serialise(s, &b));
        return std::vector<uint8_t>(b.m_data, b.m_data + b.m_position);
    }
    // Reads bytes held in a block of exactly their size, so a read past the end is caught.
    static bool Load(CInstance* into, const std::vector<uint8_t>& bytes, int32_t alignment = 1,
                     bool lists = false) {
        // malloc(0) may return null, so an empty record still gets one byte. The buffer is told
        // the true size, 0.
        uint8_t* exact = static_cast<uint8_t*>(malloc(bytes.size() ? bytes.size() : 1));
        if (!bytes.empty()) memcpy(exact, bytes.data(), bytes.size());
        bool ok;
        {
            // The last argument leaves the block with this function, which frees it below. The
            // inner scope ends the buffer's life before that.
            IBuffer b(exact, static_cast<int32_t>(bytes.size()), BUFFER_FIXED, alignment, false);
            ok = Instance_Deserialise(into, &b, lists);
        }
        free(exact);
        return ok;
    }
};

TEST_F(SaveRecord, RoundTripsAtEveryAlignment) {
    // The same alignment must be used for writing and reading, since it decides where the fields
    // lie in the record.
    for (int32_t alignment : {1, 4, 8}) {
        CInstance* s = Source(true, true);
        std::vector<uint8_t> bytes = Record(s, alignment);
        CInstance* d = Make(0);
        ASSERT_TRUE(Load(d, bytes, alignment)) << alignment;
        EXPECT_EQ(d->id, 100042);
        EXPECT_EQ(d->object_index, 1);
        EXPECT_EQ(d->object, Object_Get(1));
        // The stale-box bit may differ between the two instances and is masked out on both sides.
        // The four box edges themselves are compared below.
        EXPECT_EQ(d->flags & ~INST_BBOX_STALE, s->flags & ~INST_BBOX_STALE) << alignment;
        EXPECT_EQ(d->lastImageCount, -1.0f);
        // This list and the next must keep the same order, because they are compared by position
        // and a failure prints just the number: float field 7 is x, for example. The values are
        // compared exactly, with no tolerance.
        float sf[] = {s->image_index,
                      s->image_speed,
                      s->image_xscale,
                      s->image_yscale,
                      s->image_angle,
                      s->image_alpha,
                      s->depth,
                      s->x,
                      s->y,
                      s->xstart,
                      s->ystart,
                      s->xprevious,
                      s->yprevious,
                      s->direction,
                      s->speed,
                      s->friction,
                      s->gravity_direction,
                      s->gravity,
                      s->hspeed,
                      s->vspeed,
                      s->bbox_left,
                      s->bbox_right,
                      s->bbox_top,
                      s->bbox_bottom};
        float df[] = {d->image_index,
                      d->image_speed,
                      d->image_xscale,
                      d->image_yscale,
                      d->image_angle,
                      d->image_alpha,
                      d->depth,
                      d->x,
                      d->y,
                      d->xstart,
                      d->ystart,
                      d->xprevious,
                      d->yprevious,
                      d->direction,
                      d->speed,
                      d->friction,
                      d->gravity_direction,
                      d->gravity,
                      d->hspeed,
                      d->vspeed,
                      d->bbox_left,
                      d->bbox_right,
                      d->bbox_top,
                      d->bbox_bottom};
        for (size_t k = 0; k < sizeof sf / sizeof sf[0]; ++k)
            EXPECT_EQ(df[k], sf[k]) << "float field " << k << " at alignment " << alignment;
        EXPECT_EQ(d->image_blend, 0x123456u);
        EXPECT_EQ(d->mask_index, 7);
        EXPECT_EQ(d->layer, 1005);
        for (int32_t k = 0; k < 12; ++k)
            EXPECT_EQ(d->alarm[k], s->alarm[k]);
        // Fatal on failure, since the lines below dereference the pointer. In the comparisons p is
        // the saved state and q the loaded one.
        ASSERT_NE(d->pathTimeline, nullptr);
        const PathTimelineState &p = *s->pathTimeline, &q = *d->pathTimeline;
        EXPECT_EQ(q.path_index, p.path_index);
        EXPECT_EQ(q.path_position, p.path_position);
        EXPECT_EQ(q.path_positionprevious, p.path_positionprevious);
        EXPECT_EQ(q.path_speed, p.path_speed);
        EXPECT_EQ(q.path_scale, p.path_scale);
        EXPECT_EQ(q.path_orientation, p.path_orientation);
        EXPECT_EQ(q.path_endaction, p.path_endaction);
        EXPECT_EQ(q.pathOriginX, p.pathOriginX);
        EXPECT_EQ(q.pathOriginY, p.pathOriginY);
        EXPECT_EQ(q.timeline_index, p.timeline_index);
        EXPECT_EQ(q.timelinePositionPrevious, p.timelinePositionPrevious);
        EXPECT_EQ(q.timeline_position, p.timeline_position);
        EXPECT_EQ(q.timeline_speed, p.timeline_speed);
        // Script variables.
        EXPECT_EQ(d->GetMemberRef(kVarNumber)->val, 2.5);
        EXPECT_STREQ(d->GetMemberRef(kVarString)->pString->text, "saved text");
        RValue* arr = d->GetMemberRef(kVarArray);
        ASSERT_EQ(arr->Kind(), KIND_ARRAY);
        // Fatal as well: elements 0 and 1 are read straight from the array's storage.
        ASSERT_EQ(arr->pArray->length, 2);
        EXPECT_NE(arr->pArray, s->GetMemberRef(kVarArray)->pArray); // a new array
        EXPECT_EQ(arr->pArray->pItems[0].v32, 7);
        EXPECT_STREQ(arr->pArray->pItems[1].pString->text, "hi");
        EXPECT_EQ(d->GetMemberRef(kVarInt64)->v64, 0x123456789ll);
        // A struct is saved as its kind alone: it loads as undefined, never as an object value
        // without an object.
        EXPECT_EQ(d->GetMemberRef(kVarStruct)->Kind(), KIND_UNDEFINED);
        // The same record again from the loaded instance.
        EXPECT_EQ(Record(d, alignment).size(), bytes.size());
    }
}

TEST_F(SaveRecord, PathStateIsOneWordWhenAbsent) {
    CInstance* with = Source(true, false);
    CInstance* without = Source(false, false);
    // Thirteen fields of four bytes make 52. The word that tells whether the state is present is
    // in both records, so it cancels out of the difference.
    EXPECT_EQ(Record(with).size() - Record(without).size(), 13u * 4);
    CInstance* d = Make(0);
    ASSERT_TRUE(Load(d, Record(without)));
    EXPECT_EQ(d->pathTimeline, nullptr);
}

TEST_F(SaveRecord, FlagsAndObjectLists) {
    // recordFlags go into the saved instance and targetFlags into the one loaded over it. The
    // first two rows set the layer bit on opposite sides to show which side wins.
    struct Case {
        const char* name;
        uint32_t recordFlags;
        uint32_t targetFlags;
        bool askLists;
        bool joined;
    } cases[] = {
        {"on-layer kept set", 0, INST_ON_LAYER, true, true},
        {"on-layer kept clear", INST_ON_LAYER, 0, true, true},
        {"list bits kept", INST_IN_COLLISION_TREE | INST_IN_DEACTIVATED_LIST | INST_OBJECT_CHANGE_PENDING, 0,
         true, true},
        {"deactivated stays out", INST_DEACTIVATED, 0, true, false},
        {"not asked", 0, 0, false, false},
    };
    for (const Case& c : cases) {
        CInstance* s = Source(false, false);
        // The two bits are cleared first so that the record holds them only where the row asks for
        // them.
        s->flags = (s->flags & ~(INST_ON_LAYER | INST_DEACTIVATED)) | c.recordFlags;
        std::vector<uint8_t> bytes = Record(s);
        CInstance* d = Make(0);
        d->flags |= c.targetFlags;
        // The target was made with object 0, so it is not part of this count. A rise of one means
        // the load itself put it in the list of object 1.
        int32_t before = Object_Get(1)->instances.count;
        ASSERT_TRUE(Load(d, bytes, 1, c.askLists)) << c.name;
        // These bits describe where the target already stands, so they come from the target and
        // not from the record. The other bits come from the record, apart from the stale-box bit,
        // which is not compared.
        const uint32_t kept =
            INST_ON_LAYER | INST_IN_COLLISION_TREE | INST_IN_DEACTIVATED_LIST | INST_OBJECT_CHANGE_PENDING;
        EXPECT_EQ(d->flags & kept, c.targetFlags & kept) << c.name;
        EXPECT_EQ(d->flags & ~kept & ~INST_BBOX_STALE, s->flags & ~kept & ~INST_BBOX_STALE) << c.name;
        EXPECT_EQ(Object_Get(1)->instances.count - before, c.joined ? 1 : 0) << c.name;
        // The instance lives until TearDown, so it is taken out of the list here and does not stay
        // a member during the next case.
        d->RemoveFromLists();
    }
}

TEST_F(SaveRecord, PathPositionsAreClampedOnLoad) {
    CInstance* s = Source(true, false);
    // Written straight into the fields, so that the record really holds values outside 0 to 1.
    // Loading brings 1.5 down to 1 and -0.5 up to 0.
    s->pathTimeline->path_position = 1.5f;
    s->pathTimeline->path_positionprevious = -0.5f;
    CInstance* d = Make(0);
    ASSERT_TRUE(Load(d, Record(s)));
    EXPECT_EQ(d->pathTimeline->path_position, 1.0f);
    EXPECT_EQ(d->pathTimeline->path_positionprevious, 0.0f);
}

// Every truncation of a valid record is refused, at every alignment, without a read past its end.
TEST_F(SaveRecord, TruncatedRecordsAreRefused) {
    for (int32_t alignment : {1, 4}) {
        std::vector<uint8_t> bytes = Record(Source(true, true), alignment);
        // Runs from an empty record to one byte short of the full one. The source has path state
        // and variables, so the cuts fall in those parts too. Each length gets a fresh target, so
        // nothing read by an earlier attempt can affect it.
        for (size_t n = 0; n < bytes.size(); ++n) {
            CInstance* d = Make(0);
            EXPECT_FALSE(Load(d, std::vector<uint8_t>(bytes.begin(), bytes.begin() + n), alignment))
                << n << " of " << bytes.size();
        }
    }
}

TEST_F(SaveRecord, ForgedVariableTablesAreRefused) {
    std::vector<uint8_t> base = Record(Source(false, false)); // ends with the variable count 0
    // Builds a record whose variable table is chosen by the caller. The closing count is
    // overwritten with the given one and the words follow it: an id, a kind, and for an array its
    // item count. At alignment 1 there is no padding to add between them.
    auto withTail = [&](int32_t count, std::vector<int32_t> words) {
        std::vector<uint8_t> b = base;
        memcpy(&b[b.size() - 4], &count, 4);
        for (int32_t w : words)
            b.insert(b.end(), reinterpret_cast<uint8_t*>(&w), reinterpret_cast<uint8_t*>(&w) + 4);
        return b;
    };
    const int32_t kUndefined = KIND_UNDEFINED;
    // The first row is the control: one variable with id 5 and no payload loads, so the layout
    // made by withTail is right. Each other row breaks one number, such as a count of 1000000
    // followed by just eight bytes.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
    } cases[] = {
        {"one variable", withTail(1, {5, kUndefined}), true},
        {"count beyond the bytes", withTail(1000000, {5, kUndefined}), false},
        {"negative count", withTail(-1, {}), false},
        {"negative id", withTail(1, {-1, kUndefined}), false},
        {"array count beyond the bytes", withTail(1, {5, KIND_ARRAY, 0x7FFFFFFF}), false},
    };
    for (const Case& c : cases) {
        CInstance* d = Make(0);
        EXPECT_EQ(Load(d, c.bytes), c.ok) << c.name;
    }
}

} // namespace
