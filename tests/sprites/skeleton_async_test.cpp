// Skeleton files loaded for a sprite request through a fake job runner: bundle reads finish when
// the test lets them, the parse job waits for them by queueing itself again, a missing or
// unreadable file fails the request, and the page files the request reads become textures.
#include <deque>
#include <functional>
#include "../support/file_areas.h"
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/IO/LoadSave.h"
#include "builder/Builder_Graphics.h"
#include "graphics/graphics_fixture.h"

using namespace graphics_test;

namespace sprites_skeleton_async_test {

// Both queues hold work that a test starts by hand, so it decides when a job or a read happens.
// They are globals shared by the tests, which is why TearDown empties them.
std::deque<std::function<void()>> s_Jobs, s_Reads;
bool s_Accepting = true;

// Queues the job without running it. The answer is the queue length after the push, so an accepted
// job gives at least 1 and a refused one -1.
int64_t FakeSubmit(void (*routine)(void*), void* data) {
    if (!s_Accepting) return -1;
    s_Jobs.push_back([=] { routine(data); });
    return (int64_t)s_Jobs.size();
}
bool FakeReadBundle(const char* name, void (*routine)(uint8_t*, size_t, void*), void* user, size_t limit) {
    // The read runs later, so the closure keeps its own copy of the name instead of the caller's
    // pointer.
    std::string file = name;
    s_Reads.push_back([=] {
        size_t size = 0;
        uint8_t* bytes = ReadBundleFile(file.c_str(), &size, limit);
        routine(bytes, size, user);
    });
    return true;
}
// Runs queued jobs (those they queue too) up to a limit; answers how many ran.
int RunJobs(int limit) {
    int ran = 0;
    while (!s_Jobs.empty() && ran < limit) {
        // Moved out and popped before the call, because the job may push onto the same queue while
        // it runs.
        auto job = std::move(s_Jobs.front());
        s_Jobs.pop_front();
        job();
        ++ran;
    }
    return ran;
}

// The region name "square" is the one the slot and skin in kJson refer to, and the 4,4 size
// matches the page image built in the first test.
const char kAtlas[] = "page.png\nsize: 4,4\nsquare\n  bounds: 0,0,4,4\n";
const char kJson[] =
    R"({"bones": [{"name": "root"}], "slots": [{"name": "s", "bone": "root", "attachment": "square"}],
  "skins": [{"name": "default", "attachments": {"s": {"square": {"width": 4, "height": 4}}}}]})";

// Swaps the global job service for the fakes and gives each test a fresh sprite request; TearDown
// puts the saved service back.
class SkeletonAsync : public GraphicsTest {
  protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        ImageDecoders_Install();
        Skeleton_Install();
        saved = g_SkeletonJobs;
        g_SkeletonJobs = {FakeSubmit, FakeReadBundle};
        s_Accepting = true;
        mkdir((areas.save + "/sprites").c_str(), 0755);
        mkdir((areas.game + "/sprites").c_str(), 0755);
        request = SpriteLoadRequest_Init("sprites/hero.json", 0, 0, 0, 0, 0);
        TextureLoadManager::StepSpriteRequest(request, true); // joins the manager's list
    }
    void TearDown() override {
        // Drops leftover closures without running them, since the sprites they were queued for
        // were locals of the test body.
        s_Jobs.clear();
        s_Reads.clear();
        if (request) {
            request->skeleton = nullptr; // the test's own
            SpriteLoadRequest_Free(request);
        }
        g_SkeletonJobs = saved;
        GR_Texture_FreeAll();
        GraphicsTest::TearDown();
    }
    // Binary mode keeps PNG bytes intact. A failed open ends only this helper, not the test that
    // called it.
    void Write(const std::string& path, const std::string& text) {
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    FileAreas areas;
    SkeletonJobService saved;
    SpriteLoadRequest* request = nullptr;
};

TEST_F(SkeletonAsync, TheParseWaitsForBundleReadsAndPagesBecomeTextures) {
    Write(areas.save + "/sprites/hero.json", kJson);
    Write(areas.game + "/sprites/hero.atlas", kAtlas); // read on a worker
    kiln::Image page{4, 4, std::vector<uint8_t>(64, 0xFF)};
    std::vector<uint8_t> png = kiln::EncodePNG(page);
    Write(areas.game + "/sprites/page.png", std::string(png.begin(), png.end()));

    CSkeletonSprite k;
    ASSERT_TRUE(k.LoadFromFile("sprites/hero.json", request->id));
    EXPECT_EQ(request->skeleton, &k);
    // The held-back atlas read makes each run queue the next one, so all five allowed runs are
    // used and the state stays 1.
    EXPECT_EQ(RunJobs(5), 5) << "the parse job queues itself again while the atlas is being read";
    EXPECT_EQ(request->state, 1);
    EXPECT_FALSE(k.IsValid());
    // Only the atlas goes through the bundle reader; the json in the save area needs no queued
    // read.
    ASSERT_EQ(s_Reads.size(), 1u);
    s_Reads.front()();
    s_Reads.clear();
    // With the atlas delivered, the one waiting job parses and does not queue itself again.
    EXPECT_EQ(RunJobs(100), 1);
    EXPECT_EQ(request->state, 2);
    ASSERT_TRUE(k.IsValid());
    ASSERT_EQ(request->pageCount, 1);
    // The atlas says only "page.png"; the directory comes from the skeleton's path.
    EXPECT_STREQ(request->pageNames[0], "sprites/page.png");
    EXPECT_EQ(k.GetAtlasPageTexture(0), -1) << "no texture before the request reads its pages";

    // The request's own steps read and decode the page; the main thread then makes the texture.
    TextureLoadManager::StepSpriteRequest(request, true);
    EXPECT_EQ(request->state, 6);
    ASSERT_TRUE(k.CreatePageTextures(request->id));
    int32_t texture = k.GetAtlasPageTexture(0);
    EXPECT_GE(texture, 0);
    EXPECT_EQ(k.atlas->owner, nullptr);
    EXPECT_FALSE(k.CreatePageTextures(request->id)) << "done once";
    EXPECT_EQ(k.atlas->Pages()[0]->width, 4);
}

TEST_F(SkeletonAsync, MissingOrUnreadableFilesFailTheRequestInsteadOfWaiting) {
    struct Case {
        const char* json; // null: no file
        const char* atlas;
        bool refuseJobs;
        const char* logged;
    } cases[] = {
        {nullptr, kAtlas, false, ""},
        {kJson, nullptr, false, ""},
        {"{\"bones\": [", kAtlas, false, "Error: "},
        {kJson, kAtlas, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json ? c.json : "(no json)");
        // Files of the previous case are still on disk, and a null entry must mean that the file
        // is absent.
        unlink((areas.save + "/sprites/hero.json").c_str());
        unlink((areas.save + "/sprites/hero.atlas").c_str());
        if (c.json) Write(areas.save + "/sprites/hero.json", c.json);
        if (c.atlas) Write(areas.save + "/sprites/hero.atlas", c.atlas);
        // The request is shared by the cases, and the previous one left it at 13.
        request->state = 1;
        s_Accepting = !c.refuseJobs;
        TakeDebug();
        CSkeletonSprite k;
        // A refused job is reported at once by the return value. A missing or broken file still
        // gives true here, and the failure shows in the state after the job has run.
        EXPECT_EQ(k.LoadFromFile("sprites/hero.json", request->id), !c.refuseJobs);
        EXPECT_LE(RunJobs(100), 1) << "a file found nowhere is not waited for";
        EXPECT_TRUE(s_Jobs.empty());
        EXPECT_EQ(request->state, 13);
        EXPECT_FALSE(k.IsValid());
        EXPECT_NE(TakeDebug().find(c.logged), std::string::npos);
        // k ends with this iteration while the request lives on, so the pointer must not outlast
        // it.
        request->skeleton = nullptr;
    }
}

TEST_F(SkeletonAsync, AGoneRequestEndsTheLoadAndFreesItsTexts) {
    Write(areas.save + "/sprites/hero.json", kJson);
    Write(areas.game + "/sprites/hero.atlas", kAtlas);
    CSkeletonSprite k;
    // An id that matches no request is turned down before any job is queued.
    EXPECT_FALSE(k.LoadFromFile("sprites/hero.json", request->id + 1000));
    EXPECT_TRUE(s_Jobs.empty());
    ASSERT_TRUE(k.LoadFromFile("sprites/hero.json", request->id));
    request->skeleton = nullptr;
    SpriteLoadRequest_Free(request);
    request = nullptr;
    // The request is gone but its read is still pending, so the job keeps queueing itself; the
    // single run counted below is that waiting job ending.
    RunJobs(3);
    for (auto& read : s_Reads)
        read(); // the read finishes after the request went
    s_Reads.clear();
    EXPECT_EQ(RunJobs(100), 1);
    EXPECT_TRUE(s_Jobs.empty());
    EXPECT_FALSE(k.IsValid());
}

} // namespace sprites_skeleton_async_test
