// The draw batch: when requests share a draw, the flush rules, fans, the store and the ring of
// streaming buffers, formats and the shader pairs they draw with.
#include "Files/Graphics/Graphics_VertexBuffer.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Platform/MemoryManager.h"
#include "graphics_fixture.h"
#include "support/sanitizer.h"
#include <chrono>
#include <climits>
#include <map>
#include <set>

using namespace graphics_test;

namespace {

class BatchTest : public GraphicsTest {
  protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        g_RenderStateManager.FlushAll();
        // A running game's store has grown: small requests share a batch.
        Batch_AllocVerts(PRIM_POINTLIST, nullptr, VERTEX_FORMAT_LIT, kBatchMaxVerts);
        Batch_ReturnVerts(kBatchMaxVerts);
        Batch_Flush();
        device->ClearLog();
    }
    std::vector<std::string> Draws() const { return device->Lines("draw"); }
};

TEST_F(BatchTest, RequestsWithTheSameParametersShareOneDraw) {
    Alloc(PRIM_TRILIST, nullptr, VERTEX_FORMAT_COLOURED, 6);
    Alloc(PRIM_TRILIST, nullptr, VERTEX_FORMAT_COLOURED, 6);
    // A state changed and changed back does not split the batch.
    g_RenderStateManager.SetState(RS_ALPHABLENDENABLE, 0);
    g_RenderStateManager.SetState(RS_ALPHABLENDENABLE, 1);
    Alloc(PRIM_TRILIST, nullptr, VERTEX_FORMAT_COLOURED, 3);
    EXPECT_TRUE(Draws().empty()) << "nothing is drawn before the batch is submitted";
    Batch_Flush();
    std::vector<std::string> draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_TRUE(Has(draws[0], "draw triangles")) << draws[0];
    EXPECT_TRUE(Has(draws[0], "stride=16 offset=0 count=15")) << draws[0];
}

TEST_F(BatchTest, EachChangeSubmitsTheBatchFirst) {
    GPUTexture* a = GPUTexture_Create(2, 2, 0, 0, SURFACE_RGBA8UNORM);
    struct Step {
        int32_t type;
        GPUTexture* texture;
        uint32_t format;
        bool stateChange;
    };
    const Step steps[] = {
        {PRIM_TRILIST, nullptr, VERTEX_FORMAT_TEXTURED, false},
        {PRIM_TRILIST, a, VERTEX_FORMAT_TEXTURED, false},  // texture
        {PRIM_LINELIST, a, VERTEX_FORMAT_TEXTURED, false}, // type
        {PRIM_LINELIST, a, VERTEX_FORMAT_COLOURED, false}, // format
        {PRIM_LINELIST, a, VERTEX_FORMAT_COLOURED, true},  // render state
        {PRIM_TRISTRIP, a, VERTEX_FORMAT_COLOURED, false}, // type
        {PRIM_TRISTRIP, a, VERTEX_FORMAT_COLOURED, false}, // strips are never joined
    };
    uint32_t blend = 1;
    for (const Step& s : steps) {
        if (s.stateChange) g_RenderStateManager.SetState(RS_ALPHABLENDENABLE, blend ^= 1);
        Alloc(s.type, s.texture, s.format, 4);
    }
    Batch_Flush();
    EXPECT_EQ(Draws().size(), 7u);
    // The state change that ended a batch takes effect for the next one only.
    std::vector<std::string> log = device->Log();
    size_t blendAt = 0, fifthDraw = 0, drawCount = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].rfind("blend off", 0) == 0) blendAt = i;
        if (log[i].rfind("draw", 0) == 0 && ++drawCount == 5) fifthDraw = i;
    }
    EXPECT_GT(blendAt, 0u);
    EXPECT_LT(blendAt, fifthDraw) << "applied right before the draw it belongs to";
    GPUTexture_Free(a);
}

TEST_F(BatchTest, FansBecomeTriangleLists) {
    uint8_t* v = static_cast<uint8_t*>(Batch_AllocVerts(PRIM_TRIFAN, nullptr, VERTEX_FORMAT_COLOURED, 5));
    ASSERT_NE(v, nullptr);
    for (int i = 0; i < 5; ++i)
        memset(v + 16 * i, 10 + i, 16);
    Batch_Flush();
    std::vector<std::string> draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_TRUE(Has(draws[0], "draw triangles")) << draws[0];
    EXPECT_TRUE(Has(draws[0], "count=9")) << draws[0];
    // The expanded vertices: (0, 1, 2), (0, 2, 3), (0, 3, 4).
    std::string line = draws[0];
    DeviceHandle buffer = static_cast<DeviceHandle>(std::stoul(line.substr(line.find("buffer=") + 7)));
    const std::vector<uint8_t>* bytes = device->BufferData(buffer);
    ASSERT_NE(bytes, nullptr);
    const int expected[9] = {0, 1, 2, 0, 2, 3, 0, 3, 4};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ((*bytes)[16 * i], 10 + expected[i]) << i;

    // Fans of fewer than three vertices make no triangle and draw nothing.
    for (int n : {1, 2}) {
        device->ClearLog();
        Alloc(PRIM_TRIFAN, nullptr, VERTEX_FORMAT_COLOURED, n);
        Batch_Flush();
        EXPECT_TRUE(Draws().empty()) << n;
    }
}

TEST_F(BatchTest, TheStoreGrowsAndFollowsTheStride) {
    // A store grown for a narrow format and then filled with a wider one: its capacity in
    // vertices follows the wider stride, so lit vertices cannot run past its end.
    MemFree(g_Batch.store);
    g_Batch.store = nullptr;
    g_Batch.storeBytes = g_Batch.storeVertices = 0;
    Alloc(PRIM_POINTLIST, nullptr, VERTEX_FORMAT_COLOURED, 1024);
    Batch_Flush();
    EXPECT_EQ(g_Batch.storeBytes, 16384u);
    Alloc(PRIM_POINTLIST, nullptr, VERTEX_FORMAT_LIT, 400);
    EXPECT_EQ(g_Batch.storeVertices, 16384u / 36);
    Alloc(PRIM_POINTLIST, nullptr, VERTEX_FORMAT_LIT, 400); // does not fit: submitted first
    EXPECT_EQ(g_Batch.count, 400);
    EXPECT_EQ(g_Batch.storeBytes, 32768u) << "grown to hold both";
    // A request larger than the store submits what is there, grows it and succeeds.
    Alloc(PRIM_POINTLIST, nullptr, VERTEX_FORMAT_LIT, kBatchMaxVerts);
    EXPECT_EQ(g_Batch.count, kBatchMaxVerts);
    EXPECT_GE(g_Batch.storeBytes, static_cast<uint32_t>(kBatchMaxVerts) * 36);
    Batch_Flush();
    EXPECT_EQ(Draws().size(), 4u);
}

TEST_F(BatchTest, RequestsThatCannotBeServedAnswerNull) {
    EXPECT_EQ(Batch_AllocVerts(PRIM_TRILIST, nullptr, VERTEX_FORMAT_COLOURED, 0), nullptr);
    EXPECT_EQ(Batch_AllocVerts(PRIM_TRILIST, nullptr, VERTEX_FORMAT_COLOURED, -3), nullptr);
    EXPECT_EQ(Batch_AllocVerts(PRIM_TRILIST, nullptr, VERTEX_FORMAT_LIT, INT_MAX), nullptr);
    EXPECT_TRUE(Has(TakeDebug(), "more than a batch can hold"));
    // An unregistered user format has no stride to write with.
    EXPECT_EQ(Batch_AllocVerts(PRIM_TRILIST, nullptr, VERTEX_FORMAT_USER | 77, 3), nullptr);
    EXPECT_TRUE(Has(TakeDebug(), "Invalid vertex format: 0x100004d"));
    DeviceVertexBuffer buffer;
    EXPECT_FALSE(VertexBuffer_CreateDeviceBuffer(&buffer, VERTEX_FORMAT_USER | 77, 10, 0));
    EXPECT_FALSE(VertexBuffer_CreateDeviceBuffer(&buffer, VERTEX_FORMAT_LIT, INT_MAX, 0)) << "beyond 2 GiB";
    // The batch goes on working.
    Alloc(PRIM_TRILIST, nullptr, VERTEX_FORMAT_COLOURED, 3);
    Batch_Flush();
    EXPECT_EQ(Draws().size(), 1u);
}

TEST_F(BatchTest, AFailedMapDropsTheBatchWithAMessage) {
    device->refuseMaps = true;
    Alloc(PRIM_TRILIST, nullptr, VERTEX_FORMAT_COLOURED, 3);
    Batch_Flush();
    device->refuseMaps = false;
    EXPECT_TRUE(Draws().empty());
    EXPECT_TRUE(Has(TakeDebug(), "could not be written, 3 vertices dropped"));
    EXPECT_EQ(g_Batch.count, 0);
}

TEST_F(BatchTest, RingBuffersAreReusedOnlyInALaterFrame) {
    // Three batches of 200,000 bytes: the second and third do not fit after the first.
    const int32_t n = 200000 / 16;
    std::vector<std::string> maps;
    for (int frame = 0; frame < 2; ++frame) {
        for (int i = 0; i < 3; ++i) {
            Alloc(PRIM_POINTLIST, nullptr, VERTEX_FORMAT_COLOURED, n);
            Batch_Flush();
        }
        Batch_EndFrame();
    }
    size_t ring = 0;
    for (const std::string& b : device->Lines("buffer+ "))
        ring += Has(b, " vertex ");
    EXPECT_EQ(ring, 2u) << "two ring buffers hold a frame";
    maps = device->Lines("map");
    ASSERT_EQ(maps.size(), 6u);
    // Frame 1: the first buffer from 0 (discarding), then after the first batch, then the second buffer.
    EXPECT_TRUE(Has(maps[0], " 0 200000 discard")) << maps[0];
    EXPECT_TRUE(Has(maps[1], " 200000 200000 keep")) << maps[1];
    EXPECT_TRUE(Has(maps[2], " 0 200000 discard")) << maps[2];
    // Frame 2 reuses the buffers, never writing where the same frame drew.
    EXPECT_TRUE(Has(maps[3], " 200000 200000 keep")) << "the current buffer still has room: " << maps[3];
    EXPECT_TRUE(Has(maps[4], " 0 200000 discard")) << maps[4];
    EXPECT_TRUE(Has(maps[5], " 200000 200000 keep")) << maps[5];
}

TEST_F(BatchTest, FormatsChooseTheirShaderPairAndLayout) {
    VertexFormat* user = new VertexFormat;
    user->id = static_cast<int32_t>(VERTEX_FORMAT_USER | 5);
    user->Add(VE_FLOAT2, VU_POSITION);
    user->Add(VE_COLOUR, VU_COLOUR);
    user->Add(VE_FLOAT2, VU_TEXCOORD);
    VertexFormat_Register(user);
    VertexFormat* odd = new VertexFormat; // position and normal only: no built-in pair
    odd->id = static_cast<int32_t>(VERTEX_FORMAT_USER | 6);
    odd->Add(VE_FLOAT3, VU_POSITION);
    odd->Add(VE_FLOAT3, VU_NORMAL);
    VertexFormat_Register(odd);

    // Layout handles and what they hold, from the log (the built-in ones are made again here).
    std::map<std::string, std::string> layouts;
    auto collect = [&] {
        for (const std::string& l : device->Lines("layout+ ")) {
            size_t space = l.find(' ', 8);
            layouts[l.substr(8, space - 8)] = l.substr(space + 1);
        }
    };
    device->ClearLog();
    GR_D3D_CreateInputLayout();
    collect();
    struct Case {
        uint32_t format;
        const char* layout; // "" for a refused draw
    };
    const Case cases[] = {
        {VERTEX_FORMAT_COLOURED, "0:float3@0 1:unorm8x4@12"},
        {VERTEX_FORMAT_TEXTURED, "0:float3@12 1:unorm8x4@8 2:float2@0"},
        {VERTEX_FORMAT_LIT, "0:float3@0 1:float3@12 2:unorm8x4@24 3:float2@28"},
        {VERTEX_FORMAT_USER | 5, "0:float2@0 1:unorm8x4@8 2:float2@12"},
        {VERTEX_FORMAT_USER | 5, "0:float2@0 1:unorm8x4@8 2:float2@12"}, // from the cache
        {VERTEX_FORMAT_USER | 6, ""},
        {20, ""},
    };
    for (const Case& c : cases) {
        device->ClearLog();
        TakeDebug();
        Alloc(PRIM_TRILIST, nullptr, c.format, 3);
        Batch_Flush();
        collect();
        std::vector<std::string> draws = Draws();
        if (!*c.layout) {
            EXPECT_TRUE(draws.empty()) << c.format;
            EXPECT_TRUE(Has(TakeDebug(), "Draw failed due to invalid input layout")) << c.format;
            continue;
        }
        ASSERT_EQ(draws.size(), 1u) << c.format;
        std::string handle = draws[0].substr(draws[0].find("layout=") + 7);
        handle = handle.substr(0, handle.find(' '));
        EXPECT_EQ(layouts[handle], c.layout) << c.format;
    }
    EXPECT_EQ(layouts.size(), 4u) << "the user format's layout is made once";
    VertexFormat_Delete(VERTEX_FORMAT_USER | 5);
    VertexFormat_Delete(VERTEX_FORMAT_USER | 6);
    EXPECT_EQ(VertexFormat_Find(VERTEX_FORMAT_USER | 5), nullptr);
}

TEST_F(BatchTest, LightingChoosesTheLitPair) {
    // The start-up log names the programs: coloured, textured, litoff, liton in that order.
    g_RenderStateManager.SetState(RS_LIGHTING, 1);
    Alloc(PRIM_TRILIST, nullptr, VERTEX_FORMAT_LIT, 3);
    g_RenderStateManager.SetState(RS_LIGHTING, 0);
    Alloc(PRIM_TRILIST, nullptr, VERTEX_FORMAT_LIT, 3);
    Batch_Flush();
    std::vector<std::string> draws = Draws();
    ASSERT_EQ(draws.size(), 2u);
    auto program = [](const std::string& d) { return std::stoul(d.substr(d.find("program=") + 8)); };
    EXPECT_EQ(program(draws[0]), program(draws[1]) + 1) << "lit-on is made right after lit-off";
}

TEST_F(BatchTest, AlphaTestAndFogDrawWithTheirOwnProgramsMadeOnFirstUse) {
    auto program = [](const std::string& d) {
        const size_t at = d.find("program=") + 8;
        return d.substr(at, d.find(' ', at) - at);
    };
    struct Step {
        uint32_t alphaTest, fog;
        const char* made; // the program made for this draw, "" when one made before serves it
    };
    const Step steps[] = {
        {0, 0, ""},
        {1, 0, "textured alphatest"},
        {0, 1, "textured fog"},
        {1, 1, "textured alphatest fog"},
        {1, 0, ""},
        {0, 0, ""},
    };
    std::map<std::pair<uint32_t, uint32_t>, std::string> used;
    for (const Step& s : steps) {
        device->ClearLog();
        g_RenderStateManager.SetState(RS_ALPHATESTENABLE, s.alphaTest);
        g_RenderStateManager.SetState(RS_FOGENABLE, s.fog);
        Alloc(PRIM_TRILIST, nullptr, VERTEX_FORMAT_TEXTURED, 3);
        Batch_Flush();
        std::vector<std::string> made = device->Lines("program+");
        std::vector<std::string> draws = Draws();
        ASSERT_EQ(draws.size(), 1u);
        if (*s.made) {
            ASSERT_EQ(made.size(), 1u) << s.made;
            EXPECT_TRUE(Has(made[0], s.made)) << made[0];
            EXPECT_EQ("program+ " + program(draws[0]) + " " + s.made, made[0]);
        } else {
            EXPECT_TRUE(made.empty()) << made[0];
        }
        const auto key = std::make_pair(s.alphaTest, s.fog);
        if (used.count(key)) {
            EXPECT_EQ(used[key], program(draws[0])) << "the same program again";
        }
        used[key] = program(draws[0]);
    }
    EXPECT_EQ(used.size(), 4u) << "four different programs";
}

TEST_F(BatchTest, UserBuffersDrawFromTheirOwnDeviceBuffer) {
    DeviceVertexBuffer buffer;
    ASSERT_TRUE(VertexBuffer_CreateDeviceBuffer(&buffer, VERTEX_FORMAT_COLOURED, 6, 2));
    EXPECT_EQ(buffer.size, 96u);
    uint8_t data[200] = {};
    data[95] = 7;
    VertexBuffer_UpdateDeviceBuffer(&buffer, data, sizeof data); // cut at the buffer's size
    EXPECT_EQ((*device->BufferData(buffer.buffer))[95], 7);
    Alloc(PRIM_TRILIST, nullptr, VERTEX_FORMAT_COLOURED, 3); // pending: drawn first
    VertexBuffer_Draw(PRIM_TRILIST, 6, 0, VERTEX_FORMAT_COLOURED, nullptr, &buffer);
    std::vector<std::string> draws = Draws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_TRUE(Has(draws[1], "buffer=" + std::to_string(buffer.buffer))) << draws[1];
    VertexBuffer_ReleaseDeviceBuffer(&buffer);
    EXPECT_EQ(buffer.buffer, 0u);
}

// A new vertex buffer takes the first free slot of the table (the id the game keeps), found without a
// walk from the table's start: 200,000 buffers made and a mix of deletions and creations take the ids
// such a walk gives, in far less time than the walks took (about 7 s; 0.15 s without them).
TEST_F(BatchTest, NewVertexBuffersTakeTheFirstFreeSlotWithoutWalkingTheTable) {
    const auto start = std::chrono::steady_clock::now();
    std::set<int32_t> free; // the model: the lowest free slot below the table's end comes first
    for (int32_t id = 0; id < VertexBuffer_Count(); ++id)
        if (!VertexBuffer_Get(id)) free.insert(id);
    auto take = [&](const char* when) {
        const int32_t before = VertexBuffer_Count();
        const int32_t expected = free.empty() ? before : *free.begin();
        const int32_t id = VertexBuffer_Create(16);
        EXPECT_EQ(id, expected) << when;
        free.erase(id);
        for (int32_t grown = before; grown < VertexBuffer_Count(); ++grown)
            if (grown != id) free.insert(grown); // the table grew: its new slots are free
        return id;
    };
    constexpr int32_t kMany = 200000;
    std::vector<int32_t> made;
    for (int32_t i = 0; i < kMany; ++i)
        made.push_back(take("growing"));
    uint32_t seed = 12345;
    for (int32_t round = 0; round < 200; ++round) {
        for (int32_t k = 0; k < 5; ++k) {
            seed = seed * 1103515245u + 12345u;
            const int32_t id = made[(seed >> 8) % kMany];
            if (free.count(id)) continue;
            EXPECT_TRUE(VertexBuffer_Delete(id));
            EXPECT_EQ(VertexBuffer_Get(id), nullptr) << id;
            free.insert(id);
        }
        for (int32_t k = 0; k < 4; ++k)
            take("refilling");
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
#ifdef TEST_HAVE_ASAN
    constexpr double kBound = 6.0; // the model's set and the checked allocator take most of it
#else
    constexpr double kBound = 2.0;
#endif
    EXPECT_LT(seconds, kBound) << "a walk of the table at each creation";
    for (int32_t id = 0; id < VertexBuffer_Count(); ++id)
        if (VertexBuffer_Get(id)) {
            VertexBuffer_Delete(id);
            free.insert(id);
        }
    EXPECT_EQ(take("after deleting them all"), 0);
    VertexBuffer_FreeAll();
}

} // namespace
