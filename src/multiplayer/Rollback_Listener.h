// The runner's side of the rollback session: state snapshots and restores, state logs, the mismatch
// report, state memory, the frame advance and the session events, which become script events and
// changes of the rollback game.
#pragma once
#include <cstdint>
#include "multiplayer/lib/RollbackSession.h"

namespace Rollback {

class KWSessionListener : public SessionListener {
  public:
    bool SaveState(uint8_t** state, int32_t* size, uint8_t** ids, int32_t* idSize) override;
    bool CompressState(const uint8_t* bytes, uint32_t size, uint8_t** out, uint32_t* outSize) override;
    bool LoadState(const uint8_t* state, int32_t size, const uint8_t* ids, int32_t idSize) override;
    bool DecompressState(const uint8_t* bytes, uint32_t size, uint8_t** out, uint32_t* outSize) override;
    bool LogState(const char* fileName, const uint8_t* state, int32_t size) override;
    bool CompareStates(const uint8_t* first, int32_t firstSize, const uint8_t* second,
                       int32_t secondSize) override;
    uint8_t* AllocateBuffer(uint32_t size) override;
    void FreeBuffer(uint8_t* memory) override;
    bool AdvanceFrame() override;
    bool OnEvent(const SessionEvent& event) override;
    bool AvatarsReady() override;
    // Without the players' "player_local", which is true for a different player on each machine.
    uint32_t SharedChecksum(const uint8_t* state, int32_t size) override;
};

KWSessionListener* GetSessionListener();
void PrintStateSummary(const uint8_t* state, int32_t size);
void ShowRollbackMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The mismatch report of two saved states on the debug console.
void rollback_state_diff(const uint8_t* base, int32_t baseLength, const uint8_t* rollback,
                         int32_t rollbackLength);

} // namespace Rollback
