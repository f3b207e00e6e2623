// Fuzz target: restoring a rollback saved state into a room of managed instances (with and without
// its instance id list), the mismatch report over it and a saved state of the room, the state
// summary, and the preference decoder. Every input must end cleanly: nothing read or written
// outside its bytes, and the room left consistent for the next input.
#include "rollback_world.h"
#include "multiplayer/Rollback_Game.h"
#include "multiplayer/Rollback_State.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = fuzz_rollback::StartWorld();
    static std::vector<uint8_t> reference = fuzz_rollback::SavedSeed();
    if (!started || size < 2) return 0;
    ScriptErrorSuppressScope quiet;
    size_t idLength = data[0] | (data[1] << 8);
    if (idLength > size - 2) idLength = size - 2;
    // Copies of their own size, so that a read past either end is caught.
    std::vector<uint8_t> ids(data + 2, data + 2 + idLength);
    std::vector<uint8_t> state(data + 2 + idLength, data + size);
    Rollback::KWSessionListener* l = Rollback::GetSessionListener();
    const int32_t n = static_cast<int32_t>(state.size());
    Rollback::rollback_state_diff(
        state.data(), n, reference.data() + 2 + (reference[0] | (reference[1] << 8)),
        static_cast<int32_t>(reference.size() - 2 - (reference[0] | (reference[1] << 8))));
    Rollback::PrintStateSummary(state.data(), n);
    l->LoadState(state.data(), n, ids.empty() ? nullptr : ids.data(), static_cast<int32_t>(ids.size()));
    Rollback::PrefsRecord prefs;
    prefs.size = static_cast<uint32_t>(state.size() < 800 ? state.size() : 800);
    if (prefs.size) memcpy(prefs.data, state.data(), prefs.size);
    RValue value;
    Rollback::DecodePrefs(prefs, &value);
    FreeValue(&value);
    if (Run_CurrentRoom) Run_CurrentRoom->RemoveDestroyedInstances(false);
    return 0;
}
