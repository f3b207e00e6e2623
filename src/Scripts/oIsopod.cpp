// oIsopod: the constant strings of its compilation units (its routines join them here).
#include "Scripts/Scripts_Table.h"

// oIsopod's PreCreate.
namespace oIsopod_PreCreate_0 {
kit::ConstString treasure_id{"oIsopod_PreCreate_0", "isopod"};
} // namespace oIsopod_PreCreate_0

// Its compiled routines (none yet).
const kit::RoutineList& oIsopod_Routines() {
    static const kit::RoutineList list{"oIsopod", nullptr, 0};
    return list;
}
