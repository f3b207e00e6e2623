// The worm's test room: the real runner starts it directly, and recorded input played back through the
// runner's own start-up drives the room's input object.
#include <gtest/gtest.h>
#include "Files/Code/Code_Random.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_ReadBack.h"
#include "Platform/MemoryManager.h"
#include "Game_Assets.h"
#include "builder/Builder_GameFolder.h"
#include "run_process.h"
#include "support/temp_folder.h"
#include "support/write_png.h"
#include "fields_room_support.h"
#include "frame_capture.h"
#include "worm_room_support.h"
#include <algorithm>
#include <cmath>
#include <sys/wait.h>
#include <unistd.h>

namespace game_worm_room_test {
using namespace worm_room;

std::string Scratch(const std::string& name) {
    return TestTempFolder("worm_room") + "/" + name;
}

// The builder's --first-room: the room moves to the front of the order and keeps its index.
TEST(WormRoom, StartInRoomPutsTheRoomFirstAndRefusesAnUnknownOne) {
    kiln::GameFolder folder;
    std::string error;
    ASSERT_TRUE(
        kiln::LoadGameFolder(KILN_SOURCE_DIR "/game", KILN_BINARY_DIR "/game/generated", folder, error))
        << error;
    std::vector<uint32_t> order = folder.game.roomOrder;
    ASSERT_TRUE(kiln::StartInRoom(folder, "room_worm_test", error)) << error;
    ASSERT_EQ(folder.game.roomOrder.size(), order.size());
    EXPECT_EQ(folder.game.roomOrder[0], static_cast<uint32_t>(asset::room::room_worm_test));
    order.erase(std::find(order.begin(), order.end(), static_cast<uint32_t>(asset::room::room_worm_test)));
    EXPECT_EQ(std::vector<uint32_t>(folder.game.roomOrder.begin() + 1, folder.game.roomOrder.end()), order);
    EXPECT_FALSE(kiln::StartInRoom(folder, "room_nowhere", error));
    EXPECT_NE(error.find("room_nowhere"), std::string::npos) << error;
}

TEST(WormRoom, TheRealRunnerStartsTheTestRoomAndFindsEveryName) {
    const test_support::ProcessResult r = test_support::RunProcess(
        KILN_BINARY_DIR "/runner", {"-game", KILN_WORM_TEST_DATA_FILE},
        {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "KILNWORKS_TEST_FRAME_LIMIT=60"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Entering main loop"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
}

// The mouse at window (500, 200), the left button held from frame 30: the room's input object joins,
// reads pulse and aims where the pointer is (view 0 shows the whole room in the whole window).
TEST(WormRoom, PlayedBackInputDrivesTheRoomsInputObject) {
    const std::string recording = Scratch("pulse.rec");
    ASSERT_TRUE(WriteHeldRecording(recording, 90, 500, 200, 30));
    {
        Runner runner(KILN_WORM_TEST_DATA_FILE, "-playback \"" + recording + "\"");
        ASSERT_TRUE(runner.started);
        ASSERT_TRUE(InputRaw_IsPlayingBack());
        const int32_t io = Find(asset::object::oIO);
        ASSERT_GE(io, 100000);
        EXPECT_EQ(Global("room"), asset::room::room_worm_test) << "the test room comes first";
        runner.Frames(20);
        EXPECT_EQ(Var(io, "active"), 0) << "no input yet";
        runner.Frames(20);
        EXPECT_EQ(Var(io, "active"), 1);
        EXPECT_EQ(Var(io, "pulse"), 1);
        const double w = Call("window_get_width", {}), h = Call("window_get_height", {});
        EXPECT_EQ(Var(io, "mx"), std::floor(500 * 1280 / w));
        EXPECT_EQ(Var(io, "my"), std::floor(200 * 720 / h));
    }
    unlink(recording.c_str());
}

// The worm's body: its segments from the head, with their places.
struct Body {
    std::vector<double> x, y;
    double length = 0;
    double ComX() const { return Mean(x); }
    double ComY() const { return Mean(y); }
    static double Mean(const std::vector<double>& v) {
        double s = 0;
        for (double d : v)
            s += d;
        return v.empty() ? 0 : s / static_cast<double>(v.size());
    }
};
Body BodyOf(int32_t worm) {
    Body b;
    const double list = Var(worm, "segments_list");
    if (Call("ds_exists", {list, 2}) < 0.5) return b;
    const int n = static_cast<int>(Call("ds_list_size", {list}));
    for (int i = 0; i < n; ++i) {
        const int32_t s = static_cast<int32_t>(Call("ds_list_find_value", {list, static_cast<double>(i)}));
        b.x.push_back(Var(s, "x"));
        b.y.push_back(Var(s, "y"));
    }
    b.length = Var(worm, "segment_length");
    return b;
}

// The player aims right of the worm (room (1100, 450)) and holds pulse from frame 60 on.
Frame PulseRight(int n) {
    Frame f;
    f.mouseX = 550; // window pixels: the headless window shows the room at half size across
    f.mouseY = 300;
    f.left = n >= 60;
    return f;
}

struct Played {
    bool spawned = false;
    double startX = 0, startY = 0, endX = 0, endY = 0, aimX = 0, aimY = 0;
    double worstSpacing = 0; // the largest joint spacing seen, in segment lengths
    std::vector<double> finalPlaces;
    int segments = 0;
};

// The picture of a frame, read back as its drawing ends, when a name is set for it.
std::string s_ShotName;
int32_t s_ShotWidth = 0, s_ShotHeight = 0;
void ShootFrame() {
    if (s_ShotName.empty() || s_ShotWidth <= 0 || s_ShotHeight <= 0) return;
    Batch_Flush();
    if (uint8_t* px = ReadBackScreen(0, 0, s_ShotWidth, s_ShotHeight, nullptr)) {
        std::vector<uint32_t> frame(static_cast<size_t>(s_ShotWidth) * s_ShotHeight);
        memcpy(frame.data(), px, frame.size() * 4);
        MemFree(px);
        test_support::WritePng(test_support::ScreenshotDir() + "/" + s_ShotName, frame, s_ShotWidth,
                               s_ShotHeight);
    }
    s_ShotName.clear();
}

// 600 frames of the room on the recording; the body measured every frame, and a few frames saved
// as pictures (spawning, crawling, arriving) to look at.
Played PlayRoom(const std::string& recording) {
    Played r;
    RandomSeed(0); // as a fresh runner process starts
    g_GraphicsHooks.overlayDraw = ShootFrame;
    worm_room::plain_draw::ShotsNamedBy named(s_ShotName);
    Runner runner(KILN_WORM_TEST_DATA_FILE, "-playback \"" + recording + "\"", false);
    if (!runner.started) return r;
    s_ShotWidth = static_cast<int32_t>(Call("window_get_width", {}));
    s_ShotHeight = static_cast<int32_t>(Call("window_get_height", {}));
    const int32_t worm = Find(asset::object::oWorm);
    const int32_t io = 100100;
    for (int f = 0; f < 600 && g_Running; ++f) {
        if (f == 40 || f == 150 || f == 350 || f == 599)
            s_ShotName = "worm_room_" + std::to_string(f) + ".png";
        runner.Frames(1);
        const Body b = BodyOf(worm);
        if (b.x.empty()) continue;
        if (f == 59) {
            r.spawned = true;
            r.startX = b.ComX();
            r.startY = b.ComY();
        }
        for (size_t i = 1; i < b.x.size(); ++i)
            r.worstSpacing =
                std::max(r.worstSpacing, std::hypot(b.x[i] - b.x[i - 1], b.y[i] - b.y[i - 1]) / b.length);
    }
    const Body b = BodyOf(worm);
    r.endX = b.ComX();
    r.endY = b.ComY();
    r.aimX = Var(io, "mx");
    r.aimY = Var(io, "my");
    r.segments = static_cast<int>(b.x.size());
    for (size_t i = 0; i < b.x.size(); ++i) {
        r.finalPlaces.push_back(b.x[i]);
        r.finalPlaces.push_back(b.y[i]);
    }
    return r;
}

// The whole room on recorded input: the worm spawns and crawls toward the aim while pulse is held.
TEST(WormRoom, RecordedPulseTowardTheAimMovesTheWormThere) {
    const std::string recording = Scratch("crawl.rec");
    ASSERT_TRUE(WriteRecording(recording, 600, PulseRight));
    const Played first = PlayRoom(recording);
    unlink(recording.c_str());
    ASSERT_TRUE(first.spawned) << "the worm has a body by frame 60";
    EXPECT_GT(first.segments, 2);
    const double before = std::hypot(first.aimX - first.startX, first.aimY - first.startY);
    const double after = std::hypot(first.aimX - first.endX, first.aimY - first.endY);
    printf("WORM centre of mass (%.1f, %.1f) -> (%.1f, %.1f), aim (%.0f, %.0f), %d segments, worst "
           "spacing %.3f segment lengths\n",
           first.startX, first.startY, first.endX, first.endY, first.aimX, first.aimY, first.segments,
           first.worstSpacing);
    EXPECT_LT(after, before - 50) << "the centre of mass moves toward the aim";
    EXPECT_GT(first.endX, first.startX + 50);
}

// The room played in a fresh process of this test binary (its own address layout, as each start of
// the runner has): the child prints what it measured as exact hexadecimal numbers.
constexpr const char* kPlayFlag = "KILN_WORM_PLAY_RECORDING";

void PrintPlayed(const Played& p) {
    std::string line = "WORM PLAYED";
    char number[64];
    auto add = [&](double d) {
        snprintf(number, sizeof number, " %a", d);
        line += number;
    };
    for (double d : {p.spawned ? 1.0 : 0.0, p.startX, p.startY, p.endX, p.endY, p.aimX, p.aimY,
                     p.worstSpacing, static_cast<double>(p.segments)})
        add(d);
    for (double d : p.finalPlaces)
        add(d);
    printf("%s\n", line.c_str());
}

Played PlayRoomInFreshProcess(const std::string& recording) {
    Played r;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const test_support::ProcessResult run = test_support::RunProcess(
        self, {std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
        {std::string(kPlayFlag) + "=" + recording, "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"});
    const size_t at = run.out.find("WORM PLAYED");
    if (run.code != 0 || at == std::string::npos) {
        ADD_FAILURE() << "the child run failed: " << run.out;
        return r;
    }
    std::vector<double> all;
    const char* c = run.out.c_str() + at + 11;
    for (char* end = nullptr;; c = end) {
        const double d = strtod(c, &end);
        if (end == c || *c == '\n') break;
        all.push_back(d);
    }
    if (all.size() < 9) return r;
    r.spawned = all[0] > 0.5;
    r.startX = all[1];
    r.startY = all[2];
    r.endX = all[3];
    r.endY = all[4];
    r.aimX = all[5];
    r.aimY = all[6];
    r.worstSpacing = all[7];
    r.segments = static_cast<int>(all[8]);
    r.finalPlaces.assign(all.begin() + 9, all.end());
    return r;
}

// Two runs of one recording, each in a fresh process as each start of the runner is: the worm crawls
// toward the aim in both, and both end with bit-equal segment places.
TEST(WormRoom, RecordedCrawlRepeatsBitForBitInFreshProcesses) {
    if (const char* played = getenv(kPlayFlag)) {
        PrintPlayed(PlayRoom(played));
        return;
    }
    const std::string recording = Scratch("crawl.rec");
    ASSERT_TRUE(WriteRecording(recording, 600, PulseRight));
    const Played first = PlayRoomInFreshProcess(recording);
    const Played second = PlayRoomInFreshProcess(recording);
    unlink(recording.c_str());
    ASSERT_TRUE(first.spawned) << "the worm has a body by frame 60";
    EXPECT_GT(first.segments, 2);
    const double before = std::hypot(first.aimX - first.startX, first.aimY - first.startY);
    const double after = std::hypot(first.aimX - first.endX, first.aimY - first.endY);
    EXPECT_LT(after, before - 50) << "the centre of mass moves toward the aim";
    ASSERT_EQ(second.finalPlaces.size(), first.finalPlaces.size());
    ASSERT_FALSE(first.finalPlaces.empty());
    size_t differ = 0;
    for (size_t i = 0; i < first.finalPlaces.size(); ++i)
        differ += memcmp(&first.finalPlaces[i], &second.finalPlaces[i], sizeof(double)) != 0;
    EXPECT_EQ(differ, 0u) << "the same recording gives bit-equal final positions; first x "
                          << first.finalPlaces[0] << " and " << second.finalPlaces[0];
    EXPECT_EQ(memcmp(&first.worstSpacing, &second.worstSpacing, sizeof(double)), 0)
        << "and the same body shape on the way";
}

// The rope between neighbours holds the body together while pulses carry segments along: over the
// whole crawl no two neighbours are further apart than its 1.65 segment lengths. (The physics
// library's continuous collision moves a segment that strikes the static ground by its contact and
// speed alone, not by its joints, so a crawl that presses segments into the ground can stretch a rope
// a little past its length for a step: 1.68 segment lengths aiming along the ground at (760, 608).)
TEST(WormRoom, RecordedCrawlKeepsItsJointsWithinTheRopeLength) {
    const std::string recording = Scratch("crawl.rec");
    ASSERT_TRUE(WriteRecording(recording, 600, PulseRight));
    const Played first = PlayRoom(recording);
    unlink(recording.c_str());
    ASSERT_TRUE(first.spawned) << "the worm has a body by frame 60";
    printf("WORM worst spacing %.3f segment lengths\n", first.worstSpacing);
    EXPECT_LE(first.worstSpacing, 1.65) << "joint spacing within 1.65 segment lengths";
}

using fields_room::V;

int CountOf(int32_t object) {
    return static_cast<int>(Call("instance_number", {static_cast<double>(object)}));
}

// Every worm in the room.
std::vector<int32_t> Worms() {
    std::vector<int32_t> out;
    for (int k = 0; k < CountOf(asset::object::oWorm); ++k)
        out.push_back(Find(asset::object::oWorm, k));
    return out;
}

void SetGlobalFlag(const char* name, bool on) {
    fields_room::SetMember(g_GlobalObject, name, V::Bool(on));
}

// The room started on a recording, headless.
struct Session {
    explicit Session(const std::string& name, int frames, const std::function<Frame(int)>& at)
        : recording(Scratch(name)) {
        RandomSeed(0);
        written = WriteRecording(recording, frames, at);
        if (written)
            runner = std::make_unique<Runner>(KILN_WORM_TEST_DATA_FILE, "-playback \"" + recording + "\"");
    }
    ~Session() {
        runner.reset();
        unlink(recording.c_str());
    }
    bool Started() const { return written && runner && runner->started; }
    std::string recording;
    bool written = false;
    std::unique_ptr<Runner> runner;
};

// The mouse at a room point (the headless window, 640 x 480, shows the whole 1280 x 720 room).
Frame AimAt(double roomX, double roomY, bool pulse) {
    Frame f;
    f.mouseX = static_cast<int>(std::lround(roomX / 2));
    f.mouseY = static_cast<int>(std::lround(roomY / 1.5));
    f.left = pulse;
    return f;
}

// Whether any of the ids still names an instance.
bool AnyAlive(const std::vector<int32_t>& ids) {
    for (int32_t id : ids)
        if (FindInstanceById(id)) return true;
    return false;
}

// Pulse held toward the food lying on the ground ahead of the worm: each piece eaten is gone, and the
// worm grows by one segment per piece in the same frame, on a whole new set of segments.
TEST(WormRoom, RecordedCrawlIntoFoodGrowsTheWormByOnePerPiece) {
    Session s("food.rec", 420, [](int n) { return AimAt(760, 608, n >= 40); });
    ASSERT_TRUE(s.Started());
    const int32_t worm = Find(asset::object::oWorm);
    ASSERT_EQ(CountOf(asset::object::oWormFood), 2);
    int food = 2, growths = 0;
    std::vector<int32_t> body = SegmentsOf(worm);
    for (int f = 0; f < 420; ++f) {
        s.runner->Frames(1);
        const std::vector<int32_t> now = SegmentsOf(worm);
        const int left = CountOf(asset::object::oWormFood);
        if (left != food) {
            EXPECT_EQ(now.size(), body.size() + static_cast<size_t>(food - left)) << "frame " << f;
            EXPECT_FALSE(AnyAlive(body)) << "the grown body is built of new segments, frame " << f;
            ++growths;
        } else {
            EXPECT_EQ(now.size(), body.size()) << "no growth without food, frame " << f;
        }
        EXPECT_EQ(Var(worm, "number_segments"), static_cast<double>(now.size()));
        food = left;
        body = now;
    }
    EXPECT_EQ(food, 0) << "the crawl passes both pieces";
    EXPECT_EQ(growths, 2) << "one piece at a time";
    EXPECT_EQ(body.size(), 12u);
}

// A second worm lies on the ground ahead; the player's worm may bite and crawls into it with pulse
// held. The first bite cuts the other worm where it bit: the part in front stays that worm, the part
// behind becomes a worm of its own (stunned, same controller and colour) or food when it is a single
// segment, and the biter grows by one.
TEST(WormRoom, RecordedBiteSplitsTheOtherWormWhereItBit) {
    Session s("bite.rec", 400, [](int n) { return AimAt(440, 612, n >= 40); });
    ASSERT_TRUE(s.Started());
    const int32_t biter = Find(asset::object::oWorm);
    fields_room::SetMember(SelfObject(FindInstanceById(biter)), "can_eat_worms", V::Bool(true));
    const int32_t victim = fields_room::Create(asset::object::oWorm, 440, 560);
    ASSERT_GE(victim, 100000);
    // Its own input object, made by its Create, reads no device and aims at the worm's own spot.
    const int32_t controller = static_cast<int32_t>(Var(victim, "controller"));
    ASSERT_NE(controller, 100100);
    fields_room::SetVar(controller, "mode", 2);
    fields_room::SetVar(controller, "mx", 440);
    fields_room::SetVar(controller, "my", 600);
    const double colour = Var(victim, "worm_colour");
    std::vector<int32_t> before = SegmentsOf(victim);
    ASSERT_EQ(before.size(), 10u);
    int f = 0;
    size_t biterSize = 10;
    int food = CountOf(asset::object::oWormFood);
    for (; f < 400 && SegmentsOf(victim).size() == 10; ++f) {
        biterSize = SegmentsOf(biter).size();
        food = CountOf(asset::object::oWormFood);
        s.runner->Frames(1);
    }
    ASSERT_LT(f, 400) << "the worm bites within the recording";
    // Where it bit: the victim keeps the k segments in front (or is gone when fewer than 2 remain).
    const std::vector<int32_t> front = SegmentsOf(victim);
    std::vector<int32_t> others;
    for (int32_t w : Worms())
        if (w != biter && w != victim) others.push_back(w);
    const bool victimLives = FindInstanceById(victim) != nullptr;
    // A bite at the head or the segment behind it leaves no worm in front; the part behind tells.
    const size_t k = victimLives ? front.size() : others.empty() ? 9 : 9 - SegmentsOf(others[0]).size();
    const size_t back = 9 - k;
    printf("WORM bite at frame %d: segment %zu of 10, %zu behind\n", f, k, back);
    if (back >= 2) {
        ASSERT_EQ(others.size(), 1u) << "the part behind is a worm of its own";
        const int32_t split = others[0];
        EXPECT_EQ(SegmentsOf(split).size(), back);
        EXPECT_EQ(Var(split, "controller"), controller);
        EXPECT_EQ(Var(split, "worm_colour"), colour);
        s.runner->Frames(1);
        EXPECT_EQ(Var(split, "stunned"), 1) << "stunned for a second";
        EXPECT_GT(Var(split, "stun_timer"), 0.95);
        EXPECT_LT(Var(split, "stun_timer"), 1.0);
    } else {
        EXPECT_TRUE(others.empty());
    }
    const int leftBehind = (back == 1 ? 1 : 0) + (victimLives ? 0 : static_cast<int>(k));
    const int eaten = food + leftBehind - CountOf(asset::object::oWormFood);
    EXPECT_EQ(eaten, 0) << "the bite happens away from the food";
    EXPECT_EQ(SegmentsOf(biter).size(), biterSize + 1) << "one bite, one segment more";
    EXPECT_FALSE(AnyAlive(before)) << "every body changed is built anew";
    // The bitten worm and the part behind go on without errors.
    s.runner->Frames(30);
    EXPECT_TRUE(g_Running);
}

// The respawn key (Tab) with quick respawn allowed, as the game mode allows it once a checkpoint is
// reached: held for half a second by a worm that is fully there, the worm leaves through a wormhole at
// its tail, tail first, and is gone; a key held since the spawn counts only once it has been let go,
// and nothing happens while quick respawn is not allowed. The room has no game mode to bring a new
// worm, and the input object stays.
TEST(WormRoom, RecordedRespawnKeySendsTheWormOutThroughAWormholeAtItsTail) {
    struct Case {
        const char* name;
        int holdFrom;
        bool allowed;
        bool leaves;
    } cases[] = {
        {"held from frame 60", 60, true, true},
        {"held since the spawn", 0, true, false},
        {"not allowed", 60, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s("respawn.rec", 200, [&](int n) {
            Frame f = AimAt(640, 400, false);
            if (n >= c.holdFrom && n < 150) f.keys = {9};
            return f;
        });
        ASSERT_TRUE(s.Started());
        SetGlobalFlag("can_quick_respawn", c.allowed);
        const int32_t worm = Find(asset::object::oWorm);
        int unspawnedAt = -1, goneAt = -1;
        double wormholeX = 0, wormholeY = 0, tailX = 0, tailY = 0;
        // How far the body strays from the wormhole point in its last frames, when none of it is out:
        // the step puts each segment's position and body there, and a frame's fall moves it a little.
        double held = -1;
        for (int f = 0; f < 200; ++f) {
            const std::vector<int32_t> body = SegmentsOf(worm);
            if (!body.empty()) {
                tailX = Var(body.back(), "x");
                tailY = Var(body.back(), "y");
            }
            s.runner->Frames(1);
            if (!FindInstanceById(worm)) {
                if (goneAt < 0) goneAt = f;
                continue;
            }
            if (unspawnedAt < 0 && Var(worm, "unspawning") > 0.5) {
                unspawnedAt = f;
                wormholeX = Var(worm, "wormhole_x");
                wormholeY = Var(worm, "wormhole_y");
                EXPECT_NEAR(wormholeX, tailX, 0.001) << "the wormhole opens where the tail was";
                EXPECT_NEAR(wormholeY, tailY, 0.001);
                EXPECT_EQ(Var(worm, "autorespawn"), 1);
            }
            if (unspawnedAt >= 0 && Var(worm, "spawn_alpha") < 0.1)
                for (int32_t seg : SegmentsOf(worm))
                    held = std::max(held, std::hypot(Var(seg, "x") - wormholeX, Var(seg, "y") - wormholeY));
        }
        if (c.leaves) {
            // 30 frames of 2 x 1/60 charge to 1 (31 when the frame's microseconds round down), then
            // 40 to fade out at 1.5 per second.
            EXPECT_GE(unspawnedAt, 60 + 29);
            EXPECT_LE(unspawnedAt, 60 + 31);
            EXPECT_GE(goneAt - unspawnedAt, 40);
            EXPECT_LE(goneAt - unspawnedAt, 42);
            EXPECT_GE(held, 0);
            EXPECT_LT(held, 1.0) << "the whole body is drawn back into the wormhole";
            EXPECT_EQ(CountOf(asset::object::oWormSegment), 0) << "its body went with it";
        } else {
            EXPECT_EQ(unspawnedAt, -1);
            EXPECT_EQ(goneAt, -1);
        }
        EXPECT_TRUE(FindInstanceById(100100) != nullptr) << "the input object stays";
        EXPECT_TRUE(g_Running);
    }
}

// Moved below the world (as the game manager's debug keys move worms), a worm whose position is past
// the fall line by any amount is put back at the fall point in its next step, keeping its shape; one
// exactly on the line stays.
TEST(WormRoom, RecordedCrawlPastTheFallLineComesBackAtTheFallPoint) {
    struct Case {
        double y;
        bool back;
    } cases[] = {{10000.5, true}, {10000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        Session s("fall.rec", 200, [](int n) { return AimAt(1000, 500, n >= 40); });
        ASSERT_TRUE(s.Started());
        const int32_t worm = Find(asset::object::oWorm);
        s.runner->Frames(120);
        fields_room::CallMethodOf(worm, "teleport", {V(400), V(c.y)});
        ASSERT_EQ(Var(worm, "y"), c.y);
        std::vector<std::pair<double, double>> shape;
        for (int32_t seg : SegmentsOf(worm))
            shape.push_back({Var(seg, "x") - 400, Var(seg, "y") - c.y});
        s.runner->Frames(1);
        const std::vector<int32_t> body = SegmentsOf(worm);
        ASSERT_EQ(body.size(), shape.size());
        const double toX = c.back ? 7850 : 400, toY = c.back ? -1000 : c.y;
        for (size_t i = 0; i < body.size(); ++i) {
            // One frame of crawling and falling moves a segment a few pixels at most.
            EXPECT_NEAR(Var(body[i], "x") - toX, shape[i].first, 4) << "segment " << i;
            EXPECT_NEAR(Var(body[i], "y") - toY, shape[i].second, 4) << "segment " << i;
        }
        EXPECT_TRUE(g_Running);
    }
}

// A worm of n segments made on layer "Worm" as the room makes one, steered by the room's input object.
void MakeWormOn(double x, double y, int segments) {
    V with;
    NewStructValue(&with);
    fields_room::SetMember(with.pObj, "number_segments", V(segments));
    fields_room::SetMember(with.pObj, "controller", V(100100));
    V args[5] = {V(x), V(y), V(), V(asset::object::oWorm), with};
    NewStringValue(&args[2], "Worm");
    RValue* ptrs[5] = {&args[0], &args[1], &args[2], &args[3], &args[4]};
    int32_t index = -1;
    FindFunctionIndex("instance_create_layer", &index);
    V result;
    CallBuiltinByIndex(nullptr, nullptr, result, 5, index, ptrs);
}

// Nine worms of 50 segments piled up while pulsing toward the aim: every worm's body strip is drawn over
// its own segments. Near most segments the picture differs from the room drawn before the worms came (a
// strip that stops early, or lies elsewhere, leaves the room showing there). The frame is kept among the
// screenshots.
TEST(WormRoom, NineCrowdedWormsDrawTheirBodiesOverTheirSegments) {
    const std::string recording = Scratch("nine.rec");
    ASSERT_TRUE(WriteRecording(recording, 400, [](int) {
        Frame f;
        f.mouseX = 550;
        f.mouseY = 300;
        f.left = true;
        return f;
    }));
    RandomSeed(0);
    Runner runner(KILN_WORM_TEST_DATA_FILE, "-playback \"" + recording + "\"", false);
    ASSERT_TRUE(runner.started);
    Call("instance_destroy", {static_cast<double>(Find(asset::object::oWorm))});
    runner.Frames(1);
    frame_capture::Capture(runner, "worm_room_empty.png");
    const std::vector<uint32_t> empty = frame_capture::s_Frame;
    ASSERT_FALSE(empty.empty());
    for (int i = 0; i < 9; ++i)
        MakeWormOn(200 + 100 * i, 200 + 30 * (i % 3), 50);
    runner.Frames(240);
    frame_capture::Capture(runner, "worm_room_nine_worms.png");
    ASSERT_EQ(frame_capture::s_Frame.size(), empty.size());
    const std::vector<int32_t> worms = Worms();
    ASSERT_EQ(worms.size(), 9u);
    const double cam = Call("view_get_camera", {0});
    const double vx = Call("camera_get_view_x", {cam}), vy = Call("camera_get_view_y", {cam}),
                 vw = Call("camera_get_view_width", {cam}), vh = Call("camera_get_view_height", {cam});
    printf("NINE WORMS view %g %g %g %g window %d %d\n", vx, vy, vw, vh, frame_capture::s_W,
           frame_capture::s_H);
    int coveredAll = 0, insideAll = 0;
    for (int32_t worm : worms) {
        int covered = 0, inside = 0;
        for (int32_t seg : SegmentsOf(worm)) {
            const int px = static_cast<int>((Var(seg, "x") - vx) * frame_capture::s_W / vw),
                      py = static_cast<int>((Var(seg, "y") - vy) * frame_capture::s_H / vh);
            if (px < 0 || py < 0 || px >= frame_capture::s_W || py >= frame_capture::s_H) continue;
            ++inside;
            bool changed = false;
            for (int dy = -4; dy <= 4; ++dy)
                for (int dx = -4; dx <= 4; ++dx) {
                    const int x = px + dx, y = py + dy;
                    if (x < 0 || y < 0 || x >= frame_capture::s_W || y >= frame_capture::s_H) continue;
                    const size_t at = static_cast<size_t>(y) * frame_capture::s_W + x;
                    changed |= (frame_capture::s_Frame[at] & 0xFFFFFFu) != (empty[at] & 0xFFFFFFu);
                }
            covered += changed;
        }
        printf("NINE WORMS worm %d: %d of %d segments under its body\n", worm, covered, inside);
        EXPECT_EQ(inside, 50) << "worm " << worm << " lies in the room";
        EXPECT_GE(covered, 5) << "worm " << worm << ": its body is drawn";
        coveredAll += covered;
        insideAll += inside;
    }
    // Not all of them: a segment pressed into a tight bend or under other bodies can lie off its strip.
    EXPECT_GE(coveredAll, insideAll * 2 / 3) << "the bodies cover their segments";
    unlink(recording.c_str());
}

} // namespace game_worm_room_test
