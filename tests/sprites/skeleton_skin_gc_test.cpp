// Script-made skins and the collector: a skin shown by a pose stays alive with no script holding
// it, and once no pose shows it the collector frees it (on its own thread) with the runtime skin,
// whose attachments are shared with the skeleton data that goes on using them.
#include <cstring>
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "gc/gc_support.h"

namespace sprites_skeleton_skin_gc_test {

const char* kJson = R"({
  "bones": [{"name": "root"}],
  "slots": [{"name": "body", "bone": "root", "attachment": "shape"}],
  "skins": [{"name": "default", "attachments": {}},
    {"name": "small", "attachments": {"body": {"shape": {"type": "boundingbox", "vertexCount": 3, "vertices": [0, 0, 4, 0, 4, 4]}}}}]
})";

class SkeletonSkinCollection : public GCWorld {
  protected:
    // Objects other tests of this program left behind are collected with the world: nothing at
    // all may be left.
    void TearDown() override {
        m_baseLive = 0;
        GCWorld::TearDown();
    }
};

TEST_F(SkeletonSkinCollection, ShownSkinsStayAndForgottenOnesGoWithTheirSkin) {
    CSkeletonSprite sprite;
    ASSERT_TRUE(sprite.LoadFromJson(kJson, std::strlen(kJson)));
    {
        CSkeletonInstance pose(&sprite);
        CSkeletonSkin* skin = pose.CreateSkin("mine", {"small"});
        pose.SetSkin(skin);
        CollectAll();
        ASSERT_TRUE(Alive(skin)) << "the pose shows it";
        EXPECT_EQ(pose.GetSkin(), "mine");
        EXPECT_EQ(pose.GetNumBounds(), 1);
        {
            CSkeletonInstance copy(pose);
            EXPECT_EQ(skin->useCount, 2);
        }
        CollectAll();
        ASSERT_TRUE(Alive(skin));
        pose.SetSkinByName("small");
        EXPECT_EQ(pose.HeldSkin(), nullptr);
        CollectAll();
        EXPECT_FALSE(Alive(skin)) << "no pose shows it and no script holds it";
        // The data's own skin still holds the shared attachment.
        EXPECT_EQ(pose.GetNumBounds(), 1);
    }
    // A skin no pose ever showed goes too (the pose went first here).
    CSkeletonInstance pose(&sprite);
    CSkeletonSkin* unused = pose.CreateSkin("spare", {"small", "default"});
    CollectAll();
    EXPECT_FALSE(Alive(unused));
}

} // namespace sprites_skeleton_skin_gc_test
