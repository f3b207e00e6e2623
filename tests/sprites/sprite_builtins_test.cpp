// Sprite builtins over whole sprites on the recording device (textures keep their pixels there):
// registration order, PNG saving of frames and strips, the information struct and frame
// coordinates, nine-slice settings, combining sprites, frames from a surface, and the residency
// builtins of sprites and textures.
#include <string>
#include <vector>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Register.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Function/Function_ArrayResult.h"
#include "Files/Graphics/Graphics_Bitmap.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Files/Graphics/Graphics_ReadBack.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_SurfaceServices.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Platform/FileOps.h"
#include "Platform/MemoryManager.h"
#include "graphics/graphics_fixture.h"
#include "sprites/builtin_values.h"
#include "support/call_builtin.h"
#include "support/console_capture.h"
#include "support/file_areas.h"

using namespace graphics_test;
using namespace sprite_test;

namespace sprites_sprite_builtins_test {

// Takes the value over: the number is read out before the value is freed, so a builtin's result
// can be wrapped directly in N and must not be used again afterwards.
double N(RValue v) {
    double d = NumericValue(&v);
    FreeValue(&v);
    return d;
}

// Reads and clears in one step, so the next check sees only errors raised after this one. The text
// is copied into its own string before the reset, and no pending error gives an empty string,
// which is how some tests assert that nothing failed.
std::string TakeScriptError() {
    std::string text = g_LastErrorRecord && g_LastErrorRecord->text ? g_LastErrorRecord->text : "";
    ScriptError_Reset();
    return text;
}

// Pixels of a PNG file, or empty.
std::vector<uint32_t> ReadPng(const std::string& path, int32_t* w, int32_t* h) {
    size_t size = 0;
    // The file bytes and the decoded pixels are separate buffers, each released with MemFree. If
    // the file cannot be read, the function returns here and leaves *w and *h as the caller had
    // them.
    uint8_t* bytes = ReadWholeFile(path.c_str(), &size);
    std::vector<uint32_t> out;
    if (!bytes) return out;
    uint8_t* px = ReadPNG(bytes, (uint32_t)size, w, h);
    MemFree(bytes);
    if (!px) return out;
    // One decoded pixel is four bytes, read here as one uint32_t. The cast to size_t comes before
    // the multiplication, so the pixel count is not computed in 32 bits.
    out.assign(reinterpret_cast<uint32_t*>(px), reinterpret_cast<uint32_t*>(px) + (size_t)*w * *h);
    MemFree(px);
    return out;
}

// Red is the lowest byte and alpha the highest, so 0xFF0000FF is opaque red and 0xFF00FF00 opaque
// green. kClear has its colour bytes at zero too, which lets a comparison of whole pixels check
// alpha and colour together.
const uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kClear = 0;

// Gives each test a freshly built two-frame sprite in runtime, holding both bitmaps and frame
// textures, and short ways to call a builtin by its name and read a struct it returns. Tests that
// need another way of holding frames start from this sprite or a duplicate and strip it down.
class SpriteBuiltins : public SpriteBuiltinTest {
  protected:
    void SetUp() override {
        SpriteBuiltinTest::SetUp();
        // Two 2 x 2 frames: red with a clear corner, then green.
        const uint32_t strip[8] = {kRed, kRed, kGreen, kGreen, kRed, kClear, kGreen, kGreen};
        // The strip is stored row by row, so the frames interleave in memory: columns 0 and 1 give
        // frame 0 as red, red, red, clear, and columns 2 and 3 give frame 1 as four greens. The 1,
        // 0 passed below is the origin, which the information test reads back as xoffset 1.
        runtime = Sprite_AddNew();
        Sprite_Get(runtime)->LoadFromPixels(strip, 4, 2, 2, SPRITE_COLLISION_PRECISE, true, false, 1, 0,
                                            true);
        Sprite_Rebind(runtime);
    }
    // Hands back the raw result. A test passes it to N when it expects a number, frees it itself
    // when it is a struct or array it has to look into, or drops it when only the side effects
    // matter.
    RValue Call(const char* name, std::vector<RValue> args) {
        return CallBuiltinByName(name, std::move(args));
    }
    // A member of a struct value as a number (-99 when absent or not a number).
    static double Member(const RValue& s, const char* name) {
        RValue* m = s.Kind() == KIND_STRUCT ? FindStructMemberRef(s.pObj, name) : nullptr;
        return m && m->Kind() != KIND_UNDEFINED ? NumericValue(m) : -99;
    }
    // The test framework makes a new fixture object for each test, so changes a test makes to this
    // index do not reach the next one.
    int32_t runtime = -1;
};

TEST_F(SpriteBuiltins, RegisteredInTheResourceFamilysOrder) {
    // The number beside a name is its argument count: sprite_add is called with six values below
    // and sprite_nineslice_create with none. Position matters as much as content, so a new builtin
    // needs its row at the place where it is registered. sprite_get_info and sprite_get_uvs are
    // called below but have no row here.
    static const std::pair<const char*, int32_t> sprites[] = {{"sprite_exists", 1},
                                                              {"sprite_get_name", 1},
                                                              {"sprite_get_number", 1},
                                                              {"sprite_get_width", 1},
                                                              {"sprite_get_height", 1},
                                                              {"sprite_get_xoffset", 1},
                                                              {"sprite_get_yoffset", 1},
                                                              {"sprite_get_bbox_mode", 1},
                                                              {"sprite_get_bbox_left", 1},
                                                              {"sprite_get_bbox_right", 1},
                                                              {"sprite_get_bbox_top", 1},
                                                              {"sprite_get_bbox_bottom", 1},
                                                              {"sprite_collision_mask", 9},
                                                              {"sprite_set_cache_size", 2},
                                                              {"sprite_set_cache_size_ext", 3},
                                                              {"font_set_cache_size", 2},
                                                              {"sprite_get_tpe", 2},
                                                              {"sprite_set_offset", 3},
                                                              {"sprite_set_bbox_mode", 2},
                                                              {"sprite_set_bbox", 5},
                                                              {"sprite_set_alpha_from_sprite", 2},
                                                              {"sprite_add", 6},
                                                              {"sprite_add_ext", 5},
                                                              {"sprite_create_from_surface", 9},
                                                              {"sprite_add_from_surface", 8},
                                                              {"sprite_replace", 7},
                                                              {"sprite_save_strip", 2},
                                                              {"sprite_delete", 1},
                                                              {"sprite_duplicate", 1},
                                                              {"sprite_assign", 2},
                                                              {"sprite_merge", 2},
                                                              {"sprite_save", 3},
                                                              {"sprite_prefetch", 1},
                                                              {"sprite_prefetch_multi", 1},
                                                              {"sprite_flush", 1},
                                                              {"sprite_flush_multi", 1},
                                                              {"sprite_set_speed", 3},
                                                              {"sprite_get_speed_type", 1},
                                                              {"sprite_get_speed", 1},
                                                              {"sprite_get_nineslice", 1},
                                                              {"sprite_set_nineslice", 2},
                                                              {"sprite_nineslice_create", 0},
                                                              {"texture_is_ready", 1},
                                                              {"texture_prefetch", 1},
                                                              {"texture_flush", 1},
                                                              {"texturegroup_get_textures", 1},
                                                              {"texturegroup_get_sprites", 1},
                                                              {"texturegroup_get_fonts", 1},
                                                              {"texturegroup_get_tilesets", 1},
                                                              {"texturegroup_get_names", 0},
                                                              {"texturegroup_load", -1},
                                                              {"texturegroup_unload", 1},
                                                              {"texturegroup_get_status", 1},
                                                              {"texturegroup_set_mode", -1},
                                                              {"texture_debug_messages", 1}};
    ExpectRegisteredInOrder(sprites, sizeof sprites / sizeof sprites[0]);
}

// Saves through the builtins and reads the files back with ReadPng, so the encoder, the save area
// and the way back through sprite_add are checked together. The refusals follow, each seen through
// its debug line.
TEST_F(SpriteBuiltins, FramesAndStripsAreSavedAsPng) {
    Call("sprite_save", {Num(runtime), Num(0), Str("frame0.png")});
    Call("sprite_save_strip", {Num(runtime), Str("dir/strip.png")});
    int32_t w = 0, h = 0;
    std::vector<uint32_t> frame = ReadPng(areas->save + "/frame0.png", &w, &h);
    ASSERT_EQ(w, 2);
    ASSERT_EQ(h, 2);
    EXPECT_EQ(frame, (std::vector<uint32_t>{kRed, kRed, kRed, kClear})) << "alpha kept";
    // The saved frame loads again; more frames than its 2 columns do not.
    const int32_t loaded =
        (int32_t)N(Call("sprite_add", {Str("frame0.png"), Num(2), Num(0), Num(0), Num(0), Num(0)}));
    ASSERT_GE(loaded, 0);
    // Two frames cut from 2 columns are 1 pixel wide each. Frame 1 is therefore the right column,
    // red above clear, and m_pixels[1] below is its lower pixel.
    EXPECT_EQ(Sprite_Get(loaded)->width, 1);
    EXPECT_EQ(Sprite_Get(loaded)->Bitmap(1)->m_pixels[1], kClear) << "alpha kept without background removal";
    // Three frames out of 2 columns would each be 2 / 3 = 0 pixels wide, so the load is refused
    // with -1.
    EXPECT_EQ(N(Call("sprite_add", {Str("frame0.png"), Num(3), Num(0), Num(0), Num(0), Num(0)})), -1);
    // w and h still hold 2 from the first file. A strip that was not written would leave them so,
    // and the width check of 4 would fail.
    std::vector<uint32_t> strip = ReadPng(areas->save + "/dir/strip.png", &w, &h);
    ASSERT_EQ(w, 4) << "the file's folder is made";
    // Frames are laid side by side in order, so the saved strip equals the one SetUp loaded, pixel
    // for pixel.
    EXPECT_EQ(strip, (std::vector<uint32_t>{kRed, kRed, kGreen, kGreen, kRed, kClear, kGreen, kGreen}));
    // No bitmap: a frame past the end (no wrapping), and a sprite whose frames live on texture pages only.
    TakeDebug();
    // The sprite has frames 0 and 1, so index 2 is the first one past the end.
    Call("sprite_save", {Num(runtime), Num(2), Str("none.png")});
    CSprite* paged = Sprite_Get(Sprite_AddNew());
    paged->frameCount = 1;
    paged->pageEntries = Sprite_Get(runtime)->pageEntries; // shared, as a data-file sprite's
    Call("sprite_save", {Num(paged->index), Num(0), Str("none.png")});
    Call("sprite_save_strip", {Num(paged->index), Str("none.png")});
    // The entries belong to the runtime sprite. Dropping the borrowed pointers leaves that sprite
    // as their one holder before the table is torn down.
    paged->pageEntries.clear();
    // The text was emptied just before the three calls, so comparing the whole string checks their
    // order and that nothing else was printed.
    const std::string debug = TakeDebug();
    EXPECT_EQ(debug, "sprite_save() failed - no bitmap data available\n"
                     "sprite_save() failed - no bitmap data available\n"
                     "sprite_save_strip() failed - Missing bitmap data\n");
    EXPECT_FALSE(FileExistsUtf8((areas->save + "/none.png").c_str()));
    // A strip too wide for any image is refused, not overflowed.
    CSprite* wide = Sprite_Get(runtime);
    const int32_t saved = wide->frameCount;
    // INT32_MAX / 2 is 1073741823. Two frames of that width make 2147483646 columns, which still
    // fits 32 bits, but at four bytes a pixel one row takes 8589934584 bytes, which does not.
    wide->width = INT32_MAX / 2;
    Call("sprite_save_strip", {Num(runtime), Str("wide.png")});
    // The sprite still owns its small bitmaps, so its size has to describe them again before
    // anything else uses or frees it.
    wide->width = 2;
    wide->frameCount = saved;
    EXPECT_TRUE(Has(TakeDebug(), "Missing bitmap data"));
}

// A sprite loaded from a file starts empty, so the table must give it back its index and name: they
// name it in sprite_get_info and pick the instances whose boxes a change to it refreshes.
TEST_F(SpriteBuiltins, ALoadedSpriteKnowsItsIndexAndName) {
    // The file both cases and the later replacement load from; it has to exist before the loop.
    Call("sprite_save", {Num(runtime), Num(0), Str("frame0.png")});
    const struct {
        const char* builtin;
        // The arguments that follow the file name; the first is the frame count, so the second
        // case cuts the 2-pixel-wide file into two frames.
        std::vector<double> numbers;
    } cases[] = {{"sprite_add", {1, 0, 0, 0, 0}}, {"sprite_add", {2, 1, 1, 1, 1}}};
    std::vector<int32_t> loaded;
    for (const auto& c : cases) {
        std::vector<RValue> args = {Str("frame0.png")};
        for (double n : c.numbers)
            args.push_back(Num(n));
        const int32_t i = (int32_t)N(Call(c.builtin, std::move(args)));
        // The fixture's sprite already holds a slot, so a load that succeeds must get a later one.
        // This also rules out the failure value -1.
        ASSERT_GT(i, runtime) << c.builtin;
        loaded.push_back(i);
    }
    // The one refilled in place keeps them too.
    Call("sprite_replace", {Num(loaded[0]), Str("frame0.png"), Num(2), Num(0), Num(0), Num(0), Num(0)});
    for (int32_t i : loaded) {
        const CSprite* s = Sprite_Get(i);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->index, i);
        // The expected name is made from the slot number: slot 7 gives "__newsprite7". It is then
        // compared by three routes, the table's lookup, the sprite's own field and the information
        // struct, since any of them could be left stale by a load.
        const std::string name = "__newsprite" + std::to_string(i);
        EXPECT_STREQ(Sprite_GetName(i), name.c_str());
        EXPECT_STREQ(s->name ? s->name : "", name.c_str());
        RValue info = Call("sprite_get_info", {Num(i)});
        ASSERT_EQ(info.Kind(), KIND_STRUCT);
        RValue* member = FindStructMemberRef(info.pObj, "name");
        ASSERT_NE(member, nullptr);
        EXPECT_STREQ(ValueStringText(member), name.c_str());
        // member points into the struct, so the struct is freed only after the name has been
        // compared.
        FreeValue(&info);
    }
}

TEST_F(SpriteBuiltins, InformationAndFrameCoordinates) {
    RValue info = Call("sprite_get_info", {Num(runtime)});
    ASSERT_EQ(info.Kind(), KIND_STRUCT);
    EXPECT_EQ(Member(info, "width"), 2);
    EXPECT_EQ(Member(info, "xoffset"), 1);
    EXPECT_EQ(Member(info, "num_subimages"), 2);
    EXPECT_EQ(Member(info, "use_mask"), 1);
    // The sprite was loaded with precise collision, and its mask count equals its frame count of
    // 2.
    EXPECT_EQ(Member(info, "num_masks"), 2);
    EXPECT_EQ(Member(info, "frame_speed"), 1);
    EXPECT_EQ(Member(info, "frame_type"), -1);
    EXPECT_EQ(Member(info, "nineslice"), -99) << "undefined without settings";
    RValue* frames = FindStructMemberRef(info.pObj, "frames");
    ASSERT_NE(frames, nullptr);
    ASSERT_EQ(frames->Kind(), KIND_ARRAY);
    EXPECT_EQ(frames->pArray->length, 2);
    EXPECT_EQ(Member(frames->pArray->pItems[1], "original_width"), 2);
    RValue* name = FindStructMemberRef(info.pObj, "name");
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(ValueStringText(name), Sprite_GetName(runtime));
    FreeValue(&info);

    // A trimmed page entry on an 8 x 4 texture.
    CSprite* s = Sprite_Get(runtime);
    // 8 x 4 is 32 pixels, and at four bytes each the texture data is the 128 bytes passed below.
    std::vector<uint32_t> px(32, kRed);
    const int32_t tex =
        GR_Texture_CreateFromData(8, 4, reinterpret_cast<const uint8_t*>(px.data()), 128, SURFACE_RGBA8UNORM);
    TPAGEntry* e = s->pageEntries[0];
    *e = TPAGEntry{2, 1, 4, 2, 1, 1, 4, 2, 8, 4, 0};
    // The assignment above replaced the whole entry, so the texture has to be set after it and not
    // before.
    TPAGEntry_SetTexture(e, tex);
    RValue uvs = Call("sprite_get_uvs", {Num(runtime), Num(-1)});
    ASSERT_EQ(uvs.Kind(), KIND_ARRAY);
    ASSERT_EQ(uvs.pArray->length, 8);
    // Worked from the entry: left 2 / 8 and top 1 / 4 are both 0.25, right (2 + 4) / 8 and bottom
    // (1 + 2) / 4 are both 0.75. Then come the trim offsets 1 and 1 in pixels, and the trimmed
    // share of the original size, 4 / 8 and 2 / 4.
    const double expect[8] = {0.25, 0.25, 0.75, 0.75, 1, 1, 0.5, 0.5};
    for (int i = 0; i < 8; ++i)
        EXPECT_DOUBLE_EQ(NumericValue(&uvs.pArray->pItems[i]), expect[i])
            << i << ": frame -1 called by no instance is frame 0";
    FreeValue(&uvs);
    // Without page entries the whole texture.
    s->FreePageEntries();
    RValue whole = Call("sprite_get_uvs", {Num(runtime), Num(0)});
    ASSERT_EQ(whole.Kind(), KIND_ARRAY);
    // Item 2 is the right edge, which was 0.75 with the trimmed entry and is 1 when the whole
    // texture is used.
    EXPECT_EQ(NumericValue(&whole.pArray->pItems[2]), 1);
    FreeValue(&whole);
    Call("sprite_get_uvs", {Num(99), Num(0)});
    // Taking the error also clears it, so it is not left pending when the test ends.
    EXPECT_NE(TakeScriptError().find("invalid reference"), std::string::npos);
}

// Follows the settings pointer of one sprite through its states: created on first reading,
// replaced by another object, kept when the new value is invalid, and detached by -1.
TEST_F(SpriteBuiltins, NineSliceSettingsAttachAndDetach) {
    RValue made = Call("sprite_get_nineslice", {Num(runtime)});
    ASSERT_EQ(made.Kind(), KIND_STRUCT);
    CSprite* s = Sprite_Get(runtime);
    // The getter changes the sprite: it attaches the object it returns. That is why the pointers
    // are compared and not the contents.
    EXPECT_EQ(made.pObj, s->nineSlice) << "a sprite without settings gets new ones";
    RValue fresh = Call("sprite_nineslice_create", {});
    ASSERT_EQ(fresh.Kind(), KIND_STRUCT);
    EXPECT_EQ(fresh.pObj->m_kind, OBJECT_KIND_NINESLICE);
    // The call answers -1 here although it succeeds, so the result says nothing about success; the
    // pointer check that follows does.
    EXPECT_EQ(N(Call("sprite_set_nineslice", {Num(runtime), fresh})), -1);
    EXPECT_EQ(s->nineSlice, fresh.pObj);
    TakeDebug();
    // 5 is neither a settings object nor the -1 that detaches, so the call prints a message and
    // the settings attached before stay in place.
    Call("sprite_set_nineslice", {Num(runtime), Num(5)});
    EXPECT_EQ(TakeDebug(),
              "Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");
    EXPECT_EQ(s->nineSlice, fresh.pObj);
    Call("sprite_set_nineslice", {Num(runtime), Num(-1)});
    EXPECT_EQ(s->nineSlice, nullptr);
    // A wrong argument count raises a script error, unlike the wrong argument type above, which
    // only prints a debug line.
    Call("sprite_set_nineslice", {Num(runtime)});
    EXPECT_TRUE(Has(TakeScriptError(),
                    "Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments"));
    EXPECT_EQ(N(Call("sprite_get_nineslice", {Num(99)})), -1);
    ScriptError_Reset();
}

TEST_F(SpriteBuiltins, CombiningSprites) {
    const int32_t copy = (int32_t)N(Call("sprite_duplicate", {Num(runtime)}));
    // Merging appends the source's frames: 2 + 2 = 4, in the order red, green, red, green.
    Call("sprite_merge", {Num(copy), Num(runtime)});
    EXPECT_EQ(Sprite_Get(copy)->frameCount, 4);
    Call("sprite_assign", {Num(copy), Num(99)});
    EXPECT_TRUE(Has(TakeScriptError(), "invalid reference"));
    // The unknown source is refused before the destination is touched, so its four frames are
    // still there.
    EXPECT_EQ(Sprite_Get(copy)->frameCount, 4);
    // Only the kind is changed, to reach the checks for vector sprites; the frames are still
    // bitmaps. The same sprite serves as source of the merge and then as destination of the
    // assignment, and its kind is set back before the assignment that should work.
    Sprite_Get(runtime)->kind = SPRITE_KIND_VECTOR;
    Call("sprite_merge", {Num(copy), Num(runtime)});
    EXPECT_TRUE(Has(TakeScriptError(),
                    "sprite_merge: not supported for vector sprites - source sprite is a vector sprite"));
    Call("sprite_assign", {Num(runtime), Num(copy)});
    EXPECT_TRUE(
        Has(TakeScriptError(),
            "sprite_assign: not supported for vector sprites - destination sprite is a vector sprite"));
    Sprite_Get(runtime)->kind = SPRITE_KIND_BITMAP;
    Call("sprite_assign", {Num(runtime), Num(copy)});
    EXPECT_EQ(Sprite_Get(runtime)->frameCount, 4);
    // Alpha from another sprite's grey levels: green (grey 85) under red.
    const int32_t grey = (int32_t)N(Call("sprite_duplicate", {Num(copy)}));
    Call("sprite_set_alpha_from_sprite", {Num(runtime), Num(grey)});
    // GetFrameBitmap hands over a bitmap that the test must delete, whereas the pointers from
    // Bitmap in the other tests stay with the sprite.
    CBitmap32* b = Sprite_Get(runtime)->GetFrameBitmap(1);
    ASSERT_NE(b, nullptr);
    // The highest byte is alpha. Frame 1 of the grey sprite is pure green, whose channels average
    // (0 + 255 + 0) / 3 = 85.
    EXPECT_EQ(b->m_pixels[0] >> 24, 85u);
    delete b;
}

// A sprite held only as textures and owned page entries (as one loaded in the background is), merged
// into itself and assigned to another: every new frame is an entry of its own on a copy of the old frame's
// texture, known as such to the drawing (through the entry's registered texture).
TEST_F(SpriteBuiltins, ASpriteHeldAsTexturesMergesIntoItselfAndIsAssigned) {
    const int32_t held = (int32_t)N(Call("sprite_duplicate", {Num(runtime)}));
    CSprite* s = Sprite_Get(held);
    ASSERT_NE(s, nullptr);
    // Drops the bitmaps but keeps the page entries and textures. The checks below make sure the
    // sprite really is in that state, since otherwise the merges would test the ordinary bitmap
    // path.
    s->FreeBitmaps();
    ASSERT_TRUE(s->ownsPageEntries);
    ASSERT_EQ(s->pageEntries.size(), 2u);
    // Entries and texture ids are copied by value, because the sprite's own lists grow with each
    // merge and could not serve as a record of the start.
    const std::vector<TPAGEntry> before = {*s->pageEntries[0], *s->pageEntries[1]};
    const std::vector<int32_t> textures = s->textures;
    // Source and destination are the same sprite, so its lists grow while they are the source.
    // Each round must exactly double the count, 2 to 4, 8 and then 16; a merge that also took in
    // frames it had just added would give more.
    for (int round = 1; round <= 3; ++round) {
        Call("sprite_merge", {Num(held), Num(held)});
        EXPECT_EQ(TakeScriptError(), "");
        const size_t frames = size_t{2} << round;
        EXPECT_EQ(s->frameCount, (int32_t)frames) << "round " << round;
        ASSERT_EQ(s->pageEntries.size(), frames) << "round " << round;
        ASSERT_EQ(s->textures.size(), frames) << "round " << round;
    }
    const int32_t copy = Sprite_AddNew();
    Call("sprite_assign", {Num(copy), Num(held)});
    EXPECT_EQ(TakeScriptError(), "");
    for (const CSprite* sprite : std::vector<const CSprite*>{s, Sprite_Get(copy)}) {
        ASSERT_EQ(sprite->pageEntries.size(), 16u);
        for (size_t f = 0; f < sprite->pageEntries.size(); ++f) {
            const TPAGEntry* e = sprite->pageEntries[f];
            // The frames repeat in pairs after the merges, so frame f comes from original frame f
            // % 2: frame 13, for example, from frame 1.
            EXPECT_EQ(e->w, before[f % 2].w) << f;
            EXPECT_EQ(e->cropWidth, before[f % 2].cropWidth) << f;
            const int32_t id = TPAGEntry_GetTexture(e);
            EXPECT_EQ(id, sprite->textures[f]) << f << ": its own copy of the texture";
            EXPECT_NE(GR_Texture_GetIfValid(id), nullptr) << f;
            // Scripts pass a page entry as a number holding its address, and that number must lead
            // back to the same entry.
            EXPECT_EQ(TPAGEntry_FromValue(reinterpret_cast<intptr_t>(e)), e) << f << ": a texture argument";
            // Only the first two frames of the merged sprite keep the textures they began with.
            // Its other fourteen, and all sixteen of the assigned sprite, must have different ids,
            // or freeing one sprite could take the texture from under another frame.
            if (sprite == s && f < 2) {
                EXPECT_EQ(id, textures[f]) << f;
            } else {
                EXPECT_NE(id, textures[f % 2]) << f;
            }
        }
    }
}

// Alpha taken from another sprite remakes the frame textures from the frame bitmaps: a sprite held
// only as textures is read back first, as destination or as source, so its frames keep their pictures.
TEST_F(SpriteBuiltins, ASpriteHeldAsTexturesTakesAlphaFromAnother) {
    // Each call makes a new duplicate and drops its bitmaps, so the destination and the source are
    // independent sprites and the fixture's own sprite keeps its bitmaps.
    auto held = [&] {
        const int32_t i = (int32_t)N(Call("sprite_duplicate", {Num(runtime)}));
        Sprite_Get(i)->FreeBitmaps();
        return i;
    };
    // The first pixel of frame f, read back from the frame's own texture.
    auto firstPixel = [](int32_t sprite, int32_t frame) -> uint32_t {
        // 0xDEAD stands for a failed read. Its alpha byte is 0, so it cannot be mistaken for an
        // expected pixel, whose alpha is 85.
        const CSprite* s = Sprite_Get(sprite);
        if (!s || (size_t)frame >= s->pageEntries.size() || !s->pageEntries[frame]) return 0xDEADu;
        GPUTexture* t = GR_Texture_GetGPUTexture(TPAGEntry_GetTexture(s->pageEntries[frame]));
        if (!t) return 0xDEADu;
        uint8_t* p = ReadBackTextureRect(t, 0, 0, 1, 1);
        uint32_t v = 0xDEADu;
        // Copying the four bytes into a uint32_t gives the same layout as kRed and kGreen, so the
        // results compare directly. The buffer is the caller's to free.
        if (p) memcpy(&v, p, 4);
        MemFree(p);
        return v;
    };
    const int32_t bitmapped = (int32_t)N(Call("sprite_duplicate", {Num(runtime)}));
    // Red under red: grey 85.
    const int32_t a = held();
    // Here the destination lacks bitmaps; in the second call below the source does. Both have to
    // be read back from their textures before the alpha can be worked out.
    Call("sprite_set_alpha_from_sprite", {Num(a), Num(bitmapped)});
    const int32_t b = (int32_t)N(Call("sprite_duplicate", {Num(runtime)}));
    Call("sprite_set_alpha_from_sprite", {Num(b), Num(held())});
    for (int32_t changed : {a, b}) {
        EXPECT_EQ(Sprite_Get(changed)->frameCount, 2) << changed;
        // The colour comes from the destination and the alpha from the source's grey. 85 is 0x55,
        // so the red frame reads 0x550000FF and the green one 0x5500FF00.
        EXPECT_EQ(firstPixel(changed, 0), (kRed & 0xFFFFFFu) | (85u << 24)) << changed;
        EXPECT_EQ(firstPixel(changed, 1), (kGreen & 0xFFFFFFu) | (85u << 24)) << changed;
    }
    EXPECT_EQ(TakeScriptError(), "");
}

TEST_F(SpriteBuiltins, FramesFromASurface) {
    const int32_t surface = GR_Surface_Create(4, 4, -1, SURFACE_RGBA8UNORM);
    ASSERT_GE(surface, 0);
    std::vector<uint32_t> px(16, kGreen);
    // The green is written straight into the surface's texture, so the test needs no drawing to
    // fill it.
    WriteTextureRect(reinterpret_cast<const uint8_t*>(px.data()),
                     GR_Texture_GetGPUTexture(GR_Surface_GetTexture(surface)), 0, 0, 4, 4);
    RValue ref;
    // The surface is passed as a typed reference and not as a plain number.
    InitRefValue(&ref, REF_SURFACE, surface);
    // The region starts at 1, 1 and is 2 wide and 3 high, which stays inside the 4 x 4 surface and
    // becomes the sprite's size.
    const int32_t made = (int32_t)N(Call(
        "sprite_create_from_surface", {ref, Num(1), Num(1), Num(2), Num(3), Num(0), Num(0), Num(1), Num(1)}));
    CSprite* s = Sprite_Get(made);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->width, 2);
    EXPECT_EQ(s->height, 3);
    EXPECT_EQ(s->collisionKind, SPRITE_COLLISION_PRECISE);
    ASSERT_NE(s->Bitmap(0), nullptr);
    EXPECT_EQ(s->Bitmap(0)->m_pixels[0], kGreen);
    // One more frame, scaled to the sprite's size; a sprite of the data file is refused.
    Call("sprite_add_from_surface", {Num(made), ref, Num(0), Num(0), Num(4), Num(4), Num(0), Num(0)});
    EXPECT_EQ(s->frameCount, 2);
    // The 4 x 4 region is scaled down to the sprite's 2 x 3, because the frames of one sprite
    // share one size.
    EXPECT_EQ(s->Bitmap(1)->GetWidth(), 2);
    // This sprite counts a frame but has no bitmap for it, as a sprite of the data file would. The
    // refusal must leave its count at 1.
    CSprite* paged = Sprite_Get(Sprite_AddNew());
    paged->frameCount = 1;
    Call("sprite_add_from_surface", {Num(paged->index), ref, Num(0), Num(0), Num(4), Num(4), Num(0), Num(0)});
    EXPECT_TRUE(Has(TakeScriptError(),
                    "sprite_add_from_surface() requires the destination sprite to have been duplicated"));
    EXPECT_EQ(paged->frameCount, 1);
    GR_Surface_Free(surface, true);
}

TEST_F(SpriteBuiltins, PrefetchAndFlushFrameTextures) {
    CSprite* s = Sprite_Get(runtime);
    // The texture object outlives a flush; only its device texture goes and comes back. The same
    // pointer can therefore be checked before and after, with device null while the texture is
    // flushed.
    GPUTexture* t = GR_Texture_GetGPUTexture(s->textures[0]);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(N(Call("sprite_flush", {Num(runtime)})), 0);
    EXPECT_EQ(t->device, nullptr);
    EXPECT_EQ(N(Call("texture_is_ready", {Num(s->textures[0])})), 0);
    EXPECT_EQ(N(Call("sprite_prefetch", {Num(runtime)})), 0);
    EXPECT_NE(t->device, nullptr);
    EXPECT_EQ(N(Call("texture_is_ready", {Num(s->textures[0])})), 1);
    // Leaves the second texture flushed on purpose: the check after the multi-sprite call relies
    // on it to show that the runtime sprite was not reached.
    Call("texture_flush", {Num(s->textures[1])});
    EXPECT_EQ(N(Call("texture_is_ready", {Num(s->textures[1])})), 0);
    // A walk over several sprites stops at a vector sprite.
    const int32_t vector = Sprite_AddNew();
    Sprite_Get(vector)->kind = SPRITE_KIND_VECTOR;
    RValue list;
    // The vector sprite comes first and the runtime sprite second. Only two of the three slots go
    // into the array, as its length argument says.
    double ids[3] = {(double)vector, (double)runtime, 0};
    Array_CreateFromReals(&list, 2, ids);
    TakeDebug();
    EXPECT_EQ(N(Call("sprite_prefetch_multi", {list})), -1);
    EXPECT_EQ(TakeDebug(), "sprite_prefetch_multi: not supported for vector sprites (sprite id " +
                               std::to_string(vector) + ")\n");
    EXPECT_EQ(N(Call("texture_is_ready", {Num(s->textures[1])})), 0) << "the walk stopped before it";
    FreeValue(&list);
    // An unknown id gives a debug line and the result 0, the same result as success, so the
    // message is what tells them apart.
    EXPECT_EQ(N(Call("sprite_prefetch", {Num(99)})), 0);
    EXPECT_TRUE(Has(TakeDebug(), "sprite_prefetch: Sprite id 99 not found\n"));
    ScriptError_Reset();
    // Debug lines of dropped textures: one of no group only from level 2 on, on the output console.
    const TextureHooks savedHooks = g_TextureHooks;
    // The hooks are global, so the whole set is saved before this change and put back after the
    // capture has ended; otherwise later tests would log flushes too.
    g_TextureHooks.logFlushed = TextureDebug_LogFlushed;
    {
        ConsoleCapture capture;
        for (int level : {1, 2}) {
            Call("texture_debug_messages", {Num(level)});
            // The texture is loaded again before each flush, so both levels have something to
            // drop. Exactly one line is expected from the two passes, which shows that level 1
            // stayed silent.
            Call("texture_prefetch", {Num(s->textures[0])});
            Call("texture_flush", {Num(s->textures[0])});
        }
        Call("texture_debug_messages", {Num(0)});
        EXPECT_EQ(capture.output.Text(), "Texture flushed - Group: None, Texture ID: " +
                                             std::to_string(s->textures[0]) + ", Width: 2, Height 2\n");
    }
    g_TextureHooks = savedHooks;
    // Texture groups: an unknown name.
    EXPECT_EQ(N(Call("texture_is_ready", {Str("nogroup")})), 0);
    EXPECT_EQ(TakeDebug(), "texture_is_ready(): Texture group nogroup not found\n");
    RValue none = Call("texturegroup_get_sprites", {Str("nogroup")});
    EXPECT_EQ(none.Kind(), KIND_ARRAY);
    // Unlike texture_is_ready, this call prints nothing for an unknown group and still returns an
    // array, so a script can loop over the result.
    EXPECT_EQ(TakeDebug(), "");
    FreeValue(&none);
    Call("texturegroup_set_mode", {Num(1), Num(0), Num(99999)});
    EXPECT_EQ(TakeDebug(),
              "texturegroup_mode: Specified sprite 99999 does not exist, switching back to default\n");
    EXPECT_EQ(TextureLoadManager::s_FallbackSprite, -1);
    EXPECT_FALSE(TextureLoadManager::s_OnDemand);
    // The mode is static state of the load manager that would outlast this test, so the manager is
    // set up afresh.
    TextureLoadManager::Init();
}

// A manual box reaching outside the image is clamped to it before masks are built from it: the
// ellipse and diamond shapes then write only inside the 32 x 32 mask (row bytes 4, bit 7 is x 0).
TEST_F(SpriteBuiltins, ManualMaskBoxOutsideTheImageIsClampedForShapes) {
    std::vector<uint32_t> pixels(32 * 32, kRed);
    const int32_t big = Sprite_AddNew();
    Sprite_Get(big)->LoadFromPixels(pixels.data(), 32, 32, 1, SPRITE_COLLISION_PRECISE, true, false, 0, 0,
                                    true);
    Sprite_Rebind(big);
    // Shape 2 is the ellipse and 3 the diamond. Both passes use the same box, which runs from -5
    // to 100 and must come out as 0 to 31, the last column and row being included.
    for (double shape : {2.0, 3.0}) {
        Call("sprite_collision_mask",
             {Num(big), Num(0), Num(2), Num(-5), Num(-5), Num(100), Num(100), Num(shape), Num(0)});
        const CSprite* s = Sprite_Get(big);
        EXPECT_EQ(N(Call("sprite_get_bbox_left", {Num(big)})), 0) << shape;
        EXPECT_EQ(N(Call("sprite_get_bbox_top", {Num(big)})), 0);
        EXPECT_EQ(N(Call("sprite_get_bbox_right", {Num(big)})), 31);
        EXPECT_EQ(N(Call("sprite_get_bbox_bottom", {Num(big)})), 31);
        const uint8_t* mask = s->GetMaskBits(0);
        ASSERT_NE(mask, nullptr);
        // Row 16 (centre 15.5, radius 16): the ellipse reaches columns 0 and 31, the diamond 1 and 30.
        const uint8_t leftBit = shape == 2.0 ? 0x80 : 0x40, rightBit = shape == 2.0 ? 0x01 : 0x02;
        // Row 16 starts at byte 16 * 4 = 64. Column 0 is 15.5 from the centre and the row 0.5, so
        // the ellipse gives (240.25 + 0.25) / 256, about 0.94, which is inside. The diamond gives
        // (15.5 + 0.5) / 16 = 1, exactly the edge and left out, while column 1 gives 15 / 16 and
        // is inside.
        EXPECT_TRUE(mask[16 * 4] & leftBit) << "the left edge's middle is inside, shape " << shape;
        EXPECT_FALSE(mask[0] & 0x80) << "the corner is outside, shape " << shape;
        // Byte 3 of the row holds columns 24 to 31, with column 31 in bit 0, so 0x01 tests column
        // 31 for the ellipse and 0x02 column 30 for the diamond.
        EXPECT_TRUE(mask[16 * 4 + 3] & rightBit) << "the right edge's middle, shape " << shape;
        if (shape == 3.0) {
            EXPECT_FALSE(mask[16 * 4] & 0x80) << "column 0 lies on the diamond's edge";
        }
    }
    // sprite_set_bbox keeps the box as given.
    Call("sprite_set_bbox", {Num(big), Num(-5), Num(-5), Num(100), Num(100)});
    // The getters can therefore return values outside the 32 x 32 image, so code that reads this
    // box must not take it as a range of valid pixels.
    EXPECT_EQ(N(Call("sprite_get_bbox_left", {Num(big)})), -5);
    EXPECT_EQ(N(Call("sprite_get_bbox_right", {Num(big)})), 100);
}

} // namespace sprites_sprite_builtins_test
