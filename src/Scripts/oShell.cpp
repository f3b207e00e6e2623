// oShell: the constant strings of its compilation units (its routines join them here).
#include "Scripts/Scripts_Table.h"

// oShell's PreCreate.
namespace oShell_PreCreate_0 {
kit::ConstString treasure_id{"oShell_PreCreate_0", "shell"};
} // namespace oShell_PreCreate_0

// Its compiled routines (none yet).
const kit::RoutineList& oShell_Routines() {
    static const kit::RoutineList list{"oShell", nullptr, 0};
    return list;
}
