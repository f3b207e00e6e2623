// The skeleton runtime and states: reading skeleton JSON (and counting what fails), poses at
// frames, frame stepping forward, backward and across the loop, bounding boxes, the shape tests
// and skeleton against skeleton or a precise mask.
#include <gtest/gtest.h>
#include <memory>
#include "Files/Code/Code_Console.h"
#include "Platform/Timing.h"
#include "skeleton_support.h"

using namespace skeleton_test;

namespace sprites_skeleton_test {

class Skeleton : public ::testing::Test {
  protected:
    void SetUp() override {
        g_FrameRateTimer.SetFrameRate(30);
        sprite.reset(SkeletonSpriteFrom(ArmJson()));
        ASSERT_TRUE(sprite->skeleton->IsValid());
        state = std::make_unique<CSkeletonInstance>(sprite->skeleton);
    }
    // Box of the state posed at `frame` at (100, 100) with the transform.
    void Box(float frame, float out[4], float xs = 1, float ys = 1, float angle = 0) {
        ASSERT_TRUE(state->ComputeBBox(out, frame, 100, 100, xs, ys, angle));
    }
    std::unique_ptr<CSprite> sprite;
    std::unique_ptr<CSkeletonInstance> state;
};

void ExpectBox(const float got[4], float l, float t, float r, float b, const char* what) {
    EXPECT_NEAR(got[0], l, 1e-3) << what;
    EXPECT_NEAR(got[1], t, 1e-3) << what;
    EXPECT_NEAR(got[2], r, 1e-3) << what;
    EXPECT_NEAR(got[3], b, 1e-3) << what;
}

TEST(SkeletonData, ReadErrorsAreCountedWithTheirText) {
    const char* bad[] = {
        "not json",
        "{\"bones\": [",
        "[1, 2]",
        R"({"bones": [{"name": "a", "parent": "missing"}]})",
        R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "b"}]})",
        R"({"bones": [{"name": "a"}], "skins": [{"name": "default", "attachments": {"nope": {}}}]})",
        R"({"bones": [{"name": "a"}], "animations": {"x": {"bones": {"b": {"rotate": []}}}}})",
        R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}], "skins": [{"name": "d",
            "attachments": {"s": {"bb": {"type": "boundingbox", "vertexCount": 3, "vertices": [1, 0]}}}}]})",
        R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}], "skins": [{"name": "d",
            "attachments": {"s": {"bb": {"type": "boundingbox", "vertexCount": 1,
            "vertices": [1, 7, 0, 0, 1]}}}}]})",
        // Weighted bone counts and bones past any integer (or negative) are refused, not converted.
        R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}], "skins": [{"name": "d",
            "attachments": {"s": {"bb": {"type": "boundingbox", "vertexCount": 1,
            "vertices": [9223372036854775807, 0, 0, 0, 1]}}}}]})",
        R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}], "skins": [{"name": "d",
            "attachments": {"s": {"bb": {"type": "boundingbox", "vertexCount": 1,
            "vertices": [-1e300, 0, 0, 0, 1]}}}}]})",
        R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}], "skins": [{"name": "d",
            "attachments": {"s": {"bb": {"type": "boundingbox", "vertexCount": 1,
            "vertices": [1, 1e20, 0, 0, 1]}}}}]})",
    };
    int32_t before = SkeletonLoadErrors.count;
    for (const char* text : bad) {
        CSkeletonSprite s;
        SkeletonLoadErrors.last.clear();
        EXPECT_FALSE(s.LoadFromJson(text, std::strlen(text))) << text;
        EXPECT_FALSE(s.IsValid()) << text;
        EXPECT_FALSE(SkeletonLoadErrors.last.empty()) << text;
    }
    EXPECT_EQ(SkeletonLoadErrors.count - before, (int32_t)(sizeof(bad) / sizeof(bad[0])));
    // The reader stops at the end of the value: text after it (the atlas, in a sprite block) is
    // not read, and the buffer need not end in a NUL.
    std::string joined = std::string(ArmJson()) + "page.png\nsize: 64,64\n";
    std::unique_ptr<char[]> exact(new char[joined.size()]);
    std::memcpy(exact.get(), joined.data(), joined.size());
    CSkeletonSprite s;
    EXPECT_TRUE(s.LoadFromJson(exact.get(), joined.size()));
    EXPECT_EQ(SkeletonLoadErrors.count - before, (int32_t)(sizeof(bad) / sizeof(bad[0])));
    ASSERT_TRUE(s.IsValid());
    EXPECT_EQ(s.data->bones.size(), 2u);
    EXPECT_EQ(s.data->bones[1].parent, 0);
    ASSERT_EQ(s.data->animations.size(), 2u);
    EXPECT_FLOAT_EQ(s.data->animations[0]->duration, 1.0f);
}

TEST_F(Skeleton, BoxFollowsTheAnimationAndTheTransform) {
    struct Case {
        float frame, xs, ys, angle;
        float l, t, r, b;
        const char* what;
    } cases[] = {
        {0, 1, 1, 0, 110, 95, 120, 105, "frame 0: the square right of the root"},
        {7.5f, 1, 1, 0, 106.464f, 89.393f, 120.607f, 103.536f, "45 degrees"},
        {15, 1, 1, 0, 105, 90, 115, 100, "90 degrees: the arm points up"},
        {20, 1, 1, 0, 105, 90, 115, 100, "held"},
        {0, 2, 2, 0, 120, 90, 140, 110, "scale 2"},
        {0, -1, 1, 0, 80, 95, 90, 105, "mirrored"},
        {0, 1, 1, 90, 95, 80, 105, 90, "image_angle 90 turns about the position"},
    };
    for (const Case& c : cases) {
        float box[4];
        Box(c.frame, box, c.xs, c.ys, c.angle);
        ExpectBox(box, c.l, c.t, c.r, c.b, c.what);
    }
    EXPECT_FLOAT_EQ(state->GetTrackDurationFrames(sprite.get(), 0), 30);
    EXPECT_FLOAT_EQ(state->GetTrackDurationFrames(sprite.get(), 1), 0);
    EXPECT_EQ(state->GetAnimationName(0), "turn");
    EXPECT_EQ(state->GetSkin(), "default");
}

TEST_F(Skeleton, FramesStepForwardBackwardAndAcrossTheLoop) {
    struct Step {
        float frame;
        float trackFrames; // track time x 30 after the step
        float lastFrame;
        int32_t direction;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"forward, then the wrap from 29.5 to 0.5 plays one frame on",
         {{10, 10, 10, 1},
          {20, 20, 20, 1},
          {28.5f, 28.5f, 28.5f, 1},
          {29.5f, 29.5f, 29.5f, 1},
          {0.5f, 30.5f, 0.5f, 0}}},
        {"a jump of more than half the length goes straight there", {{20, 20, 20, 0}}},
        {"after a forward step, going back is a forward wrap", {{10, 10, 10, 1}, {4, 34, 4, -1}}},
        {"back by hand; a looping track below 0 wraps to its end",
         {{20, 20, 20, 0}, {14, 14, 14, -1}, {25, 25, 25, 1}}},
    };
    for (const Case& c : cases) {
        CSkeletonInstance s(sprite->skeleton);
        s.Advance(0, 100, 100, 1, 1, 0, nullptr, sprite.get());
        for (const Step& st : c.steps) {
            EXPECT_TRUE(s.Advance(st.frame, 100, 100, 1, 1, 0, nullptr, sprite.get())) << c.what;
            EXPECT_NEAR(s.TrackTime(0) * 30, st.trackFrames, 1e-3) << c.what << " @" << st.frame;
            EXPECT_FLOAT_EQ(s.LastFrame(), st.lastFrame) << c.what << " @" << st.frame;
            EXPECT_EQ(s.LastDirection(), st.direction) << c.what << " @" << st.frame;
        }
        // Nothing changed and no instance: no re-pose.
        EXPECT_FALSE(s.Advance(c.steps.back().frame, 100, 100, 1, 1, 0, nullptr, sprite.get())) << c.what;
    }
}

TEST_F(Skeleton, ShapeTestsHitAndMiss) {
    // Frame 0: the square covers 110..120 x 95..105; frame 20: 105..115 x 90..100.
    const float ellipseIn[4] = {108, 96, 114, 104}, ellipseOut[4] = {80, 80, 90, 90};
    const float ellipseCorner[4] = {100, 85, 111, 96}; // box overlaps, ellipse misses the square
    struct Case {
        const char* what;
        float frame;
        int shape; // 0 point, 1 rect, 2 line, 3 ellipse
        float a[4];
        bool hit;
    } cases[] = {
        {"point inside", 0, 0, {115, 100}, true},
        {"point left of it", 0, 0, {109, 100}, false},
        {"point where the arm points at frame 20", 20, 0, {112, 95}, true},
        {"point that the turn left behind", 20, 0, {112, 102}, false},
        {"rect over an edge", 0, 1, {100, 90, 112, 100}, true},
        {"rect wholly inside: no edge crossed", 0, 1, {112, 97, 118, 103}, false},
        {"rect around it: no edge crossed", 0, 1, {0, 0, 200, 200}, false},
        {"rect elsewhere", 0, 1, {0, 0, 50, 50}, false},
        {"line through it", 0, 2, {100, 100, 130, 100}, true},
        {"line above it", 0, 2, {100, 90, 130, 90}, false},
        {"line inside it", 0, 2, {112, 100, 118, 100}, false},
        {"line through where it is at frame 20", 20, 2, {110, 80, 110, 99}, true},
        {"ellipse on it", 0, 3, {}, true},
        {"ellipse away", 0, 3, {}, false},
        {"ellipse whose box only touches", 0, 3, {}, false},
    };
    for (const Case& c : cases) {
        bool got = false;
        switch (c.shape) {
        case 0:
            got = state->CollidePoint(c.frame, 100, 100, 1, 1, 0, c.a[0], c.a[1]);
            break;
        case 1:
            got = state->CollideRect(c.frame, 100, 100, 1, 1, 0, c.a[0], c.a[1], c.a[2], c.a[3]);
            break;
        case 2:
            got = state->CollideLine(c.frame, 100, 100, 1, 1, 0, c.a[0], c.a[1], c.a[2], c.a[3]);
            break;
        default:
            got = state->CollideEllipse(c.frame, 100, 100, 1, 1, 0,
                                        c.hit ? ellipseIn : (c.what[8] == 'a' ? ellipseOut : ellipseCorner));
        }
        EXPECT_EQ(got, c.hit) << c.what;
    }
}

TEST_F(Skeleton, SkeletonAgainstSkeletonAndPreciseMask) {
    CSkeletonInstance other(sprite->skeleton);
    // Overlapping squares cross edges; far apart or wholly nested they do not.
    EXPECT_TRUE(state->CollideInstanceBox(0, 100, 100, 1, 1, 0, &other, 0, 105, 102, 1, 1, 0));
    EXPECT_FALSE(state->CollideInstanceBox(0, 100, 100, 1, 1, 0, &other, 0, 200, 100, 1, 1, 0));
    EXPECT_FALSE(state->CollideInstanceBox(0, 100, 100, 4, 4, 0, &other, 0, 150, 100, 1, 1, 0));
    // The other turned to 90 degrees at frame 20 reaches up to 90..100.
    EXPECT_TRUE(state->CollideInstanceBox(0, 100, 100, 1, 1, 0, &other, 20, 100, 105, 1, 1, 0));

    // A 10 x 10 mask whose left half is solid, at (112, 95): its solid columns 112..116 lie in the
    // square. Placed at (121, 95) its solid pixels start right of the square.
    CSprite mask;
    mask.frameCount = 1;
    mask.width = mask.height = 10;
    mask.collisionKind = SPRITE_COLLISION_PRECISE;
    mask.masks.assign(1, std::vector<uint8_t>());
    for (int row = 0; row < 10; ++row)
        mask.masks[0].insert(mask.masks[0].end(), {0xF8, 0x00});
    const float boxA[4] = {112, 95, 121, 104}, boxB[4] = {121, 95, 130, 104};
    EXPECT_TRUE(state->CollideInstancePrecise(0, 100, 100, 1, 1, 0, &mask, boxA, 0, 112, 95, 1, 1, 0));
    EXPECT_FALSE(state->CollideInstancePrecise(0, 100, 100, 1, 1, 0, &mask, boxB, 0, 121, 95, 1, 1, 0));
    // A zero scale maps nothing.
    EXPECT_FALSE(state->CollideInstancePrecise(0, 100, 100, 1, 1, 0, &mask, boxA, 0, 112, 95, 0, 1, 0));
}

TEST(SkeletonData, MeshHullAtTheLimitsReadsWithinTheMesh) {
    // A hull of any size reads (the sanitizer build sees no overflow) and names no more than the
    // mesh's own vertices.
    const char* atlas = "page.png\nsize: 64,64\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\n"
                        "m\n  xy: 0, 0\n  size: 8, 8\n";
    struct Case {
        const char* hull;
        int32_t length;
    } cases[] = {{"3", 6}, {"2147483647", 6}, {"-2147483648", 0}, {"1073741824", 6}};
    for (const Case& c : cases) {
        std::string json = std::string(R"({"bones": [{"name": "a"}], "slots": [{"name": "s", "bone": "a"}],
          "skins": [{"name": "default", "attachments": {"s": {"m": {"type": "mesh", "uvs": [0, 0, 1, 0, 1, 1],
          "triangles": [0, 1, 2], "vertices": [0, 0, 8, 0, 8, 8], "hull": )") +
                           c.hull + "}}}}]}";
        CSkeletonSprite s;
        ASSERT_TRUE(s.LoadFromJson(json.data(), json.size(), atlas, std::strlen(atlas))) << c.hull;
        const SkeletonAttachment* a = s.data->defaultSkin->GetAttachment(0, "m");
        ASSERT_TRUE(a && a->type == SkeletonAttachmentType::Mesh) << c.hull;
        EXPECT_EQ(static_cast<const SkeletonMeshAttachment*>(a)->hullLength, c.length) << c.hull;
    }
}

TEST_F(Skeleton, WeightedVerticesAndCopies) {
    // The same square given with weights (all on the arm) poses the same.
    const char* weighted = R"({
      "bones": [{"name": "root"}, {"name": "arm", "parent": "root", "x": 10}],
      "slots": [{"name": "hit", "bone": "root", "attachment": "box"}],
      "skins": [{"name": "default", "attachments": {"hit": {"box": {"type": "boundingbox", "vertexCount": 4,
        "vertices": [1, 1, 0, -5, 1, 1, 1, 10, -5, 1, 2, 1, 10, 5, 0.5, 1, 10, 5, 0.5, 1, 1, 0, 5, 1]}}}}],
      "animations": {"turn": {"bones": {"arm": {"rotate": [
        {"time": 0, "value": 0}, {"time": 0.5, "value": 90}, {"time": 1, "value": 90}]}}}}
    })";
    std::unique_ptr<CSprite> ws(SkeletonSpriteFrom(weighted));
    ASSERT_TRUE(ws->skeleton->IsValid());
    CSkeletonInstance w(ws->skeleton);
    float a[4], b[4];
    for (float frame : {0.0f, 7.5f, 20.0f}) {
        ASSERT_TRUE(w.ComputeBBox(a, frame, 100, 100, 1, 1, 0));
        Box(frame, b);
        ExpectBox(a, b[0], b[1], b[2], b[3], "weighted");
    }

    // A copy takes the animation, the skin and the pose of its source.
    Box(7.5f, b);
    CSkeletonInstance copy(*state);
    EXPECT_EQ(copy.GetAnimationName(0), "turn");
    EXPECT_EQ(copy.GetSkin(), "default");
    EXPECT_FLOAT_EQ(copy.LastFrame(), 7.5f);
    ASSERT_TRUE(copy.ComputeBBox(a, 7.5f, 100, 100, 1, 1, 0));
    ExpectBox(a, b[0], b[1], b[2], b[3], "copy");
    // The copy lives on its own.
    state.reset();
    ASSERT_TRUE(copy.ComputeBBox(a, 20, 100, 100, 1, 1, 0));
    ExpectBox(a, 105, 90, 115, 100, "copy after its source is gone");
}

TEST(SkeletonData, DamagedTextNeverReadsOutOfBounds) {
    // Every prefix of the fixture and every single-byte change of it either reads or fails cleanly;
    // what reads poses and bounds (run under ASan).
    std::string text = ArmJson();
    // The read errors go to a console that drops them.
    DummyConsole quiet;
    tagIConsole* saved = DebugConsole;
    DebugConsole = &quiet;
    auto tryText = [](const std::string& t) {
        std::unique_ptr<char[]> exact(new char[t.size() + 1]);
        std::memcpy(exact.get(), t.data(), t.size());
        CSkeletonSprite s;
        if (!s.LoadFromJson(exact.get(), t.size())) return;
        CSkeletonInstance k(&s);
        float box[4];
        k.ComputeBBox(box, 7, 10, 10, 1, 1, 30);
        k.CollidePoint(3, 10, 10, 1, 1, 0, 20, 10);
    };
    for (size_t n = 0; n < text.size(); ++n)
        tryText(text.substr(0, n));
    const char swaps[] = {'0', '9', '-', '"', '{', ']', ','};
    for (size_t i = 0; i < text.size(); i += 3)
        for (char c : swaps) {
            std::string t = text;
            t[i] = c;
            tryText(t);
        }
    DebugConsole = saved;
}

TEST_F(Skeleton, TranslateScaleAndSteppedKeys) {
    EXPECT_FALSE(state->SetAnimation("missing", true, nullptr));
    EXPECT_EQ(state->GetAnimationName(0), "turn");
    // Without a mix the change restarts the track: the result is false, the frame counter is 0.
    float first[4];
    Box(10, first);
    EXPECT_FALSE(state->SetAnimation("slide", true, nullptr));
    EXPECT_EQ(state->GetAnimationName(0), "slide");
    EXPECT_EQ(state->LastFrame(), 0);
    struct Case {
        float frame;
        float l, r;
        const char* what;
    } cases[] = {
        {0, 110, 120, "start"},
        {7.5f, 110, 122.5f, "stepped translate holds; x scale 1.25"},
        {22.5f, 125, 142.5f, "translate 15 (between 10 and 20); x scale 1.75"},
    };
    for (const Case& c : cases) {
        float box[4];
        Box(c.frame, box);
        ExpectBox(box, c.l, 95, c.r, 105, c.what);
    }
}

} // namespace sprites_skeleton_test
