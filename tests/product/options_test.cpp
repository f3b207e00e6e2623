// The OPTN chunk read by the runner's start-up: both layouts, the constants and where each option goes.
#include "Files/Code/Code_Array.h"
#include "Files/Object/Object_Collision.h"
#include "Files/Option/Option_Main.h"
#include "Files/Run/Run_Body.h"
#include "Platform/Sandbox.h"
#include "Platform/Timing.h"
#include "product_support.h"
#include <functional>
#include <gtest/gtest.h>

using namespace product_test;

namespace product_options_test {

// Checks where the options stored in a game file end up in the runner's globals. Four tests
// describe the options, let Start build a tiny game and bring the runner up in this process, and
// look at the globals while it is still running. The last one skips the runner and hands raw bytes
// to Options_LoadChunk. The globals outlive a test, so the fixture sets the ones it lists to known
// values before and after each test.
constexpr uint32_t kShowCursor = 1u << 4, kFreeze = 1u << 15, kAllFatal = 1u << 21, kInclusive = 1u << 27,
                   kSandboxOff = 1u << 28, kCopyOnWrite = 1u << 29;

class Options : public ::testing::Test {
  protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        g_GameOptions.sandboxOff = g_GameOptions.inclusiveBoundingBoxes = false;
        g_GameOptions.drawColour = 0xFFFFFFFF;
        g_ArrayCopyOnWrite = 1;
        g_CollisionIntegerMode = false;
        Sandbox_SetOff(false);
        FramePacing_SleepMargin.store(10);
    }
    // Starts the runner on a game with these options; `check` runs while it is up.
    void Start(const kiln::OptionsDesc& options, const std::function<void()>& check,
               const std::string& args = "") {
        kiln::GameDescription g = BaseGame("Options");
        g.options = options;
        g.options.write = true;
        // The room has no instances and the one code unit exits at once, so the checks see what
        // start-up left, not what a game did.
        std::string file =
            startup_test::WriteFile("options.win", AssembledGame(".code kwl_Object_o_Create_0\n    exit\n", g,
                                                                 OneObjectWorld("o", {}, {})));
        // The destructor ends the game and shuts the runner down when Start returns, which is why
        // the checks are passed in as a callback.
        StartedRunner runner(file, args);
        // A failed assertion leaves only Start: the callback is skipped, the runner is still shut
        // down, and the test body goes on after the call.
        ASSERT_TRUE(runner.started);
        check();
    }
};

TEST_F(Options, NewerLayoutFlagsAndConstants) {
    kiln::OptionsDesc o;
    o.flags = kFreeze | kAllFatal | kInclusive | kSandboxOff; // no cursor, no copy-on-write
    o.windowColour = 0x123456;
    o.constants = {{"@@SleepMargin", "4"},         {"answer", "42"},
                   {"@@VersionMajor", "2"},        {"@@VersionRevision", "7"},
                   {"@@DrawColour", "0xFF0000FF"}, {"other", "x"}};
    Start(o, [] {
        const GameOptions& g = g_GameOptions;
        EXPECT_FALSE(g.showCursor);
        EXPECT_FALSE(g.altEnterFullScreen);
        EXPECT_TRUE(g.freezeWhenInactive);
        EXPECT_TRUE(g_PauseWhenInactive);
        EXPECT_TRUE(g_ErrorsAllFatal);
        EXPECT_TRUE(g_CollisionIntegerMode);
        EXPECT_TRUE(g.sandboxOff);
        EXPECT_TRUE(Sandbox_IsOff()) << "the file builtins reach outside the game's areas";
        // The fixture set this to 1, so 0 shows that a missing flag is written too.
        EXPECT_EQ(g_ArrayCopyOnWrite, 0);
        EXPECT_EQ(g.windowColour, 0x123456u);
        EXPECT_EQ(FramePacing_SleepMargin.load(), 4);
        // The text is hexadecimal and its value is above the signed 32-bit maximum, so it has to
        // be read as unsigned.
        EXPECT_EQ(g.drawColour, 0xFF0000FFu);
        EXPECT_EQ(g.version[0], 2);
        EXPECT_EQ(g.version[3], 7);
        // Six constants, two of them settings: four slots, the version constants take none.
        ASSERT_EQ(g.constantCount, 4);
        EXPECT_STREQ(g.constantNames[0], "answer");
        EXPECT_STREQ(g.constantValues[0], "42");
        EXPECT_STREQ(g.constantNames[1], "other");
        // The two plain constants are packed to the front in file order. The sleep margin and draw
        // colour still count towards the four, which leaves the slots from index 2 without a name.
        EXPECT_EQ(g.constantNames[2], nullptr);
    });
}

TEST_F(Options, AnUnknownLayoutVersionLeavesTheDefaults) {
    kiln::OptionsDesc o;
    o.layoutVersion = 3;
    o.flags = kAllFatal | kCopyOnWrite;
    o.constants = {{"@@SleepMargin", "4"}};
    Start(o, [] {
        EXPECT_TRUE(g_GameOptions.showCursor);
        EXPECT_FALSE(g_ErrorsAllFatal);
        EXPECT_EQ(FramePacing_SleepMargin.load(), 10);
        EXPECT_EQ(g_GameOptions.constantCount, 0);
    });
}

TEST_F(Options, OlderLayoutWordsAndKeptOptions) {
    kiln::OptionsDesc o;
    o.olderLayout = true;
    o.flags = kShowCursor | kAllFatal | kInclusive; // inclusive boxes has no word in this layout
    o.windowColour = 0xABCDEF;
    o.constants = {{"@@SleepMargin", "7"}, {"k", "v"}};
    g_ArrayCopyOnWrite = 0;
    Start(o, [] {
        EXPECT_TRUE(g_GameOptions.showCursor);
        EXPECT_TRUE(g_ErrorsAllFatal);
        EXPECT_FALSE(g_GameOptions.freezeWhenInactive);
        EXPECT_FALSE(g_CollisionIntegerMode);
        EXPECT_EQ(g_ArrayCopyOnWrite, 0) << "the older layout keeps copy-on-write as it was";
        EXPECT_EQ(g_GameOptions.windowColour, 0xABCDEFu);
        EXPECT_EQ(FramePacing_SleepMargin.load(), 7);
        // Unlike in the newer layout, the sleep margin takes no slot here: two constants go in,
        // one is counted, and "v" sits at index 0.
        ASSERT_EQ(g_GameOptions.constantCount, 1);
        EXPECT_STREQ(g_GameOptions.constantValues[0], "v");
    });
}

TEST_F(Options, CommandLineWinsAndWallpaperIgnoresTheSandboxBit) {
    kiln::OptionsDesc o;
    o.flags = kSandboxOff;
    o.constants = {{"@@SleepMargin", "4"}};
    Start(
        o,
        [] {
            EXPECT_FALSE(g_GameOptions.sandboxOff);
            EXPECT_FALSE(Sandbox_IsOff());
            // The chunk asks for 4, so 10 shows that the constant did not replace the margin.
            EXPECT_EQ(FramePacing_SleepMargin.load(), 10) << "-sleepmargin given on the command line";
        },
        "-wallpaper -sleepmargin 10");
}

TEST_F(Options, ADamagedChunkNeverReadsOutsideTheFile) {
    // Constant counts beyond the chunk and text offsets outside the image.
    std::vector<uint8_t> image(0x60, 0);
    auto put = [&](size_t at, uint32_t v) { memcpy(&image[at], &v, 4); };
    put(8, 0xFFFFFFFF);
    put(12, 2);
    // The chunk is 0x48 bytes long, so only 8 bytes follow this count at 0x3C, far too few for
    // 0x7FFFFFFF constants.
    put(8 + 0x3C, 0x7FFFFFFF);
    put(8 + 0x40, 0xFFFFFF00);
    put(8 + 0x44, 0);
    // Damage is not reported as a failure: the load returns true and no constants are kept.
    EXPECT_TRUE(Options_LoadChunk(&image[8], 0x48, image.data(), image.size()));
    EXPECT_EQ(g_GameOptions.constantCount, 0);
    put(8, 5); // older layout, shorter than its words
    EXPECT_TRUE(Options_LoadChunk(&image[8], 0x20, image.data(), image.size()));
    // Two bytes do not even hold the first 4-byte word.
    EXPECT_TRUE(Options_LoadChunk(&image[8], 2, image.data(), image.size()));
    Options_Reset();
}

} // namespace product_options_test
