// Fuzz target: the debug side file read beside a data file: its chunk walk (DBGI, SCPT, INST), then
// every instance's creation-code name and every code unit's debug record asked for. Every input
// must end in a kept file or a refusal, and every name handed out must end inside the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "Platform/MemoryManager.h"
#include "fuzz_init.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInitOnce();
    static TErrStreamConsole quiet;
    StartupConsole = &quiet;
    quiet.Clear();
    uint8_t* image = static_cast<uint8_t*>(MemAlloc(size ? size : 1, __FILE__, __LINE__, true));
    if (size) memcpy(image, data, size);
    if (!DebugInfo_Load(image, size)) {
        GameData_FreeImage(image); // a refused file stays the caller's, as at start-up
        return 0;
    }
    uint64_t held = 0;
    const uint8_t* file = DebugInfo_Image(&held);
    if (file != image || held != size) abort();
    uint32_t sum = 0;
    for (uint32_t n = 0; n < 4096; ++n)
        if (const char* name = DebugInfo_InstanceName(n)) {
            const size_t length = strlen(name);
            if (reinterpret_cast<const uint8_t*>(name) + length >= image + size) abort();
            sum += length;
        }
    for (int32_t i = -1; i < 4096; ++i)
        if (const uint8_t* record = DebugInfo_GetForCode(i)) {
            if (record < image || record >= image + size) abort();
            sum += *record;
        }
    volatile uint32_t sink = sum;
    (void)sink;
    return 0;
}
