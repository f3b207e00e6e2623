// Fuzz target: the ROOM and BGND readers (layer lists, layer records, effect properties, asset lists,
// tilemap data), the copy of every room read (which decodes its tilemaps), and the run-length cell
// decoder on its own. Every input must end cleanly: nothing read or written outside its bytes.
// Data files are mutated with their container kept sound (form_mutator.h).
#include <vector>
#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Unit.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Tilemap/Tilemap_Element.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "form_mutator.h"

namespace {

uint32_t Word(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// The ROOM and BGND chunks of a data file; an input that is no data file is read as both payloads.
void ReadChunks(uint8_t* image, uint64_t size) {
    bool form = size >= 8 && memcmp(image, "FORM", 4) == 0;
    if (!form) {
        Background_LoadChunk(image, static_cast<uint32_t>(size), image, size);
        Room_LoadChunk(image, static_cast<uint32_t>(size), image, size);
        return;
    }
    for (uint64_t at = 8; at + 8 <= size;) {
        uint32_t length = Word(image + at + 4);
        if (length > size - at - 8) break;
        uint8_t* payload = image + at + 8;
        if (memcmp(image + at, "BGND", 4) == 0) Background_LoadChunk(payload, length, image, size);
        if (memcmp(image + at, "ROOM", 4) == 0) Room_LoadChunk(payload, length, image, size);
        at += 8ull + length;
    }
}

} // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
    return FormMutate(data, size, maxSize, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        MarkMainThread();
        g_ConsoleStdoutOff = true;
        g_ErrorDialogOff = true;
        g_GCHeadless = true;
        return true;
    }();
    (void)once;
    // The decoder alone: a cell count from the first two bytes, the rest as the stream.
    if (size >= 2) {
        int64_t count = data[0] | (data[1] << 8);
        std::vector<uint32_t> cells(static_cast<size_t>(count));
        Tilemap_DecodeCells(data + 2, size - 2, cells.data(), count);
    }
    uint8_t* image = static_cast<uint8_t*>(MemAlloc(size + 128, __FILE__, __LINE__, true));
    if (size) memcpy(image, data, size);
    g_GameHeader = GameDataHeader{};
    g_GameHeader.version = 5; // no physics worlds: their settings are the physics area's to check
    ReadChunks(image, size);
    for (int32_t i = 0; i < Room_Count(); ++i) {
        CRoom* tmpl = Room_Get(i);
        if (!tmpl) continue;
        auto* copy = new CRoom();
        copy->CopyFrom(tmpl, false);
        delete copy;
    }
    Room_ResetAll();
    Background_ResetAll();
    Code_FreeTable();
    MemFree(image);
    ScriptError_Reset();
    return 0;
}
