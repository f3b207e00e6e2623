// The runner process plays a builder-made game's sounds: a WAV and a compressed Ogg, both started
// by an object's Create event, each reported by an "Audio Playback Ended" event that the object
// receives through async_load; the game ends itself after both. With -noaudio the play gives -1 and
// the system status event says "unavailable". The start-up makes the main bus struct (none without audio).
#include "kiln_test_paths.h"
#include "audio/engine_support.h"
#include "builder/Builder_Assembler.h"
#include "builder/Builder_Objects.h"
#include "run_process.h"
#include "startup/fixture.h"

namespace audio_test {
namespace {

// Arguments are pushed last first, so the 0, 5, 0 before a play call are loop, priority and sound.
// The second play's result stays on the stack and becomes {1} of the "playing" message, under
// global.voice as {0}. The two events end the game with different codes: 2 once global.ended has
// counted two finished sounds, 3 from the status event when global.voice is below 0. The exit code
// thus tells which path ran.
const char* const kGame = R"(
.code kwl_Object_oPlayer_Create_0
    push.i 0
    conv.i.v
    pop.v.v global.ended
    push.i 0
    conv.i.v
    push.i 5
    conv.i.v
    push.i 0
    conv.i.v
    call audio_play_sound 3
    pop.v.v global.voice
    push.i 0
    conv.i.v
    push.i 5
    conv.i.v
    push.i 1
    conv.i.v
    call audio_play_sound 3
    push.v global.voice
    push.s "playing {0} {1}"
    conv.s.v
    call show_debug_message 3
    popz.v
    push.b audio_bus_main
    call typeof 1
    push.s "main bus {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
    exit
.code kwl_Object_oPlayer_Other_80
    push.s "was_stopped"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    push.s "asset_id"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    push.s "ended asset {0} stopped {1}"
    conv.s.v
    call show_debug_message 3
    popz.v
    push.v global.ended
    push.i 1
    add.i.v
    pop.v.v global.ended
    push.v global.ended
    push.i 2
    set.i.v eq
    bf wait
    push.i 2
    conv.i.v
    call game_end 1
    popz.v
wait: exit
.code kwl_Object_oPlayer_Other_75
    push.s "status"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    push.s "status {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.v global.voice
    push.i 0
    set.i.v lt
    bf keep
    push.i 3
    conv.i.v
    call game_end 1
    popz.v
keep: exit
)";

std::string BuildGame() {
    kiln::AsmProgram program;
    std::string error;
    // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns
    // a value; building goes on after a failure.
    EXPECT_TRUE(kiln::Assemble(kGame, program, error)) << error;
    kiln::GameDescription game = startup_test::CompiledGame();
    game.name = "AudioGame";
    game.roomOrder = {0};
    // The script plays sounds by number, so the order here matters: this one is 0, the Ogg 1. It
    // lasts 4410 frames, a tenth of a second, and its samples rise from 0 to 9900 every 100
    // frames.
    game.sounds.push_back(Sound(
        "snd_blip", Wave16(kRate / 10, [](int32_t t) { return static_cast<int16_t>((t % 100) * 100); })));
    game.sounds.push_back(Sound("snd_tune", Fixture("tone_short.ogg"), kLoadCompressed));
    std::vector<kiln::AsmSymbolUse> strings = kiln::AddAssembledCode(program, game);
    kiln::WorldDescription world;
    kiln::ObjectDesc player;
    player.name = "oPlayer";
    // The last number of each event is the place of its code in kGame: 0 Create, 1 Other_80, 2
    // Other_75. Reordering the .code blocks means changing these too.
    player.events = {kiln::EventDesc{0, 0, 0}, kiln::EventDesc{7, 80, 1}, kiln::EventDesc{7, 75, 2}};
    kiln::RoomDesc room;
    room.name = "rMain";
    room.instances = {{16, 16, 0, 100001}};
    world.objects = {player};
    world.rooms = {room};
    return startup_test::WriteFile("audio_game.win", kiln::BuildAssembledDataFile(game, world, strings));
}

TEST(AudioProcess, TheRunnerPlaysTheGamesSoundsToTheirEnd) {
    const std::string file = BuildGame();
    // SDL's offscreen and dummy drivers let the runner work on a machine without a display or
    // sound card.
    test_support::ProcessResult r = test_support::RunProcess(
        KILN_BINARY_DIR "/runner", {"-game", file}, {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"});
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find("playing 400001 400002\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("status available\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("main bus struct\n"), std::string::npos) << r.out; // made by the start-up
    // The two endings are searched for separately, so either sound may finish first.
    EXPECT_NE(r.out.find("ended asset 0 stopped 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ended asset 1 stopped 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("###game_end###2\n"), std::string::npos) << r.out;

    r = test_support::RunProcess(KILN_BINARY_DIR "/runner", {"-game", file, "-noaudio"},
                                 {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"});
    // Both runs load the same file, so it can go only now.
    unlink(file.c_str());
    // With no voice nothing ever ends, so global.ended stays 0 and only the status event can stop
    // the game.
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_NE(r.out.find("playing -1 -1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("status unavailable\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("main bus undefined\n"), std::string::npos) << r.out;
}

} // namespace
} // namespace audio_test
