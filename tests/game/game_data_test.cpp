// The game's own data file, as the build makes it from game/: its asset indices equal the manifest's
// and the generated header's, and the real runner starts it (every name resolved) and shows its
// first room in a window.
#include <gtest/gtest.h>
#include "Files/Graphics/Graphics_Resources.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Function/Function_AssetLookup.h"
#include "Files/Object/Object_Class.h"
#include "Game_Assets.h"
#include "game_support.h"
#include "kiln_test_paths.h"
#include "run_process.h"
#include "support/write_png.h"
#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <json-c/json.h>
#include <sstream>
#include <sys/wait.h>
#include "support/xvfb_support.h"

namespace game_test {
namespace game_game_data_test {

// The indices the game's code names by number come from the header, so they cannot drift from the file.
static_assert(asset::object::oWorm == 82 && asset::object::oWormSegment == 86 && asset::object::oSolid == 62);
static_assert(asset::sprite::sWormBody == 142 && asset::sound::sndBody1 == 53 && asset::room::room_init == 0);

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

class GameDataFile : public ::testing::Test {
  protected:
    void TearDown() override {
        Object_FreeAll();
        FreeLoadedAudio();
        Extension_Clear(); // the game declares its store extension
        // Sprites and textures point into the data image: they go before it, as at the runner's shutdown,
        // or the next start in this process frees them against another image.
        Sprite_FreeAll();
        GraphicsResources_Shutdown();
        GameData_Shutdown();
    }
};

TEST_F(GameDataFile, EveryManifestIndexNamesItsAssetInTheFile) {
    kiln::GameFolder folder;
    std::string error;
    ASSERT_TRUE(
        kiln::LoadGameFolder(KILN_SOURCE_DIR "/game", KILN_BINARY_DIR "/game/generated", folder, error))
        << error;
    NoopTable table(folder.game);
    const std::vector<uint8_t> bytes = ReadAll(KILN_GAME_DATA_FILE);
    ASSERT_FALSE(bytes.empty()) << KILN_GAME_DATA_FILE;
    ASSERT_TRUE(LoadGame(bytes)) << GameData_LastError();

    json_object* manifest = json_object_from_file(KILN_SOURCE_DIR "/game/manifest.json");
    ASSERT_NE(manifest, nullptr);
    // Asset types as the asset builtins number them.
    const std::map<std::string, int32_t> types = {{"objects", 0}, {"sprites", 1}, {"sounds", 2}, {"rooms", 3},
                                                  {"scripts", 5}, {"shaders", 8}, {"curves", 10}};
    int checked = 0;
    json_object_object_foreach(manifest, kind, names) {
        ASSERT_EQ(types.count(kind), 1u) << kind;
        json_object_object_foreach(names, name, index) {
            // Shaders are made only on a graphics device, which this test has none of: their places
            // are checked in the built description instead.
            if (std::string(kind) == "shaders") {
                const auto& shaders = folder.game.graphics.shaders;
                const size_t at = static_cast<size_t>(json_object_get_int(index));
                ASSERT_LT(at, shaders.size()) << name;
                EXPECT_EQ(shaders[at].name, name);
                ++checked;
                continue;
            }
            const char* found = Asset_GetName(json_object_get_int(index), types.at(kind));
            EXPECT_STREQ(found, name) << kind << " " << json_object_get_int(index);
            ++checked;
        }
    }
    json_object_put(manifest);
    EXPECT_GT(checked, 100);
    // The generated header agrees with the file for every kind.
    EXPECT_STREQ(Asset_GetName(asset::object::oWormHeadSegment, 0), "oWormHeadSegment");
    EXPECT_STREQ(Asset_GetName(asset::sprite::sWormFace, 1), "sWormFace");
    EXPECT_STREQ(Asset_GetName(asset::sound::sndBite6, 2), "sndBite6");
    EXPECT_STREQ(Asset_GetName(asset::room::room_game_world_2, 3), "room_game_world_2");
    EXPECT_STREQ(Asset_GetName(asset::curve::acJet, 10), "acJet");
    // The worm's segments are physics bodies, the head and tail children of the body segment.
    const CObjectDef* head = Object_Get(asset::object::oWormHeadSegment);
    ASSERT_NE(head, nullptr);
    EXPECT_TRUE(head->usesPhysics);
    EXPECT_EQ(head->parentIndex, asset::object::oWormSegment);
}

// Lines of the runner's output that report a name the data file uses and the runner lacks.
std::vector<std::string> Unresolved(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return tolower(c); });
        if (lower.find("unable to find") != std::string::npos ||
            lower.find("unresolved") != std::string::npos || lower.find("do not match") != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

TEST(GameRunner, TheRealRunnerStartsTheGameAndFindsEveryName) {
    test_support::ProcessResult r = test_support::RunProcess(
        KILN_BINARY_DIR "/runner", {"-game", KILN_GAME_DATA_FILE},
        {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "KILNWORKS_TEST_FRAME_LIMIT=30"});
    std::string missing;
    for (const std::string& line : Unresolved(r.out))
        missing += "\n  " + line;
    EXPECT_TRUE(missing.empty()) << "names the game uses and the runner lacks:" << missing;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Entering main loop"), std::string::npos) << r.out;
}

// Every data file the build makes, started as a player starts it and ended after its first frames: the
// output holds nothing that reads as a fault when nothing failed (a body without a shape, a layer the
// room lacks, the scripts' bookkeeping at exit). Each runs on a save folder of its own, empty.
TEST(GameRunner, EveryRoomStartsAndEndsWithoutAFaultLine) {
    const std::string saves = "/tmp/kiln_game_data_quiet_" + std::to_string(getpid());
    const char* files[] = {KILN_GAME_DATA_FILE,         KILN_WORM_TEST_DATA_FILE,
                           KILN_PROPS_TEST_DATA_FILE,   KILN_BINARY_DIR "/game/fields_test.win",
                           KILN_TERRAIN_TEST_DATA_FILE, KILN_CAMERA_TEST_DATA_FILE,
                           KILN_FLOW_TEST_DATA_FILE,    KILN_MENUS_TEST_DATA_FILE};
    const char* faults[] = {"no vertices", "not found", "Script_Free", "ERROR", "rror "};
    for (const char* file : files) {
        std::filesystem::remove_all(saves);
        const test_support::ProcessResult r =
            test_support::RunProcess(KILN_BINARY_DIR "/runner", {"-game", file},
                                     {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                                      "KILNWORKS_TEST_FRAME_LIMIT=90", "XDG_DATA_HOME=" + saves});
        EXPECT_EQ(r.code, 0) << file << "\n" << r.out;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);)
            for (const char* fault : faults)
                EXPECT_EQ(line.find(fault), std::string::npos) << file << ": " << line;
    }
    std::filesystem::remove_all(saves);
}

// The game's own save slot damaged by hand, as players report it: a checkpoint of huge or invalid numbers
// once ended the game at every start (or reached a conversion outside the integer range); or cut short,
// emptied or overwritten with garbage. The runner started as a player starts it sets the file aside,
// says so on its output (it was set aside without a word, so the player's progress vanished unexplained),
// leaves the other slots alone and plays the world.
TEST(GameRunner, ADamagedSaveSlotIsSetAsideAndTheWorldPlays) {
    const std::string saves = "/tmp/kiln_game_data_slot_" + std::to_string(getpid());
    const std::string other = "[spawn]\r\nx=\"300.000000\"\r\ny=\"400.000000\"\r\n";
    const std::string texts[] = {"[spawn]\r\nx=1e308\r\ny=nan\r\n", "[spawn]\r\nx=-2147483649\r\ny=0\r\n",
                                 "[spawn]\r\nx=\"800.000000\"\r\ny", "",
                                 std::string("\x00\x01\xff\xfe=garbage\n\x7f[[\n", 16)};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        std::filesystem::remove_all(saves);
        std::filesystem::create_directories(saves + "/Kilnworks");
        std::ofstream(saves + "/Kilnworks/save1.ini", std::ios::binary) << text;
        std::ofstream(saves + "/Kilnworks/save2.ini", std::ios::binary) << other;
        const test_support::ProcessResult r =
            test_support::RunProcess(KILN_BINARY_DIR "/runner", {"-game", KILN_GAME_DATA_FILE},
                                     {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                                      "KILNWORKS_TEST_FRAME_LIMIT=90", "XDG_DATA_HOME=" + saves});
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.out.find("rror"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("save1.ini is damaged: set aside as save1.ini.damaged"), std::string::npos)
            << r.out;
        EXPECT_TRUE(std::filesystem::exists(saves + "/Kilnworks/save1.ini.damaged"));
        std::ifstream in(saves + "/Kilnworks/save2.ini", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), other) << "another slot is kept";
    }
    std::filesystem::remove_all(saves);
}

// A generated sound's samples (mono 16-bit PCM of the game's generated folder), in [-1, 1).
std::vector<double> Samples(const std::string& name) {
    const std::vector<uint8_t> bytes = ReadAll(KILN_BINARY_DIR "/game/generated/sound/" + name + ".wav");
    std::vector<double> out;
    for (size_t i = 44; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8) / 32768.0);
    return out;
}
// The power of 511 frequencies (bins 1 to 511 of a 4096-sample window) from a sample on.
std::vector<double> Spectrum(const std::vector<double>& x, size_t from) {
    constexpr size_t kN = 4096;
    std::vector<double> power;
    for (size_t k = 1; k < 512; ++k) {
        double re = 0, im = 0;
        for (size_t i = 0; i < kN && from + i < x.size(); ++i) {
            re += x[from + i] * std::cos(2 * M_PI * static_cast<double>(k * i) / kN);
            im += x[from + i] * std::sin(2 * M_PI * static_cast<double>(k * i) / kN);
        }
        power.push_back(re * re + im * im);
    }
    return power;
}
// The largest share of the power that one frequency holds: near 1 for a steady tone, small for noise.
double TopFrequencyShare(const std::vector<double>& x, size_t from) {
    double top = 0, total = 0;
    for (double p : Spectrum(x, from))
        top = std::max(top, p), total += p;
    return total > 0 ? top / total : 1;
}
// How flat the spectrum is (its geometric over its arithmetic mean): 0 for one tone, even a swept one,
// near 1 for white noise.
double Flatness(const std::vector<double>& x) {
    const std::vector<double> power = Spectrum(x, 0);
    double logs = 0, sum = 0;
    for (double p : power)
        logs += std::log(p + 1e-20), sum += p;
    const double n = static_cast<double>(power.size());
    return sum > 0 ? std::exp(logs / n) / (sum / n) : 0;
}

// What a player hears: the sounds that loop along the world (the line sounds by the water, the sun's
// roar) are moving noise that runs on from its end into its start, not a steady test tone; impacts,
// bites, headbutts, a worm's body forming and the cannon's launch are knocks, loud at once and gone.
TEST(GameSounds, LoopsRushAndImpactsKnock) {
    for (const char* name : {"sndLine", "sndSunLoop"}) {
        SCOPED_TRACE(name);
        const std::vector<double> x = Samples(name);
        ASSERT_GT(x.size(), 22050u * 2) << "a loop of seconds";
        EXPECT_LT(TopFrequencyShare(x, 0), 0.1);
        EXPECT_LT(TopFrequencyShare(x, x.size() / 2), 0.1);
        EXPECT_LT(std::fabs(x.front() - x.back()), 0.15) << "the end runs into the start";
        double peak = 0;
        for (double v : x)
            peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.2);
        EXPECT_LT(peak, 0.99) << "never clipped";
    }
    for (const char* name : {"sndImpactA1", "sndImpactB2", "sndImpactC3", "sndImpactD7", "sndBite1",
                             "sndHeadbutt2", "sndBody3", "sndCannonLaunch"}) {
        SCOPED_TRACE(name);
        const std::vector<double> x = Samples(name);
        ASSERT_GT(x.size(), 1000u);
        const size_t n = x.size(), part = n * 2 / 5;
        double head = 0, tail = 0;
        for (size_t i = 0; i < part; ++i) {
            head += x[i] * x[i];
            tail += x[n - 1 - i] * x[n - 1 - i];
        }
        EXPECT_GT(head, 8 * tail) << "a knock dies away";
        EXPECT_LT(TopFrequencyShare(x, 0), 0.5) << "and is no pure tone";
        EXPECT_GT(Flatness(x), 0.002) << "it holds noise, not one swept tone";
    }
}

// The strongest note (a MIDI number from 28 to 99) of a 2048-sample stretch, by the Goertzel filter of
// each note's frequency over the Hann-windowed samples.
int DominantPitch(const std::vector<double>& x, size_t from) {
    constexpr size_t kN = 2048;
    int best = 0;
    double bestPower = 0;
    for (int note = 28; note < 100; ++note) {
        const double w = 2 * M_PI * 440 * std::pow(2.0, (note - 69) / 12.0) / 22050;
        const double coeff = 2 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (size_t i = 0; i < kN && from + i < x.size(); ++i) {
            const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / kN);
            const double s0 = hann * x[from + i] + coeff * s1 - s2;
            s2 = s1, s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
        if (power > bestPower) bestPower = power, best = note;
    }
    return best;
}
// A mushroom's bounce boings: its pitch leaps up and settles lower (no steady tone), then it dies away.
TEST(GameSounds, ABounceBoings) {
    const std::vector<double> x = Samples("sndBounce");
    ASSERT_GT(x.size(), 3 * 2048u);
    const int start = DominantPitch(x, 0), leap = DominantPitch(x, 1024),
              settled = DominantPitch(x, x.size() - 2048 * 2);
    EXPECT_GT(leap, start) << "it leaps up";
    EXPECT_LT(settled, leap) << "and settles";
    double head = 0, tail = 0;
    for (size_t i = 0; i < x.size() / 4; ++i)
        head += x[i] * x[i], tail += x[x.size() - 1 - i] * x[x.size() - 1 - i];
    EXPECT_GT(head, 4 * tail) << "it dies away";
}
double Rms(const std::vector<double>& x, size_t from, size_t n) {
    double sum = 0;
    for (size_t i = from; i < from + n && i < x.size(); ++i)
        sum += x[i] * x[i];
    return std::sqrt(sum / static_cast<double>(n));
}

// The music as a player hears it: every music sound moves through notes (its strongest note changes over
// time, no steady test tone). Background music loops without a click where its end meets its start; the
// layered tracks' parts are loops of one length, so they stay aligned (their third parts also play
// together as one track); the single-part loops run long. The phrases that a trigger or a cannon plays
// once end in silence, for the music manager takes their end for the end of the override.
TEST(GameSounds, MusicMovesLoopsCleanlyAndPhrasesEnd) {
    enum Kind { Layer, Loop, Phrase };
    struct Music {
        std::string name;
        Kind kind;
    };
    std::vector<Music> music = {{"sndTrackLoop", Loop},
                                {"sndTrackEnd", Loop},
                                {"sndCannonMusic", Phrase},
                                {"sndOverrideTrack", Phrase},
                                {"sndTriggerTrack", Phrase}};
    for (int track = 0; track < 3; ++track)
        for (int part = 0; part < 4; ++part)
            music.push_back({"sndTrack" + std::to_string(track) + "Part" + std::to_string(part), Layer});
    size_t layerLength = 0;
    for (const Music& m : music) {
        SCOPED_TRACE(m.name);
        const std::vector<double> x = Samples(m.name);
        ASSERT_GT(x.size(), 22050u * 3) << "seconds of music";
        std::set<int> notes;
        for (size_t from = 0; from + 2048 < x.size(); from += 22050 / 4)
            if (Rms(x, from, 2048) > 0.01) notes.insert(DominantPitch(x, from));
        EXPECT_GE(notes.size(), 4u) << "notes that change, not one tone";
        double peak = 0;
        for (double v : x)
            peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.15);
        EXPECT_LT(peak, 0.99) << "never clipped";
        if (m.kind == Phrase) {
            EXPECT_LT(x.size(), 22050u * 15) << "a phrase, soon over";
            EXPECT_LT(Rms(x, x.size() - 1100, 1100), 0.002) << "its last 50 ms are silent";
            EXPECT_EQ(x.back(), 0);
            continue;
        }
        // The step from the last sample to the first is no larger than 99 in 100 steps inside the loop.
        std::vector<double> steps;
        for (size_t i = 1; i < x.size(); ++i)
            steps.push_back(std::fabs(x[i] - x[i - 1]));
        std::nth_element(steps.begin(), steps.begin() + steps.size() * 99 / 100, steps.end());
        EXPECT_LE(std::fabs(x.front() - x.back()), steps[steps.size() * 99 / 100]) << "no click at the seam";
        if (m.kind == Loop) {
            EXPECT_GT(x.size(), 22050u * 12) << "a long loop of its own";
        } else {
            if (layerLength == 0) layerLength = x.size();
            EXPECT_EQ(x.size(), layerLength) << "every part of the layered tracks is as long as the others";
        }
    }
}

// The first frames of the game in a real window: room 0's game manager moves the game on to its default
// room, the game world, at the end of the first frame; the world's paper background fills the screen.
TEST(GameRunner, FirstFramesInARealWindowUnderXvfb) {
#ifndef KILN_HAVE_X11
    GTEST_SKIP() << "built without X11";
#else
    const int w = 1280, h = 720;
    xvfb::Server server(w, h);
    if (!server.Ready()) GTEST_SKIP() << server.Failure();
    const pid_t runner = server.StartRunner(KILN_BINARY_DIR "/runner", {"-game", KILN_GAME_DATA_FILE}, 1200);
    // The paper's colour, and no longer the first room's.
    auto count = [](const std::vector<uint32_t>& shot, int* paper, int* first) {
        *paper = *first = 0;
        for (uint32_t p : shot) {
            const int r = p & 0xFF, g = (p >> 8) & 0xFF, b = (p >> 16) & 0xFF;
            *paper += r > 225 && g > 215 && b > 195 && r > b; // light and warm
            *first += (p & 0xFFFFFF) == 0x3C2A1Eu;
        }
    };
    // Wait for the window's first drawn frames, then for the world to be shown: it opens over a few
    // seconds of frames, so the picture is taken once the paper covers a quarter of the screen (or
    // after 20 s, when the checks below fail).
    std::vector<uint32_t> shot;
    for (int attempt = 0; attempt < 300 && server.Grab(shot) < w * h / 2; ++attempt)
        usleep(50000);
    int paper = 0, first = 0;
    for (int attempt = 0; attempt < 200; ++attempt) {
        usleep(100000);
        server.Grab(shot);
        count(shot, &paper, &first);
        if (paper > w * h / 4 && first == 0) break;
    }
    int status = 0;
    const bool ended = waitpid(runner, &status, WNOHANG) == runner;
    if (!ended) {
        kill(runner, SIGTERM);
        waitpid(runner, &status, 0);
    }
    const std::string file = test_support::ScreenshotDir() + "/game_first_frames.png";
    test_support::WritePng(file, shot, w, h);
    ASSERT_EQ(shot.size(), static_cast<size_t>(w) * h);
    EXPECT_GT(paper, w * h / 4) << "the world's paper; picture in " << file;
    EXPECT_EQ(first, 0) << file;
    EXPECT_FALSE(ended && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "the runner failed: " << status;
#endif
}

} // namespace game_game_data_test
} // namespace game_test
