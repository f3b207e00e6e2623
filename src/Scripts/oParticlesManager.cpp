// oParticlesManager: the constant strings of its compilation units (its routines join them here).
#include "Scripts/Scripts_Table.h"

// oParticlesManager's Room Start.
namespace oParticlesManager_Other_4 {
kit::ConstString Managers{"oParticlesManager_Other_4", "Managers"};
kit::ConstString Dirt{"oParticlesManager_Other_4", "Dirt"};
} // namespace oParticlesManager_Other_4

// Its compiled routines (none yet).
const kit::RoutineList& oParticlesManager_Routines() {
    static const kit::RoutineList list{"oParticlesManager", nullptr, 0};
    return list;
}
