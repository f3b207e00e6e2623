// The instance save record: a round trip of every field, the path block, the layer bit kept, and
// refusal of records that end early or claim impossible variable counts.
#include "Files/Buffer/IBuffer.h"
#include "Files/Object/Object_SaveRecord.h"
#include "collision_support.h"

using namespace collision_test;

namespace {

class SaveRecord : public World {
  protected:
    void SetUp() override {
        World::SetUp();
        Object(0, Sprite(8, 8));
        Object(1, -1);
    }
    CInstance* Source() {
        CInstance* i = Make(0, 12.5f, -3);
        i->image_angle = 30;
        i->hspeed = 2;
        i->vspeed = -1;
        i->alarm[3] = 17;
        i->layer = 4;
        i->flags |= INST_PERSISTENT;
        i->flags |= INST_BBOX_STALE;
        PathTimelineState* p = i->PathState();
        p->path_position = 0.25f;
        p->timeline_index = 2;
        p->timeline_speed = -1;
        RValue v;
        InitReal(&v, 99);
        *i->GetMemberRef(7) = v;
        return i;
    }
};

TEST_F(SaveRecord, RoundTripsEveryField) {
    CInstance* src = Source();
    IBuffer buf;
    Instance_Serialise(src, &buf);
    buf.Seek(0, 0);
    CInstance* dst = Make(1, 0, 0);
    const int32_t ownId = dst->id;
    dst->flags |= INST_ON_LAYER; // its own layer bit survives
    bool read = Instance_Deserialise(dst, &buf, true);
    const int32_t readId = dst->id;
    dst->id = ownId; // the id map still knows it by its own id
    ASSERT_TRUE(read);
    EXPECT_EQ(readId, src->id);
    EXPECT_EQ(dst->object_index, 0);
    EXPECT_EQ(dst->x, 12.5f);
    EXPECT_EQ(dst->image_angle, 30);
    EXPECT_EQ(dst->bbox_left, src->bbox_left);
    EXPECT_EQ(dst->bbox_bottom, src->bbox_bottom);
    EXPECT_EQ(dst->alarm[3], 17);
    EXPECT_EQ(dst->layer, 4);
    EXPECT_TRUE(dst->flags & INST_PERSISTENT);
    EXPECT_TRUE(dst->flags & INST_ON_LAYER);
    ASSERT_NE(dst->pathTimeline, nullptr);
    EXPECT_EQ(dst->pathTimeline->path_position, 0.25f);
    EXPECT_EQ(dst->pathTimeline->timeline_speed, -1);
    EXPECT_EQ(dst->GetMemberRef(7)->val, 99);
    EXPECT_EQ(buf.m_position, buf.m_usedSize);
}

TEST_F(SaveRecord, RefusesMalformedRecords) {
    CInstance* src = Source();
    IBuffer whole;
    Instance_Serialise(src, &whole);
    const int32_t size = whole.m_usedSize;
    // Every early end is refused; none reads past the bytes it was given.
    for (int32_t cut : {0, 3, 8, 40, size / 2, size - 9, size - 1}) {
        IBuffer part(cut > 0 ? cut : 1, BUFFER_FIXED, 1);
        part.m_usedSize = 0;
        part.Seek(0, 0);
        RValue byte;
        for (int32_t k = 0; k < cut; ++k) {
            InitReal(&byte, whole.m_data[k]);
            part.Write(BUFFER_U8, &byte);
        }
        part.Seek(0, 0);
        CInstance* dst = Make(1, 0, 0);
        const int32_t ownId = dst->id;
        EXPECT_FALSE(Instance_Deserialise(dst, &part, true)) << "cut at " << cut;
        dst->id = ownId;
    }
    // A variable count far beyond what the bytes could hold.
    IBuffer forged;
    CInstance* plain = Make(1, 0, 0);
    VariableMap* map = plain->m_varMap; // without a map the count (0) is the record's last word
    plain->m_varMap = nullptr;
    Instance_Serialise(plain, &forged);
    plain->m_varMap = map;
    forged.Seek(0, forged.m_usedSize - 4); // the variable count is the record's last word
    RValue huge;
    InitReal(&huge, 100000000);
    forged.Write(BUFFER_S32, &huge);
    forged.Seek(0, 0);
    CInstance* dst = Make(1, 0, 0);
    const int32_t ownId = dst->id;
    EXPECT_FALSE(Instance_Deserialise(dst, &forged, true));
    dst->id = ownId;
}

} // namespace
