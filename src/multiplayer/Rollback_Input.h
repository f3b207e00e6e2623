// Rollback inputs and players: the game's named inputs bound to device constants, packed each frame
// into a small bit block in a fixed order; the per-player blocks the backend fills; the struct a
// script reads a player's inputs through; and the players with their records and objects.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class ZPObjectBase;
class CLayer;

namespace Rollback {

struct InputDefinition {
    std::string label;
    int32_t constant = 0;
};

// A player's packed input must fit one frame's input record.
constexpr int32_t kMaxInputBytes = 30;

// Bits a device constant takes in a packed block.
int32_t InputConstantWidth(int32_t constant);

// rollback_define_input: false (after the script error) when the struct cannot be used.
bool DefineInputs(ZPObjectBase* definition);
void DefineMockInput(int32_t player, ZPObjectBase* definition);
void SetDefaultInputs();
void SetupInputBuffers(int32_t playerCount);
void ClearInputBuffers();
int32_t InputSize();
const std::vector<InputDefinition>& InputDefinitions();
const std::vector<uint8_t>& GatherLocalInput();
// A new struct of the player's inputs (empty after the range error).
ZPObjectBase* ReadPlayerInput(int32_t player, bool syncTest);
void Rollback_AdvanceInputBlocks();
std::vector<uint8_t>& SynchronisedInputBlock();
std::vector<uint8_t>& PreviousInputBlock();

// Packs or reads a value of `width` bits at the bit position, most significant bit first.
void PackBits(uint8_t* block, int32_t* bit, int32_t width, uint32_t value);
uint32_t UnpackBits(const uint8_t* block, int32_t* bit, int32_t width);

void EnsurePlayerInfo(int32_t player, bool guest);
void CreatePlayerObject(CLayer* layer, int32_t player);
void CreatePlayerObjects();
void SetPlayerStatus(int32_t player, const char* status);

} // namespace Rollback
