// State translation: numbered states into device descriptions and the built-in shaders' constants.
#include "graphics_fixture.h"
#include <cstring>

using namespace graphics_test;

namespace {

// Checks how numbered engine states turn into device descriptions, and at which byte offsets the
// built-in shaders' constants lie. Most tests set states straight on g_StateManager and inspect
// the description or buffer it builds, without drawing. The sampler tests mostly take the longer
// path: a state set on g_RenderStateManager is passed on by Flush and reaches the device in Apply,
// where the device log shows what was made and bound. The last test draws batches to see which
// constant buffers are uploaded. The managers are globals, so a state set early in a test still
// holds later in it.
class StateTranslationTest : public GraphicsTest {
  protected:
    static float FloatAt(const uint8_t* p, int offset) {
        float f;
        // Copying the four bytes avoids reading a byte array through a float pointer, which the
        // aliasing and alignment rules of C++ do not allow.
        memcpy(&f, p + offset, 4);
        return f;
    }
    static int32_t IntAt(const uint8_t* p, int offset) {
        int32_t v;
        memcpy(&v, p + offset, 4);
        return v;
    }
};

TEST_F(StateTranslationTest, BlendFactorsAndOperations) {
    StateManager& sm = g_StateManager;
    // Engine value -> colour factor, alpha factor (alpha factors never name colours).
    struct Case {
        uint32_t value;
        BlendFactor colour, alpha;
    };
    const Case cases[] = {
        {0, BlendFactor::Zero, BlendFactor::Zero},
        {1, BlendFactor::Zero, BlendFactor::Zero},
        {2, BlendFactor::One, BlendFactor::One},
        {3, BlendFactor::SrcColour, BlendFactor::SrcAlpha},
        {4, BlendFactor::InvSrcColour, BlendFactor::InvSrcAlpha},
        {5, BlendFactor::SrcAlpha, BlendFactor::SrcAlpha},
        {6, BlendFactor::InvSrcAlpha, BlendFactor::InvSrcAlpha},
        {7, BlendFactor::DestAlpha, BlendFactor::DestAlpha},
        {8, BlendFactor::InvDestAlpha, BlendFactor::InvDestAlpha},
        {9, BlendFactor::DestColour, BlendFactor::DestAlpha},
        {10, BlendFactor::InvDestColour, BlendFactor::InvDestAlpha},
        {11, BlendFactor::SrcAlphaSaturate, BlendFactor::SrcAlphaSaturate},
        {12, BlendFactor::Zero, BlendFactor::Zero},
        {14, BlendFactor::Constant, BlendFactor::Constant},
        {15, BlendFactor::InvConstant, BlendFactor::InvConstant},
        {99, BlendFactor::Zero, BlendFactor::Zero},
    };
    for (const Case& c : cases) {
        // One value goes into a colour slot and an alpha slot, so a single description checks both
        // columns of the table. Value 9, for example, must come out as DestColour on the colour
        // side and DestAlpha on the alpha side. Values without a factor, such as 12 and 99, must
        // give Zero rather than an enum value out of range.
        sm.SetRenderState(RS_SRCBLEND, c.value);
        sm.SetRenderState(RS_DESTBLENDALPHA, c.value);
        BlendDesc d = sm.MakeBlendDesc();
        EXPECT_EQ(d.srcColour, c.colour) << c.value;
        EXPECT_EQ(d.destAlpha, c.alpha) << c.value;
    }
    // The loop runs one past the last operation: 0 to 4 are cast straight to BlendOp, and 5 must
    // fall back to Add.
    for (uint32_t op = 0; op <= 5; ++op) {
        sm.SetRenderState(RS_BLENDOP, op);
        sm.SetRenderState(RS_BLENDOPALPHA, op);
        BlendDesc d = sm.MakeBlendDesc();
        BlendOp expected = op <= 4 ? static_cast<BlendOp>(op) : BlendOp::Add;
        EXPECT_EQ(d.colourOp, expected);
        EXPECT_EQ(d.alphaOp, expected);
    }
    // Only the low four bits may reach the write mask, one for each colour channel: 0x1F5 ends in
    // binary 0101, which is 5.
    sm.SetRenderState(RS_COLORWRITEENABLE, 0x1F5);
    EXPECT_EQ(sm.MakeBlendDesc().writeMask, 5);
}

TEST_F(StateTranslationTest, DepthStencilAndRasterizer) {
    StateManager& sm = g_StateManager;
    // The range covers values on both sides of the valid ones. Comparisons 1 to 7 map to the enum
    // value one lower, and 0, 8 and 9 give Always. Stencil operations are valid from 2 to 8, so 0,
    // 1 and 9 give Keep. At 8 the two rules differ: the comparison is Always, while the operation
    // is enum value 7.
    for (uint32_t v = 0; v <= 9; ++v) {
        sm.SetRenderState(RS_ZFUNC, v);
        sm.SetRenderState(RS_STENCILFUNC, v);
        sm.SetRenderState(RS_STENCILPASS, v);
        DepthStencilDesc d = sm.MakeDepthStencilDesc();
        CompareFunc f = v >= 1 && v <= 7 ? static_cast<CompareFunc>(v - 1) : CompareFunc::Always;
        EXPECT_EQ(d.depthFunc, f) << v;
        EXPECT_EQ(d.stencilFunc, f) << v;
        EXPECT_EQ(d.pass, v >= 2 && v <= 8 ? static_cast<StencilOp>(v - 1) : StencilOp::Keep) << v;
    }
    sm.SetRenderState(RS_STENCILMASK, 0x1234);
    EXPECT_EQ(sm.MakeDepthStencilDesc().readMask, 0x34) << "the low byte";
    struct Raster {
        uint32_t fill, cull;
        bool wire;
        CullMode mode;
    };
    // Fill modes 1 and 2 both give wireframe, while 3 and the unknown 0 are solid. Cull mode 3 has
    // no meaning of its own and culls nothing, like 0.
    for (Raster r : {Raster{1, 0, true, CullMode::None}, Raster{2, 1, true, CullMode::Front},
                     Raster{3, 2, false, CullMode::Back}, Raster{0, 3, false, CullMode::None}}) {
        sm.SetRenderState(RS_FILLMODE, r.fill);
        sm.SetRenderState(RS_CULLMODE, r.cull);
        EXPECT_EQ(sm.MakeRasterizerDesc().wireframe, r.wire);
        EXPECT_EQ(sm.MakeRasterizerDesc().cull, r.mode);
    }
}

TEST_F(StateTranslationTest, SamplersFollowTheirStates) {
    StateManager& sm = g_StateManager;
    sm.SetSamplerState(1, SS_MIPFILTER, 2);
    sm.SetSamplerState(1, SS_MINFILTER, 0);
    sm.SetSamplerState(1, SS_MAGFILTER, 0);
    // Mode 0 wraps and mode 3 does not. Different modes for U and V show that each axis is read
    // from its own state.
    sm.SetSamplerState(1, SS_ADDRESSU, 0);
    sm.SetSamplerState(1, SS_ADDRESSV, 3);
    SamplerDesc d = sm.MakeSamplerDesc(1);
    EXPECT_TRUE(d.anisotropic) << "mip filter 2 whatever the other filters say";
    EXPECT_TRUE(d.wrapU);
    EXPECT_FALSE(d.wrapV);
}

TEST_F(StateTranslationTest, AStageWithoutTextureKeepsItsSampler) {
    // Settles everything pending first, so that the log after ClearLog holds only what the change
    // on stage 3 causes.
    g_RenderStateManager.FlushAll();
    g_StateManager.Apply(false);
    device->ClearLog();
    g_RenderStateManager.SetSamplerState(3, SS_ADDRESSU, 0);
    g_RenderStateManager.Flush();
    g_StateManager.Apply(false);
    EXPECT_TRUE(device->Lines("sampler+").empty()) << "no texture on stage 3";
    GPUTexture* t = GPUTexture_Create(2, 2, 0, 0, SURFACE_RGBA8UNORM);
    // The texture is what makes stage 3 need a sampler. The address mode set before it arrived
    // must have been kept, because nothing sets it again.
    Graphics_SetTexture(3, t);
    g_StateManager.Apply(false);
    std::vector<std::string> made = device->Lines("sampler+");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(Has(made[0], "u=wrap")) << made[0];
    EXPECT_EQ(device->Lines("bindsampler").size(), 4u) << "stages 0..3 are bound";
    GPUTexture_Free(t);
}

// A filter turned on and off every frame finds the samplers made the first time; when many
// settings have been seen, room is made only from samplers no stage holds, so every stage keeps
// drawing with the settings it asked for, and nothing outlives the device.
TEST_F(StateTranslationTest, SamplersAreMadeOncePerSetting) {
    GPUTexture* t = GPUTexture_Create(2, 2, 0, 0, SURFACE_RGBA8UNORM);
    // All eight stages get a texture, since a stage without one has no sampler made for it.
    for (int32_t stage = 0; stage < 8; ++stage)
        Graphics_SetTexture(stage, t);
    auto applyFilter = [](int32_t stage, uint32_t on) {
        g_RenderStateManager.SetSamplerState(stage, SS_MAGFILTER, on);
        g_RenderStateManager.SetSamplerState(stage, SS_MINFILTER, on);
        g_RenderStateManager.Flush();
        g_StateManager.Apply(false);
    };
    // Both settings are made once before the log is cleared, so a creation in the frames below
    // would mean that the lookup missed an existing sampler.
    applyFilter(0, 1);
    applyFilter(0, 0);
    device->ClearLog();
    for (int frame = 0; frame < 3; ++frame) {
        applyFilter(0, 1);
        applyFilter(0, 0);
    }
    EXPECT_TRUE(device->Lines("sampler+").empty()) << "both settings were made before";
    std::vector<std::string> binds = device->Lines("bindsampler 0 ");
    // Three frames with two changes each give six binds. They alternate between on and off, so
    // entries 0 and 2 must name one sampler and entries 1 and 3 the other.
    ASSERT_EQ(binds.size(), 6u);
    EXPECT_NE(binds[0], binds[1]) << "each setting has its own sampler";
    EXPECT_EQ(binds[0], binds[2]);
    EXPECT_EQ(binds[1], binds[3]);

    // Eight stages with a bias of their own each, then forty more biases on stage 7: the stages'
    // samplers stay made while the cache turns over.
    for (int32_t stage = 0; stage < 8; ++stage)
        g_RenderStateManager.SetSamplerState(stage, SS_MIPBIAS, __builtin_bit_cast(uint32_t, stage + 0.5f));
    g_RenderStateManager.Flush();
    g_StateManager.Apply(false);
    for (int i = 0; i < 40; ++i) {
        // A sampler state is a 32-bit word, so the bias travels as the bit pattern of the float,
        // not as a converted integer. Stage 7 runs through the biases 100 to 139, each of them
        // new, while stages 0 to 6 keep 0.5 to 6.5.
        g_RenderStateManager.SetSamplerState(7, SS_MIPBIAS, __builtin_bit_cast(uint32_t, 100.0f + i));
        g_RenderStateManager.Flush();
        g_StateManager.Apply(false);
    }
    // Eight biases and forty more make 48 settings, so a count of 16 or less is possible only if
    // samplers were destroyed along the way.
    EXPECT_LE(device->LiveSamplers(), 16u) << "the cache is bounded";
    device->ClearLog();
    for (int32_t stage = 0; stage < 7; ++stage) // back to a setting a stage holds: not made again
        g_StateManager.SetSamplerState(stage, SS_MIPBIAS, __builtin_bit_cast(uint32_t, stage + 0.5f));
    g_StateManager.Apply(false);
    EXPECT_TRUE(device->Lines("sampler+").empty());
    // Release must also destroy the samplers that stages still hold, not just the idle ones, or
    // the live count would stay above zero.
    g_StateManager.Release();
    EXPECT_EQ(device->LiveSamplers(), 0u);
    GPUTexture_Free(t);
}

TEST_F(StateTranslationTest, MaterialAndLightingConstants) {
    StateManager& sm = g_StateManager;
    // The vertex and lighting arrays start uninitialised, so the values checked below must have
    // been written by the fill functions.
    uint8_t vertex[kVertexMaterialBufferSize], pixel[kPixelMaterialBufferSize] = {},
                                               lights[kLightingBufferSize];
    sm.SetRenderState(RS_FOGENABLE, 1);
    // Start and end are equal, so the reciprocal of the range would divide by zero; the constant
    // is 1 instead. With the end at 14 further down, the range is 4 and the constant 1 / 4 = 0.25.
    sm.SetRenderState(RS_FOGSTART, __builtin_bit_cast(uint32_t, 10.0f));
    sm.SetRenderState(RS_FOGEND, __builtin_bit_cast(uint32_t, 10.0f));
    sm.FillVertexMaterialBuffer(vertex);
    EXPECT_EQ(IntAt(vertex, 4), 1);
    EXPECT_EQ(FloatAt(vertex, 8), 10.0f);
    EXPECT_EQ(FloatAt(vertex, 12), 1.0f) << "an empty fog range gives 1";
    sm.SetRenderState(RS_FOGEND, __builtin_bit_cast(uint32_t, 14.0f));
    sm.FillVertexMaterialBuffer(vertex);
    EXPECT_EQ(FloatAt(vertex, 12), 0.25f);

    sm.SetRenderState(RS_FOGCOLOR, 0x00FF8000); // blue 255, green 128, red 0
    sm.SetRenderState(RS_ALPHATESTENABLE, 1);
    // The reference is given in the range 0 to 255 and reaches the shader as a fraction: 51 / 255
    // = 0.2.
    sm.SetRenderState(RS_ALPHAREF, 51);
    sm.FillPixelMaterialBuffer(pixel);
    EXPECT_EQ(IntAt(pixel, 0), 1);
    EXPECT_FLOAT_EQ(FloatAt(pixel, 4), 0.0f);
    EXPECT_FLOAT_EQ(FloatAt(pixel, 8), 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(FloatAt(pixel, 12), 1.0f);
    EXPECT_EQ(IntAt(pixel, 16), 1);
    EXPECT_FLOAT_EQ(FloatAt(pixel, 20), 0.2f);

    sm.SetDirectionalLight(2, 0, 0, 1, 0x0000FF);
    sm.EnableLight(2, true);
    sm.SetPointLight(3, 5, 6, 7, 50, 0xFFFFFF); // not enabled
    sm.SetAmbientLight(0x808080);
    sm.FillLightingBuffer(lights);
    EXPECT_FLOAT_EQ(FloatAt(lights, 0), 128.0f / 255.0f);
    EXPECT_EQ(FloatAt(lights, 12), 1.0f);
    // The ambient colour fills the first 16 bytes, and 32-byte directional records follow. Eight
    // of them end at 16 + 8 * 32 = 272, where the point records begin. Record 2 starts at byte 80,
    // with the direction at its start and the colour 16 bytes in. Red is the low byte of the
    // engine's colour, so 0x0000FF gives 1 there and 0 after it.
    const uint8_t* dir2 = lights + 16 + 2 * 32;
    EXPECT_EQ(FloatAt(dir2, 8), 1.0f);
    EXPECT_EQ(FloatAt(dir2, 16), 1.0f) << "red";
    EXPECT_EQ(FloatAt(dir2, 20), 0.0f);
    const uint8_t* point2 = lights + 272 + 2 * 32; // light 2 is directional: its point record is unused
    const uint8_t* point3 = lights + 272 + 3 * 32; // light 3 is off
    // An unused record is not all zeros: its second and fourth floats are 1. The position 5, 6, 7
    // given to light 3 must not show while that light is off.
    for (const uint8_t* unused : {point2, point3}) {
        EXPECT_EQ(FloatAt(unused, 0), 0.0f);
        EXPECT_EQ(FloatAt(unused, 4), 1.0f);
        EXPECT_EQ(FloatAt(unused, 12), 1.0f);
        EXPECT_EQ(FloatAt(unused, 28), 0.0f);
    }
}

TEST_F(StateTranslationTest, TransformConstantsCarryTheProducts) {
    // The rotation, the camera away from the origin and the negative projection height make the
    // products depend on the order of the factors, so a swapped multiplication would be noticed.
    Matrix44 world, view, projection;
    Matrix_BuildRotationZ(&world, 30);
    Matrix_BuildLookAt(&view, 10, 20, -100, 10, 20, 0, 0, 1, 0);
    Matrix_BuildOrtho(&projection, 64, -48, 1, 32000);
    Graphics_SetViewProjection(&world, &view, &projection);
    uint8_t data[kTransformBufferSize];
    g_StateManager.FillTransformBuffer(data);
    Matrix44 wv, wvp;
    Matrix_Multiply(&wv, &world, &view);
    Matrix_Multiply(&wvp, &wv, &projection);
    // The buffer holds three matrices of 64 bytes: world, world * view and world * view *
    // projection. The comparison is bit for bit, so the products above must be built in the same
    // grouping as in the code under test; another grouping could round differently.
    EXPECT_EQ(memcmp(data, world.m, 64), 0);
    EXPECT_EQ(memcmp(data + 64, wv.m, 64), 0);
    EXPECT_EQ(memcmp(data + 128, wvp.m, 64), 0);
}

// A user shader with a program, as the shader table would install it.
class FakeShader : public BatchShader {
  public:
    bool HasProgram() const override { return true; }
    // The two handles are arbitrary numbers, chosen to be recognisable in the log line of the
    // draw.
    DeviceHandle Program() const override { return 999; }
    DeviceHandle InputLayout(uint32_t) override { return 998; }
    void ApplyConstantBuffers() override { ++applied; }
    int applied = 0;
};

TEST_F(StateTranslationTest, AUserShaderLeavesTheBuiltInConstantsForTheNextBuiltInDraw) {
    // This first batch brings the built-in constants up to date, so that uploads seen later cannot
    // be left over from the fixture's setup.
    Alloc(PRIM_TRILIST, nullptr, VERTEX_FORMAT_COLOURED, 3);
    Batch_Flush();
    device->ClearLog();
    FakeShader shader;
    g_AppliedUserShader = &shader;
    Alloc(PRIM_TRILIST, nullptr, VERTEX_FORMAT_COLOURED, 3);
    Batch_Flush();
    // Cleared only after the flush, because the flush is what draws with the shader, and before
    // the test ends, because the shader is a local object.
    g_AppliedUserShader = nullptr;
    EXPECT_EQ(shader.applied, 1);
    EXPECT_TRUE(device->Lines("cbuffer").empty()) << "no built-in constants for a user shader";
    ASSERT_EQ(device->Lines("draw").size(), 1u);
    EXPECT_TRUE(Has(device->Lines("draw")[0], "program=999 layout=998"));
    device->ClearLog();
    Alloc(PRIM_TRILIST, nullptr, VERTEX_FORMAT_COLOURED, 3);
    Batch_Flush();
    // Nothing was changed since the first batch except that a user shader drew in between, so that
    // alone must cause the four uploads.
    EXPECT_EQ(device->Lines("cbuffer").size(), 4u) << "all four built-in buffers again";
}

} // namespace
