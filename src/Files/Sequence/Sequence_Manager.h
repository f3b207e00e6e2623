// The sequence side that room layers need: the table of sequences (filled by the sequence reader)
// and the playing instances that started sequence elements make. Only the fields layers read and
// write are held here; tracks, evaluation and events belong to the sequence player.
#pragma once
#include <cstdint>

struct CSequence {
    int32_t index = -1;
    float length = 0;
    float xOrigin = 0, yOrigin = 0;
};

struct CSequenceInstance {
    int32_t id = -1;
    int32_t sequenceIndex = -1;
    float headPosition = 0;
    float lastHeadPosition = 0;
    float headDirection = 1;
    float speedScale = 1;
    bool paused = false;
    bool finished = false;
};

namespace SequenceManager {
// A new registered instance with the next id.
CSequenceInstance* NewInstance();
// Null when the id is out of range or its slot is empty.
CSequenceInstance* GetInstance(int32_t id);
// Unregisters and frees the instance; nothing for null.
void DestroyInstance(CSequenceInstance* instance);
// The sequence of an index, null when out of range or empty.
CSequence* GetSequence(int32_t index);
// Puts a sequence into the table at its index (the table grows); the sequence reader's entry.
void SetSequence(const CSequence& sequence);
// Empties both tables (game end, game change).
void Reset();
} // namespace SequenceManager

// Pauses / resumes an instance (its sounds belong to the sequence player).
void SequenceInstance_Pause(CSequenceInstance* instance);
void SequenceInstance_Play(CSequenceInstance* instance);
