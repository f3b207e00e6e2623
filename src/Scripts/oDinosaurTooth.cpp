// oDinosaurTooth: the constant strings of its compilation units (its routines join them here).
#include "Scripts/Scripts_Table.h"

// oDinosaurTooth's PreCreate.
namespace oDinosaurTooth_PreCreate_0 {
kit::ConstString treasure_id{"oDinosaurTooth_PreCreate_0", "dinosaurtooth"};
} // namespace oDinosaurTooth_PreCreate_0

// Its compiled routines (none yet).
const kit::RoutineList& oDinosaurTooth_Routines() {
    static const kit::RoutineList list{"oDinosaurTooth", nullptr, 0};
    return list;
}
