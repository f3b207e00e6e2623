// Sequence elements: the world matrix their tracks are drawn with, and the rules track drawers share
// (the active key, a graphic track's frame, a track's colour).
#include "Files/Room/Room_LayerElement.h"
#include "Files/Room/Room_SequenceDraw.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "gl_fixture.h"
#include <cmath>
#include <limits>

namespace gl_test {
namespace sequence_draw_test {

Matrix44 s_SeenWorld;
int s_Calls = 0;

void RecordWorld(CLayer*, CLayerSequenceElement*, CSequenceInstance*, CSequence*) {
    Graphics_GetMatrix(MATRIX_WORLD, &s_SeenWorld);
    ++s_Calls;
}

TEST_F(GLTest, SequenceElementPlacesTheSequenceAndRestoresTheWorld) {
    CSequence seq;
    seq.index = 0;
    seq.xOrigin = 4;
    seq.yOrigin = 6;
    SequenceManager::SetSequence(seq);
    CSequenceInstance* inst = SequenceManager::NewInstance();
    inst->sequenceIndex = 0;
    CLayerSequenceElement e;
    e.instance = inst->id;
    e.x = 10;
    e.y = 20;
    e.xscale = 2;
    e.yscale = 3;
    e.angle = 90;
    Matrix44 before;
    Matrix_Identity(&before);
    before(3, 0) = 100; // a world already moved
    Graphics_SetMatrix(MATRIX_WORLD, &before);
    g_SequenceDrawTracks = RecordWorld;
    SequenceElement_Draw(nullptr, &e);
    ASSERT_EQ(s_Calls, 1);
    // T(-origin) x S x Rz(90) with the element's translation, then the old world: the sequence's
    // origin lands on the element's place, x along the rotated axis.
    auto at = [](float x, float y, float* ox, float* oy) {
        *ox = x * s_SeenWorld(0, 0) + y * s_SeenWorld(1, 0) + s_SeenWorld(3, 0);
        *oy = x * s_SeenWorld(0, 1) + y * s_SeenWorld(1, 1) + s_SeenWorld(3, 1);
    };
    float x, y;
    at(4, 6, &x, &y);
    EXPECT_NEAR(x, 110, 1e-4);
    EXPECT_NEAR(y, 20, 1e-4);
    at(5, 6, &x, &y); // one unit along x: scaled by 2 and turned a quarter
    EXPECT_NEAR(std::fabs(x - 110) + std::fabs(y - 20), 2, 1e-4);
    Matrix44 after;
    Graphics_GetMatrix(MATRIX_WORLD, &after);
    EXPECT_EQ(after(3, 0), 100);
    EXPECT_EQ(after(0, 0), 1);

    // A missing instance or sequence draws nothing.
    e.instance = inst->id + 1;
    SequenceElement_Draw(nullptr, &e);
    e.instance = inst->id;
    inst->sequenceIndex = 5;
    SequenceElement_Draw(nullptr, &e);
    EXPECT_EQ(s_Calls, 1);
    g_SequenceDrawTracks = nullptr;
    SequenceManager::Reset();
}

TEST(SequenceTracks, ActiveKeyFrameAndColour) {
    const SequenceKeySpan keys[] = {{0, 10}, {10, 5}, {20, 10}};
    const struct {
        float head, length;
        int32_t want;
    } heads[] = {{-1, 30, -1},   {0, 30, 0},  {9.99f, 30, 0}, {10, 30, 1},    {15, 30, -1},
                 {29.9f, 30, 2}, {30, 30, 2}, {30, 40, -1},   {1e30f, 30, -1}};
    for (const auto& h : heads)
        EXPECT_EQ(SequenceKey_FindActive(keys, 3, h.head, h.length), h.want) << h.head << " " << h.length;
    EXPECT_EQ(SequenceKey_FindActive(keys, 0, 0, 30), -1);
    EXPECT_EQ(SequenceKey_FindActive(nullptr, 3, 0, 30), -1);

    const struct {
        float position;
        int32_t count, want;
    } frames[] = {{-1, 4, 3},
                  {9, 4, 1},
                  {-4, 4, 0},
                  {3.7f, 4, 3},
                  {-5, 4, 3},
                  {2147483647.0f * 4, 4, 0},
                  {std::numeric_limits<float>::quiet_NaN(), 4, 0},
                  {7, 0, 0}};
    for (const auto& f : frames)
        EXPECT_EQ(SequenceGraphic_WrapFrame(f.position, f.count), f.want) << f.position;

    const float mul[4] = {1, 0.5f, 2, 1}, add[4] = {0, 0, 0, 0.5f};
    uint32_t colour;
    float alpha;
    SequenceTrack_Colour(mul, add, 0x40FFFF, 0.5f, &colour, &alpha);
    EXPECT_EQ(colour, 0x807FFFu) << "red kept, green halved, blue doubled";
    EXPECT_FLOAT_EQ(alpha, 0.75f);
    const float neg[4] = {-1, 0, 0, -2};
    SequenceTrack_Colour(neg, add, 0xFFFFFF, 1, &colour, &alpha);
    EXPECT_EQ(colour, 0u);
    EXPECT_FLOAT_EQ(alpha, -1.5f);
    SequenceTrack_Colour(mul, mul, 0xFFFFFF, 1, &colour, &alpha);
    EXPECT_EQ(colour & 0xFF0000u, 0xFF0000u) << "clamped at 255";
    EXPECT_FLOAT_EQ(alpha, 1);
}

} // namespace sequence_draw_test
} // namespace gl_test
