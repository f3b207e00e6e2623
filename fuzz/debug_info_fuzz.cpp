// Fuzz target: the debug side file read beside a data file: its chunk walk (DBGI, SCPT, INST), then
// every instance's creation-code name and every code unit's debug record, line map and source text
// asked for, and lines looked up through them as an error report does. Every input must end in a kept
// file or a refusal, and every name and text handed out must end inside the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_LineMap.h"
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
    for (int32_t i = -1; i < 4096; ++i) {
        const char* text = DebugInfo_SourceTextForCode(i);
        if (text) {
            const size_t length = strlen(text);
            if (reinterpret_cast<const uint8_t*>(text) < image ||
                reinterpret_cast<const uint8_t*>(text) + length >= image + size)
                abort();
        }
        const VMBuffer* map = DebugInfo_LineMapForCode(i);
        if (!map || !text) continue;
        for (const int32_t offset : {0, 4, 64, 1 << 20, 0x7FFFFFFF}) {
            DebugPair pair;
            if (!LineMap_FindEntry(map, offset, &pair)) continue;
            char* file = nullptr;
            sum += static_cast<uint32_t>(DebugInfo_GetLine(&pair, text, &file));
            MemFree(file);
            if (const char* line = DebugInfo_GetSourceLineText(&pair, text))
                sum += static_cast<uint32_t>(strlen(line));
        }
    }
    volatile uint32_t sink = sum;
    (void)sink;
    return 0;
}
