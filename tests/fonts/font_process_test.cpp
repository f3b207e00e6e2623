// The runner process reads a builder-made game's FONT chunk at start-up and its scripts measure
// with the data-file font and add a run-time font found through fontconfig.
#include "kiln_test_paths.h"
#include "builder/Builder_Assembler.h"
#include "builder/Builder_Objects.h"
#include "builder/GameData.h"
#include "fonts/font_support.h"
#include "run_process.h"
#include "startup/fixture.h"
#include <gtest/gtest.h>

namespace fonts_process_test {
namespace {

// Arguments are pushed last to first, so font_add gets its file name from the final push. A call's
// result stays on the stack: the width from string_width and the name from font_get_name each
// become the second argument of show_debug_message, filling {0}.
const char* const kGame = R"(
.code kwl_Object_oText_Create_0
    push.i 0
    conv.i.v
    call draw_set_font 1
    popz.v
    push.s "abc"
    conv.s.v
    call string_width 1
    push.s "width {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.i 127
    conv.i.v
    push.i 32
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 12
    conv.i.v
    push.s "DejaVuSans.ttf"
    conv.s.v
    call font_add 6
    call font_get_name 1
    push.s "added {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.i 0
    conv.i.v
    call game_end 1
    popz.v
    exit
)";

TEST(FontProcess, TheRunnerReadsFontsAndScriptsUseThem) {
    kiln::AsmProgram program;
    std::string error;
    ASSERT_TRUE(kiln::Assemble(kGame, program, error)) << error;
    kiln::GameDescription game = startup_test::CompiledGame();
    game.name = "FontGame";
    game.version = 17;
    game.roomOrder = {0};
    // The only font in the data file, so it takes index 0, which the script passes to
    // draw_set_font.
    game.fonts = {fonts_support::MonoFont("fntMono", 7)};
    std::vector<kiln::AsmSymbolUse> strings = kiln::AddAssembledCode(program, game);
    kiln::WorldDescription world;
    kiln::ObjectDesc text;
    text.name = "oText";
    text.events = {kiln::EventDesc{0, 0, 0}};
    kiln::RoomDesc room;
    room.name = "rMain";
    // The script is the object's Create code, so it runs only because the room holds an instance.
    room.instances = {{16, 16, 0, 100001}};
    world.objects = {text};
    world.rooms = {room};
    std::string file =
        startup_test::WriteFile("font_game.win", kiln::BuildAssembledDataFile(game, world, strings));
    // SDL's offscreen and dummy drivers let the runner start without a display or a sound device.
    test_support::ProcessResult r = test_support::RunProcess(
        KILN_BINARY_DIR "/runner", {"-game", file}, {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"});
    EXPECT_EQ(r.code, 0) << r.out;
    // Three glyphs that each advance 7 give 21; the newline keeps a longer number such as 210 from
    // matching.
    EXPECT_NE(r.out.find("width 21\n"), std::string::npos) << r.out;
    // Run-time fonts are named after their slot, and fntMono already holds slot 0.
    EXPECT_NE(r.out.find("added __newfont1\n"), std::string::npos) << r.out;
}

} // namespace
} // namespace fonts_process_test
