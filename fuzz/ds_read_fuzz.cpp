// Fuzz target: the data structures' text readers (ds_*_read). The first byte picks the structure and
// the legacy flag, the rest is the text. Every input must end in a clean answer; what was read must
// write back out and free without touching anything outside the structure.
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Support/DS_Grid.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Priority.h"
#include "Files/Support/DS_Queue.h"
#include "Files/Support/DS_Stack.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include <string>

namespace {
template <typename T> void RoundTrip(T& ds, const char* text, bool legacy) {
    ds.ReadFromString(text, legacy);
    MemFree(ds.WriteToString());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        MarkMainThread();
        g_ConsoleStdoutOff = true;
        g_ErrorDialogOff = true;
        g_GCHeadless = true;
        return true;
    }();
    (void)once;
    if (size < 1) return 0;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    bool legacy = data[0] & 0x80;
    switch (data[0] % 6) {
    case 0: {
        CDS_List l;
        RoundTrip(l, text.c_str(), legacy);
        break;
    }
    case 1: {
        CDS_Map m;
        m.ReadFromString(text.c_str());
        MemFree(m.WriteToString());
        break;
    }
    case 2: {
        CDS_Grid g(0, 0);
        RoundTrip(g, text.c_str(), legacy);
        break;
    }
    case 3: {
        CDS_Queue q;
        RoundTrip(q, text.c_str(), legacy);
        break;
    }
    case 4: {
        CDS_Stack s;
        RoundTrip(s, text.c_str(), legacy);
        break;
    }
    default: {
        CDS_Priority p;
        RoundTrip(p, text.c_str(), legacy);
        break;
    }
    }
    ScriptError_Reset();
    return 0;
}
