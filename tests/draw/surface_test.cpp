// The surface builtins over the surface services, with a small surface table of render-target
// textures standing in for the real one: creation errors, targets, drawing into a surface and
// reading it back, drawing it onto the window, copying, saving and freeing.
#include "Files/Code/Code_Register.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_SurfaceServices.h"
#include "builtins/builtins_support.h"
#include "gl/gl_fixture.h"
#include <map>

using namespace gl_test;

namespace draw_surface_test {

// Surfaces as render-target textures, ids from 1.
struct StandInTable {
    std::map<int32_t, GPUTexture*> surfaces;
    std::map<int32_t, int32_t> formats; // as created
    int32_t next = 1;
    int32_t targets = 0;
    bool depth = true;
};
// The service lambdas capture nothing and reach the table through this pointer, so it must be set
// before one of them runs.
StandInTable* s_Table = nullptr;

// Uses find because operator[] would insert a null entry for an unknown id. The result is null for
// an id that was freed or never handed out, and the services build their failure answers on that.
GPUTexture* Tex(int32_t s) {
    auto it = s_Table->surfaces.find(s);
    return it == s_Table->surfaces.end() ? nullptr : it->second;
}
void Install() {
    DrawSurfaceServices& d = g_DrawSurfaceServices;
    d.create = [](int32_t w, int32_t h, int32_t format) {
        // A failed creation returns before the table is touched, so it uses up no id.
        GPUTexture* t = GPUTexture_Create(w, h, 0, GPUTEX_CREATE_RENDER_TARGET, format);
        if (!t) return -1;
        s_Table->surfaces[s_Table->next] = t;
        s_Table->formats[s_Table->next] = format;
        return s_Table->next++;
    };
    d.exists = [](int32_t s) { return Tex(s) != nullptr; };
    d.isTarget = [](int32_t s) { return Tex(s) && GR_D3D_IsColourTarget(Tex(s)); };
    d.free = [](int32_t s) {
        // The texture goes before its entry. An unknown id does nothing, as erase ignores a
        // missing key. Ids are not reused, so a freed one stays dead; its entry in formats
        // remains, but format asks Tex first.
        if (GPUTexture* t = Tex(s)) GPUTexture_Free(t);
        s_Table->surfaces.erase(s);
    };
    d.width = [](int32_t s) { return Tex(s) ? Tex(s)->width : -1; };
    d.height = [](int32_t s) { return Tex(s) ? Tex(s)->height : -1; };
    d.format = [](int32_t s) { return Tex(s) ? s_Table->formats[s] : 0; };
    // Offset from the surface id, so surface 1 has texture 1001 and a mix-up of the two would
    // show.
    d.textureId = [](int32_t s) { return Tex(s) ? 1000 + s : -1; };
    d.deviceTexture = [](int32_t s) { return Tex(s); };
    d.setTarget = [](int32_t slot, int32_t s) {
        // The push comes last in the condition: an unknown surface or a slot other than 0 returns
        // before anything is pushed, which keeps pushes and pops paired.
        if (!Tex(s) || slot != 0 || !GR_D3D_PushRenderTargets()) return false;
        GR_D3D_SetRenderTarget(0, Tex(s));
        // View and viewport take the surface's size, so one drawing unit is one pixel of the
        // surface.
        Graphics_SetViewport(0, 0, Tex(s)->width, Tex(s)->height);
        Graphics_SetViewArea(0, 0, static_cast<float>(Tex(s)->width), static_cast<float>(Tex(s)->height), 0);
        ++s_Table->targets;
        return true;
    };
    d.resetTarget = [] {
        // With nothing pushed there is nothing to pop, and the caller gets false.
        if (s_Table->targets == 0) return false;
        // Pending draws belong to the surface, so they must go out before the pop brings the
        // former target back.
        Batch_Flush();
        GR_D3D_PopRenderTargets();
        --s_Table->targets;
        Graphics_SetViewport(0, 0, GLTest::kWidth, GLTest::kHeight);
        Graphics_SetViewArea(0, 0, GLTest::kWidth, GLTest::kHeight, 0);
        return true;
    };
    d.setDepthEnabled = [](bool on) { s_Table->depth = on; };
    d.depthEnabled = [] { return s_Table->depth; };
    d.drawPart = [](int32_t s, float left, float top, float w, float h, float x, float y, float xs, float ys,
                    float, const uint32_t c[4]) {
        GPUTexture* t = Tex(s);
        // Turns the part's pixels into texture coordinates: left 8 and width 8 of a 16 pixel
        // texture give 0.5 to 1. The rotation is ignored and c[0] colours the whole rectangle.
        const float tw = static_cast<float>(t->width), th = static_cast<float>(t->height);
        GLTest::TexturedRect(t, x, y, x + w * xs, y + h * ys, c[0], left / tw, top / th, (left + w) / tw,
                             (top + h) / th);
    };
}

class Surfaces : public GLTest {
  protected:
    void SetUp() override {
        RegisterAllBuiltins();
        EnsureBuiltinWorld();
        GLTest::SetUp();
        Draw_InitCircleTable();
        Draw_ResetColour();
        // The table is hooked up before the clear below, the first builtin called here. That clear
        // makes the window black, which the tests expect where nothing was drawn.
        s_Table = &m_table;
        Install();
        Call("draw_clear", {Num(0)});
    }
    void TearDown() override {
        // Frees what a test left behind, before GLTest::TearDown ends the graphics fixture.
        for (auto& [id, t] : m_table.surfaces)
            GPUTexture_Free(t);
        // The lambdas would follow a null s_Table from here on, so the services are emptied with
        // it.
        g_DrawSurfaceServices = {};
        s_Table = nullptr;
        Draw_ResetColour();
        GLTest::TearDown();
    }
    static double R(const char* name, std::vector<RValue> args = {}) {
        RValue r = Call(name, std::move(args));
        return ValueToReal(&r);
    }
    StandInTable m_table;
};

TEST_F(Surfaces, DrawIntoASurfaceReadItBackAndDrawItOntoTheWindow) {
    ErrorCapture errors;
    RValue s = Call("surface_create", {Num(16), Num(8)});
    ASSERT_EQ(s.Kind(), static_cast<uint32_t>(KIND_REF)) << "a surface reference";
    EXPECT_EQ(R("surface_exists", {s}), 1);
    EXPECT_EQ(R("surface_get_width", {s}), 16);
    // No format was passed, so 6 is the default that reached the create service.
    EXPECT_EQ(R("surface_get_format", {s}), 6);
    EXPECT_EQ(R("surface_set_target", {s}), 1);
    EXPECT_EQ(R("surface_get_target"), -1) << "the stand-in keeps no ids for slots";
    // Red is the low byte: 255 clears to red, and 65280 (0xFF00) draws a green rectangle in the
    // top left corner.
    Call("draw_clear_alpha", {Num(255), Num(1)});
    Call("draw_set_colour", {Num(65280)});
    Call("draw_rectangle", {Num(0), Num(0), Num(7), Num(3), Num(0)});
    // Refused while the surface is the target; the pixel reads below show that it survived.
    Call("surface_free", {s});
    EXPECT_EQ(
        errors.Take(),
        "Surface in use via surface_set_target(). It can not be freed until it has been removed from the "
        "surface stack.");
    EXPECT_EQ(R("surface_reset_target"), 1);
    EXPECT_EQ(R("surface_getpixel", {s, Num(2), Num(2)}), 65280);
    EXPECT_EQ(R("surface_getpixel", {s, Num(12), Num(6)}), 255);
    EXPECT_EQ(R("surface_getpixel_ext", {s, Num(12), Num(6)}), 0xFF0000FFu) << "with its alpha";

    // Surface pixel (1, 1) lands at (21, 11), in the green, and (10, 6) at (30, 16), in the red.
    // Column 19 lies just left of the surface and stays black.
    Call("draw_surface", {s, Num(20), Num(10)});
    // The 8 x 8 right half at scale 2 covers x 40 to 55 and y 30 to 45, so (55, 45) is its last
    // pixel.
    Call("draw_surface_part_ext",
         {s, Num(8), Num(0), Num(8), Num(8), Num(40), Num(30), Num(2), Num(2), Num(0xFFFFFF), Num(1)});
    std::vector<uint32_t> screen = Screen();
    EXPECT_EQ(Pixel(screen, 21, 11), Rgba(0, 255, 0));
    EXPECT_EQ(Pixel(screen, 30, 16), Rgba(255, 0, 0));
    EXPECT_EQ(Pixel(screen, 19, 11), Rgba(0, 0, 0));
    EXPECT_EQ(Pixel(screen, 55, 45), Rgba(255, 0, 0)) << "the right half, twice as large";

    // A copy into a second surface, blending off.
    RValue d = Call("surface_create", {Num(8), Num(8)});
    // The 4 x 4 part starts at (6, 2) and straddles the edge of the green: (0, 0) comes from (6,
    // 2), green, and (3, 3) from (9, 5), red.
    Call("surface_copy_part", {d, Num(0), Num(0), s, Num(6), Num(2), Num(4), Num(4)});
    EXPECT_EQ(R("surface_getpixel", {d, Num(0), Num(0)}), 65280);
    EXPECT_EQ(R("surface_getpixel", {d, Num(3), Num(3)}), 255);
    EXPECT_EQ(errors.Take(), "");

    // The same call as before, which now succeeds because the surface is no longer the target.
    Call("surface_free", {s});
    EXPECT_EQ(R("surface_exists", {s}), 0);
    Call("draw_surface", {s, Num(0), Num(0)});
    EXPECT_EQ(errors.Take(), "Trying to use non-existing surface.");
    EXPECT_EQ(R("surface_get_width", {s}), -1);
}

TEST_F(Surfaces, CreationAndArgumentErrors) {
    ErrorCapture errors;
    RValue r = Call("surface_create", {Num(0), Num(10)});
    EXPECT_EQ(errors.Take(),
              "Can't create a surface with either a width or height with a value less than or equal to zero");
    EXPECT_TRUE(m_table.surfaces.empty());
    Call("surface_create", {Num(10), Num(10), Num(7)});
    EXPECT_EQ(errors.Take(), "Surface can't be created with format 7\n");
    Call("surface_create", {Num(10)});
    EXPECT_FALSE(errors.messages.empty()) << "a missing height is an error, not a read past the arguments";
    errors.messages.clear();
    EXPECT_TRUE(m_table.surfaces.empty());
    RValue s = Call("surface_create", {Num(4), Num(4)});
    Call("surface_resize", {s, Num(8193), Num(100)});
    EXPECT_EQ(errors.Take(), "Invalid surface dimensions");
    Call("surface_resize", {Num(77), Num(10), Num(10)});
    EXPECT_EQ(errors.Take(), "Surface does not exist");
    EXPECT_EQ(R("surface_exists", {Undef()}), 0);
    EXPECT_EQ(errors.Take(), "") << "surface_exists asks quietly";
    // Scripts say "disable" while the table stores "enabled", so a 1 written here must also read
    // back as 1.
    Call("surface_depth_disable", {Num(1)});
    EXPECT_EQ(R("surface_get_depth_disable"), 1);
    Call("surface_depth_disable", {Num(0)});
    EXPECT_EQ(R("surface_get_target_ext", {Num(9)}), -1);
    RValue file = Str("x.png");
    Call("surface_save", {s, file});
    EXPECT_EQ(errors.Take(), "");
    // A device may not offer this format, so the check runs when the creation gave a reference.
    RValue f = Call("surface_create", {Num(4), Num(4), Num(10)}); // r32float
    if (f.Kind() == KIND_REF) {
        Call("surface_save", {f, file});
        EXPECT_EQ(errors.Take(),
                  "F_SurfaceSave: surface format is surface_r32float but must be surface_rgba8unorm");
    }
    Call("surface_getpixel", {Num(99), Num(0), Num(0)});
    EXPECT_EQ(errors.Take(), "Trying to use non-existing surface.");
    FreeValue(&file);
    (void)r;
}

} // namespace draw_surface_test
