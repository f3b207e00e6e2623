// The runner as shipped: a bytecode game whose data file names the game's achievement library and
// the fixture library in its EXTN chunk, calls them by name through the extension index space,
// and records a surface into a GIF.
#include <sys/stat.h>
#include <unistd.h>
#include "builder/Builder_Assembler.h"
#include "builder/Builder_Objects.h"
#include "extension/extension_support.h"
#include "product/product_support.h"
#include "kiln_test_paths.h"
#include "run_process.h"
#include "startup/fixture.h"

namespace extension_extension_process_test {

std::string Show(const std::string& label) {
    return "push.s \"" + label + "={0}\"\nconv.s.v\ncall show_debug_message 2\npopz.v\n";
}

// `marker`: the file a shell command would make if the game could reach the C library's system.
std::string CreateEvent(const std::string& marker) {
    std::string code = ".code kwl_Object_oExt_Create_0\n";
    code += "push.s \"touch " + marker + "\"\nconv.s.v\ncall fixture_shell 1\n" + Show("fixture_shell");
    for (const char* f : {"steam_init", "steam_stats_ready", "steam_update"})
        code += std::string("call ") + f + " 0\n" + Show(f);
    code += "push.s \"ACH_WORM\"\nconv.s.v\ncall steam_set_achievement 1\n" + Show("steam_set_achievement");
    code += "call fixture_counter 0\n" + Show("fixture_counter");
    code += "push.s \"B\"\nconv.s.v\npush.d 4\nconv.d.v\ncall fixture_sum 2\n" + Show("fixture_sum");
    // A surface of 24 x 24 into a GIF, saved to a buffer and then to the save folder.
    code +=
        "push.d 24\nconv.d.v\npush.d 24\nconv.d.v\ncall surface_create 2\npop.v.v global.ext_surface\n"
        "push.d 24\nconv.d.v\npush.d 24\nconv.d.v\ncall gif_open 2\npop.v.v global.ext_gif\n"
        "push.d 12\nconv.d.v\npush.v global.ext_surface\npush.v global.ext_gif\ncall gif_add_surface 3\n" +
        Show("gif_add_surface") +
        "push.v global.ext_gif\ncall gif_save_buffer 1\npop.v.v global.ext_buffer\n"
        "push.s \"capture.gif\"\nconv.s.v\npush.v global.ext_buffer\ncall buffer_save 2\npopz.v\n"
        "push.v global.ext_buffer\ncall buffer_get_size 1\n" +
        Show("gif_bytes");
    code += "exit\n.code kwl_Object_oExt_Step_0\npush.d 5\nconv.d.v\ncall game_end 1\npopz.v\nexit\n";
    return code;
}

kiln::ExtensionFunctionDesc Fn(const char* name, uint32_t id, std::vector<uint32_t> args = {},
                               const char* external = "") {
    kiln::ExtensionFunctionDesc f;
    f.name = name;
    f.externalName = external;
    f.id = id;
    f.argTypes = std::move(args);
    return f;
}

TEST(ExtensionProcess, TheRunnerBindsAndCallsTheGamesLibraries) {
    char tmpl[] = "/tmp/kiln_ext_game_XXXXXX";
    const std::string folder = mkdtemp(tmpl);
    const std::string marker = folder + "/shell_ran";
    kiln::AsmProgram program;
    std::string error;
    ASSERT_TRUE(kiln::Assemble(CreateEvent(marker), program, error)) << error;
    kiln::GameDescription game = startup_test::CompiledGame();
    game.name = "ExtensionGame";
    game.roomOrder = {0};
    std::vector<kiln::AsmSymbolUse> strings = kiln::AddAssembledCode(program, game);
    kiln::ExtensionPackageDesc store;
    store.name = "Achievements";
    kiln::ExtensionFileDesc storeFile;
    storeFile.fileName = "libachievements.so";
    storeFile.functions = {Fn("steam_init", 0), Fn("steam_update", 1), Fn("steam_stats_ready", 2),
                           Fn("steam_set_achievement", 3, {1}), Fn("steam_reset_all_stats_achievements", 4)};
    store.files = {storeFile};
    kiln::ExtensionPackageDesc fixture;
    fixture.name = "Fixture";
    kiln::ExtensionFileDesc fixtureFile;
    fixtureFile.fileName = "libfixture.so";
    fixtureFile.initName = "fixture_counter"; // the initialisation hook counts once before the game
    // fixture_shell names a function of the C library that the fixture library links: not bound.
    fixtureFile.functions = {Fn("fixture_counter", 10, {}, "counter"),
                             Fn("fixture_sum", 11, {0, 1}, "shape_d_2_2"),
                             Fn("fixture_shell", 12, {1}, "system")};
    fixture.files = {fixtureFile};
    game.extensions = {store, fixture};
    kiln::WorldDescription world;
    kiln::ObjectDesc object;
    object.name = "oExt";
    object.events = {kiln::EventDesc{0, 0, 0}, kiln::EventDesc{3, 0, 1}};
    kiln::RoomDesc room;
    room.name = "rMain";
    room.instances = {{16, 16, 0, 100001}};
    world.objects = {object};
    world.rooms = {room};

    const std::vector<uint8_t> bytes = kiln::BuildAssembledDataFile(game, world, strings);
    const std::string file = folder + "/ext.win";
    FILE* f = fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    ext_test::CopyFile(KILN_ACHIEVEMENTS, folder + "/libachievements.so");
    ext_test::CopyFile(KILN_EXTENSION_FIXTURE, folder + "/libfixture.so");
    mkdir((folder + "/home").c_str(), 0755);

    test_support::ProcessResult r = test_support::RunProcess(
        KILN_BINARY_DIR "/runner", {"-game", file},
        {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + folder + "/home"});
    EXPECT_EQ(r.code, 5) << r.out;
    const char* const lines[] = {
        "steam_init=1\n",      "steam_stats_ready=0\n", "steam_update=1\n",   "steam_set_achievement=0\n",
        "fixture_counter=2\n", "fixture_sum=136\n",     "gif_add_surface=0\n"};
    for (const char* line : lines)
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    EXPECT_NE(r.out.find("fixture initialised with 100 slots"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Refusing to bind function \"system\": \""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("fixture_shell=0\n"), std::string::npos) << r.out;
    struct stat st;
    EXPECT_NE(stat(marker.c_str(), &st), 0) << "the shell command ran";
    EXPECT_EQ(r.out.find("unable to find function"), std::string::npos) << r.out;
    // The GIF reached the save folder and is a GIF.
    const std::string saved = folder + "/home/ExtensionGame/capture.gif";
    FILE* g = fopen(saved.c_str(), "rb");
    ASSERT_NE(g, nullptr) << saved << "\n" << r.out;
    char head[6] = {};
    EXPECT_EQ(fread(head, 1, 6, g), 6u);
    fclose(g);
    EXPECT_EQ(std::string(head, 6), "GIF89a");
    std::string cmd = "rm -rf '" + folder + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

// GIFs the game never saved (one with frames, one empty) are dropped when it ends: the game ends as
// any other, with no error about the buffers they were being written into, and a buffer of the
// game's own is still there for them to be released beside.
TEST(ExtensionProcess, GifsNeverSavedAreDroppedWhenTheGameEnds) {
    const std::string code =
        ".code kwl_Object_oGif_Create_0\n"
        "push.d 32\nconv.d.v\npush.d 32\nconv.d.v\ncall surface_create 2\npop.v.v global.s\n"
        "push.d 32\nconv.d.v\npush.d 32\nconv.d.v\ncall gif_open 2\npop.v.v global.g\n"
        "push.d 32\nconv.d.v\npush.d 32\nconv.d.v\ncall gif_open 2\npopz.v\n"
        "push.d 1\nconv.d.v\npush.d 1\nconv.d.v\npush.d 64\nconv.d.v\ncall buffer_create 3\npopz.v\n"
        "push.d 0\nconv.d.v\npush.d 0\nconv.d.v\npush.d 0\nconv.d.v\npush.d 2\nconv.d.v\n"
        "push.v global.s\npush.v global.g\ncall gif_add_surface 6\n" +
        Show("gif_add_surface") + "exit\n.code kwl_Object_oGif_Step_0\ncall game_end 0\npopz.v\nexit\n";
    const std::string file = startup_test::WriteFile(
        "gif_unsaved.win",
        product_test::AssembledGame(
            code, product_test::BaseGame("GifUnsaved"),
            product_test::OneObjectWorld("oGif", {{0, 0, 0}, {3, 0, 1}}, {{0, 0, 0, 100001}})));
    test_support::ProcessResult r = product_test::RunRunner(file);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("gif_add_surface=0\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Illegal Buffer Index"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
}

} // namespace extension_extension_process_test
