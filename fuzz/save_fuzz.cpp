// Fuzz target: loading a saved game. A small game runs (fuzz/rooms_game.h); every input is given to
// the load as a save. Whatever the bytes, the load either takes all of them or changes nothing, and
// never reads outside them. A game that loaded then runs two frames on what it took.
#include "Files/Buffer/IBuffer.h"
#include "Files/Room/Room_GameSave.h"
#include "Files/Run/Run_Body.h"
#include "rooms_game.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return fuzz_rooms::StartGame() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x7FFFFFF) return 0;
    IBuffer buffer(static_cast<int32_t>(size), BUFFER_GROW, 1);
    if (size) memcpy(buffer.m_data, data, size);
    buffer.m_usedSize = static_cast<int32_t>(size);
    if (GameLoad_Read(&buffer)) {
        Run_Frame();
        Run_Frame();
    }
    ScriptError_Reset();
    return 0;
}
