// Fuzz target: the data file's two passes over arbitrary bytes. Every input must end in a clean
// success or a clean failure: no read or write outside the image, no hang. Everything a load makes is
// freed before the next input, in the runner's shutdown order, so that nothing of one input (a
// timeline's code unit, a path) outlives the image it points into. Mutations keep the container sound
// and change what the chunks hold (form_mutator.h), so most inputs reach the readers' cross-references.
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Register.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"
#include <cstring>
#include "form_mutator.h"
#include "fuzz_teardown.h"

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
    return FormMutate(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        g_ConsoleStdoutOff = true;
        g_ErrorDialogOff = true;
        g_CompiledMode = false; // bytecode mode walks the most of the file
        g_GCHeadless = true;    // no collector thread
        RegisterAllBuiltins();  // with them the chunk readers the runner installs (objects, rooms, paths,
                                // timelines)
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
