// oPlanetCore: the constant strings of its compilation units (its routines join them here).
#include "Scripts/Scripts_Table.h"

// oPlanetCore's collision with oWormSegment.
namespace oPlanetCore_Collision_oWormSegment {
kit::ConstString BG_Objects{"oPlanetCore_Collision_oWormSegment", "BG_Objects"};
} // namespace oPlanetCore_Collision_oWormSegment

// Its compiled routines (none yet).
const kit::RoutineList& oPlanetCore_Routines() {
    static const kit::RoutineList list{"oPlanetCore", nullptr, 0};
    return list;
}
