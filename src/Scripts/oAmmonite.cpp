// oAmmonite: the constant strings of its compilation units (its routines join them here).
#include "Scripts/Scripts_Table.h"

// oAmmonite's PreCreate.
namespace oAmmonite_PreCreate_0 {
kit::ConstString treasure_id{"oAmmonite_PreCreate_0", "ammonite"};
} // namespace oAmmonite_PreCreate_0

// Its compiled routines (none yet).
const kit::RoutineList& oAmmonite_Routines() {
    static const kit::RoutineList list{"oAmmonite", nullptr, 0};
    return list;
}
