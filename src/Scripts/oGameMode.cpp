// oGameMode: the constant strings of its compilation units (its routines join them here).
#include "Scripts/Scripts_Table.h"

// oGameMode's Create with its methods.
namespace oGameMode_Create_0 {
kit::ConstString save{"oGameMode_Create_0", "save"};
kit::ConstString ini{"oGameMode_Create_0", ".ini"};
kit::ConstString spawn{"oGameMode_Create_0", "spawn"};
kit::ConstString x{"oGameMode_Create_0", "x"};
kit::ConstString y{"oGameMode_Create_0", "y"};
kit::ConstString spawnList{"oGameMode_Create_0", "spawnList"};
kit::ConstString underscore{"oGameMode_Create_0", "_"};
kit::ConstString treasure{"oGameMode_Create_0", "treasure"};
kit::ConstString time{"oGameMode_Create_0", "time"};
kit::ConstString lastSaved{"oGameMode_Create_0", "lastSaved"};
kit::ConstString Worm{"oGameMode_Create_0", "Worm"};
kit::ConstString ForegroundSprites{"oGameMode_Create_0", "ForegroundSprites"};
kit::ConstString RespawnInstruction1{"oGameMode_Create_0", "RespawnInstruction1"};
kit::ConstString RespawnInstruction2{"oGameMode_Create_0", "RespawnInstruction2"};
} // namespace oGameMode_Create_0

// oGameMode's Room Start.
namespace oGameMode_Other_4 {
kit::ConstString spawnList{"oGameMode_Other_4", "spawnList"};
kit::ConstString underscore{"oGameMode_Other_4", "_"};
kit::ConstString treasure{"oGameMode_Other_4", "treasure"};
} // namespace oGameMode_Other_4

// oGameMode's Begin Step.
namespace oGameMode_Step_1 {
kit::ConstString Managers{"oGameMode_Step_1", "Managers"};
} // namespace oGameMode_Step_1

// Its compiled routines (none yet).
const kit::RoutineList& oGameMode_Routines() {
    static const kit::RoutineList list{"oGameMode", nullptr, 0};
    return list;
}
