// The render-state manager: the dirty rule, flushing into the translation layer, the state stack.
#include "Files/Buffer/IBuffer.h"
#include "graphics_fixture.h"

using namespace graphics_test;

namespace {

class RenderStateTest : public GraphicsTest {};

TEST_F(RenderStateTest, AChangeUndoneBeforeTheFlushLeavesNothingDirty) {
    RenderStateManager& rs = g_RenderStateManager;
    // Flushing everything makes the current values the applied ones, the baseline that the dirty
    // rule compares against.
    rs.FlushAll();
    ASSERT_EQ(rs.AnyDirty(), 0u);
    rs.SetState(RS_ALPHABLENDENABLE, 0);
    EXPECT_NE(rs.AnyDirty(), 0u);
    rs.SetState(RS_ALPHABLENDENABLE, 1);
    EXPECT_EQ(rs.AnyDirty(), 0u) << "back at the applied value";
    rs.SetSamplerState(7, SS_ADDRESSV, 0);
    EXPECT_EQ(rs.AnyDirty(), 1u) << "a sampler bit shows as bit 0";
    rs.SetSamplerState(7, SS_ADDRESSV, 1);
    EXPECT_EQ(rs.AnyDirty(), 0u);
    // Out-of-range samplers are ignored and read as 0.
    rs.SetSamplerState(8, 0, 5);
    rs.SetSamplerState(0, 10, 5);
    EXPECT_EQ(rs.AnyDirty(), 0u);
    EXPECT_EQ(rs.GetSamplerState(8, 0), 0u);
    EXPECT_EQ(rs.GetState(38), 0u);
}

TEST_F(RenderStateTest, FlushHandsOnlyTheDirtyStatesToTheTranslationLayer) {
    RenderStateManager& rs = g_RenderStateManager;
    rs.FlushAll();
    // A forced apply sends the complete state first. Clearing the log afterwards leaves only the
    // lines that the two changes below cause.
    g_StateManager.Apply(true);
    device->ClearLog();
    rs.SetState(RS_SRCBLEND, 2);
    rs.SetState(RS_DESTBLEND, 2);
    rs.Flush();
    g_StateManager.Apply(false);
    std::vector<std::string> blend = device->Lines("blend");
    ASSERT_EQ(blend.size(), 1u);
    EXPECT_EQ(blend[0], "blend on one one add srcalpha invsrcalpha add mask=15");
    EXPECT_TRUE(device->Lines("depth").empty()) << "clean states are not rebuilt";
    EXPECT_TRUE(device->Lines("raster").empty());
}

TEST_F(RenderStateTest, TheStackHolds31LevelsAndLogsBeyondThem) {
    RenderStateManager& rs = g_RenderStateManager;
    // The loop makes one push more than the stack holds. Level i saves the value i, so the 31
    // levels hold 0 to 30 and the push at 31 is the one that fails.
    for (uint32_t i = 0; i < 32; ++i) {
        rs.SetState(RS_ALPHAREF, i);
        rs.PushState();
    }
    EXPECT_TRUE(Has(TakeDebug(), "GPU state stack has run out of space")) << "the 32nd push";
    EXPECT_EQ(rs.StackDepth(), 31);
    EXPECT_EQ(rs.PeekPrevState(RS_ALPHAREF), 30u) << "the copy the full stack made is never restored";
    // Levels come back last in, first out, so the values count down from 30 to 0 and the stack
    // ends empty.
    for (int32_t i = 30; i >= 0; --i) {
        rs.PopState(false);
        EXPECT_EQ(rs.GetState(RS_ALPHAREF), static_cast<uint32_t>(i)) << i;
    }
    EXPECT_EQ(rs.StackDepth(), 0);
    EXPECT_EQ(rs.PeekPrevState(RS_ALPHAREF), 0u);
    EXPECT_TRUE(Has(TakeDebug(), "state stack is empty so nothing to read"));
    // With the stack empty, the extra pop replaces 77 with the 0 saved by the very first push, and
    // it logs the error as well.
    rs.SetState(RS_ALPHAREF, 77);
    rs.PopState(false);
    EXPECT_TRUE(Has(TakeDebug(), "Attempting to drop below bottom of GPU state stack"));
    EXPECT_EQ(rs.GetState(RS_ALPHAREF), 0u) << "the bottom entry is applied again";
}

TEST_F(RenderStateTest, PopWithRebindBindsTheSavedTextures) {
    GPUTexture* t = GPUTexture_Create(4, 4, 0, 0, SURFACE_RGBA8UNORM);
    Graphics_SetTexture(2, t);
    g_RenderStateManager.PushState();
    Graphics_SetTexture(2, nullptr);
    // The binding is gone, so only the saved entry still knows the texture and the pop has to
    // bring it back from there, both in the manager and on the device.
    EXPECT_EQ(GR_D3D_GetStageTexture(2), nullptr);
    g_RenderStateManager.PopState(true);
    EXPECT_EQ(GR_D3D_GetStageTexture(2), t);
    EXPECT_EQ(device->StageTexture(2), t->device->texture);
    // A texture being freed leaves every saved entry.
    g_RenderStateManager.PushState();
    // The saved entry still names the texture when it is freed. If the free did not clear it, the
    // pop would bind a pointer to released memory.
    GPUTexture_Free(t);
    g_RenderStateManager.PopState(true);
    EXPECT_EQ(g_RenderStateManager.GetTexture(2), nullptr);
}

TEST_F(RenderStateTest, SerialiseWrites37WordsFromState1) {
    IBuffer buffer;
    g_RenderStateManager.SetState(1, 0xABCD);
    g_RenderStateManager.SetState(RS_BLENDOPALPHA, 4);
    EXPECT_EQ(g_RenderStateManager.Serialise(&buffer), 37);
    // 37 words of 4 bytes make 148. The first word is state 1, so the last, at offset 144, is
    // state 37, the one set through RS_BLENDOPALPHA.
    ASSERT_EQ(buffer.m_usedSize, 148);
    uint32_t first, last;
    memcpy(&first, buffer.m_data, 4);
    memcpy(&last, buffer.m_data + 144, 4);
    EXPECT_EQ(first, 0xABCDu);
    EXPECT_EQ(last, 4u);
}

TEST_F(RenderStateTest, BlendKindsAndInterpolation) {
    struct Case {
        int32_t kind;
        uint32_t src, dest;
    };
    // Kind 9 is not a known kind and gets the same pair as kind 0. The alpha factors are expected
    // to follow the colour factors in each case.
    for (Case c : {Case{1, 5, 2}, Case{2, 5, 4}, Case{3, 1, 4}, Case{0, 5, 6}, Case{9, 5, 6}}) {
        Graphics_SetBlendModeKind(c.kind);
        EXPECT_EQ(g_RenderStateManager.GetState(RS_SRCBLEND), c.src) << c.kind;
        EXPECT_EQ(g_RenderStateManager.GetState(RS_DESTBLEND), c.dest) << c.kind;
        EXPECT_EQ(g_RenderStateManager.GetState(RS_SRCBLENDALPHA), c.src) << c.kind;
        EXPECT_EQ(g_RenderStateManager.GetState(RS_DESTBLENDALPHA), c.dest) << c.kind;
    }
    Graphics_SetTextureInterpolation(false);
    EXPECT_FALSE(Graphics_GetTextureInterpolation());
    // Sampler 7 is the last one, so checking it shows that the setting reaches beyond the first
    // sampler.
    EXPECT_EQ(g_RenderStateManager.GetSamplerState(7, SS_MINFILTER), 0u);
    Graphics_SetTextureInterpolation(true);
    EXPECT_TRUE(Graphics_GetTextureInterpolation());
    Graphics_SetLighting(0x101);
    EXPECT_EQ(g_RenderStateManager.GetState(RS_LIGHTING), 1u) << "the low byte";
}

} // namespace
