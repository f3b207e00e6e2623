// Fuzz target: the data file's two passes over arbitrary bytes. Every input must end in a clean
// success or a clean failure: no read or write outside the image, no hang.
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"
#include <cstring>
#include "fuzz_teardown.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        g_ConsoleStdoutOff = true;
        g_ErrorDialogOff = true;
        g_CompiledMode = false; // bytecode mode walks the most of the file
        g_GCHeadless = true;    // no collector thread
        return true;
    }();
    (void)once;
    uint8_t* image = static_cast<uint8_t*>(MemAlloc(size + 128, __FILE__, __LINE__, true));
    if (size) memcpy(image, data, size);
    GameData_SetImage(image, size);
    if (GameData_PreScan(image, size)) GameData_ProcessChunks(image, size);
    FuzzReleaseGame();
    return 0;
}
