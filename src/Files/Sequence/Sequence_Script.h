// The script faces of the parts of a sequence: tracks, keyframes, keys, playing instances and
// evaluation nodes reach scripts as structs whose properties read and write the native fields.
// A face is a collected object that names its native part; the part does not know its face, so
// the faces are kept in a table by address and a part that goes away leaves its face empty. A
// part made by a script, or taken out of its sequence while a script holds it, belongs to its face
// until it is linked again.
#pragma once
#include <cstdint>
#include "Files/Code/Code_Object.h"
#include "Files/Sequence/Sequence_Manager.h"

constexpr int32_t OBJECT_KIND_SEQUENCE_INSTANCE = 9;
constexpr int32_t OBJECT_KIND_SEQUENCE_TRACK = 10;
constexpr int32_t OBJECT_KIND_SEQUENCE_KEYFRAME = 15;
constexpr int32_t OBJECT_KIND_SEQUENCE_KEY = 16;
constexpr int32_t OBJECT_KIND_SEQUENCE_NODE = 18;

// New free-standing parts for the builtins (false, nothing made, for a type without one).
bool SequenceTrack_NewValue(RValue* result, int32_t type);
bool SequenceKeyframe_NewValue(RValue* result, int32_t type);
bool SequenceKey_NewValue(RValue* result, int32_t type);
void SequenceInstance_MakeValue(RValue* result, CSequenceInstance* instance);
// The instance a struct value names (null for another value or an instance that is gone).
CSequenceInstance* SequenceInstance_FromValue(const RValue* value);

// The sequence's "tracks", "messageEventKeyframes" and "momentKeyframes" properties.
void SequenceScript_GetTracks(RValue* result, CSequence* sequence, int32_t index, CInstance* self);
void SequenceScript_SetTracks(CSequence* sequence, const RValue* value, int32_t index);
void SequenceScript_GetEventKeyframes(RValue* result, CSequence* sequence, bool moments, int32_t index,
                                      CInstance* self);
void SequenceScript_SetEventKeyframes(CSequence* sequence, const RValue* value, bool moments, int32_t index);

// Parts taken out of a sequence that no script holds wait here until the next update, so that
// queued events and evaluation nodes never name a freed part.
void SequenceScript_FreeRemoved();
// Runner shutdown: the faces' classes are made again by the next game.
void SequenceScript_Shutdown();
