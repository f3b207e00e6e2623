// The sequence player: the per-frame step of the sequence instances of the room, the evaluation of
// their tracks into evaluation nodes, the drawing of those nodes, and the bindings that instance
// and audio tracks make.
#pragma once
#include <cstdint>
#include <vector>

class CLayer;
class CRoom;
struct CLayerSequenceElement;
struct CSequence;
struct CSequenceInstance;
struct CSequenceBaseTrack;

// Applies a loop mode to a head position (0 once, 1 loop, 2 ping-pong).
void Sequence_WrapHeadPosition(const CSequence* sequence, float* head, float* direction, bool* finished,
                               bool* looped);
// The image index of a sprite-frames track at a head position (between keys it moves on evenly);
// -1 where no key covers the position.
float SequenceTrack_FrameIndexAt(const CSequenceBaseTrack* track, float position);
// A sequence's first track when it is a sprite-frames track with keys, else none.
const CSequenceBaseTrack* Sequence_FramesTrack(const CSequence* sequence);
// One instance's step; refreshOnly re-evaluates without advancing (drawing after a script change).
void SequenceInstance_Update(CLayerSequenceElement* element, bool refreshOnly);

// Overrides the object of the played sequence's instance-track keys (see the builtin
// sequence_instance_override_object): keys of `objectIndex` (-3 every key) are bound to the instance
// `replacement` when above 9999, else to a new instance of object `replacement` made at the next update.
void SequenceInstance_OverrideObject(CSequenceInstance* instance, int32_t objectIndex, int32_t replacement);

namespace SequenceManager {
// Advances every sequence instance of the room by one frame and runs the moments crossed.
void UpdateRoomInstances(CRoom* room);
// The distinct objects the sequence's instance tracks use (nested sequences included), first seen first.
std::vector<int32_t> CollectObjects(const CSequence* sequence);
} // namespace SequenceManager

// Nesting deeper than this (a sequence that holds itself) is not followed.
constexpr int kMaxSequenceNesting = 32;

// The frame's steps and drawing, as the runner's start-up installs them.
void Sequences_BeginStep();
void Sequences_Step(); // the instances' update, then their Step handlers
void Sequences_EndStep();
void Sequence_DrawTracks(CLayer* layer, CLayerSequenceElement* element, CSequenceInstance* instance,
                         CSequence* sequence);
// Releases what an instance bound (its created instances and its sounds).
void SequenceInstance_ReleaseBindings(CSequenceInstance* instance);
// A node's own transform (origin, scale, rotation, position) multiplied into the matrix.
struct Matrix44;
struct TrackEvalNode;
void Node_BuildLocalMatrix(Matrix44* matrix, const TrackEvalNode* node);
// Installs the reader, the frame steps, the drawing and the room's sequence check.
void Sequence_Install();
