// Sprites whose frames follow a sequence of their own: the record read with the sprite, the frame
// of its sprite-frames track at a head position, the animation of instances and layer sprites by
// it, and the message events its head crosses (delivered after the Step events).
#include <cmath>
#include <memory>
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_LayerElement.h"
#include "Files/Run/Run_Body.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Sequence/Sequence_Internal.h"
#include "Files/Sequence/Sequence_Load.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Play.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Load.h"

// Advances the sequence head of an instance or layer sprite by one step, wraps it, turns the new
// position into a fractional image index and queues the messages crossed on the way. Both
// animators share that step and differ in how they derive the speed and where they keep the head.
// Messages collect in this one queue until dispatch, so they must be dispatched or cleared before
// the ids they carry go stale. The animators and the record reader are reached through hooks
// installed at the end.
std::vector<SequenceMessageEntry> g_SpriteMessageQueue;

float SequenceTrack_FrameIndexAt(const CSequenceBaseTrack* t, float p) {
    if (!t || t->type != eSTT_SpriteFrames || !t->store) return -1;
    const auto* store = t->Store<CSpriteFramesTrackKey>();
    const int32_t r = store->FindKeyAt(p, NAN); // no end case: the last key ends at its length
    if (r < 0) return -1;
    const Keyframe<CSpriteFramesTrackKey>& rk = store->Get(r);
    const CSpriteFramesTrackKey* rd = rk.FirstKey();
    const Keyframe<CSpriteFramesTrackKey>* qk =
        r + 1 < store->GetKeyframeCount() ? &store->Get(r + 1) : nullptr;
    const CSpriteFramesTrackKey* qd = qk ? qk->FirstKey() : nullptr;
    // Between two keys the index runs linearly over the distance to the next key, whatever this
    // key's length: image 0 at frame 0 and image 2 at frame 4 give 0.5 at position 1.
    if (rd && qd)
        return (p - rk.frame) / (qk->frame - rk.frame) * static_cast<float>(qd->imageIndex - rd->imageIndex) +
               static_cast<float>(rd->imageIndex);
    if (rd) {
        const float b = rk.frame;
        float e = b + rk.length;
        // A last key of zero length counts as one frame long, which keeps the division below from
        // dividing by zero.
        if (e == b) e = b + 1;
        return static_cast<float>(rd->imageIndex) + (p - b) / (e - b);
    }
    return qd ? static_cast<float>(qd->imageIndex) : -1;
}

const CSequenceBaseTrack* Sequence_FramesTrack(const CSequence* q) {
    if (!q || !q->content || q->content->tracks.empty()) return nullptr;
    // Only the first track is considered; a frames track further down the list is not found.
    const CSequenceBaseTrack* t = q->content->tracks.front().get();
    return t->type == eSTT_SpriteFrames && t->store ? t : nullptr;
}

void Sequence_QueueMessageEvents(const CSequence* s, int32_t id, double rate, float speedScale,
                                 float direction, float from, float to) {
    if (!s) return;
    Sequence_QueueCrossedMessages(s, id, rate, speedScale, direction, from, to, false, g_SpriteMessageQueue);
}

void Sequence_DispatchPendingEvents() {
    // Swapping first leaves the shared queue empty, so a message queued by a running handler waits
    // for the next dispatch instead of growing the list being walked.
    std::vector<SequenceMessageEntry> queue;
    queue.swap(g_SpriteMessageQueue);
    Sequence_DispatchMessages(queue, "sprite event");
}

void Sequence_ClearSpriteEventQueue() {
    g_SpriteMessageQueue.clear();
}

namespace {

// The head moved by one step of animation: wrapped by the sequence's loop mode, the frame of the
// sprite-frames track there (when the sequence has one) and the messages crossed on the way.
bool StepHead(const CSequence* q, int32_t id, double rate, float step, float speedScale, float* head,
              float* direction, float* frame) {
    const float from = *head;
    *head += step;
    bool finished = false, looped = false;
    Sequence_WrapHeadPosition(q, head, direction, &finished, &looped);
    if (const CSequenceBaseTrack* t = Sequence_FramesTrack(q)) *frame = SequenceTrack_FrameIndexAt(t, *head);
    // The direction comes from the step's sign, because the wrap is free to change the stored
    // direction.
    Sequence_QueueMessageEvents(q, id, rate, speedScale, step < 0 ? -1.0f : 1.0f, from, *head);
    return looped;
}

// An instance: a script that moved image_index moves the head to that frame first (quietly).
bool AnimateInstance(CInstance* inst, const CSprite* sprite) {
    const CSequence* q = sprite->frameSequence.get();
    if (!q) return false;
    const CSequenceBaseTrack* t = Sequence_FramesTrack(q);
    const int32_t count = t ? t->store->GetKeyframeCount() : 0;
    // The last step stored the index its head gave, so a larger difference means image_index was
    // changed since.
    if (count > 0 &&
        std::fabs(inst->image_index - SequenceTrack_FrameIndexAt(t, inst->sequenceHead)) > 0.00001f) {
        float fraction = inst->image_index / static_cast<float>(count);
        // Wraps any index into the key count, negatives too: with 4 keys, 5.5 becomes 0.375 and
        // then 1.5, halfway through key 1, while -1 becomes 3.
        fraction -= std::floor(fraction);
        float at = static_cast<float>(count) * fraction;
        float whole = std::floor(at);
        // Rounding just below a whole number would pick the key before; the clamps below then keep
        // the key in range and the offset from going negative.
        if (at - whole > 1 - 0.00001f) whole += 1;
        const int32_t k = std::min(std::max(static_cast<int32_t>(whole), 0), count - 1);
        const KeyframeBase& key = t->store->At(k);
        inst->sequenceHead = key.frame + std::max(0.0f, at - static_cast<float>(k)) * key.length;
    }
    const double rate = Sequence_FrameRate();
    double step = static_cast<double>(inst->image_speed) * inst->sequenceSpeedScale * q->playbackSpeed;
    // Type 0 is a speed per second: 30 at a rate of 60 moves the head 0.5 per call.
    if (q->playbackSpeedType == 0) step /= rate;
    inst->sequenceHeadPrevious = inst->sequenceHead;
    float direction = step < 0 ? -1.0f : 1.0f;
    float frame = inst->image_index;
    const bool looped =
        StepHead(q, inst->id, rate, static_cast<float>(step), inst->image_speed * inst->sequenceSpeedScale,
                 &inst->sequenceHead, &direction, &frame);
    inst->image_index = frame;
    // Runs after image_index is stored, so the handler sees the new frame and its own change to it
    // is kept.
    if (looped) PerformInstanceEvent(inst, inst, EVENT_OTHER, OTHER_ANIMATION_END);
    return true;
}

bool AnimateLayerSprite(CLayerSpriteElement* e, const CSprite* sprite, double fps) {
    const CSequence* q = sprite->frameSequence.get();
    if (!q) return false;
    const double d = sprite->speedType != 0 ? 1.0 : fps;
    // A zero rate leaves the head still and avoids dividing by zero, yet still reports the sprite
    // as handled.
    if (d == 0) return true;
    const float step = static_cast<float>(q->playbackSpeed / d * e->sequenceDirection * e->imageSpeed);
    StepHead(q, e->id, d, step, q->playbackSpeed, &e->sequencePosition, &e->sequenceDirection,
             &e->imageIndex);
    return true;
}

bool ReadSpriteSequence(CSprite* sprite, FormReader& r, uint64_t at) {
    auto q = std::make_shared<CSequence>();
    if (!Sequence_LoadFromData(q.get(), r, at)) return false;
    // The sequence's origin replaces the sprite's, with fractions cut toward zero; a failed load
    // returns earlier and leaves the sprite unchanged.
    sprite->originX = static_cast<int32_t>(q->xOrigin);
    sprite->originY = static_cast<int32_t>(q->yOrigin);
    sprite->frameSequence = std::move(q);
    return true;
}

} // namespace

void Sequence_InstallSpriteSequences() {
    g_SpriteSequenceReader = ReadSpriteSequence;
    g_SpriteSequenceAnimate = AnimateInstance;
    g_LayerSpriteSequenceAnimate = AnimateLayerSprite;
}
