// Background sprite loads (sprite_add_ext) with a job runner of the test's own, so the test decides
// when the decode jobs run: the "Image Loaded" events of every outcome, the frames cut from the
// decoded strip, deleting the sprite while it loads, and web addresses that fail.
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Register.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Registry.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Platform/Job.h"
#include "Platform/MemoryManager.h"
#include "files/http_server.h"
#include "graphics/graphics_fixture.h"
#include "sprites/builtin_values.h"
#include "support/call_builtin.h"
#include "support/file_areas.h"
#include "support/write_png.h"

using namespace graphics_test;
using namespace sprite_test;

namespace sprites_sprite_async_test {

std::vector<std::pair<JobRoutine, void*>> s_Jobs;
bool s_Refuse = false;

int64_t FakeRunner(JobRoutine routine, void* data) {
    if (s_Refuse) return -1;
    s_Jobs.push_back({routine, data});
    return (int64_t)s_Jobs.size();
}

void RunJobs() {
    std::vector<std::pair<JobRoutine, void*>> jobs;
    jobs.swap(s_Jobs);
    for (auto& [routine, data] : jobs)
        routine(data);
}

struct ImageEvent {
    std::string filename;
    double id = -99, httpStatus = -99, status = -99;
};
std::vector<ImageEvent> s_Events;

void Observe(int32_t kind, int32_t map) {
    if (kind != 60) return;
    ImageEvent e;
    if (CDS_Map* m = DS_GetMap(map))
        m->ForEachEntry([&](DsMapEntry* entry) {
            std::string key = ValueStringText(&entry->key) ? ValueStringText(&entry->key) : "";
            if (key == "filename")
                e.filename = ValueStringText(&entry->value) ? ValueStringText(&entry->value) : "";
            else if (key == "id")
                e.id = NumericValue(&entry->value);
            else if (key == "http_status")
                e.httpStatus = NumericValue(&entry->value);
            else if (key == "status")
                e.status = NumericValue(&entry->value);
        });
    s_Events.push_back(e);
}

class SpriteAsync : public SpriteBuiltinTest {
  protected:
    void SetUp() override {
        SpriteBuiltinTest::SetUp();
        TextureLoadManager::Init();
        Job_SetRunnerHook(FakeRunner);
        s_Refuse = false;
        s_Events.clear();
        g_AsyncEventObserver = Observe;
        // A strip of three 4 x 3 frames: frame 0 solid red, frame 1 one green pixel at (2, 1), frame 2 clear.
        std::vector<uint32_t> px(12 * 3, 0);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                px[(size_t)y * 12 + x] = 0xFF0000FFu;
        px[1 * 12 + 4 + 2] = 0xFF00FF00u;
        test_support::WritePng(areas->save + "/strip.png", px, 12, 3);
    }
    void TearDown() override {
        RunJobs();
        Job_SetRunnerHook(nullptr);
        TextureLoadManager::Reset();
        g_AsyncEventObserver = nullptr;
        SpriteBuiltinTest::TearDown();
    }
    int32_t AddExt(const std::string& name, int frames, bool prefetch = false) {
        RValue r = CallBuiltinByName("sprite_add_ext",
                                     {Str(name.c_str()), Num(frames), Num(1), Num(2), Num(prefetch)});
        return (int32_t)NumericValue(&r);
    }
    // Frames of the load manager's step and the event delivery (a request moves one state a frame).
    void Frame() {
        for (int i = 0; i < 4; ++i) {
            TextureLoadManager::Update();
            AsyncRequests_Dispatch();
        }
    }
};

TEST_F(SpriteAsync, AStripLoadsInTheBackgroundAndReportsWhenBuilt) {
    const int32_t index = AddExt("strip.png", 3);
    ASSERT_GE(index, 0);
    ASSERT_EQ(s_Jobs.size(), 1u) << "the decode job waits for the runner";
    Frame();
    EXPECT_TRUE(s_Events.empty());
    EXPECT_EQ(Sprite_Get(index)->frameCount, 0) << "nothing is built before the decode";
    RunJobs();
    Frame();
    ASSERT_EQ(s_Events.size(), 1u);
    EXPECT_EQ(s_Events[0].filename, "strip.png");
    EXPECT_EQ(s_Events[0].id, index);
    EXPECT_EQ(s_Events[0].httpStatus, 200);
    EXPECT_EQ(s_Events[0].status, 0);
    CSprite* s = Sprite_Get(index);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->frameCount, 3);
    EXPECT_EQ(s->width, 4);
    EXPECT_EQ(s->height, 3);
    EXPECT_EQ(s->originX, 1);
    EXPECT_EQ(s->originY, 2);
    EXPECT_EQ(s->collisionKind, SPRITE_COLLISION_BOX);
    ASSERT_EQ(s->pageEntries.size(), 3u);
    // Frame 1 is trimmed to its one pixel; the union box spans frame 0's whole image.
    const TPAGEntry* e = s->pageEntries[1];
    EXPECT_EQ(e->x, 6);
    EXPECT_EQ(e->y, 1);
    EXPECT_EQ(e->w, 1);
    EXPECT_EQ(e->h, 1);
    EXPECT_EQ(e->xOffset, 2);
    EXPECT_EQ(e->yOffset, 1);
    EXPECT_EQ(e->originalWidth, 4);
    EXPECT_EQ(s->pageEntries[2]->cropWidth, 1) << "a clear frame draws one texel";
    EXPECT_EQ(s->bboxLeft, 0);
    EXPECT_EQ(s->bboxRight, 3);
    EXPECT_EQ(s->bboxBottom, 2);
    const int32_t texture = TPAGEntry_GetTexture(e);
    EXPECT_GE(texture, 0);
    EXPECT_EQ(TPAGEntry_GetTexture(s->pageEntries[0]), texture) << "one texture for the strip";
    EXPECT_EQ(TextureLoadManager::SpriteRequestCount(), 0);
    EXPECT_STREQ(Sprite_GetName(index), ("__newsprite" + std::to_string(index)).c_str());
}

TEST_F(SpriteAsync, FailuresAreReportedByTheirStatus) {
    // A missing file: -1 and an event at once, nothing queued.
    EXPECT_EQ(AddExt("missing.png", 1), -1);
    EXPECT_TRUE(s_Jobs.empty());
    // Bytes no decoder takes (a PNG name does not make a PNG).
    FILE* f = fopen((areas->save + "/text.png").c_str(), "wb");
    fputs("not an image", f);
    fclose(f);
    const int32_t text = AddExt("text.png", 1);
    EXPECT_GE(text, 0);
    // A decode job the job manager refuses.
    s_Refuse = true;
    const int32_t refused = AddExt("strip.png", 1);
    s_Refuse = false;
    // More frames than the 12 columns of the strip: no frame could be cut.
    const int32_t tooMany = AddExt("strip.png", 13);
    RunJobs();
    EXPECT_TRUE(Has(TakeDebug(), "sprite_add_ext() - couldn't decompress PNG\n"));
    Frame();
    ASSERT_EQ(s_Events.size(), 4u);
    std::map<double, double> byId;
    for (const ImageEvent& e : s_Events)
        byId[e.id] = e.status;
    EXPECT_EQ(byId[-1], -3) << "missing file";
    EXPECT_EQ(byId[text], -5);
    EXPECT_EQ(byId[refused], -5);
    EXPECT_EQ(byId[tooMany], -6);
    EXPECT_EQ(Sprite_Get(text)->frameCount, 0) << "a failed load leaves the sprite empty in its slot";
    EXPECT_EQ(TextureLoadManager::SpriteRequestCount(), 0);
}

// Image files longer than the decoders take (over 4 GiB) are refused before any of them is read, from
// either area, by sprite_add and by sprite_add_ext, and so are a skeleton's atlas and JSON longer than
// their readers take. Each was read whole first (gigabytes held) and refused only then; sparse files
// make the test cheap.
TEST_F(SpriteAsync, FilesTooLongForTheirReadersAreRefusedUnread) {
    const off_t pastImages = (off_t{1} << 32) + 16; // 16 in 32 bits
    std::ifstream in(areas->save + "/strip.png", std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct File {
        std::string path;
        off_t length;
    };
    const File files[] = {
        {areas->save + "/long_save.png", pastImages},
        {areas->game + "/long_game.png", pastImages},
        {areas->game + "/long_atlas.atlas", pastImages},
        {areas->game + "/long_atlas.json", 2},
        {areas->save + "/long_json.atlas", 2},
        {areas->save + "/long_json.json", off_t{1} << 31}, // past the JSON parser's 31 bits
    };
    for (const File& f : files) {
        std::ofstream(f.path, std::ios::binary) << (f.length > 2 ? png : "{}");
        ASSERT_EQ(truncate(f.path.c_str(), f.length), 0) << f.path;
    }
    const uint64_t peak = MemGetPeakUsage();
    const int64_t inUse = MemGetTotalInUse();
    for (const char* name : {"long_save.png", "long_game.png"}) {
        SCOPED_TRACE(name);
        RValue added = CallBuiltinByName("sprite_add", {Str(name), Num(1), Num(0), Num(0), Num(0), Num(0)});
        EXPECT_EQ(NumericValue(&added), -1);
        s_Events.clear();
        const int32_t index = AddExt(name, 1);
        RunJobs(); // the bundle's read
        Frame();
        if (index >= 0) {
            ASSERT_EQ(s_Events.size(), 1u);
            EXPECT_LT(s_Events[0].status, 0);
            EXPECT_EQ(Sprite_Get(index)->frameCount, 0);
        }
    }
    for (const char* skeleton : {"long_atlas.json", "long_json.json"}) {
        CSkeletonSprite k;
        EXPECT_FALSE(k.LoadFromFile(skeleton)) << skeleton;
    }
    EXPECT_LT(MemGetPeakUsage(), std::max<uint64_t>(peak, static_cast<uint64_t>(inUse)) + (64u << 20));
}

TEST_F(SpriteAsync, DeletingTheSpriteWhileItLoads) {
    // Deleted while its image is decoded: -2.
    const int32_t decoding = AddExt("strip.png", 1);
    ASSERT_EQ(s_Jobs.size(), 1u);
    CallBuiltinByName("sprite_delete", {Num(decoding)});
    RunJobs();
    Frame();
    ASSERT_EQ(s_Events.size(), 1u);
    EXPECT_EQ(s_Events[0].status, -2);
    EXPECT_FALSE(Sprite_Exists(decoding));
    // Deleted before a bundle file's bytes arrived (the read is a job too): -4.
    test_support::WritePng(areas->game + "/bundled.png", {0xFFFFFFFFu}, 1, 1);
    const int32_t reading = AddExt("bundled.png", 1);
    ASSERT_GE(reading, 0);
    ASSERT_EQ(s_Jobs.size(), 1u) << "the bundle read";
    CallBuiltinByName("sprite_delete", {Num(reading)});
    RunJobs();
    EXPECT_TRUE(s_Jobs.empty()) << "no decode for a sprite that is gone";
    Frame();
    ASSERT_EQ(s_Events.size(), 2u);
    EXPECT_EQ(s_Events[1].status, -4);
    EXPECT_EQ(TextureLoadManager::SpriteRequestCount(), 0);
}

TEST_F(SpriteAsync, WebAddressesThatFailReportTheHttpStatus) {
    files_test::LocalHttpServer server;
    const int32_t notFound = AddExt(server.Url("/status/404"), 1);
    const int32_t text = AddExt(server.Url("/text/hello"), 1);
    ASSERT_GE(notFound, 0);
    ASSERT_GE(text, 0);
    for (int i = 0; i < 5000 && s_Events.size() < 2; ++i) {
        RunJobs();
        Frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(s_Events.size(), 2u);
    std::map<double, ImageEvent> byId;
    for (const ImageEvent& e : s_Events)
        byId[e.id] = e;
    EXPECT_EQ(byId[notFound].status, -4);
    EXPECT_EQ(byId[notFound].httpStatus, 404);
    EXPECT_EQ(byId[text].status, -5) << "200 but no image";
    EXPECT_EQ(byId[text].filename, server.Url("/text/hello"));
}

} // namespace sprites_sprite_async_test
