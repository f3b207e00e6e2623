// Fuzz target: JSON text read the way json_parse reads it (structs, arrays, marker strings and
// references) and the way json_decode reads it (nested maps and lists), each written back again.
// Every text must end in a value or a clean parse error.
#include <json-c/json.h>
#include <string>
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Function/Function_File_Json.h"
#include "Files/Support/DS_Registry.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        MarkMainThread();
        g_ConsoleStdoutOff = true;
        g_ErrorDialogOff = true;
        // The global object roots the shared prototypes, so the collection after each input frees
        // only what the input made.
        g_GlobalObject = GCCreateGlobalObject(8, false);
        return true;
    }();
    (void)once;
    std::string text(reinterpret_cast<const char*>(data), size);
    RValue value;
    if (Value_FromJsonText(&value, text.c_str())) {
        json_object* back = Value_ToJson("", &value);
        json_object_to_json_string_ext(back, JSON_C_TO_STRING_PRETTY);
        json_object_put(back);
    }
    FreeValue(&value);
    int32_t map = JsonTextToDsMap(text.c_str(), -1);
    if (map >= 0) {
        char* encoded = nullptr;
        DsMapToJsonText(map, &encoded);
        MemFree(encoded);
    }
    DS_FreeAll();
    ScriptError_Reset();
    GCCollectNow(); // the structs and arrays of this input
    return 0;
}
