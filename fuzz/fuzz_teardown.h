// What the runner's shutdown releases of a loaded game before the image goes, in its order: the
// fuzz targets free it after every input.
#pragma once
#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Resources.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Path/Path_Main.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sequence/AnimCurve.h"
#include "Files/Sequence/Sequence_Object.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Support/Support_Tags.h"
#include "Files/Timeline/Timeline.h"
#include "fuzz_init.h"

inline void FuzzReleaseGame() {
    Run_FreeRoomStates();
    Room_ResetAll();
    Background_ResetAll();
    InstanceIdMap_DeleteAll();
    Object_FreeAll();
    TimeLine_FreeAll(); // timelines hold code units too
    Path_Shutdown();
    MPGrid_FreeAll();
    Script_Free();
    Code_FreeTable();
    Particles_Shutdown();         // systems, types and the PSEM/PSYS assets
    Audio_Shutdown();             // sound assets and groups
    Extension_Clear();            // the EXTN packages
    Font_Shutdown();              // fonts hold page records of the image
    Sprite_FreeAll();             // sprites and their frame and vector textures
    GraphicsResources_Shutdown(); // textures, groups and shaders
    AnimCurve_Shutdown();         // curves, sequences and tags
    Sequence_Shutdown();
    TagManager::Reset();
    GameData_Shutdown();
    ScriptError_Reset();
    FuzzCollectNowAndThen();
}
