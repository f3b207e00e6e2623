// Fuzz target: value deserialisation (saved games, instance save records). The input is a buffer of
// typed items; the first byte picks the buffer's alignment. Reading must stay inside the buffer, and
// what was read must free cleanly.
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Serialise.h"
#include "Platform/MemoryManager.h"
#include "fuzz_init.h"
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInitOnce();
    // The arrays read are reclaimed by a collection after each input (on this thread, from the
    // global object): without one they would pile up.
    static bool collector = [] {
        g_GCHeadless = false;
        g_GlobalObject = GCCreateGlobalObject(8, false);
        return true;
    }();
    (void)collector;
    if (size < 1 || size > (1u << 20)) return 0;
    int32_t alignment = 1 << (data[0] % 4);
    size_t n = size - 1;
    // An exactly sized block: the sanitizer catches any read past it.
    uint8_t* block = static_cast<uint8_t*>(MemAlloc(n ? n : 1, __FILE__, __LINE__, true));
    if (n) memcpy(block, data + 1, n);
    IBuffer b(block, static_cast<int32_t>(n), BUFFER_FIXED, alignment, true);
    for (int k = 0; k < 4; ++k) { // a few values in a row, as a save record holds them
        RValue v{};
        bool ok = ReadValueFromBuffer(&v, &b);
        if (IsCountedValue(v)) FreeValue(&v);
        if (!ok) break;
    }
    ScriptError_Reset();
    GCCollectNow(); // the arrays and structs read from this input
    return 0;
}
