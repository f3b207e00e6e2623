// What every fuzz target sets once: the main-thread marker, no console, no error dialog, no
// collector thread.
#pragma once
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Platform/Thread.h"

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
