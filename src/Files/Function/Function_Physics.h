// The physics builtins: 98 script functions over the current room's world, its bodies, the fixture
// definitions, the joints and the particles, registered in one fixed order by Physics_RegisterBuiltins.
#pragma once
#include <cstdint>
#include "Files/Code/Code_Function.h"

class IBuffer;
class CInstance;
class CPhysicsWorld;

void Physics_RegisterBuiltins();

// How the particle-data builtins find a buffer by its index: the buffer table's own lookup
// (Buffer_Get) from the start; tests may point it at a table of their own.
extern IBuffer* (*g_PhysicsFindBuffer)(int32_t index);

// One row of a registration table.
struct PhysicsBuiltinRow {
    const char* name;
    TRoutine routine;
    int32_t argc;
};
// The particle builtins, in registration order (rows 55 to 98).
const PhysicsBuiltinRow* Physics_ParticleBuiltins(int32_t* count);

// -1 the calling instance, -2 the other, 0 to 99999 the first instance of that object (its own or a
// descendant's), 100000 and above the instance with that id; null when none.
CInstance* Physics_FindInstance(int32_t number, CInstance* self, CInstance* other);
// Whether a target walk or a caller gave an instance (not the global object or a struct).
bool Physics_IsInstance(const CInstance* instance);
