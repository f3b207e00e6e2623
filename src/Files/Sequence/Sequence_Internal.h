// What the sequence player's files share: the evaluation stack, the event queues and the frame rate.
#pragma once
#include <cstdint>
#include <vector>
#include "Files/Sequence/Sequence_Track.h"

struct CSequence;
struct CSequenceInstance;

// The chain of objects being walked (sequence, track, keyframe, key, nested sequence, ...): a copy
// is the key of an instance's bindings.
extern std::vector<const void*> g_SequenceEvalStack;
// Counts the script changes to the lists of tracks, keyframes and channels: a walk over them that
// runs game code (an instance track's Draw events) stops when the count moves.
extern uint32_t g_SequenceEditCount;

struct SequenceMessageEntry {
    const Keyframe<CMessageEventKey>* keyframe;
    int32_t elementId;
};
struct SequenceMomentEntry {
    const Keyframe<CMomentEventKey>* keyframe;
    int32_t instanceId;
    int32_t sequenceIndex;
};
extern std::vector<SequenceMessageEntry> g_SequenceMessageQueue;
extern std::vector<SequenceMomentEntry> g_MomentQueue;

// The game's frame rate (the target when set, else the measured one; 60 before either is known).
double Sequence_FrameRate();
// Collects the message-event and moment keyframes the instance's head crossed this step.
void SequenceInstance_QueueEvents(CSequenceInstance* instance, const CSequence* sequence, int32_t elementId,
                                  double frameRate);
// Runs the queued moments (the methods their "event" members hold, with the playing instance as
// self) in crossing order.
void Sequence_RunMoments();
// Runs one event handler of the instance's sequence (0 Create, 1 Destroy, 12 CleanUp, 3/0 Step,
// 3/1 Begin Step, 3/2 End Step, 7/75 Async System, 7/76 Broadcast Message) with the instance as self.
void SequenceManager_PerformInstanceEvent(CSequenceInstance* instance, int32_t type, int32_t subtype);
// Delivers queued message keyframes as Broadcast Message events: for each message, a map in
// event_data with "event_type", "element_id" and "message", the sequences' handlers, then every
// instance with the event that existed before the round.
void Sequence_DispatchMessages(const std::vector<SequenceMessageEntry>& queue, const char* eventType);

// Queues the message-event keyframes a head crossed from `from` to `to` (speed scale 0: unscaled).
void Sequence_QueueCrossedMessages(const CSequence* sequence, int32_t id, double frameRate, float speedScale,
                                   float direction, float from, float to, bool looped,
                                   std::vector<SequenceMessageEntry>& queue);
// Sprites' own sequences: the messages their heads crossed, delivered as "sprite event" rounds after
// the Step events and then dropped.
extern std::vector<SequenceMessageEntry> g_SpriteMessageQueue;
void Sequence_QueueMessageEvents(const CSequence* sequence, int32_t id, double frameRate, float speedScale,
                                 float direction, float from, float to);
void Sequence_DispatchPendingEvents();
void Sequence_ClearSpriteEventQueue();
void Sequence_InstallSpriteSequences();
