// Object definitions and rooms for a data file: the OBJT and ROOM chunk writers and a whole-file
// build that adds them to a game description.
#pragma once
#include "builder/Builder_Rooms.h"
#include "builder/GameData.h"
#include <cstdint>
#include <string>
#include <vector>

namespace kiln {

// One event handler: its type, subtype and the code index of its action (-1: no code).
struct EventDesc {
    int32_t type = 0;
    int32_t subtype = 0;
    int32_t code = -1;
};

// An object's physics body as the room's physics world makes it for each instance. Shape 0 circle,
// 1 box, 2 a convex polygon through `points` (x, y pairs in sprite pixels).
struct ObjectPhysicsDesc {
    bool enabled = false; // "uses physics"
    bool sensor = false;
    int32_t shape = 1;
    float density = 0.5f, restitution = 0.1f, friction = 0.2f;
    int32_t group = 0;
    float linearDamping = 0.1f, angularDamping = 0.1f;
    bool awake = true, kinematic = false;
    std::vector<float> points;
};

struct ObjectDesc {
    std::string name;
    int32_t sprite = -1;
    bool visible = true;
    bool managed = false;
    bool solid = false;
    int32_t depth = 0;
    bool persistent = false;
    int32_t parent = -1;
    int32_t mask = -1;
    std::vector<EventDesc> events;
    ObjectPhysicsDesc physics;
    bool present = true; // false: an empty slot
};

struct WorldDescription {
    std::vector<ObjectDesc> objects;
    std::vector<RoomDesc> rooms;
    std::vector<BackgroundDesc> backgrounds; // BGND (written only when there are some)
};

void WriteOBJT(DataFileWriter& w, const GameDescription& g, const WorldDescription& world);
void WriteROOM(DataFileWriter& w, const GameDescription& g, const WorldDescription& world);

// The whole data file with the game's chunks, then BGND, OBJT and ROOM.
std::vector<uint8_t> BuildDataFile(const GameDescription& game, const WorldDescription& world);

} // namespace kiln
