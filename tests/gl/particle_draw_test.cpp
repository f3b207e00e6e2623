// Particle systems drawn on OpenGL and read back: additive particles over a background, the blend
// restored after them, the draw order both ways, a particle of life 0 ending its emitter's drawing,
// and the fourteen built-in shapes side by side (written as a screenshot to be looked at).
#include "Files/Graphics/Graphics_EmbeddedImage.h"
#include "Files/Particle/Particle_Main.h"
#include "gl_fixture.h"
#include "support/write_png.h"

namespace gl_test {
namespace particle_draw_test {

class ParticleDrawTest : public GLTest {
  protected:
    void SetUp() override {
        GLTest::SetUp();
        uint64_t size = 0;
        const uint8_t* table = EmbeddedImages_BuiltinTable(&size);
        EmbeddedImages_Init(table, size);
        m_savedEmbedded = g_TextureHooks.isEmbeddedImage;
        g_TextureHooks.isEmbeddedImage = EmbeddedImages_Contains; // as start-up installs it
        Particles_Init();
        ParticleShapes_LoadTextures();
        system = ParticleSystem_CreateOnLayer(-1, true);
    }
    void TearDown() override {
        Particles_Init();
        ParticleShapes_FreeTextures();
        g_TextureHooks.isEmbeddedImage = m_savedEmbedded;
        GLTest::TearDown();
    }
    bool (*m_savedEmbedded)(const void*) = nullptr;
    // A square particle type of one colour, 8 pixels across (7 of them covered by the shape).
    static int32_t Square(uint32_t colour, bool additive) {
        int32_t t = ParticleType_Create();
        pfx::CParticleType* type = ParticleType_Get(t);
        type->shape = 2;
        type->color1 = colour;
        type->additive = additive;
        type->size_xmin = type->size_xmax = type->size_ymin = type->size_ymax = 0.125f;
        return t;
    }
    void Put(float x, float y, int32_t type) { ParticleSystem_CreateParticles(system, x, y, type, 1); }
    std::vector<uint32_t> Drawn() {
        ParticleSystem_Draw(system, 0xFFFFFF, 1);
        Batch_Flush();
        return Screen();
    }
    int32_t system = -1;
};

TEST_F(ParticleDrawTest, AdditiveParticlesAddToTheBackgroundAndTheBlendComesBack) {
    Rect(0, 0, kWidth, kHeight, Rgba(100, 50, 0));
    Put(12, 12, Square(0x006400, true));  // green 100, added
    Put(12, 30, Square(0x0000FF, false)); // red, drawn over after the additive run
    Put(30, 12, Square(0x006400, true));
    const uint32_t before = g_RenderStateManager.GetState(RS_DESTBLEND);
    std::vector<uint32_t> s = Drawn();
    EXPECT_TRUE(Near(Pixel(s, 12, 12), Rgba(100, 150, 0), 1));
    EXPECT_TRUE(Near(Pixel(s, 30, 12), Rgba(100, 150, 0), 1));
    EXPECT_EQ(Pixel(s, 12, 30), Rgba(255, 0, 0)) << "normal blending after the additive particle";
    EXPECT_EQ(Pixel(s, 50, 40), Rgba(100, 50, 0)) << "nothing drawn away from the particles";
    EXPECT_EQ(Pixel(s, 12 + 5, 12), Rgba(100, 50, 0)) << "the square is 7 pixels across";
    EXPECT_EQ(g_RenderStateManager.GetState(RS_DESTBLEND), before);
}

TEST_F(ParticleDrawTest, DrawOrderAndALifeOfZero) {
    Rect(0, 0, kWidth, kHeight, Rgba(0, 0, 0));
    int32_t red = Square(0x0000FF, false), blue = Square(0xFF0000, false);
    Put(20, 20, red);
    Put(22, 20, blue);
    std::vector<uint32_t> s = Drawn();
    EXPECT_EQ(Pixel(s, 21, 20), Rgba(0, 0, 255)) << "oldest first: the newest on top";
    EXPECT_EQ(Pixel(s, 17, 20), Rgba(255, 0, 0));
    ParticleSystem_Get(system)->oldtonew = false;
    s = Drawn();
    EXPECT_EQ(Pixel(s, 21, 20), Rgba(255, 0, 0)) << "newest first: the oldest on top";

    // A particle of life 0 ends its emitter's drawing where it comes up.
    ParticleSystem_Get(system)->oldtonew = true;
    Rect(0, 0, kWidth, kHeight, Rgba(0, 0, 0));
    int32_t none = Square(0x00FF00, false);
    ParticleType_Get(none)->life_min = ParticleType_Get(none)->life_max = 0;
    Put(40, 40, none);
    Put(50, 40, red);
    s = Drawn();
    EXPECT_EQ(Pixel(s, 17, 20), Rgba(255, 0, 0)) << "drawn before it";
    EXPECT_EQ(Pixel(s, 40, 40), Rgba(0, 0, 0));
    EXPECT_EQ(Pixel(s, 50, 40), Rgba(0, 0, 0)) << "not drawn after it";
}

TEST_F(ParticleDrawTest, TheFourteenShapes) {
    Rect(0, 0, kWidth, kHeight, Rgba(0, 0, 64));
    for (int32_t k = 0; k < kParticleShapeCount; ++k) {
        int32_t t = Square(0xFFFFFF, false);
        ParticleType_Get(t)->shape = k;
        ParticleType_Get(t)->size_xmin = ParticleType_Get(t)->size_xmax = 0.2f;
        ParticleType_Get(t)->size_ymin = ParticleType_Get(t)->size_ymax = 0.2f;
        Put(8 + 16 * static_cast<float>(k % 4), 8 + 16 * static_cast<float>(k / 4), t);
    }
    std::vector<uint32_t> s = Drawn();
    test_support::WritePng(test_support::ScreenshotDir() + "/particle_shapes.png", s, kWidth, kHeight);
    // The disk (1) and the square (2) are solid at their centres; the ring (6) is hollow.
    EXPECT_EQ(Pixel(s, 24, 8), Rgba(255, 255, 255));
    EXPECT_EQ(Pixel(s, 40, 8), Rgba(255, 255, 255));
    EXPECT_EQ(Pixel(s, 40, 24), Rgba(0, 0, 64));
    int lit = 0;
    for (uint32_t p : s)
        lit += p != Rgba(0, 0, 64);
    EXPECT_GT(lit, 200);
}

} // namespace particle_draw_test
} // namespace gl_test
