// Fuzz target: the data structures' text readers (ds_*_read). The first byte picks the structure and
// the legacy flag, the rest is the text. Every input must end in a clean answer; what was read must
// write back out and free without touching anything outside the structure.
#include "Files/Support/DS_Grid.h"
#include "Files/Support/DS_List.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Priority.h"
#include "Files/Support/DS_Queue.h"
#include "Files/Support/DS_Stack.h"
#include "Platform/MemoryManager.h"
#include "fuzz_init.h"
#include <string>
#include <type_traits>

namespace {
// Reads the text into a fresh structure, writes it back out and frees both.
template <typename T, typename... Args> void RoundTrip(const char* text, bool legacy, Args... args) {
    T ds(args...);
    if constexpr (std::is_same_v<T, CDS_Map>)
        ds.ReadFromString(text); // maps have one format only
    else
        ds.ReadFromString(text, legacy);
    MemFree(ds.WriteToString());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInitOnce();
    if (size < 1) return 0;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    bool legacy = data[0] & 0x80;
    switch (data[0] % 6) {
    case 0:
        RoundTrip<CDS_List>(text.c_str(), legacy);
        break;
    case 1:
        RoundTrip<CDS_Map>(text.c_str(), legacy);
        break;
    case 2:
        RoundTrip<CDS_Grid>(text.c_str(), legacy, 0, 0);
        break;
    case 3:
        RoundTrip<CDS_Queue>(text.c_str(), legacy);
        break;
    case 4:
        RoundTrip<CDS_Stack>(text.c_str(), legacy);
        break;
    default:
        RoundTrip<CDS_Priority>(text.c_str(), legacy);
        break;
    }
    ScriptError_Reset();
    return 0;
}
