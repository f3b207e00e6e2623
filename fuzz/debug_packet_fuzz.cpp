// Fuzz target: a debugger tool's packets through the link's request handling, as the server hands
// them over (a whole packet each). The first byte picks how the header's length word is set: as the
// input says, the packet's true length, or a claim far beyond it. Commands that end or restart the
// game are left out: they act on a running game, not on the request's bytes.
#include <cstdint>
#include <cstring>
#include <vector>
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Debug_Remote.h"
#include "fuzz_init.h"

namespace {
void KeepRunning(int) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        FuzzInitOnce();
        g_VMExitProcess = KeepRunning;
        MemSetRequestLimit(256u << 20);
        VM_Init();
        Variable_InitRegistry(0, 0);
        g_GlobalObject = AllocObjectFromPool(0, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, false);
        CreateGlobalContainer();
        return true;
    }();
    (void)once;
    if (size < 1) return 0;
    std::vector<uint8_t> packet(data + 1, data + size);
    if (packet.size() >= 16) {
        uint32_t command;
        memcpy(&command, packet.data() + 12, 4);
        if (command == 14 || command == 20) return 0;
        uint32_t length = static_cast<uint32_t>(packet.size());
        if ((data[0] & 3) == 1) memcpy(packet.data() + 8, &length, 4);
        if ((data[0] & 3) == 2) {
            uint32_t claim = 0xFFFFFFF0u;
            memcpy(packet.data() + 8, &claim, 4);
        }
        uint32_t magic = 0xBE11C0DEu;
        if (data[0] & 4) memcpy(packet.data(), &magic, 4);
    }
    std::vector<uint8_t> reply;
    ProcessDebugPacket(packet.data(), static_cast<uint32_t>(packet.size()), &reply);
    Debug_SetPaused(false);
    return 0;
}
