// A bytecode game of one object in one room, written to a data file: the assembled source's first
// code unit is the object's Create event and its second the Step event; the room holds one instance
// (id 100001) at (16, 16), unless `instances` places others.
#pragma once
#include <string>
#include <vector>
#include "builder/Builder_Assembler.h"
#include "builder/Builder_Objects.h"
#include "startup/fixture.h"

namespace startup_test {

// The data file's path, or "" with the assembler's message in `error`.
inline std::string
OneObjectGameFile(const std::string& fileName, const std::string& gameName, const std::string& objectName,
                  const std::string& roomName, const std::string& source, std::string* error,
                  const std::vector<kiln::RoomInstanceDesc>& instances = {{16, 16, 0, 100001}}) {
    kiln::AsmProgram program;
    if (!kiln::Assemble(source, program, *error)) return "";
    kiln::GameDescription game = CompiledGame();
    game.name = gameName;
    game.roomOrder = {0};
    std::vector<kiln::AsmSymbolUse> strings = kiln::AddAssembledCode(program, game);
    kiln::WorldDescription world;
    kiln::ObjectDesc object;
    object.name = objectName;
    object.events = {kiln::EventDesc{0, 0, 0}, kiln::EventDesc{3, 0, 1}};
    kiln::RoomDesc room;
    room.name = roomName;
    room.instances = instances;
    world.objects = {object};
    world.rooms = {room};
    return WriteFile(fileName, kiln::BuildAssembledDataFile(game, world, strings));
}

} // namespace startup_test
