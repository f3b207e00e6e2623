// Fuzz target: the EXTN reader. The input is a data file; its EXTN chunk (found by walking the
// chunk headers) goes to the reader, then every lookup and option decode runs over what was read.
// Libraries are not loaded. Every input must end cleanly: no read outside the image, no hang.
#include <cstring>
#include "Files/Code/Code_Value.h"
#include "Files/Extension/Extension_Main.h"
#include "fuzz_init.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInitOnce();
    for (size_t at = 8; at + 8 <= size;) {
        uint32_t length;
        memcpy(&length, data + at + 4, 4);
        if (length > size - at - 8) break;
        if (memcmp(data + at, "EXTN", 4) == 0) {
            Extension_LoadChunk(data, size, data + at + 8, length);
            break;
        }
        at += 8 + static_cast<size_t>(length);
    }
    for (size_t p = 0; p < g_ExtensionPackages.size(); ++p) {
        const CExtensionPackage* pkg = g_ExtensionPackages[p];
        if (!pkg) continue;
        Extension_FindPackage(pkg->name.c_str());
        for (const CExtensionFile* f : pkg->files)
            for (const CExtensionFunction* fn : f->functions)
                Extension_FindFunction(fn->scriptName.c_str());
        RValue v;
        v.v64 = 0;
        v.flags = 0;
        v.kind = KIND_UNDEFINED;
        for (const CExtensionOption* o : pkg->options) {
            Extension_GetOptionValue(static_cast<int32_t>(p), o->name.c_str(), &v);
            FreeValue(&v);
            v.v64 = 0;
            v.flags = 0;
            v.kind = KIND_UNDEFINED;
        }
    }
    Extension_Clear();
    return 0;
}
