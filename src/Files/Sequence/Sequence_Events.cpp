// Crossed keyframes, moments, the sequences' event handlers, the frame's sequence steps and the
// runner's installation of the player.
#include <cstring>
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Value.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/Object/Object_Event.h"
#include "Files/Support/DS_Registry.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_LayerElement.h"
#include "Files/Room/Room_Main.h"
#include "Files/Room/Room_SequenceDraw.h"
#include "Files/Run/Run_Body.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sequence/Sequence_Internal.h"
#include "Files/Sequence/Sequence_Load.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Object.h"
#include "Files/Sequence/Sequence_Play.h"
#include "Files/Sequence/Sequence_Script.h"

// Moves a room's sequences on by a step and runs the game code tied to them. The frame hooks set
// in Sequence_Install are the main way in: the Step hook updates the elements, which fills two
// global queues with the keyframes their heads crossed, then delivers the messages and runs the
// moments. Handlers are found by name in the sequence's struct, where Sequence_BindEventFunctions
// puts the methods named in the loaded data. Since handlers can alter the room or the sequences,
// the code works from copied lists and looks ids up again before use.
std::vector<SequenceMessageEntry> g_SequenceMessageQueue;
// A moment entry carries both the instance id and the sequence index, because Sequence_RunMoments
// looks both up again before it uses the keyframe.
std::vector<SequenceMomentEntry> g_MomentQueue;

namespace {

// The keyframes a head crossed moving from `from` to `to` at the sequence's speed times the scale
// (a scale of exactly 0 leaves the speed as it is).
template <class T, class Append>
void QueueCrossed(const CKeyFrameStore<T>& store, const CSequence* s, double rate, float speedScale,
                  float direction, float from, float to, bool looped, Append append) {
    if (store.GetKeyframeCount() == 0) return;
    double speed = s->playbackSpeed;
    // Speed type 0 is divided by the frame rate to give the head's movement per game frame; other
    // types are used as they stand. A speed of 30 at a rate of 60 gives a step of 0.5.
    if (s->playbackSpeedType == 0) speed /= rate;
    float step = static_cast<float>(speed);
    if (speedScale != 0) step *= speedScale;
    float d = direction;
    // The search gets a positive step, so a negative speed or scale is turned into a reversed
    // direction. A step of 0.5 with a scale of -2 becomes -1, then 1 with the direction's sign
    // flipped.
    if (step < 0) {
        d = -d;
        step = -step;
    }
    int32_t first[2], last[2];
    // The search takes the inverse of the step, so 0.5 is passed as 2. A step of 0 is passed as 0,
    // which avoids a division by zero.
    if (!store.FindKeyframesInRange(s->loopMode, step != 0 ? 1.0f / step : 0.0f, s->length, from, to, d,
                                    first, last, true, looped))
        return;
    for (int r = 0; r < 2; ++r) {
        // A negative first index marks an unused range.
        if (first[r] < 0) continue;
        int32_t stepBy = first[r] <= last[r] ? 1 : -1;
        // Both ends are included, so the exit test comes after the append; a range with equal ends
        // yields one keyframe. A range from 4 to 2 queues 4, 3, 2, which keeps the order of a
        // backward crossing.
        for (int32_t i = first[r];; i += stepBy) {
            append(&store.Get(i));
            if (i == last[r]) break;
        }
    }
}

// Maps an event's type and subtype to the struct member holding its handler. Create, Destroy and
// Clean Up ignore the subtype. Null means sequences have no such handler, and the caller then does
// nothing.
const char* HandlerName(int32_t type, int32_t subtype) {
    if (type == 3 && subtype == 0) return "event_step";
    if (type == 3 && subtype == 1) return "event_step_begin";
    if (type == 3 && subtype == 2) return "event_step_end";
    if (type == 0) return "event_create";
    if (type == 1) return "event_destroy";
    if (type == 12) return "event_clean_up";
    if (type == 7 && subtype == 75) return "event_async_system";
    if (type == 7 && subtype == 76) return "event_broadcast_message";
    return nullptr;
}

// The struct member each event number of a sequence record binds.
const char* EventMemberName(int32_t event) {
    // The position in this table is the event number of the record, a different numbering from
    // HandlerName's types: Clean Up is 2 here but type 12 there. Reordering the names would bind
    // functions to the wrong events.
    static const char* const kNames[] = {"event_create",      "event_destroy",    "event_clean_up",
                                         "event_step",        "event_step_begin", "event_step_end",
                                         "event_async_system"};
    return event >= 0 && event < 7 ? kNames[event] : nullptr;
}

// Calls the method a member holds with the playing instance as self and other. A method bound to
// something else runs unbound: a handler always sees the instance it runs for.
void CallWithInstance(const RValue* member, CSequenceInstance* si) {
    // A member that is missing or holds something other than a method counts as no handler.
    if (!member || member->Kind() != KIND_STRUCT || !member->pObj ||
        member->pObj->m_kind != OBJECT_KIND_SCRIPTREF)
        return;
    RValue fn;
    CopyValue(&fn, member); // the handler may replace the member while it runs
    auto* method = static_cast<CScriptRef*>(fn.pObj);
    FreeValue(&method->m_boundSelf);
    InitUnsetValue(&method->m_boundSelf);
    RValue self;
    SequenceInstance_MakeValue(&self, si);
    RValue result;
    InitUnsetValue(&result);
    InvokeMethodOnSelf(self.pObj, &result, &fn, 0, nullptr);
    // The handler's return value is not used, but it may own memory and so has to be freed.
    FreeValue(&result);
    FreeValue(&self);
    FreeValue(&fn);
}

void ForEachRoomInstance(int32_t type, int32_t subtype) {
    CRoom* room = Run_CurrentRoom;
    if (!room) return;
    std::vector<int32_t> ids = room->sequenceElementIds; // handlers may add or remove elements
    for (int32_t id : ids) {
        auto* e = static_cast<CLayerSequenceElement*>(Layer_FindElement(room, id));
        // The id comes from the copied list, so an earlier handler may have removed its element;
        // the lookup is repeated for that reason.
        if (!e || e->type != eLayerElementType_Sequence) continue;
        CSequenceInstance* si = SequenceManager::GetInstance(e->instance);
        // Paused and finished instances get no events from this walk, broadcast messages included.
        if (!si || si->paused || si->finished) continue;
        SequenceManager_PerformInstanceEvent(si, type, subtype);
    }
}

} // namespace

// Reads the previous and current head positions from the instance, so it has to run once the head
// has moved and before the previous position is overwritten.
void SequenceInstance_QueueEvents(CSequenceInstance* si, const CSequence* s, int32_t elementId, double rate) {
    std::shared_ptr<CSequenceContent> content = s->content;
    Sequence_QueueCrossedMessages(s, elementId, rate, si->speedScale, si->headDirection, si->lastHeadPosition,
                                  si->headPosition, si->loopedThisFrame, g_SequenceMessageQueue);
    QueueCrossed(content->momentKeyframes, s, rate, si->speedScale, si->headDirection, si->lastHeadPosition,
                 si->headPosition, si->loopedThisFrame, [&](const Keyframe<CMomentEventKey>* k) {
                     g_MomentQueue.push_back({k, si->id, s->index});
                 });
}

// Takes the head's state as plain arguments and the queue from the caller, so a head without a
// CSequenceInstance can use it too.
void Sequence_QueueCrossedMessages(const CSequence* s, int32_t id, double rate, float speedScale,
                                   float direction, float from, float to, bool looped,
                                   std::vector<SequenceMessageEntry>& queue) {
    QueueCrossed(s->content->messageEventKeyframes, s, rate, speedScale, direction, from, to, looped,
                 [&](const Keyframe<CMessageEventKey>* k) {
                     queue.push_back({k, id});
                 });
}

void Sequence_RunMoments() {
    // Entries are copied, and the keyframes' sequences kept, for the whole run: a moment may start,
    // stop or destroy sequences (a slot may then hold another sequence, whose content is not this).
    std::vector<SequenceMomentEntry> moments = g_MomentQueue;
    std::vector<std::shared_ptr<CSequenceContent>> keep;
    for (const SequenceMomentEntry& m : moments) {
        CSequence* s = SequenceManager::GetSequence(m.sequenceIndex);
        // A null is pushed for a missing sequence so that keep[i] still belongs to moments[i].
        keep.push_back(s ? s->content : nullptr);
    }
    for (size_t i = 0; i < moments.size(); ++i) {
        const SequenceMomentEntry& m = moments[i];
        CSequence* s = SequenceManager::GetSequence(m.sequenceIndex);
        CSequenceInstance* si = SequenceManager::GetInstance(m.instanceId);
        // Comparing contents catches a reused slot: if the first moment destroys sequence 5 and a
        // new one takes index 5, the lookup succeeds but the content differs, and the old entry is
        // skipped.
        if (!s || !si || !m.keyframe || s->content != keep[i]) continue;
        const CMomentEventKey* key = m.keyframe->FirstKey();
        if (!key) continue;
        RValue event;
        CopyValue(&event, &key->event); // the moment may take its keyframe out of the sequence
        CallWithInstance(&event, si);
        FreeValue(&event);
    }
}

void SequenceManager_PerformInstanceEvent(CSequenceInstance* si, int32_t type, int32_t subtype) {
    CSequence* s = si ? SequenceManager::GetSequence(si->sequenceIndex) : nullptr;
    const char* name = HandlerName(type, subtype);
    if (!s || !name || !s->object) return;
    // The binding pass and scripts store handlers in the sequence's struct.
    CallWithInstance(FindStructMemberRef(s->object, name), si);
}

void Sequence_DispatchMessages(const std::vector<SequenceMessageEntry>& queue, const char* eventType) {
    // The texts are copied first: a handler may change or free the keyframes the queue names.
    std::vector<std::pair<int32_t, std::vector<std::string>>> rounds;
    for (const SequenceMessageEntry& e : queue) {
        const CMessageEventKey* key = e.keyframe ? e.keyframe->FirstKey() : nullptr;
        if (key) rounds.push_back({e.elementId, key->events});
    }
    for (const auto& [elementId, messages] : rounds) {
        // One round is run per message, so a keyframe with two messages makes two maps and calls
        // the handlers twice.
        for (const std::string& message : messages) {
            const int32_t map = DS_CreateMapFromPairs(0);
            DS_MapAddString(map, "event_type", eventType);
            DS_MapAddReal(map, "element_id", elementId);
            DS_MapAddString(map, "message", message.c_str());
            // The previous map is put back afterwards, so a dispatch started from within another
            // event leaves that event's data in place. The new map lives for one round only; a
            // handler must copy what it wants to keep.
            const int32_t saved = g_GestureEventData;
            g_GestureEventData = map;
            ForEachRoomInstance(7, 76);
            PerformListedEvent(7, 76);
            DS_DestroyMap(map);
            g_GestureEventData = saved;
        }
    }
}

bool Sequence_BindEventFunctions() {
    for (int32_t i = 0; i < SequenceManager::Capacity(); ++i) {
        CSequence* s = SequenceManager::GetSequence(i);
        if (!s) continue;
        CSequenceContent& c = *s->content;
        // Rebuilt from the names on each call, so indices from an earlier call don't linger. Names
        // that match no function are left out.
        c.eventFunctions.clear();
        for (const auto& [event, name] : c.eventFunctionNames) {
            int32_t index = -1;
            if (FindFunctionIndex(name.c_str(), &index)) c.eventFunctions[event] = index;
        }
        for (const auto& [event, index] : c.eventFunctions) {
            const char* member = EventMemberName(event);
            // Event numbers outside 0 to 6 have no member and are skipped.
            if (!member) continue;
            RValue method;
            NewBuiltinMethodValue(&method, index);
            if (method.Kind() == KIND_STRUCT && method.pObj && method.pObj->m_kind == OBJECT_KIND_SCRIPTREF) {
                RValue face;
                Sequence_MakeValue(&face, s);
                StoreValueInContainer(s->object, GetStructMemberRef(s->object, member), &method);
                FreeValue(&face);
            }
            FreeValue(&method);
        }
        for (auto& kf : c.momentKeyframes.keyframes) {
            if (kf->channels.empty()) continue;
            CMomentEventKey& key = kf->channels.begin()->second;
            int32_t index = -1;
            if (!key.function.empty() && FindFunctionIndex(key.function.c_str(), &index)) {
                RValue method;
                NewBuiltinMethodValue(&method, index);
                RValue none;
                InitReal(&none, -1);
                none.flags = 0;
                key.SetEvent(&none);
                key.SetEvent(&method);
                FreeValue(&method);
            }
            // The name is dropped whether or not it was found, so a later call passes over this
            // key and leaves its event value alone.
            key.function.clear();
        }
    }
    return true;
}

namespace SequenceManager {
void UpdateRoomInstances(CRoom* room) {
    if (!room) return;
    SequenceScript_FreeRemoved();
    // Without this, crossings from the previous update would be delivered again.
    g_SequenceMessageQueue.clear();
    g_MomentQueue.clear();
    std::vector<int32_t> ids = room->sequenceElementIds;
    for (int32_t id : ids) {
        CLayerElement* e = Layer_FindElement(room, id);
        if (e && e->type == eLayerElementType_Sequence)
            SequenceInstance_Update(static_cast<CLayerSequenceElement*>(e), false);
    }
    // Delivery waits until the loop has updated the elements, so message handlers see the heads at
    // their new positions. Moments follow, and one whose instance no longer resolves after a
    // message handler is skipped.
    Sequence_DispatchMessages(g_SequenceMessageQueue, "sequence event");
    Sequence_RunMoments();
}
} // namespace SequenceManager

void Sequences_BeginStep() {
    ForEachRoomInstance(3, 1);
}

void Sequences_Step() {
    // The heads move first, so Step handlers see this step's positions and run after its messages
    // and moments.
    SequenceManager::UpdateRoomInstances(Run_CurrentRoom);
    ForEachRoomInstance(3, 0);
}

// Messages of sprites' own sequences, crossed while instances and layer sprites animated.
void Sequences_AfterStep() {
    // Delivery has to come before the clear, which would otherwise discard the messages unseen.
    Sequence_DispatchPendingEvents();
    Sequence_ClearSpriteEventQueue();
}

void Sequences_EndStep() {
    ForEachRoomInstance(3, 2);
}

// Before an asynchronous event goes to the instances, the running sequences' async system handlers.
void Sequences_AsyncEvent(int32_t subtype) {
    // Other asynchronous subtypes are ignored here; broadcast messages reach the sequences through
    // Sequence_DispatchMessages instead.
    if (subtype == 75) ForEachRoomInstance(7, 75);
}

namespace {
bool SequenceExists(int32_t index) {
    return Sequence_Exists(index);
}
} // namespace

// Connects the player to the runner through a chunk reader and function pointers, so it has to run
// before the sequence chunk is read. Binding the event functions is not part of it and needs its
// own call.
void Sequence_Install() {
    GameData_SetChunkReader("SEQN", Sequence_LoadChunk);
    g_FrameBodyHooks.beginStepExtras = Sequences_BeginStep;
    g_FrameBodyHooks.stepExtras = Sequences_Step;
    g_FrameBodyHooks.afterStep = Sequences_AfterStep;
    g_FrameBodyHooks.endStepExtras = Sequences_EndStep;
    g_BeforeAsyncEventBroadcast = Sequences_AsyncEvent;
    g_SequenceInstanceEvent = SequenceManager_PerformInstanceEvent;
    Sequence_InstallSpriteSequences();
    g_SequenceDrawTracks = Sequence_DrawTracks;
    g_RoomSequenceExists = SequenceExists;
}
