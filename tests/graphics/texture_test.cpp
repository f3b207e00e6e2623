// Device textures and render targets: formats, uploads and edge replication, mip chains, lazily
// decoded sources, multisampled targets, stage binding and the render-target stack.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Value.h"
#include "Files/Graphics/Graphics_ReadBack.h"
#include "Platform/MemoryManager.h"
#include "graphics_fixture.h"
#include <chrono>
#include <cstring>
#include <set>

using namespace graphics_test;

namespace {

// Follows textures from their CPU pixels or encoded source to the device copy, and checks the
// result by reading texels back, by the copy's description and by the device log. The device copy
// is made late, by GPUTexture_Prefetch, GPUTexture_Prepare or binding to a stage, so tests trigger
// one of these before looking at it. The render-target tests push levels, set targets on them and
// pop them again, since a texture on a pushed level can be neither sampled nor freed. Levels,
// hooks and the multisampling setting are global, and tests that change them have to put them
// back.
class TextureTest : public GraphicsTest {};

// Builds a source with a 16-byte header of tag, width, height and kind, followed by pixelBytes of
// filler. The pixel length is independent of the stated size, so a caller can make a source that
// is a byte short or one that claims an enormous image without allocating it.
std::vector<uint8_t> Raw(uint32_t w, uint32_t h, uint32_t kind, size_t pixelBytes) {
    std::vector<uint8_t> b(16 + pixelBytes, 0x5A);
    memcpy(b.data(), "RAW ", 4);
    memcpy(&b[4], &w, 4);
    memcpy(&b[8], &h, 4);
    memcpy(&b[12], &kind, 4);
    return b;
}

TEST_F(TextureTest, FormatSizes) {
    struct Case {
        int32_t format, bpp;
        uint64_t bytes5x5;
    };
    // A size of 5 x 5 separates the two kinds of format. Plain formats take 25 texels times their
    // bytes, so format 6 gives 100. Block formats round each side up to two 4 x 4 blocks, so
    // formats 1, 5 and 16 take four blocks: 32 bytes at 8 a block, or 64 at 16.
    const Case cases[] = {{6, 4, 100},  {9, 2, 50},    {10, 4, 100}, {11, 2, 50}, {12, 1, 25}, {13, 2, 50},
                          {14, 8, 200}, {15, 16, 400}, {1, 1, 32},   {5, 1, 64},  {16, 1, 64}, {7, 1, 25}};
    for (const Case& c : cases) {
        EXPECT_EQ(SurfaceFormat_BytesPerPixel(c.format), c.bpp) << c.format;
        EXPECT_EQ(SurfaceFormat_ImageBytes(c.format, 5, 5), c.bytes5x5) << c.format;
    }
}

TEST_F(TextureTest, CopySurfaceReplicatesTheLastColumnAndRow) {
    GPUTexture* t = GPUTexture_Create(16, 16, 0, 0, SURFACE_RGBA8UNORM);
    // The image is one texel smaller than the texture each way, which leaves column 15 and row 15
    // to be filled by replication. Each value names its place: 314 is row 3, column 14.
    std::vector<uint32_t> image(15 * 15);
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 15; ++x)
            image[y * 15 + x] = static_cast<uint32_t>(y * 100 + x);
    ASSERT_TRUE(Graphics::CopySurface(t, 15, 15, image.data(), image.size() * 4, SURFACE_RGBA8UNORM));
    const uint32_t* px = reinterpret_cast<const uint32_t*>(t->cpuCopy);
    EXPECT_EQ(px[3 * 16 + 15], 3u * 100 + 14) << "column 15 repeats the row's last texel";
    EXPECT_EQ(px[15 * 16 + 7], 14u * 100 + 7) << "row 15 repeats the last row";
    EXPECT_EQ(px[15 * 16 + 15], 14u * 100 + 14) << "the corner repeats the last texel";
    // Refusals.
    EXPECT_FALSE(Graphics::CopySurface(t, 15, 15, image.data(), image.size() * 4, SURFACE_R8UNORM));
    EXPECT_TRUE(Has(TakeDebug(), "does not match format"));
    // 15 x 15 texels of 4 bytes need 900 bytes, so a buffer said to hold 100 must be refused
    // instead of being read past its end.
    EXPECT_FALSE(Graphics::CopySurface(t, 15, 15, image.data(), 100, SURFACE_RGBA8UNORM));
    EXPECT_TRUE(Has(TakeDebug(), "does not have enough data"));
    // An upload reaches the device copy.
    GPUTexture_Prefetch(t);
    ASSERT_NE(t->device, nullptr);
    // Texel 15,15 lies outside the source image, so reading it back shows that the replicated edge
    // is uploaded too. The returned block belongs to the caller and is released with MemFree.
    uint8_t* back = ReadBackTexture(t, 15, 15, 1, 1);
    ASSERT_NE(back, nullptr);
    uint32_t corner;
    memcpy(&corner, back, 4);
    EXPECT_EQ(corner, 14u * 100 + 14);
    MemFree(back);
    GPUTexture_Free(t);
}

TEST_F(TextureTest, MipChainsAverageHorizontalPairsOfAOneTexelHighImage) {
    GPUTexture* t = GPUTexture_Create(8, 1, 0, GPUTEX_CREATE_MIPS_WANTED, SURFACE_RGBA8UNORM);
    // All four bytes of texel i hold i * 10, so an average can be checked on any one channel.
    for (int i = 0; i < 8; ++i)
        memset(t->cpuCopy + 4 * i, i * 10, 4);
    g_RenderStateManager.SetSamplerState(0, SS_MIPENABLE, 1);
    GPUTexture_Prefetch(t);
    ASSERT_NE(t->device, nullptr);
    // A width of 8 halves to 4, 2 and 1, which makes four levels, each with an upload of its own.
    // The height stays at 1 throughout instead of halving to 0.
    EXPECT_EQ(t->device->desc.levels, 4);
    std::vector<std::string> updates = device->Lines("update");
    ASSERT_EQ(updates.size(), 4u);
    EXPECT_TRUE(Has(updates[1], "level=1 0,0 4x1"));
    EXPECT_TRUE(Has(updates[2], "level=2 0,0 2x1"));
    EXPECT_TRUE(Has(updates[3], "level=3 0,0 1x1"));
    uint8_t level1[16];
    // The log shows only the sizes of the levels, so the averages are checked by calling the
    // filter directly. With a single row there is nothing below to average, and each result comes
    // from two neighbours; byte 12 is the first byte of the fourth result.
    GPUTexture_Downsample(t->cpuCopy, 8, 1, level1);
    EXPECT_EQ(level1[0], 5);   // (0 + 10) / 2
    EXPECT_EQ(level1[12], 65); // (60 + 70) / 2
    // A 2x2 box.
    const uint8_t square[16] = {1, 2, 3, 4, 3, 2, 1, 0, 5, 5, 5, 5, 0, 0, 0, 0};
    uint8_t one[4];
    GPUTexture_Downsample(square, 2, 2, one);
    EXPECT_EQ(one[0], 2); // floor((1 + 3 + 5 + 0) / 4)
    EXPECT_EQ(one[3], 2); // floor((4 + 0 + 5 + 0) / 4)
    // Mode 0 asks for a single level again.
    GPUTexture_Prepare(t, false, 0, nullptr, 0, 0);
    // The texture was created with mips wanted, but the mode passed to GPUTexture_Prepare wins, so
    // the device copy with four levels gives way to one with a single level.
    EXPECT_EQ(t->device->desc.levels, 1);
    g_RenderStateManager.SetSamplerState(0, SS_MIPENABLE, 2);
    GPUTexture_Free(t);
}

TEST_F(TextureTest, BlockFormatsKeepOneLevelAndAreNotRemadeEachBinding) {
    // Eight bytes are exactly one 4 x 4 block of format 1, the whole of a 4 x 4 image.
    std::vector<uint8_t> blocks(8, 0);
    GPUTexture* t = GPUTexture_CreateFromPixels(blocks.data(), blocks.size(), 4, 4, nullptr, 1);
    t->flags |= GPUTEX_MIPS_WANTED;
    GPUTexture_Prepare(t, true, 2, nullptr, 0, 0);
    ASSERT_NE(t->device, nullptr);
    EXPECT_EQ(t->device->desc.levels, 1);
    device->ClearLog();
    // The flag still asks for mips while the device copy has one level. If that difference counted
    // as a reason to remake the texture, it would be made again at each binding.
    GPUTexture_Prepare(t, true, 2, nullptr, 0, 0);
    EXPECT_TRUE(device->Lines("texture").empty()) << "not made again";
    GPUTexture_Free(t);
}

TEST_F(TextureTest, TooLargeTexturesAreNeverMade) {
    // One texel wider than the 16384 that Direct3D 11 allows for a side. The pixel data is
    // complete, so the size is the only reason for a refusal.
    std::vector<uint8_t> raw = Raw(16385, 1, 0, 16385 * 4);
    // The texture points at the caller's bytes instead of copying them, so raw has to stay alive
    // as long as the texture may still be decoded.
    GPUTexture* t = Image_DecodeToTexture(raw.data(), static_cast<uint32_t>(raw.size()), nullptr, false);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->width, 16385);
    GPUTexture_Prefetch(t);
    EXPECT_EQ(t->device, nullptr);
    EXPECT_TRUE(Has(TakeDebug(), "Attempting to create a texture of size 16385 x 1 in SetupD3DTexture"));
    // Bound, it gives the stage the white texture.
    Graphics_SetTexture(1, t);
    // The engine's record of the stage is empty while the device has the white texture bound, so
    // code asking what a stage holds must expect null here.
    EXPECT_EQ(GR_D3D_GetStageTexture(1), nullptr);
    EXPECT_EQ(device->StageTexture(1), g_StageWhiteTexture->device->texture);
    t->source = nullptr; // the bytes are the test's
    GPUTexture_Free(t);
}

TEST_F(TextureTest, RawSourcesAreCheckedBeforeUse) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool ok;
    };
    std::vector<uint8_t> shortHeader = {'R', 'A', 'W', ' ', 1, 0, 0};
    // The stated sizes are chosen against careless arithmetic. 0x40000000 squared times 4 is 2 to
    // the power 62, which is 0 in 32 bits and would pass a length check. 0xFFFFFFFF times 4 wraps
    // to 0xFFFFFFFC, and the same width read as a signed number is -1. The short header has 7
    // bytes where 16 are needed.
    const Case cases[] = {
        {Raw(2, 2, 0, 16), true},
        {Raw(2, 2, 1, 8), true},                     // 16-bit texels
        {Raw(2, 2, 0, 15), false},                   // one byte short
        {Raw(0, 2, 0, 16), false},                   // empty
        {Raw(0x40000000, 0x40000000, 0, 16), false}, // would overflow a 32-bit size
        {Raw(0xFFFFFFFF, 1, 0, 16), false},
        {shortHeader, false},
    };
    for (const Case& c : cases) {
        TextureSizeRecord size;
        GPUTexture* t =
            Image_DecodeToTexture(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &size, true);
        ASSERT_NE(t, nullptr);
        // A damaged source with a known tag still yields a texture object, marked by format 0 and
        // reported as 1 wide, and it never gets a device copy. Only an unknown tag, as in the last
        // check, returns null, so a caller has to allow for both outcomes.
        EXPECT_EQ(t->format != 0, c.ok);
        if (!c.ok) {
            EXPECT_EQ(size.width, 1);
            EXPECT_TRUE(Has(TakeDebug(), "an error occured"));
        }
        GPUTexture_Prefetch(t);
        EXPECT_EQ(t->device != nullptr, c.ok);
        t->source = nullptr;
        GPUTexture_Free(t);
    }
    const uint8_t unknown[8] = {'J', 'U', 'N', 'K'};
    EXPECT_EQ(Image_DecodeToTexture(unknown, 8, nullptr, true), nullptr);
}

TEST_F(TextureTest, MultisampledTargetsResolveAndFallBack) {
    // Set before the texture is prepared, because the sample count is settled when the device copy
    // is made.
    GR_D3D_SetMSAALevel(4);
    GPUTexture* t = GPUTexture_Create(8, 8, 0, GPUTEX_CREATE_RENDER_TARGET | GPUTEX_CREATE_WITH_DEPTH, 6);
    GPUTexture_Prepare(t, false, -1, nullptr, 0, 0);
    ASSERT_NE(t->device, nullptr);
    EXPECT_TRUE(t->device->multisampled_);
    // Drawing goes to a separate multisampled surface, and the texture that shaders read is
    // brought up to date by a resolve. The depth surface must have the same sample count, since
    // Direct3D does not accept colour and depth targets that differ.
    EXPECT_EQ(t->device->renderTarget, t->device->multisampled);
    EXPECT_EQ(device->TextureInfo(t->device->depth)->samples, 4);
    GR_D3D_PushRenderTargets();
    GR_D3D_SetRenderTarget(0, t);
    // Being set as a target is enough to mark the texture for a resolve, even though nothing was
    // drawn. The pop has to come before the binding below, because a texture on a pushed level is
    // refused as a shader source.
    EXPECT_TRUE(t->device->needsResolve);
    GR_D3D_PopRenderTargets();
    Graphics_SetTexture(0, t);
    EXPECT_FALSE(t->device->needsResolve) << "binding resolves";
    EXPECT_EQ(device->Lines("resolve").size(), 1u);
    GPUTexture_Free(t);

    // A device that cannot multisample gets a plain target bound as target and shader resource.
    device->maxSamples = 1;
    t = GPUTexture_Create(8, 8, 0, GPUTEX_CREATE_RENDER_TARGET | GPUTEX_CREATE_WITH_DEPTH, 6);
    GPUTexture_Prepare(t, false, -1, nullptr, 0, 0);
    EXPECT_FALSE(t->device->multisampled_);
    EXPECT_EQ(t->device->desc.bind, kBindShaderResource | kBindRenderTarget);
    EXPECT_EQ(device->TextureInfo(t->device->depth)->samples, 1);
    GPUTexture_Free(t);
    GR_D3D_SetMSAALevel(0);
}

TEST_F(TextureTest, TheRenderTargetStack) {
    GPUTexture* a = GPUTexture_Create(8, 8, 0, GPUTEX_CREATE_RENDER_TARGET, 6);
    int pushed = 0;
    // Pushes until the stack refuses. The refused push must leave the top where it was, or the
    // eight pops below would not end at level 0.
    while (GR_D3D_PushRenderTargets())
        ++pushed;
    EXPECT_EQ(pushed, 8) << "nine levels, the frame uses the first";
    for (int i = 0; i < 8; ++i)
        GR_D3D_PopRenderTargets();
    EXPECT_EQ(GR_D3D_GetRenderTargetTop(), 0);

    ASSERT_TRUE(GR_D3D_PushRenderTargets());
    ASSERT_TRUE(GR_D3D_SetRenderTarget(0, a));
    // Slot 4 lies past the last colour slot and must be refused without disturbing slot 0, which
    // is checked next.
    EXPECT_FALSE(GR_D3D_SetRenderTarget(4, a));
    GPUTexture_Prepare(a, false, -1, nullptr, 0, 0);
    EXPECT_EQ(device->Targets()[0], a->device->renderTarget);
    // A target of a pushed level cannot be sampled.
    Graphics_SetTexture(0, a);
    EXPECT_TRUE(Has(TakeDebug(), "Trying to set texture that is also bound as surface - bailing..."));
    EXPECT_NE(GR_D3D_GetStageTexture(0), a);
    // Nor freed.
    {
        // The refused free raises a script error, which this scope holds so that the test can go
        // on and check for it.
        ScriptErrorSuppressScope errors;
        EXPECT_FALSE(GPUTexture_Free(a));
        EXPECT_TRUE(errors.Raised());
    }
    // A level whose slots are all empty draws into the back buffer.
    GR_D3D_SetRenderTarget(0, nullptr);
    EXPECT_EQ(device->Targets()[0], 0u);
    EXPECT_EQ(device->DepthTarget(), 0u);
    GR_D3D_PopRenderTargets();
    EXPECT_EQ(device->Targets()[0], g_WindowTarget->device->renderTarget);
    // The same call failed above while the texture was on a pushed level; after the pop no level
    // holds it.
    EXPECT_TRUE(GPUTexture_Free(a));
    // The window target may be freed while it is colour target 0.
    EXPECT_TRUE(GPUTexture_Free(g_WindowTarget));
    // Makes the window target again, since frames and level 0 of the stack draw into it.
    GR_D3D_CreateBackBufferTarget();
}

TEST_F(TextureTest, FreeingEveryTargetUnwindsTheStackFirst) {
    GPUTexture* a = GPUTexture_Create(8, 8, 0, GPUTEX_CREATE_RENDER_TARGET, 6);
    GPUTexture* b = GPUTexture_Create(8, 8, 0, GPUTEX_CREATE_RENDER_TARGET, 6);
    GR_D3D_PushRenderTargets();
    GR_D3D_SetRenderTarget(0, a);
    GR_D3D_PushRenderTargets();
    GR_D3D_SetRenderTarget(0, b);
    // What a free-all of surfaces (window resize, device reset) does before freeing them.
    static GPUTexture* s_targets[2];
    // The hook's lambda captures nothing, so the textures reach it through the static array.
    s_targets[0] = a;
    s_targets[1] = b;
    g_GraphicsHooks.freeAllSurfaces = [] {
        for (GPUTexture* t : s_targets)
            EXPECT_TRUE(GPUTexture_Free(t)) << "no level keeps a surface";
    };
    g_FrameTiming.deviceResetCountdown = 1;
    // The frees inside the hook succeed only if the stack was unwound before the hook ran, because
    // a texture on a pushed level cannot be freed.
    Graphics_ResetDeviceObjects();
    g_GraphicsHooks.freeAllSurfaces = nullptr;
    EXPECT_EQ(GR_D3D_GetRenderTargetTop(), 0);
    EXPECT_EQ(GR_D3D_GetRenderTargetLevel(0).colour[0], g_WindowTarget);
    // Looks at the levels above the top as well: a pointer left in a popped slot would refer to a
    // texture that the hook has freed.
    for (int l = 0; l < kRenderTargetLevels; ++l)
        for (GPUTexture* c : GR_D3D_GetRenderTargetLevel(l).colour)
            EXPECT_TRUE(c == nullptr || c == g_WindowTarget);
}

TEST_F(TextureTest, ReadBackAndWriteRowOrderAndClipping) {
    GPUTexture* t = GPUTexture_Create(4, 4, 0, 0, SURFACE_RGBA8UNORM);
    uint32_t* px = reinterpret_cast<uint32_t*>(t->cpuCopy);
    // Each value gives the texel's index and is never zero, so texel 0 cannot be mistaken for the
    // zeros that stand for texels outside the texture.
    for (uint32_t i = 0; i < 16; ++i)
        px[i] = 0x01000000u + i; // rows top first
    // Starting at -2,-2, only the lower right quarter of the block overlaps the texture: block
    // position 2,2 is texel 0,0 and position 3,3 is texel 1,1, with the value 0x01000005. The rest
    // must read as zero.
    uint32_t* block = reinterpret_cast<uint32_t*>(ReadBackTexture(t, -2, -2, 4, 4));
    ASSERT_NE(block, nullptr);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(block[y * 4 + x], x < 2 || y < 2 ? 0u : 0x01000000u + (y - 2) * 4 + (x - 2))
                << x << "," << y;
    MemFree(block);
    EXPECT_EQ(ReadBackTexture(t, 4, 0, 2, 2), nullptr) << "wholly outside";
    EXPECT_EQ(ReadBackTexture(t, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF), nullptr) << "a block beyond 2 GiB";

    // A write running past the right edge updates the part inside, row by row.
    const uint32_t rows[2 * 3] = {1, 2, 3, 4, 5, 6};
    device->ClearLog();
    // Three columns starting at column 2 of a texture 4 wide leave two inside. The values 3 and 6
    // are dropped, but the source still advances by three texels a row, so the second row starts
    // at 4. Each row is an update of its own.
    WriteTextureRect(reinterpret_cast<const uint8_t*>(rows), t, 2, 1, 3, 2);
    std::vector<std::string> updates = device->Lines("update");
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_TRUE(Has(updates[0], "2,1 2x1"));
    EXPECT_TRUE(Has(updates[1], "2,2 2x1"));
    block = reinterpret_cast<uint32_t*>(ReadBackTexture(t, 0, 1, 4, 2));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[2], 1u);
    EXPECT_EQ(block[3], 2u);
    EXPECT_EQ(block[6], 4u);
    EXPECT_EQ(block[7], 5u);
    MemFree(block);
    EXPECT_EQ(px[1 * 4 + 2], 1u) << "the CPU copy follows";
    GPUTexture_Free(t);
}

TEST_F(TextureTest, ClearsAndReadPixel) {
    Graphics_Clear(0xFF332211, 1.0f, 3);
    RValue v;
    ASSERT_TRUE(Graphics_ReadPixel(5, 5, &v));
    // The colour comes back as an unsigned number with alpha included, 4281541137. Taken as a
    // signed 32-bit value it would be negative.
    EXPECT_EQ(v.val, static_cast<double>(0xFF332211u));
    std::vector<std::string> clears = device->Lines("clear");
    EXPECT_EQ(clears.back(), "cleardepth " + std::to_string(g_WindowTarget->device->depth) + " 1");
    // A viewport smaller than the target clears with a quad (a coloured triangle strip).
    Graphics_SetViewport(0, 0, 10, 10);
    device->ClearLog();
    Graphics_Clear(0xFF0000FF, 1.0f, 1);
    // A device clear ignores the viewport and would wipe the whole target, so no clear call may
    // appear when only a part is to be cleared.
    EXPECT_TRUE(device->Lines("clear").empty());
    std::vector<std::string> draws = device->Lines("draw");
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_TRUE(Has(draws[0], "draw tristrip")) << draws[0];
    EXPECT_TRUE(Has(draws[0], "count=4")) << draws[0];
    EXPECT_FALSE(Graphics_ReadPixel(-1, 0, &v));
    // A failed read also sets the result to 0, so the colour read earlier does not remain in v.
    EXPECT_EQ(v.val, 0.0);
}

TEST_F(TextureTest, DeviceLossKeepsTexturesAndRemakesTheirDeviceCopies) {
    GPUTexture* t = GPUTexture_Create(2, 2, 0, 0, SURFACE_RGBA8UNORM);
    memset(t->cpuCopy, 0x42, 16);
    Graphics_SetTexture(0, t);
    ASSERT_NE(t->device, nullptr);
    Graphics_TestHook_LoseDevice();
    // The loss is dealt with in the course of a frame, so one whole frame has to run before the
    // results can be checked.
    Start_Frame();
    End_Frame(true);
    // Recovery made another device, so the fixture's pointer must be moved to it before the log or
    // counters are used again.
    device = s_NextDevice;
    EXPECT_EQ(device->presents, 0) << "a new device";
    EXPECT_EQ(t->device, nullptr) << "device copies are dropped";
    EXPECT_NE(g_WindowTarget->device, nullptr) << "the window target is made again";
    uint8_t* back = ReadBackTexture(t, 0, 0, 1, 1);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back[0], 0x42) << "the same object, made again from its CPU copy";
    MemFree(back);
    Graphics_SetTexture(0, t);
    EXPECT_EQ(device->StageTexture(0), t->device->texture);
    GPUTexture_Free(t);
}

// A new texture takes the first free slot of the table (ids a game may keep), found without walking
// the table: 100,000 textures made and a mix of frees and creations take the ids a walk from the
// start would give, and all of it takes far less time than the walks did (about 10 s).
TEST_F(TextureTest, NewTexturesTakeTheFirstFreeSlotWithoutWalkingTheTable) {
    const uint8_t pixel[4] = {1, 2, 3, 4};
    auto make = [&] { return GR_Texture_CreateFromData(1, 1, pixel, 4, SURFACE_RGBA8UNORM); };
    const auto start = std::chrono::steady_clock::now();
    // The model: the free slots below the table's end; the first free one is the lowest of them.
    std::set<int32_t> free;
    // Counts holes that already exist, since the table is global and earlier code may have left
    // free slots in it.
    for (int32_t id = 0; id < GR_Texture_Count(); ++id)
        if (!GR_Texture_GetIfValid(id)) free.insert(id);
    auto firstFree = [&] { return free.empty() ? GR_Texture_Count() : *free.begin(); };
    auto take = [&](const char* when) {
        const int32_t expected = firstFree(), id = make();
        EXPECT_EQ(id, expected) << when;
        // When the table had no hole, the new id is its old end and was never in the set, so the
        // erase does nothing.
        free.erase(id);
        return id;
    };
    const int32_t base = GR_Texture_Count();
    constexpr int32_t kMany = 100000;
    for (int32_t i = 0; i < kMany; ++i)
        take("growing");
    // The table grows by exactly this number only if it had no free slot below base; creations
    // would have filled such slots first without extending it.
    EXPECT_EQ(GR_Texture_Count(), base + kMany);
    // Frees spread over the table, then creations that fill the holes lowest first.
    uint32_t seed = 12345;
    auto pick = [&] {
        // A fixed seed gives the same sequence on each run, and unsigned overflow wraps by
        // definition. The shift drops the low bits, which repeat with a short period in a
        // generator of this kind.
        seed = seed * 1103515245u + 12345u;
        return base + static_cast<int32_t>((seed >> 8) % kMany);
    };
    for (int32_t round = 0; round < 200; ++round) {
        for (int32_t k = 0; k < 5; ++k) {
            const int32_t id = pick();
            // The sequence may hit a slot that is already empty, and freeing that again would test
            // something else.
            if (free.count(id)) continue;
            GR_Texture_Free(id);
            EXPECT_EQ(GR_Texture_GetIfValid(id), nullptr) << id;
            free.insert(id);
        }
        // Four creations follow up to five frees, so holes build up over the rounds and the lowest
        // one keeps moving instead of being the slot freed last.
        for (int32_t k = 0; k < 4; ++k)
            take("refilling");
    }
    // The time is taken before the cleanup, so it covers the creations, the mixed frees and the
    // model's own bookkeeping.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 3.0) << "a walk of the table at each creation";
    for (int32_t id = base; id < GR_Texture_Count(); ++id)
        if (!free.count(id)) {
            GR_Texture_Free(id);
            free.insert(id);
        }
    // With everything from base upwards freed, the lowest hole is base itself and not the end of
    // the table.
    EXPECT_EQ(take("after freeing them all"), base);
}

} // namespace
