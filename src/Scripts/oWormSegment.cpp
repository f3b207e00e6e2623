// oWormSegment: the constant strings of its compilation units (its routines join them here).
#include "Scripts/Scripts_Table.h"

// oWormSegment's Create.
namespace oWormSegment_Create_0 {
kit::ConstString move{"oWormSegment_Create_0", "move"};
kit::ConstString size{"oWormSegment_Create_0", "size"};
} // namespace oWormSegment_Create_0

// Its compiled routines (none yet).
const kit::RoutineList& oWormSegment_Routines() {
    static const kit::RoutineList list{"oWormSegment", nullptr, 0};
    return list;
}
