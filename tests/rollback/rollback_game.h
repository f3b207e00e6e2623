// A two-player rollback game made with the builder and the assembler: a controller that starts the
// rollback game and ends it at a frame, and a managed player object whose Step reads its player's
// inputs and the simulation's random numbers into variables, an array and a struct.
#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "builder/Builder_Assembler.h"
#include "builder/Builder_Objects.h"
#include "builder/Builder_Rooms.h"
#include "startup/fixture.h"

namespace rollback_test {

// NETWORK: the controller asks for a network game (rollback_create_game(2, false)).
// NOISE: the player also copies a global counter (state the rollback session does not save).
inline std::string GameSource(int32_t endFrame, bool network, bool noise) {
    std::string s = R"asm(
.code kwl_Object_oCtrl_Create_0
    push.i 1
    conv.i.v
    call rollback_define_player 1
    popz.v
)asm";
    if (network)
        s += "    push:b 0\n    conv.b.v\n    push.i 2\n    conv.i.v\n    call rollback_create_game 2\n    "
             "popz.v\n";
    else
        s += "    push.i 2\n    conv.i.v\n    call rollback_create_game 1\n    popz.v\n";
    s += R"asm(    push.i 0
    conv.i.v
    pop.v.v global.noise
    exit
.code kwl_Object_oCtrl_Step_0
    push.b )asm" +
         std::string(network ? "rollback_confirmed_frame" : "rollback_current_frame") + R"asm(
    push.i ENDFRAME
    set.i.v ge
    bf keep
    push.b rollback_current_frame
    push.s "rollback game over at frame {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.i 7
    conv.i.v
    call game_end 1
    popz.v
keep: exit
.code kwl_Object_oPlayer_Create_0
    push.i 0
    conv.i.v
    pop.v.v self.tick
    push.i 0
    conv.i.v
    pop.v.v self.px
    push.i 0
    conv.i.v
    pop.v.v self.luck
    push.i 0
    conv.i.v
    push.i 8
    conv.i.v
    call array_create 2
    pop.v.v self.hist
    exit
.code kwl_Object_oPlayer_Step_0 args=0 locals=1 flags=0
    call rollback_get_input 0
    pop.v.v local.inp
    push.v self.tick
    push.i 1
    add.i.v
    pop.v.v self.tick
    push.v self.px
    push.s "right"
    conv.s.v
    push.v local.inp
    call variable_struct_get 2
    add.v.v
    push.s "space"
    conv.s.v
    push.v local.inp
    call variable_struct_get 2
    add.v.v
    push.v self.player_id
    add.v.v
    pop.v.v self.px
    push.v self.luck
    push.i 3
    conv.i.v
    call irandom 1
    add.v.v
    pop.v.v self.luck
    push.v self.px
    push.v self.tick
    push.i 8
    mod.i.v
    push.v self.hist
    call array_set 3
    popz.v
    push.v self.hist
    pop.v.v self.alias
)asm";
    if (noise)
        s += R"asm(    push.v global.noise
    push.i 1
    add.i.v
    pop.v.v global.noise
    push.v global.noise
    pop.v.v self.noise
)asm";
    s += "    exit\n";
    size_t at = s.find("ENDFRAME");
    s.replace(at, 8, std::to_string(endFrame));
    return s;
}

inline std::string BuildGame(const std::string& source, const char* file) {
    kiln::AsmProgram program;
    std::string error;
    EXPECT_TRUE(kiln::Assemble(source, program, error)) << error;
    kiln::GameDescription game = startup_test::CompiledGame();
    game.name = "RollbackGame";
    game.roomOrder = {0};
    game.lastInstanceId = 100100; // above the placed instance's id
    std::vector<kiln::AsmSymbolUse> strings = kiln::AddAssembledCode(program, game);
    kiln::WorldDescription world;
    kiln::ObjectDesc ctrl;
    ctrl.name = "oCtrl";
    ctrl.events = {kiln::EventDesc{0, 0, 0}, kiln::EventDesc{3, 0, 1}};
    // A Draw event appended to the source (after the player's events) runs every frame.
    if (source.find(".code kwl_Object_oCtrl_Draw_0") != std::string::npos) ctrl.events.push_back({8, 0, 4});
    kiln::ObjectDesc player;
    player.name = "oPlayer";
    player.managed = true;
    player.events = {kiln::EventDesc{0, 0, 2}, kiln::EventDesc{3, 0, 3}};
    kiln::RoomDesc room;
    room.name = "rMain";
    room.version = 2;
    room.instances = {{16, 16, 0, 100001}};
    kiln::LayerDesc layer;
    layer.id = 1;
    layer.name = "Instances";
    layer.named = true;
    layer.kind = kiln::LayerKind::Instances;
    layer.instances = {100001};
    room.layers = {layer};
    world.objects = {ctrl, player};
    world.rooms = {room};
    return startup_test::WriteFile(file, kiln::BuildAssembledDataFile(game, world, strings));
}

} // namespace rollback_test
