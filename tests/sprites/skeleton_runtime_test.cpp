// The skeleton runtime against values worked out by hand: world transforms (y-down), world to
// local, curves, crossfade mixes, keyed events; the atlas text and its page callbacks; sprite
// blocks (scrambled, page records, damaged lengths); slot colours and the load-error text.
#include <gtest/gtest.h>
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Platform/Timing.h"
#include "skeleton_support.h"
#include "support/recording_sink.h"

namespace sprites_skeleton_runtime_test {

// root at the origin; "arm" 10 right of it turned 90 degrees; "tip" 5 along the arm.
const char* kChain = R"({
  "bones": [{"name": "root"}, {"name": "arm", "parent": "root", "x": 10, "rotation": 90},
            {"name": "tip", "parent": "arm", "x": 5}],
  "slots": [{"name": "hand", "bone": "tip", "attachment": "hand", "color": "ff0000ff"},
            {"name": "hit", "bone": "arm"}],
  "skins": [{"name": "default", "attachments": {"hand": {"hand": {"width": 4, "height": 4}}}},
            {"name": "red", "attachments": {"hand": {"hand": {"width": 2, "height": 2}, "glove": {}}}}],
  "events": {"step": {"int": 7, "string": "left"}},
  "animations": {
    "still": {"bones": {"arm": {"rotate": [{"time": 0, "value": -90}, {"time": 1, "value": -90}]}}},
    "up": {"bones": {"arm": {"rotate": [{"time": 0, "value": 0}, {"time": 1, "value": 0}]}}},
    "ease": {"bones": {"arm": {"rotate": [{"time": 0, "value": -90, "curve": [0.25, -90, 0.75, 0]},
                                          {"time": 1, "value": 0}]}},
             "events": [{"time": 0.25, "name": "step"}, {"time": 0.75, "name": "step", "int": 9}]},
    "steps": {"bones": {"arm": {"rotate": [{"time": 0, "value": -90, "curve": "stepped"},
                                           {"time": 1, "value": 0}]}}}}
})";

const char* kAtlas =
    "one.png\nsize: 64,32\nfilter: Linear,Linear\nhand\n  bounds: 0,0,16,8\n"
    "  offsets: 1,2,20,10\nglove\n  bounds: 16,0,8,16\n  rotate: 90\n\n"
    "two.png\nsize: 8,8\nhand2\n  bounds: 0,0,8,8\n\nthree.png\nsize: 8,8\nx\n  bounds: 0,0,1,1\n";

struct Loaded {
    CSkeletonSprite sprite;
    std::unique_ptr<CSkeletonInstance> state;
    explicit Loaded(const char* json) {
        EXPECT_TRUE(sprite.LoadFromJson(json, std::strlen(json), kAtlas, std::strlen(kAtlas)));
        state = std::make_unique<CSkeletonInstance>(&sprite);
    }
    SkeletonBone* Bone(const char* name) { return state->Pose()->FindBone(name); }
};

class SkeletonRuntime : public ::testing::Test {
  protected:
    void SetUp() override {
        g_FrameRateTimer.SetFrameRate(30);
        Skeleton_Install();
    }
};

TEST_F(SkeletonRuntime, WorldTransformsAreYDownAndTurnBack) {
    Loaded l(kChain);
    SkeletonPose* pose = l.state->Pose();
    pose->x = 100;
    pose->y = 50;
    pose->SetBonesToSetupPose();
    Skeleton_SetYDown(true);
    pose->UpdateWorldTransform();
    // A turn of +90 points the arm up the screen: y falls.
    SkeletonBone* arm = l.Bone("arm");
    SkeletonBone* tip = l.Bone("tip");
    EXPECT_NEAR(arm->worldX, 110, 1e-4);
    EXPECT_NEAR(arm->worldY, 50, 1e-4);
    EXPECT_NEAR(tip->worldX, 110, 1e-4);
    EXPECT_NEAR(tip->worldY, 45, 1e-4);
    EXPECT_NEAR(tip->WorldRotationX(), -90, 1e-3);
    EXPECT_NEAR(tip->WorldScaleX(), 1, 1e-5);
    float lx, ly;
    arm->WorldToLocal(110, 45, &lx, &ly);
    EXPECT_NEAR(lx, 5, 1e-4);
    EXPECT_NEAR(ly, 0, 1e-4);
    // Doubling the skeleton's scale doubles distances from its position.
    pose->scaleX = pose->scaleY = 2;
    pose->UpdateWorldTransform();
    EXPECT_NEAR(tip->worldX, 120, 1e-4);
    EXPECT_NEAR(tip->worldY, 40, 1e-4);
    EXPECT_NEAR(tip->WorldScaleX(), 2, 1e-5);
    // y-up (as the data is drawn): the same arm points down the screen.
    Skeleton_SetYDown(false);
    pose->scaleX = pose->scaleY = 1;
    pose->UpdateWorldTransform();
    EXPECT_NEAR(tip->worldY, 55, 1e-4);
    Skeleton_SetYDown(true);
}

TEST_F(SkeletonRuntime, CurvesAndCrossfadesAtChosenTimes) {
    Loaded l(kChain);
    SkeletonAnimationState* st = l.state->State();
    SkeletonPose* pose = l.state->Pose();
    auto armAt = [&](const char* anim, float t) {
        st->ClearTracks();
        pose->SetToSetupPose();
        st->SetAnimation(0, l.sprite.data->FindAnimation(anim), false);
        st->Update(t);
        st->Apply(pose);
        return l.Bone("arm")->rotation;
    };
    // Setup 90 plus the keyed offsets. The ease curve is symmetric: half-way in time is half-way
    // in value; before the middle it lags the straight line.
    EXPECT_NEAR(armAt("ease", 0.5f), 45, 0.05);
    EXPECT_LT(armAt("ease", 0.25f), 22.5f - 1);
    EXPECT_NEAR(armAt("steps", 0.99f), 0, 1e-4);
    EXPECT_NEAR(armAt("steps", 1.0f), 90, 1e-4);
    EXPECT_NEAR(armAt("up", 0.3f), 90, 1e-4);

    // A crossfade of 1 second from "still" (0) to "up" (90): a quarter in, a quarter of the way.
    st->ClearTracks();
    pose->SetToSetupPose();
    l.state->StateData()->SetMixByName("still", "up", 1.0f);
    st->SetAnimation(0, l.sprite.data->FindAnimation("still"), true);
    st->Update(0.1f);
    st->Apply(pose);
    EXPECT_NEAR(l.Bone("arm")->rotation, 0, 1e-4);
    SkeletonTrackEntry* e = st->SetAnimation(0, l.sprite.data->FindAnimation("up"), true);
    ASSERT_NE(e, nullptr);
    EXPECT_FLOAT_EQ(e->mixDuration, 1.0f);
    ASSERT_NE(e->mixingFrom, nullptr);
    st->Update(0.25f);
    st->Apply(pose);
    EXPECT_NEAR(l.Bone("arm")->rotation, 22.5f, 0.01);
    st->Update(0.5f);
    st->Apply(pose);
    EXPECT_NEAR(l.Bone("arm")->rotation, 67.5f, 0.01);
    st->Update(0.5f);
    st->Apply(pose);
    EXPECT_NEAR(l.Bone("arm")->rotation, 90, 1e-3);
    // The entry faded from goes with the next update after the mix is complete.
    EXPECT_NE(st->GetCurrent(0)->mixingFrom, nullptr);
    st->Update(0.1f);
    EXPECT_EQ(st->GetCurrent(0)->mixingFrom, nullptr);
}

TEST_F(SkeletonRuntime, SetAnimationRestartsOrMixesAndEventsReachTheListener) {
    Loaded l(kChain);
    CSkeletonInstance& k = *l.state;
    EXPECT_EQ(k.GetAnimationName(0), "still");
    // No mix: a restart (false, frame 0); with a mix: true and the frame kept.
    k.Advance(12, 0, 0, 1, 1, 0, nullptr, nullptr);
    EXPECT_FALSE(k.SetAnimation("up", true, nullptr));
    EXPECT_EQ(k.LastFrame(), 0);
    k.Advance(6, 0, 0, 1, 1, 0, nullptr, nullptr);
    k.SetMix("up", "ease", 0.5f);
    EXPECT_TRUE(k.SetAnimation("ease", true, nullptr));
    EXPECT_EQ(k.LastFrame(), 6);
    EXPECT_FALSE(k.SetAnimationExt("ease", 2, false, nullptr)); // other tracks always answer false
    EXPECT_EQ(k.GetAnimationName(2), "ease");
    EXPECT_FALSE(k.IsLooping(2));
    k.ClearTrack(2, false, 0);
    EXPECT_EQ(k.GetAnimationName(2), "");
    EXPECT_EQ(k.GetAnimationFrames("ease"), 30);
    EXPECT_EQ(k.GetAnimationFrames("nope"), 0);
    EXPECT_EQ(k.GetEventFrames("ease", "step"), (std::vector<float>{7.5f, 22.5f}));
    EXPECT_TRUE(k.GetEventFrames("up", "step").empty());

    // The listener hears keyed events (type 5) with their values, once each, in time order.
    struct Heard {
        std::vector<int32_t> ints;
        std::vector<std::string> strings;
    };
    static Heard heard;
    heard = Heard();
    SkeletonAnimationState* st = k.State();
    st->listener = [](SkeletonAnimationState*, int32_t type, SkeletonTrackEntry*, const SkeletonEvent* ev) {
        if (type != SKELETON_EVENT_EVENT) return;
        heard.ints.push_back(ev->intValue);
        heard.strings.push_back(ev->hasString ? ev->stringValue : ev->data->stringValue);
    };
    st->ClearTracks();
    st->SetAnimation(0, l.sprite.data->FindAnimation("ease"), false);
    for (int i = 0; i < 10; ++i) {
        st->Update(0.1f);
        st->Apply(k.Pose());
    }
    EXPECT_EQ(heard.ints, (std::vector<int32_t>{7, 9}));
    EXPECT_EQ(heard.strings, (std::vector<std::string>{"left", "left"}));
    EXPECT_TRUE(k.IsFinished(0));
}

TEST_F(SkeletonRuntime, SkinsSlotsAndAttachments) {
    Loaded l(kChain);
    CSkeletonInstance& k = *l.state;
    EXPECT_EQ(k.GetSkin(), "default");
    EXPECT_EQ(k.GetAttachment("hand"), "hand");
    // Pure opaque red; an unknown slot gives -1 and alpha 1.
    EXPECT_EQ(k.GetSlotColour("hand"), 0xFF0000FFll);
    EXPECT_EQ(k.GetSlotColour("nope"), -1);
    EXPECT_EQ(k.GetSlotAlpha("nope"), 1.0f);
    k.SetSlotColour("hand", 0x00FF00);
    k.SetSlotAlpha("hand", 2.0f);
    EXPECT_EQ(k.GetSlotColour("hand"), 0xFF00FF00ll);
    EXPECT_EQ(k.GetSlotAlpha("hand"), 1.0f);
    // Another skin's attachment of the same name replaces the shown one; unknown skins show none.
    k.SetSkinByName("red");
    EXPECT_EQ(k.GetSkin(), "red");
    auto* region = dynamic_cast<SkeletonRegionAttachment*>(k.Pose()->FindSlot("hand")->attachment);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->width, 2);
    k.SetAttachment("hand", "glove");
    EXPECT_EQ(k.GetAttachment("hand"), "glove");
    k.SetAttachment("hand", nullptr);
    EXPECT_EQ(k.GetAttachment("hand"), "");
    k.SetSkinByName("missing");
    EXPECT_EQ(k.GetSkin(), "");
    EXPECT_EQ(l.sprite.GetSlotAttachmentNames("hand"), (std::vector<std::string>{"glove", "hand"}));
    EXPECT_TRUE(l.sprite.GetSlotAttachmentNames("nope").empty());
}

TEST_F(SkeletonRuntime, AtlasRegionsAndPagesFromTheText) {
    std::string error;
    std::unique_ptr<SkeletonAtlas> a(
        SkeletonAtlas::Create(kAtlas, std::strlen(kAtlas), "art", nullptr, &error));
    ASSERT_TRUE(a) << error;
    ASSERT_EQ(a->Pages().size(), 3u);
    EXPECT_EQ(a->Pages()[0]->width, 64);
    EXPECT_TRUE(a->Pages()[0]->linearMag);
    const SkeletonAtlasRegion* hand = a->FindRegion("hand");
    ASSERT_NE(hand, nullptr);
    EXPECT_FLOAT_EQ(hand->u2, 16.0f / 64);
    EXPECT_FLOAT_EQ(hand->v2, 8.0f / 32);
    EXPECT_EQ(hand->originalWidth, 20);
    EXPECT_FLOAT_EQ(hand->offsetY, 2);
    const SkeletonAtlasRegion* glove = a->FindRegion("glove");
    ASSERT_NE(glove, nullptr);
    EXPECT_EQ(glove->degrees, 90);
    EXPECT_EQ(a->FindRegion("hand2")->page, a->Pages()[1].get());
    // Text that is no atlas fails with a reason and leaks nothing.
    for (const char* bad : {"page.png\nsize: 1\n", "p.png\nr\n  bounds: 1,2\n", "p.png\nsize: -4,-4\n"}) {
        std::unique_ptr<SkeletonAtlas> b(SkeletonAtlas::Create(bad, std::strlen(bad), "", nullptr, &error));
        EXPECT_FALSE(b) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST_F(SkeletonRuntime, SpriteBlocksUnscrambleAndHandPagesOn) {
    // Version 3 with two page records for an atlas of three pages: the third reuses the last.
    std::string json = kChain, atlas = kAtlas;
    auto block = [&](uint32_t version, uint32_t jsonLen, uint32_t atlasLen, uint32_t pages) {
        std::vector<uint8_t> b;
        auto word = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i)
                b.push_back((uint8_t)(v >> (8 * i)));
        };
        word(version);
        word(0);
        word(jsonLen);
        word(atlasLen);
        word(pages);
        size_t at = b.size();
        b.insert(b.end(), json.begin(), json.end());
        Skeleton_Scramble(b.data() + at, json.size());
        at = b.size();
        b.insert(b.end(), atlas.begin(), atlas.end());
        Skeleton_Scramble(b.data() + at, atlas.size());
        for (uint32_t p = 0; p < 2; ++p) {
            word(100 + p);
            word(200 + p);
            word(0);
        }
        return b;
    };
    static int32_t freed = 0;
    static const TPAGEntry entryA = {}, entryB = {};
    const SkeletonTextureService installed = g_SkeletonTextures;
    g_SkeletonTextures.pageEntryTexture = [](const TPAGEntry* e) { return e == &entryA ? 11 : 12; };
    g_SkeletonTextures.free = [](int32_t) { ++freed; };
    const TPAGEntry* entries[2] = {&entryA, &entryB};
    std::vector<uint8_t> good = block(3, (uint32_t)json.size(), (uint32_t)atlas.size(), 2);
    {
        CSkeletonSprite s;
        ASSERT_TRUE(s.LoadFromChunk(good.data(), good.size(), entries, 2));
        ASSERT_TRUE(s.IsValid());
        ASSERT_EQ(s.GetAtlasPageCount(), 3);
        const auto& pages = s.atlas->Pages();
        EXPECT_EQ(pages[0]->width, 100);
        EXPECT_EQ(pages[1]->height, 201);
        EXPECT_EQ(pages[2]->width, 101);
        EXPECT_EQ(s.GetAtlasPageTexture(1), 12);
        EXPECT_EQ(s.GetAtlasPageTexture(2), 12);
        EXPECT_EQ(s.GetAtlasPageTexture(5), 11); // past the last page: page 0
        EXPECT_EQ(s.GetAtlasPageTexture(-1), 11);
        EXPECT_FALSE(s.IsPremultiplied());
    }
    EXPECT_EQ(freed, 0); // page entries' textures belong to their pages
    // The block's own bytes are left scrambled (it lies in the data file).
    EXPECT_NE(std::memcmp(good.data() + 20, json.data(), 16), 0);

    // Damaged blocks: lengths past the end (up to UINT_MAX), versions above 3, no pages, cut short.
    int32_t errors = SkeletonLoadErrors.count;
    DummyConsole quiet;
    tagIConsole* saved = DebugConsole;
    DebugConsole = &quiet;
    std::vector<std::vector<uint8_t>> bad = {
        block(3, UINT_MAX, (uint32_t)atlas.size(), 2),
        block(3, (uint32_t)json.size(), UINT_MAX, 2),
        block(3, (uint32_t)json.size(), (uint32_t)atlas.size(), UINT_MAX),
        block(4, 10, 10, 2),
        block(3, (uint32_t)json.size(), (uint32_t)atlas.size(), 0),
        block(3, 5, (uint32_t)atlas.size(), 2)};
    bad.push_back(std::vector<uint8_t>(good.begin(), good.begin() + 18));
    // An atlas that fails after its first page was made: that page's record goes with the atlas
    // (the address checker's leak report shows it).
    atlas = "a.png\nsize: 8,8\n\nb.png\nsize: 1\n";
    bad.push_back(block(3, (uint32_t)json.size(), (uint32_t)atlas.size(), 2));
    for (size_t i = 0; i < bad.size(); ++i) {
        CSkeletonSprite s;
        EXPECT_FALSE(s.LoadFromChunk(bad[i].data(), bad[i].size(), entries, 2)) << i;
        EXPECT_FALSE(s.IsValid()) << i;
    }
    DebugConsole = saved;
    EXPECT_EQ(SkeletonLoadErrors.count - errors, (int32_t)bad.size());
    g_SkeletonTextures = installed;
}

TEST(SkeletonGlue, PathsAndTheCappedErrorText) {
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
    } cases[] = {{"sprites/hero.json", "sprites/", "hero"},
                 {"a/b.c/hero", "a/b.c/", "hero"},
                 {"a\\b\\x.y.json", "a\\b\\", "x.y"},
                 {"hero.json", "", "hero"}};
    for (const Case& c : cases) {
        std::string folder, name;
        Skeleton_SplitPath(c.path, &folder, &name);
        EXPECT_EQ(folder, c.folder) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
    // Each error replaces the text; a long one is cut, never grown from the one before.
    Skeleton_NoteLoadError(std::string(5000, 'x'));
    EXPECT_EQ(SkeletonLoadErrors.last.size(), kSkeletonErrorTextMax);
    Skeleton_NoteLoadError("short");
    EXPECT_EQ(SkeletonLoadErrors.last, "short");
    // A missing file fails at once with nothing kept.
    CSkeletonSprite s;
    EXPECT_FALSE(s.LoadFromFile("no/such/skeleton.json"));
    EXPECT_FALSE(s.IsValid());
}

TEST_F(SkeletonRuntime, DrawnTrianglesTurnTintAndSkipPagesWithoutTexture) {
    // A 4 x 2 region on the tip bone (at (10, 0) from the root when the arm is turned back to 0),
    // and a second slot whose page has no texture.
    const char* json = R"({
      "bones": [{"name": "root"}, {"name": "tip", "parent": "root", "x": 10}],
      "slots": [{"name": "a", "bone": "tip", "attachment": "hand2", "color": "80ffffff", "blend": "additive"},
                {"name": "b", "bone": "root", "attachment": "hand"}],
      "skins": [{"name": "default", "attachments": {"a": {"hand2": {"width": 4, "height": 2}},
                                                    "b": {"hand": {"width": 8, "height": 8}}}}]
    })";
    CSkeletonSprite s;
    ASSERT_TRUE(s.LoadFromJson(json, std::strlen(json), kAtlas, std::strlen(kAtlas)));
    // Page "two.png" gets texture 7 (borrowed); "one.png" has no record (its image was not found).
    s.atlas->Pages()[1]->rendererObject = new SkeletonPageTexture{nullptr, 7, true};
    CSkeletonInstance k(&s);
    ASSERT_TRUE(k.HasSkeleton());
    test_support::RecordingSink sink;
    sink.depth = 3;
    k.Advance(0, 100, 100, 1, 1, 90, nullptr, nullptr);
    g_DrawSwitches.skeletonBlendModes = true;
    g_RenderStateManager.SetState(6, 5);
    g_RenderStateManager.SetState(7, 6);
    s.RenderSkeleton(k.Pose(), 0x0000FF, 0.5f, 90, 100, 100);
    g_DrawSwitches.skeletonBlendModes = false;
    // The blend states are back after the draw.
    EXPECT_EQ(g_RenderStateManager.GetState(6), 5u);
    EXPECT_EQ(g_RenderStateManager.GetState(7), 6u);
    ASSERT_EQ(sink.batches.size(), 1u);
    const auto& b = sink.batches[0];
    EXPECT_EQ(b.texture, 7);
    ASSERT_EQ(b.vertices.size(), 6u);
    // Turned 90 degrees about (100, 100): the region centred at (110, 100) now lies centred at
    // (100, 90), its 4 wide side upright.
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
    for (const DrawTexturedVertex& v : b.vertices) {
        minX = std::min(minX, v.x), maxX = std::max(maxX, v.x);
        minY = std::min(minY, v.y), maxY = std::max(maxY, v.y);
        EXPECT_EQ(v.z, 3);
        // Red draw colour times the slot's half-red white: red 128, no green or blue; alpha 0.5.
        EXPECT_EQ(v.colour, 0x7F000080u);
    }
    EXPECT_NEAR(minX, 99, 1e-4);
    EXPECT_NEAR(maxX, 101, 1e-4);
    EXPECT_NEAR(minY, 88, 1e-4);
    EXPECT_NEAR(maxY, 92, 1e-4);
    // The corners follow the 0, 1, 2, 2, 3, 0 order of the quad.
    EXPECT_EQ(b.vertices[0].x, b.vertices[5].x);
    EXPECT_EQ(b.vertices[2].y, b.vertices[3].y);
}

TEST_F(SkeletonRuntime, CustomAttachmentsAreMadeReplacedCopiedAndDestroyed) {
    const char* json = R"({
      "bones": [{"name": "root"}],
      "slots": [{"name": "a", "bone": "root"}, {"name": "b", "bone": "root", "attachment": "hand"}],
      "skins": [{"name": "default", "attachments": {"b": {"hand": {"width": 8, "height": 8}}}}]
    })";
    CSkeletonSprite s;
    ASSERT_TRUE(s.LoadFromJson(json, std::strlen(json), kAtlas, std::strlen(kAtlas)));
    CSkeletonInstance k(&s);
    ASSERT_TRUE(k.HasSkeleton());
    SkeletonColour half{1, 0.5f, 1, 1};
    // A 4 x 2 rectangle of texture 9 at (0.25, 0.5)-(0.5, 0.75) in its own coordinates.
    ASSERT_TRUE(
        k.CreateAttachment("patch", "sheet", 9, 4, 2, 0.25f, 0.5f, 0.5f, 0.75f, 0, 0, 1, 1, 0, half, false));
    EXPECT_STREQ(k.HasAttachment(nullptr, "patch", true), "patch");
    EXPECT_EQ(k.HasAttachment(nullptr, "hand", true), nullptr); // a skin's, not custom
    EXPECT_STREQ(k.HasAttachment("b", "hand", false), "hand");
    EXPECT_EQ(k.HasAttachment("a", "hand", false), nullptr);
    k.SetAttachment("a", "patch", true);
    k.SetAttachment("b", "patch");
    EXPECT_EQ(k.GetAttachment("a"), "patch");
    EXPECT_EQ(k.GetAttachment("b"), "patch");

    // Drawn with the texture's own coordinates and the attachment's colour.
    {
        test_support::RecordingSink sink;
        k.Advance(0, 50, 50, 1, 1, 0, nullptr, nullptr);
        s.RenderSkeleton(k.Pose(), 0xFFFFFF, 1, 0, 50, 50);
        ASSERT_EQ(sink.batches.size(), 2u);
        for (const DrawTexturedVertex& v : sink.batches[0].vertices) {
            EXPECT_TRUE(v.u == 0.25f || v.u == 0.5f) << v.u;
            EXPECT_TRUE(v.v == 0.5f || v.v == 0.75f) << v.v;
            EXPECT_EQ(v.colour, 0xFFFF7FFFu);
        }
        EXPECT_EQ(sink.batches[0].texture, 9);
    }

    // A copy makes its own attachment and shows it where the source does.
    {
        CSkeletonInstance copy(k);
        EXPECT_EQ(copy.CustomAttachmentCount(), 1);
        EXPECT_EQ(copy.GetAttachment("a"), "patch");
        EXPECT_NE(copy.Pose()->FindSlot("a")->attachment, k.Pose()->FindSlot("a")->attachment);
    }

    // Replacing puts the new one in both slots; destroying leaves both empty.
    const SkeletonAttachment* before = k.Pose()->FindSlot("a")->attachment;
    ASSERT_TRUE(k.CreateAttachment("patch", "sheet", 9, 8, 8, 0, 0, 1, 1, 2, 3, 1, 1, 0, half, true));
    EXPECT_EQ(k.CustomAttachmentCount(), 1);
    const SkeletonAttachment* after = k.Pose()->FindSlot("a")->attachment;
    EXPECT_NE(after, before);
    EXPECT_EQ(k.Pose()->FindSlot("b")->attachment, after);
    EXPECT_EQ(static_cast<const SkeletonRegionAttachment*>(after)->x, 2);
    EXPECT_TRUE(k.DestroyAttachment("patch"));
    EXPECT_EQ(k.GetAttachment("a"), "");
    EXPECT_EQ(k.GetAttachment("b"), "");
    EXPECT_FALSE(k.DestroyAttachment("patch"));
    EXPECT_EQ(k.HasAttachment(nullptr, "patch", true), nullptr);
    // A custom name the skin also holds: the skin's unless custom only.
    ASSERT_TRUE(k.CreateAttachment("hand", "sheet", 9, 4, 4, 0, 0, 1, 1, 0, 0, 1, 1, 0, half, false));
    k.SetAttachment("b", "hand");
    EXPECT_NE(k.Pose()->FindSlot("b")->attachment->name, "");
    const SkeletonAttachment* skinHand = k.Pose()->FindSlot("b")->attachment;
    k.SetAttachment("b", "hand", true);
    EXPECT_NE(k.Pose()->FindSlot("b")->attachment, skinHand);
}

} // namespace sprites_skeleton_runtime_test
