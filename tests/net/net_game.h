// What the network's process tests share: the games they build (one object in one room, its code
// units assembled from text) and the replacement of the text's place-holders.
#pragma once
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "builder/Builder_Assembler.h"
#include "builder/Builder_Objects.h"
#include "startup/fixture.h"

namespace net_test {

inline void Replace(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A game of one object "oNet" placed in one room; its events take the source's code units in order.
inline std::string BuildNetGame(const std::string& name, const std::string& source,
                                const std::vector<kiln::EventDesc>& events) {
    kiln::AsmProgram program;
    std::string error;
    EXPECT_TRUE(kiln::Assemble(source, program, error)) << error;
    kiln::GameDescription game = startup_test::CompiledGame();
    game.name = "NetGame";
    game.roomOrder = {0};
    std::vector<kiln::AsmSymbolUse> strings = kiln::AddAssembledCode(program, game);
    kiln::WorldDescription world;
    kiln::ObjectDesc object;
    object.name = "oNet";
    object.events = events;
    kiln::RoomDesc room;
    room.name = "rMain";
    room.instances = {{16, 16, 0, 100001}};
    world.objects = {object};
    world.rooms = {room};
    return startup_test::WriteFile(name, kiln::BuildAssembledDataFile(game, world, strings));
}

} // namespace net_test
