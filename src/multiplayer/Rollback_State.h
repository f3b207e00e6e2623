// The instance section of a rollback saved state: every rollback-managed instance of the room with
// its built-in fields and its variables (with the structs, arrays, methods and animation curves
// reachable from them), written value by value, little-endian, without padding; and its restore.
// The reader is bounded: malformed input makes it return false, never read past the end.
#pragma once
#include <cstdint>
#include <vector>
#include "Files/Code/Code_Value.h"
#include "multiplayer/Rollback_Bytes.h"

class CInstance;

namespace Rollback {

// Instances a saved state holds now: managed, neither destroyed nor destroy-pending, in room order.
void SelectManagedInstances(std::vector<CInstance*>& out);

// Writes s32 n and n instance records; ids receives the instance id list {n, id0, ..., idn-1}.
bool Rollback_SaveInstances(ByteWriter& w, std::vector<int32_t>& ids, int32_t* count);
// The same section for given instances (the room's or read-back ones).
void Rollback_WriteInstances(ByteWriter& w, const std::vector<CInstance*>& instances);
// Restores the room's managed instances from the section. With an id list (count ids), instances
// are matched by id; a saved instance that is gone is made again under its saved id (or, when that
// id is taken, under a new one that references by position follow). False on malformed input.
bool Rollback_LoadInstances(ByteReader& r, const int32_t* ids, int32_t idCount);
// Reads the section into new instances outside the room (the caller frees them with
// Rollback_FreeReadInstances). False on malformed input (the instances read so far are kept).
bool Rollback_ReadInstances(ByteReader& r, std::vector<CInstance*>& out);
void Rollback_FreeReadInstances(std::vector<CInstance*>& list);

// One value in the saved-state encoding with no instance selected (player preferences).
void WriteStateValue(ByteWriter& w, const RValue& value);
// Reads one value (out is overwritten, not released); false on malformed input (out undefined).
// Malformed bytes raise script errors unless they came from another player (fromPeer), where the
// read only fails.
bool ReadStateValue(ByteReader& r, RValue* out, bool fromPeer = false);

// The instance ids that the last restore re-made under a new id (old id -> new id).
int32_t Rollback_MapRestoredId(int32_t savedId);

} // namespace Rollback
