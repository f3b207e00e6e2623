// The drawing and GPU builtins as scripts call them, on the recording device: registration order
// and counts, the draw state, colour maths, matrices and the matrix stack, GPU state sets and the
// calls that pass fewer arguments than the routine reads.
#include "Files/Code/Code_Register.h"
#include "Files/Support/DS_Registry.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_ShaderServices.h"
#include "builtins/builtins_support.h"
#include "graphics/graphics_fixture.h"
#include <cmath>

using namespace graphics_test;

namespace draw_builtins_test {

// The fixture calls each builtin by its script name, so a test goes through registration, argument
// handling and the routine itself. Results come back as values that may own memory. N and Reals
// turn them into plain numbers, and Keep owns the latest one. Anything a test needs after the next
// call has to be copied out first.
class DrawBuiltins : public GraphicsTest {
  protected:
    // The builtins and the world they work on are set up before the device fixture. The matrix
    // stack is emptied last, because levels left by an earlier test would change both the
    // emptiness check and the number of pushes that fit.
    void SetUp() override {
        RegisterAllBuiltins();
        EnsureBuiltinWorld();
        GraphicsTest::SetUp();
        MatrixStack_Reset();
    }
    // The draw colour and alpha are global state, so they are put back here while the base fixture
    // is still up.
    void TearDown() override {
        Draw_ResetColour();
        GraphicsTest::TearDown();
    }
    // Arguments stay the property of the test: one that passes a string frees it itself after the
    // call.
    static double N(const char* name, std::vector<RValue> args = {}) {
        return ValueToReal(&Keep(Call(name, args)));
    }
    // The last result, released when the next one comes.
    static RValue& Keep(RValue v) {
        // The holder starts zeroed, so the first call has a defined value to hand to FreeValue.
        static RValue held{};
        // The old value goes before the new one is stored. The returned reference is to this one
        // holder, so a second Keep changes what an earlier reference shows.
        FreeValue(&held);
        held = v;
        return held;
    }
    // Copies the array out as doubles, so the vector outlives the next Keep.
    static std::vector<double> Reals(const RValue& v) {
        std::vector<double> out;
        EXPECT_EQ(v.Kind(), static_cast<uint32_t>(KIND_ARRAY));
        // An EXPECT does not stop the function, and an ASSERT cannot be used in one that returns a
        // value. A wrong kind therefore gives an empty vector here, and callers assert the size
        // before they index it.
        if (v.Kind() != KIND_ARRAY || !v.pArray) return out;
        for (int32_t i = 0; i < v.pArray->length; ++i)
            out.push_back(ValueToReal(&v.pArray->pItems[i]));
        return out;
    }
    // Builds a script array element by element, starting from an empty one. The length is not
    // checked on purpose: the tests also use it to make matrices of 2, 3 or 4 elements that the
    // builtins must refuse.
    static RValue Matrix(const std::vector<double>& m) {
        RValue v = Nums({});
        for (size_t i = 0; i < m.size(); ++i) {
            RValue n = Num(m[i]);
            SetArrayElement(&v, &n, nullptr, static_cast<int32_t>(i));
        }
        return v;
    }
};

// Sixteen numbers in one flat list, with the translation in elements 12 to 14. Vectors multiply
// from the left, so elements 0 to 3 are what the x component contributes.
const std::vector<double> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TEST_F(DrawBuiltins, RegisteredInOrderWithTheirCountsAndSharedRoutines) {
    // Each pair is a name and its registered argument count. A builtin added, dropped or moved
    // within these runs has to be changed here too.
    const std::pair<const char*, int32_t> display[] = {
        {"display_get_width", 0},     {"display_get_height", 0},
        {"display_get_frequency", 0}, {"display_get_orientation", 0},
        {"display_reset", 1},         {"display_mouse_get_x", 0},
        {"display_mouse_get_y", 0},   {"display_mouse_set", 2},
        {"draw_enable_drawevent", 1}, {"display_set_windows_alternate_sync", 1}};
    ExpectRegisteredInOrder(display, std::size(display));
    const std::pair<const char*, int32_t> prims[] = {
        {"draw_roundrect_ext", 5}, {"draw_triangle", 7}, {"draw_circle", 4},     {"draw_ellipse", 5},
        {"draw_arrow", 5},         {"draw_button", 5},   {"draw_healthbar", 11}, {"draw_path", 4}};
    ExpectRegisteredInOrder(prims, std::size(prims));
    const std::pair<const char*, int32_t> gpu[] = {{"gpu_get_tex_max_aniso", 1},
                                                   {"gpu_get_tex_max_aniso_ext", 2},
                                                   {"gpu_get_tex_mip_enable", 0},
                                                   {"gpu_get_tex_mip_enable_ext", 1},
                                                   {"gpu_push_state", 0},
                                                   {"gpu_pop_state", 0},
                                                   {"gpu_get_state", 0},
                                                   {"gpu_set_state", 1},
                                                   {"draw_light_define_ambient", 1}};
    ExpectRegisteredInOrder(gpu, std::size(gpu));

    // The graphics family runs from display_get_width to is_keyboard_used_debug_overlay (299 names),
    // the matrix and GPU family from matrix_get to draw_get_lighting (106).
    int32_t first = -1, last = -1, m0 = -1, m1 = -1;
    // These are ASSERTs because an index that was not found would make the subtractions below
    // meaningless.
    ASSERT_TRUE(FindFunctionIndex("display_get_width", &first));
    ASSERT_TRUE(FindFunctionIndex("is_keyboard_used_debug_overlay", &last));
    ASSERT_TRUE(FindFunctionIndex("matrix_get", &m0));
    ASSERT_TRUE(FindFunctionIndex("draw_get_lighting", &m1));
    // Both ends belong to the family, hence the + 1: a first slot of 10 and a last slot of 308
    // make 299 names.
    EXPECT_EQ(last - first + 1, 299);
    EXPECT_EQ(m1 - m0 + 1, 106);

    const char* pairs[][2] = {{"draw_set_color", "draw_set_colour"},
                              {"merge_color", "merge_colour"},
                              {"draw_rectangle_color", "draw_rectangle_colour"},
                              {"gpu_set_texfilter", "gpu_set_tex_filter"},
                              {"gpu_get_texrepeat_ext", "gpu_get_tex_repeat_ext"},
                              {"dbg_color", "dbg_colour"}};
    for (auto& p : pairs) {
        int32_t a = -1, b = -1;
        // Both lookups must succeed before the indices are used, since -1 would read in front of
        // the function table.
        ASSERT_TRUE(FindFunctionIndex(p[0], &a) && FindFunctionIndex(p[1], &b)) << p[0];
        // Comparing the routine pointers shows that both spellings run the same code, which
        // comparing results could not prove.
        EXPECT_EQ(g_BuiltinFunctions[a].routine, g_BuiltinFunctions[b].routine) << p[0];
    }
    // Names the family keeps a slot for but other areas provide: the runner finds the real routine,
    // whether the area registered before the family or after it.
    for (const char* name : {"draw_sprite", "draw_skeleton", "draw_set_font", "string_width"}) {
        int32_t i = -1;
        ASSERT_TRUE(FindFunctionIndex(name, &i)) << name;
        EXPECT_NE(g_BuiltinFunctions[i].routine, g_PlaceholderBuiltin) << name;
    }
}

// Colours are 0xBBGGRR words with red in the low byte, so (255, 128, 1) becomes 255 + 32768 +
// 65536 = 98559. Hue, saturation and value run from 0 to 255: hue 85 is a third of a turn, which
// is green. Grey repeats one byte three times, and 65793 is 0x010101. Merging works on each
// channel: at 0.25, blue falls to 191.25 and is stored as 191, while red rises to 63.75 and is
// stored as 64.
TEST_F(DrawBuiltins, ColourMaths) {
    struct Case {
        const char* name;
        std::vector<double> args;
        double want;
    };
    const Case cases[] = {
        {"make_colour_rgb", {255, 128, 1}, 255 + 128 * 256 + 65536},
        {"make_color_rgb", {0, 0, 255}, 16711680},
        {"make_colour_hsv", {0, 255, 255}, 255},         // red
        {"make_colour_hsv", {85, 255, 255}, 65280},      // green (hue 255 is a full turn)
        {"make_colour_hsv", {0, 0, 128}, 128 * 65793.0}, // grey
        {"make_colour_hsv", {0, 0, 400}, 16777215},      // clamped value
        {"colour_get_red", {0x123456}, 0x56},
        {"colour_get_green", {0x123456}, 0x34},
        {"colour_get_blue", {0x123456}, 0x12},
        {"colour_get_hue", {65280}, 85},
        {"colour_get_saturation", {255}, 255},
        {"colour_get_value", {0x808080}, 128},
        {"colour_get_saturation", {0x808080}, 0},
        {"merge_colour", {0, 255, 0.5}, 128}, // 127.5 rounds to even
        {"merge_colour", {0xFF0000, 0x0000FF, 0.25}, (191 << 16) | 64},
        {"merge_colour", {0, 0xFFFFFF, 0}, 0},
    };
    for (const Case& c : cases) {
        std::vector<RValue> args;
        for (double a : c.args)
            args.push_back(Num(a));
        // Several cases share a name, so the first argument is printed to tell them apart.
        EXPECT_NEAR(N(c.name, args), c.want, 1e-4) << c.name << " " << c.args[0];
    }
}

TEST_F(DrawBuiltins, DrawStateColourAlphaPrecisionAndAlignment) {
    Call("draw_set_colour", {Num(0x123456)});
    Call("draw_set_alpha", {Num(0.5)});
    EXPECT_EQ(N("draw_get_colour"), 0x123456);
    // Alpha is kept as a byte: 0.5 * 255 = 127.5 is cut to 127, so the getter returns about 0.498
    // and not the 0.5 that was set.
    EXPECT_NEAR(N("draw_get_alpha"), 127.0 / 255.0, 1e-6);
    EXPECT_EQ(g_DrawState.colour, 0x7F123456u) << "the alpha byte rides in the colour word";
    // Values outside 0 to 1 are clamped. NaN compares false with 1, so the expectation below asks
    // for 0 in that case, the same as for -1.
    for (double bad : {-1.0, 2.0, std::nan("")}) {
        Call("draw_set_alpha", {Num(bad)});
        EXPECT_EQ(g_DrawState.alphaByte, bad > 1 ? 255u : 0u) << bad;
    }
    // The precision is limited to 4 to 64 and rounded down to a multiple of 4, so 63 gives 60 and
    // 100 gives 64. The largest int checks that the limit also holds at the end of the range.
    const std::pair<int, int> precision[] = {{7, 4}, {63, 60}, {64, 64},       {100, 64},
                                             {1, 4}, {-5, 4},  {INT32_MAX, 64}};
    for (auto [given, want] : precision) {
        Call("draw_set_circle_precision", {Num(given)});
        EXPECT_EQ(N("draw_get_circle_precision"), want) << given;
        // The tables hold one entry more than the precision: entry `want` is the full turn, where
        // the cosine is 1 again. As the precision is a multiple of 4, entry want / 4 is exactly a
        // quarter turn, where the sine is 1.
        EXPECT_NEAR(g_DrawState.cosine[want], 1.0f, 1e-5) << "the table closes the circle";
        EXPECT_NEAR(g_DrawState.sine[want / 4], 1.0f, 1e-5);
    }
    // The loop ends with 64 in the global draw state, and this replaces it before the alignment
    // checks.
    Call("draw_set_circle_precision", {Num(24)});
    Call("draw_set_halign", {Num(2)});
    Call("draw_set_valign", {Num(7)});
    EXPECT_EQ(N("draw_get_halign"), 2);
    EXPECT_EQ(N("draw_get_valign"), 0) << "an unknown alignment is stored as 0";
    Call("draw_set_halign", {Num(0)});
}

TEST_F(DrawBuiltins, MatrixBuildersAndTheStack) {
    ErrorCapture errors;
    EXPECT_EQ(Reals(Keep(Call("matrix_build",
                              {Num(0), Num(0), Num(0), Num(0), Num(0), Num(0), Num(1), Num(1), Num(1)}))),
              kIdentity);
    // Position (5, 6, 7), a quarter turn about z and no scaling. The result is used as a matrix
    // with both rotation and translation in the checks that follow.
    std::vector<double> rz = Reals(Keep(
        Call("matrix_build", {Num(5), Num(6), Num(7), Num(0), Num(0), Num(90), Num(1), Num(1), Num(1)})));
    ASSERT_EQ(rz.size(), 16u);
    EXPECT_NEAR(rz[0], 0, 1e-6);
    EXPECT_NEAR(rz[1], -1, 1e-6) << "the angle is negated";
    EXPECT_NEAR(rz[4], 1, 1e-6);
    EXPECT_EQ(rz[12], 5);
    EXPECT_EQ(rz[14], 7);
    // (1, 0, 0) through it: x' = m0 + m12, y' = m1 + m13; with w = 0 the translation drops.
    std::vector<double> v =
        Reals(Keep(Call("matrix_transform_vertex", {Matrix(rz), Num(1), Num(0), Num(0)})));
    ASSERT_EQ(v.size(), 3u);
    // x' = 0 + 5 = 5 and y' = -1 + 6 = 5. Three coordinates count as a point, so the translation
    // is added.
    EXPECT_NEAR(v[0], 5, 1e-5);
    EXPECT_NEAR(v[1], 5, 1e-5);
    // The optional fifth argument is w, and passing it makes the result four values long. With w =
    // 0 only the rotation is left, so y' is -1 instead of 5.
    v = Reals(Keep(Call("matrix_transform_vertex", {Matrix(rz), Num(1), Num(0), Num(0), Num(0)})));
    ASSERT_EQ(v.size(), 4u);
    EXPECT_NEAR(v[1], -1, 1e-5);
    EXPECT_EQ(v[3], 0);
    std::vector<double> scaled(kIdentity);
    scaled[0] = 2;
    std::vector<double> product = Reals(Keep(Call("matrix_multiply", {Matrix(scaled), Matrix(rz)})));
    // This fixes the order of the product. The first matrix's row (2, 0, 0, 0) times the second's
    // column gives 2 * -1 = -2, while the other order would give -1.
    EXPECT_NEAR(product[1], -2, 1e-5);
    EXPECT_EQ(errors.Take(), "");

    Call("matrix_multiply", {Matrix({1, 2, 3, 4}), Matrix(kIdentity)});
    EXPECT_EQ(errors.Take(), "Illegal matrix expected array with 16 elements");
    // Type 3 and type -1 lie just outside the accepted range at either end; type 2, used below, is
    // the world matrix.
    Call("matrix_get", {Num(3)});
    EXPECT_EQ(errors.Take(), "Illegal matrix type");
    Call("matrix_set", {Num(-1), Matrix(kIdentity)});
    EXPECT_EQ(errors.Take(), "Illegal matrix type");
    Call("matrix_transform_vertex", {Matrix({1, 2}), Num(0), Num(0), Num(0)});
    EXPECT_NE(errors.Take(), "") << "a short matrix is refused, not read past its end";

    // The world matrix round trip.
    Call("matrix_set", {Num(2), Matrix(rz)});
    std::vector<double> world = Reals(Keep(Call("matrix_get", {Num(2)})));
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(world[i], rz[i], 1e-6) << i;
    // The world matrix goes back to the identity so that rz does not move what is drawn later.
    Call("matrix_set", {Num(2), Matrix(kIdentity)});

    // Stack: 50 pushes, the 51st refused; pop below the base restores the identity.
    EXPECT_EQ(N("matrix_stack_is_empty"), 1);
    // Setting replaces the top matrix without adding a level. The pushes without an argument then
    // repeat that top, which is why it is still `scaled` after 50 of them and after the refused
    // one.
    Call("matrix_stack_set", {Matrix(scaled)});
    for (int i = 0; i < 50; ++i)
        Call("matrix_stack_push");
    EXPECT_EQ(errors.Take(), "");
    Call("matrix_stack_push");
    EXPECT_EQ(errors.Take(), "matrix_stack_push() - stack is full");
    EXPECT_EQ(N("matrix_stack_is_empty"), 0);
    EXPECT_EQ(Reals(Keep(Call("matrix_stack_top"))), scaled);
    Call("matrix_stack_clear");
    Call("matrix_stack_push", {Matrix(rz)});
    EXPECT_NEAR(Reals(Keep(Call("matrix_stack_top")))[12], 5, 1e-6) << "M times the identity base";
    Call("matrix_stack_push", {Matrix({1, 2, 3})});
    EXPECT_EQ(errors.Take(), "matrix_stack_push() - matrix not valid");
    // This pop removes the level that held rz. The set then overwrites the base itself with
    // `scaled`, and the next pop finds no level to remove, so it puts the identity back.
    Call("matrix_stack_pop");
    Call("matrix_stack_set", {Matrix(scaled)});
    Call("matrix_stack_pop");
    EXPECT_EQ(Reals(Keep(Call("matrix_stack_top"))), kIdentity) << "popping an empty stack resets the base";
}

TEST_F(DrawBuiltins, GpuStateMapRoundTripAndBlendModes) {
    ErrorCapture errors;
    Call("gpu_set_blendmode", {Num(1)}); // bm_add
    Call("gpu_set_ztestenable", {Num(1)});
    Call("gpu_set_tex_filter_ext", {Num(2), Num(1)});
    // The state comes back as the id of a ds_map holding a snapshot. Later GPU calls do not change
    // that map.
    const double map = N("gpu_get_state");
    ASSERT_TRUE(DS_GetMap(static_cast<int32_t>(map)));
    // Each setting is undone first, so the values read after gpu_set_state can only have come from
    // the map.
    Call("gpu_set_blendmode", {Num(0)});
    Call("gpu_set_ztestenable", {Num(0)});
    Call("gpu_set_tex_filter_ext", {Num(2), Num(0)});
    EXPECT_EQ(N("gpu_get_blendmode"), 0);
    Call("gpu_set_state", {Num(map)});
    EXPECT_EQ(N("gpu_get_blendmode"), 1);
    EXPECT_EQ(N("gpu_get_ztestenable"), 1);
    EXPECT_EQ(N("gpu_get_tex_filter_ext", {Num(2)}), 1);
    // Stage 3 was not touched, so this shows that the filter is stored per stage and not spread to
    // the others by the restore.
    EXPECT_EQ(N("gpu_get_tex_filter_ext", {Num(3)}), 0);
    EXPECT_EQ(errors.Take(), "");

    // push and pop restore; blendmode_ext takes two values or one array of two.
    Call("gpu_push_state");
    // These changes happen between push and pop. The pop has to bring back the additive mode that
    // the map restored, even though a refused array came in between.
    Call("gpu_set_blendmode_ext", {Num(2), Num(6)});
    std::vector<double> ext = Reals(Keep(Call("gpu_get_blendmode_ext")));
    EXPECT_EQ(ext, (std::vector<double>{2, 6}));
    Call("gpu_set_blendmode_ext", {Nums({5, 6})});
    EXPECT_EQ(Reals(Keep(Call("gpu_get_blendmode_ext"))), (std::vector<double>{5, 6}));
    Call("gpu_set_blendmode_ext", {Nums({5})});
    EXPECT_EQ(errors.Take(), "gpu_set_blendmode_ext() - invalid array (must be 2 values)");
    Call("gpu_pop_state");
    EXPECT_EQ(N("gpu_get_blendmode"), 1);
    Call("gpu_set_state", {Num(99999)});
    EXPECT_EQ(errors.Take(), "gpu_set_state() - ds_map index is invalid");
    // GPU settings are shared by the tests, so the ones changed here are switched off again.
    Call("gpu_set_blendmode", {Num(0)});
    Call("gpu_set_ztestenable", {Num(0)});
    Call("gpu_set_tex_filter_ext", {Num(2), Num(0)});
}

// Routines reading more arguments than were passed read undefined values, never past the
// caller's arguments (the sanitizer build proves it).
TEST_F(DrawBuiltins, ShortCallsReadNothingPastTheirArguments) {
    ErrorCapture errors;
    const char* names[] = {"draw_roundrect_ext",
                           "draw_roundrect_colour_ext",
                           "draw_healthbar",
                           "draw_line_width",
                           "draw_triangle_colour",
                           "display_reset",
                           "matrix_build_lookat",
                           "window_set_rectangle",
                           "dbg_view",
                           "dbg_slider",
                           "ref_create",
                           "gpu_set_fog",
                           "surface_create",
                           "shader_set_uniform_f_array"};
    for (const char* name : names) {
        // Each routine runs with one argument and then with none. Messages are thrown away, since
        // a routine may well complain about such a call and only its memory reads matter here.
        Call(name, {Num(1)});
        errors.messages.clear();
        Call(name, {});
        errors.messages.clear();
    }
    // The debug calls above may have left views behind, and the drawing calls may have left
    // vertices in the batch. Both are cleared while the fixture is still up.
    DebugViews_Clear();
    Batch_Flush();
    SUCCEED();
}

} // namespace draw_builtins_test

namespace draw_builtins_test {

// A texture table of one page (id 3, 256 x 256, its picture covering half by a quarter of the
// coordinate range) and one page entry at the address 4096: 32 x 32 at (64, 0), untrimmed.
int32_t s_Prepared = -1;
// Replaces the whole service table with fakes. The lambdas capture nothing, so `prepare` reports
// through s_Prepared, and the caller must save the old table and put it back.
void InstallTextures() {
    DrawTextureServices& t = g_DrawTextureServices;
    t = {};
    t.prepare = [](int32_t id) {
        // The id is recorded even when it is unknown, so a test can see which texture was asked
        // for although the call reports failure.
        s_Prepared = id;
        return id == 3;
    };
    t.originalSize = [](int32_t id, int32_t* w, int32_t* h) {
        *w = *h = 256;
        return id == 3;
    };
    t.pageEntry = [](intptr_t address, DrawPageEntry* e) {
        // Only 4096 counts as a page entry's address. For 3, 9 or -1 the lookup fails, and the
        // builtins must fall back to reading the number as a texture id.
        if (address != 4096) return false;
        *e = {64, 0, 32, 32, 0, 0, 32, 32, 32, 32, 3};
        return true;
    };
    t.tableCapacity = [] { return 16; };
    // The sizes are written even for an unknown id. A caller that ignored the return value would
    // report 0.5 for texture 9, where the test expects 1.
    t.coverage = [](int32_t id, float* w, float* h) {
        *w = 0.5f;
        *h = 0.25f;
        return id == 3;
    };
    t.setGlobalScale = [](int32_t) {};
}

TEST_F(DrawBuiltins, TextureQueriesThroughTheTextureTable) {
    ErrorCapture errors;
    const DrawTextureServices saved = g_DrawTextureServices;
    InstallTextures();
    // The entry spans 64 to 96 of 256 across and 0 to 32 of 256 down, which gives 0.25, 0, 0.375
    // and 0.125. Nothing was trimmed, so the last four values are offset 0, 0 and share 1, 1.
    EXPECT_EQ(Reals(Keep(Call("texture_get_uvs", {Num(4096)}))),
              (std::vector<double>{0.25, 0, 0.375, 0.125, 0, 0, 1, 1}));
    EXPECT_EQ(Reals(Keep(Call("texture_get_uvs", {Num(-1)}))), (std::vector<double>{0, 0, 1, 1, 0, 0, 1, 1}));
    EXPECT_EQ(Reals(Keep(Call("texture_get_uvs", {Num(3)}))), (std::vector<double>{0, 0, 1, 1, 0, 0, 1, 1}))
        << "a plain texture id";
    EXPECT_EQ(N("texture_get_width", {Num(4096)}), 0.5) << "the page entry's texture";
    EXPECT_EQ(N("texture_get_height", {Num(3)}), 0.25);
    EXPECT_EQ(N("texture_get_width", {Num(-1)}), 1);
    EXPECT_EQ(N("texture_get_width", {Num(9)}), 1) << "an unknown texture";
    // The address is resolved first, so the page's id 3 reaches `prepare` and not 4096.
    Call("texture_preload", {Num(4096)});
    EXPECT_EQ(s_Prepared, 3);
    Call("texture_set_priority", {Num(5), Num(1)});
    EXPECT_EQ(s_Prepared, 5);
    // 3 is positive but no power of two, 0 is the edge, and -2 has the right size with the wrong
    // sign.
    for (double bad : {3.0, 0.0, -2.0}) {
        Call("texture_global_scale", {Num(bad)});
        EXPECT_EQ(errors.Take(),
                  "texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)")
            << bad;
    }
    Call("texture_global_scale", {Num(1)});
    EXPECT_EQ(errors.Take(), "");
    g_DrawTextureServices = saved;
}

} // namespace draw_builtins_test

namespace draw_builtins_test {

// A shader table of two shaders, the second failed to compile; uniform 7 of up to 8 values.
struct ShaderLog {
    // -1 means that no shader is selected. `applied` counts calls, so tests compare it with an
    // earlier reading.
    int32_t pending = -1, applied = 0;
    std::vector<float> floats;
    std::vector<int32_t> ints;
    int32_t matrices = 0;
} s_Shaders;

// Installs fakes that write to s_Shaders. Selecting a shader only sets `pending`; applying it is a
// separate, counted step, which lets the test tell the two apart.
void InstallShaders() {
    DrawShaderServices& d = g_DrawShaderServices;
    d = {};
    d.count = [] { return 2; };
    d.name = [](int32_t i) { return i == 0 ? "shWave" : "shBroken"; };
    d.isCompiled = [](int32_t i) { return i == 0; };
    d.setCurrent = [](int32_t i) { s_Shaders.pending = i; };
    d.resetCurrent = [] { s_Shaders.pending = -1; };
    d.current = [] { return s_Shaders.pending; };
    d.applyPending = [] { ++s_Shaders.applied; };
    d.uniformLocation = [](int32_t, const char* name) { return strcmp(name, "u_time") == 0 ? 7 : -1; };
    d.setFloats = [](int32_t handle, const float* v, int32_t n) {
        // Another handle is accepted without being logged, so an entry in `floats` always belongs
        // to uniform 7.
        if (handle != 7) return true;
        // The values are copied before the size is judged, so the log also shows an array that was
        // refused. Returning false is what leads to the "too large" message.
        s_Shaders.floats.assign(v, v + n);
        return n <= 8;
    };
    d.setInts = [](int32_t handle, const int32_t* v, int32_t n) {
        s_Shaders.ints.assign(v, v + n);
        return handle == 7;
    };
    d.setMatrices = [](int32_t, const float*, int32_t n) {
        s_Shaders.matrices = n;
        return true;
    };
}

TEST_F(DrawBuiltins, ShaderSelectionAndUniformsThroughTheShaderTable) {
    ErrorCapture errors;
    // The log is static, so the test starts it afresh before the fakes write to it.
    s_Shaders = {};
    InstallShaders();
    Call("shader_set", {Num(0)});
    EXPECT_EQ(N("shader_current"), 0) << "the pending shader, before it is applied";
    EXPECT_EQ(TextOf(Keep(Call("shader_get_name", {Num(1)}))), "shBroken");
    EXPECT_EQ(N("shader_is_compiled", {Num(1)}), 0);
    RValue uniform = Str("u_time");
    EXPECT_EQ(N("shader_get_uniform", {Num(0), uniform}), 7);
    FreeValue(&uniform);
    // With two shaders the valid handles are 0 and 1, so 2 is the first one past the end.
    Call("shader_set", {Num(2)});
    EXPECT_EQ(errors.Take(), "Illegal shader handle");
    Call("shader_get_name", {Num(-3)});
    EXPECT_EQ(errors.Take(), "Illegal shader index -3");

    Call("shader_set_uniform_f", {Num(7), Num(1), Num(2), Num(3), Num(4), Num(5), Num(6)});
    EXPECT_EQ(s_Shaders.floats, (std::vector<float>{1, 2, 3, 4})) << "at most four values";
    const int32_t applied = s_Shaders.applied;
    Call("shader_set_uniform_f", {Num(7)});
    EXPECT_EQ(s_Shaders.applied, applied + 1) << "no value, but the pending shader is applied";
    // The conversion cuts towards zero: rounding down would turn -2.9 into -3, and rounding to
    // nearest would give 3 and -3.
    Call("shader_set_uniform_i", {Num(7), Num(2.9), Num(-2.9)});
    EXPECT_EQ(s_Shaders.ints, (std::vector<int32_t>{2, -2}));
    Call("shader_set_uniform_f_array", {Num(7), Nums({})});
    EXPECT_EQ(errors.Take(), "Illegal array count");
    Call("shader_set_uniform_f_array", {Num(7), Num(1)});
    EXPECT_EQ(errors.Take(), "Illegal argument type");
    Call("shader_set_uniform_f_array", {Num(7), Nums({1, 2, 3, 4, 5, 6, 7, 8, 9})});
    EXPECT_EQ(errors.Take(), "shader_set_uniform_f_array: Array too large for shader");
    std::vector<double> twenty(20, 1.0);
    RValue m = Nums({});
    // Twenty elements are one full matrix of 16 and a rest of 4, and the rest is dropped when the
    // count is worked out.
    for (size_t i = 0; i < twenty.size(); ++i) {
        RValue one = Num(1);
        SetArrayElement(&m, &one, nullptr, static_cast<int32_t>(i));
    }
    Call("shader_set_uniform_matrix_array", {Num(7), m});
    EXPECT_EQ(s_Shaders.matrices, 1) << "20 elements make one matrix";
    Call("shader_set_uniform_f_buffer", {Num(7), Num(-1), Num(0), Num(0)});
    EXPECT_EQ(errors.Take(), "Illegal Buffer Index -1");
    Call("shader_reset", {Undef()});
    EXPECT_EQ(N("shader_current"), -1);
    EXPECT_EQ(errors.Take(), "");
    // Empties the table, so no hook that writes to s_Shaders is left behind.
    g_DrawShaderServices = {};
}

} // namespace draw_builtins_test
