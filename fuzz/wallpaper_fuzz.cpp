// Fuzz target: bytes from a live-wallpaper host, cut into reads of the sizes the first bytes give,
// through the message framing and then each message through the runner's handling (configuration
// updates, resets, subscription data) of a configuration defined once at start.
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_File_Json.h"
#include "fuzz_init.h"
#include "wallpaper/NetworkManager.h"
#include "wallpaper/wallpaper_functions.h"
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInitOnce();
    static bool defined = [] {
        // The global object roots the shared prototypes, as the load makes it: the collection now and
        // then frees only what the messages made.
        GCCreateGlobalObject(8, false);
        RegisterAllBuiltins();
        RValue definition, result;
        Value_FromJsonText(&definition, R"([{"name":"speed","value":3},
            {"type":"section","name":"colours","children":[{"name":"hue","value":0.5}]}])");
        int32_t index = -1;
        FindFunctionIndex("wallpaper_set_config", &index);
        if (index >= 0) g_BuiltinFunctions[index].routine(result, nullptr, nullptr, 1, &definition);
        FreeValue(&definition);
        return true;
    }();
    (void)defined;
    if (size < 1) return 0;
    size_t cut = data[0] % 16 + 1; // bytes per read
    WallpaperFramer framer;
    size_t fed = 0, framed = 0;
    for (size_t at = 1; at < size; at += cut) {
        size_t n = size - at < cut ? size - at : cut;
        std::vector<std::string> messages;
        bool ok = framer.Feed(data + at, n, &messages);
        fed += n;
        for (const std::string& m : messages) {
            framed += 4 + m.size();
            if (m.size() > WallpaperFramer::kMaxMessage) abort();
            Wallpaper_HandleMessage(m);
        }
        if (!ok) break;                                // the link would be dropped here
        if (framed + framer.Pending() != fed) abort(); // every byte is in a message or still waiting
    }
    ScriptError_Reset();
    FuzzCollectNowAndThen(); // the structs the messages were read into
    return 0;
}
