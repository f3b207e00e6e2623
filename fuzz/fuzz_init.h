// What every fuzz target sets once: the main-thread marker, no console, no error dialog, no
// collector thread.
#pragma once
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Register.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include <cstring>

inline void FuzzInitOnce() {
    static bool once = [] {
        MarkMainThread();
        g_ConsoleStdoutOff = true;
        g_ErrorDialogOff = true;
        g_GCHeadless = true;
        return true;
    }();
    (void)once;
}

// What the inputs made for the collector (structs, curves) and dropped goes every 64 calls, as a
// running game's collector would free it: the targets run without the collector thread, and a full
// collection after every input would cost most of the run.
inline void FuzzCollectNowAndThen() {
    static int s_calls = 0;
    if (++s_calls % 64 != 0) return;
    const bool headless = g_GCHeadless;
    g_GCHeadless = false; // a collection on this thread (headless, the collector does nothing)
    GCCollectNow();
    g_GCHeadless = headless;
}

// Data-file targets: the builtin registration once (it installs the chunk readers, as start-up
// does), quiet consoles, then the input (a "FORM" file) through the loader's two passes. False when
// the input is no data file or the loader refused it.
inline bool FuzzLoadDataFile(const uint8_t* data, size_t size) {
    FuzzInitOnce();
    static bool registered = (RegisterAllBuiltins(), true);
    (void)registered;
    static TErrStreamConsole quiet;
    OutputConsole = &quiet;
    DebugConsole = &quiet;
    quiet.Clear();
    if (size < 8 || memcmp(data, "FORM", 4) != 0) return false;
    uint8_t* image = static_cast<uint8_t*>(MemAlloc(size + 128, __FILE__, __LINE__, true));
    memcpy(image, data, size);
    GameData_SetImage(image, size);
    return GameData_PreScan(image, size) && GameData_ProcessChunks(image, size);
}
