/*
 * Plays skeletal animations on tracks and crossfades between the entries on them. Update moves the
 * clocks, starts queued entries and drops finished fades; Apply then poses the skeleton track by
 * track, the oldest fading entry first, and records how far it got, which the next Update takes as
 * the start of the next time window. The two are meant to alternate, since several decisions in
 * Update rest on what Apply last recorded. Changes of entries go into one queue, and Drain tells
 * the listeners and frees the entries that ended. A start or an end also makes the next Apply work
 * out again which entry keys which property.
 */
#include "Files/Animation/Skeleton_AnimationState.h"
#include <algorithm>
#include <cmath>
#include <set>
#include "Files/Animation/Skeleton_Math.h"
#include "Files/Animation/Skeleton_Pose.h"

namespace {
// How each timeline of an entry mixes (worked out when the entries on the tracks change).
enum TimelineMode : uint8_t {
    MODE_SUBSEQUENT = 0, // an earlier entry keys the property: blend from the current pose
    MODE_FIRST = 1,      // the first to key it: blend from the setup pose
    // An earlier entry keys it and the entry mixing in has holdPrevious set: blend from the
    // current pose at full weight.
    MODE_HOLD_SUBSEQUENT = 2,
    MODE_HOLD_FIRST = 3, // the entry mixing in keys it too: hold full weight while mixing out
    MODE_HOLD_MIX = 4,   // held, but fading with a later entry's mix
};
// Attachment bookkeeping of a slot during one apply.
constexpr int64_t kAttachmentSetup = 1, kAttachmentCurrent = 2;
// Entries fading out behind the current one; older ones are ended (a script that restarts
// animations with long mixes every frame would otherwise grow the chain without end).
constexpr int32_t kMaxMixingChain = 64;
} // namespace

// ---- Entries -------------------------------------------------------------------------------------

float SkeletonTrackEntry::AnimationTime() const {
    // With a range of 1 to 2 and a track time of 2.5, a looping entry gives fmod(2.5, 1) + 1 =
    // 1.5, while one that does not loop gives min(3.5, 2) = 2.
    if (loop) {
        float duration = animationEnd - animationStart;
        // fmod by a zero duration would give NaN.
        if (duration == 0) return animationStart;
        return std::fmod(trackTime, duration) + animationStart;
    }
    return std::min(trackTime + animationStart, animationEnd);
}

float SkeletonTrackEntry::TrackComplete() const {
    // A 2 second loop at track time 5 completes at 2 * (1 + 2) = 6; at exactly 4 the answer is
    // already 6, the end of the loop just begun. A single play that is past its end, or has no
    // length, answers with the track time itself, so the result does not lie in the past.
    float duration = animationEnd - animationStart;
    if (duration != 0) {
        if (loop) return duration * (1 + std::floor(trackTime / duration));
        if (trackTime < duration) return duration;
    }
    return trackTime;
}

// ---- State data ----------------------------------------------------------------------------------

void SkeletonAnimationStateData::SetMix(const SkeletonAnimation* from, const SkeletonAnimation* to,
                                        float duration) {
    // The pair is ordered: a mix from a to b says nothing about b to a. Setting a pair again
    // replaces its duration.
    if (from && to) m_mixes[{from, to}] = duration;
}

bool SkeletonAnimationStateData::SetMixByName(const std::string& from, const std::string& to,
                                              float duration) {
    const SkeletonAnimation* a = data->FindAnimation(from);
    const SkeletonAnimation* b = data->FindAnimation(to);
    if (!a || !b) return false;
    SetMix(a, b, duration);
    return true;
}

float SkeletonAnimationStateData::GetMix(const SkeletonAnimation* from, const SkeletonAnimation* to) const {
    auto it = m_mixes.find({from, to});
    return it == m_mixes.end() ? defaultMix : it->second;
}

// ---- State ---------------------------------------------------------------------------------------

SkeletonAnimationState::SkeletonAnimationState(const SkeletonAnimationStateData* d) : data(d) {}

SkeletonAnimationState::~SkeletonAnimationState() {
    // A set, because an entry can be reached twice: one that was started from the queue is still
    // the `next` of the entry it fades from. Listeners are not told of these deletions.
    std::set<SkeletonTrackEntry*> all;
    for (SkeletonTrackEntry* e : m_tracks)
        for (SkeletonTrackEntry* from = e; from; from = from->mixingFrom)
            for (SkeletonTrackEntry* n = from; n; n = n->next)
                all.insert(n);
    // Entries queued for an end or a dispose are already cut from their track, so the walk above
    // may not meet them.
    for (const Queued& q : m_queue)
        if (q.kind == Q_END || q.kind == Q_DISPOSE) all.insert(q.entry);
    for (SkeletonTrackEntry* e : all)
        delete e;
}

SkeletonTrackEntry* SkeletonAnimationState::GetCurrent(int32_t track) const {
    if (track < 0 || (size_t)track >= m_tracks.size()) return nullptr;
    return m_tracks[(size_t)track];
}

SkeletonTrackEntry* SkeletonAnimationState::ExpandToIndex(int32_t track) {
    // The cast turns a negative track into a huge index, so callers check the range first. New
    // slots in between stay null, and the loops over the tracks skip them.
    if ((size_t)track < m_tracks.size()) return m_tracks[(size_t)track];
    m_tracks.resize((size_t)track + 1, nullptr);
    return nullptr;
}

SkeletonTrackEntry* SkeletonAnimationState::NewEntry(int32_t track, const SkeletonAnimation* animation,
                                                     bool loop, SkeletonTrackEntry* last) {
    auto* e = new SkeletonTrackEntry();
    e->trackIndex = track;
    e->animation = animation;
    e->loop = loop;
    // The whole animation plays by default; the caller may narrow the range on the entry it gets
    // back.
    e->animationEnd = animation->duration;
    // The mix is looked up for the pair of the preceding entry and this one; with nothing before
    // it there is nothing to fade from.
    e->mixDuration = last ? data->GetMix(last->animation, animation) : 0;
    return e;
}

void SkeletonAnimationState::Enqueue(QueueKind kind, SkeletonTrackEntry* entry, const SkeletonEvent* event) {
    // Queuing Q_END or Q_DISPOSE hands the entry over to Drain, which deletes it. It must be
    // queued for one of them once and be unlinked by the caller, or it would be freed twice or
    // used after it is gone.
    m_queue.push_back({kind, entry, event});
    // A start or an end changes which entries key what: the mixing modes are worked out again.
    if (kind == Q_START || kind == Q_END) m_animationsChanged = true;
}

void SkeletonAnimationState::Drain() {
    // A listener that changes the state queues more; the outer drain delivers it.
    if (m_draining) return;
    m_draining = true;
    // The size is read again on each pass, so what listeners add during the loop is delivered in
    // the same drain.
    for (size_t i = 0; i < m_queue.size(); ++i) {
        // A copy, not a reference: a listener that queues more can make the vector reallocate.
        Queued q = m_queue[i];
        auto tell = [&](int32_t type) {
            // The entry's own listener hears first, then the one of the whole state.
            if (q.entry->listener) q.entry->listener(this, type, q.entry, q.event);
            if (listener) listener(this, type, q.entry, q.event);
        };
        switch (q.kind) {
        case Q_START:
            tell(SKELETON_EVENT_START);
            break;
        case Q_INTERRUPT:
            tell(SKELETON_EVENT_INTERRUPT);
            break;
        case Q_COMPLETE:
            tell(SKELETON_EVENT_COMPLETE);
            break;
        case Q_EVENT:
            tell(SKELETON_EVENT_EVENT);
            break;
        case Q_END:
            // An ended entry is reported twice, as ended and then as disposed, before it is freed.
            // Listeners must not keep the pointer past the dispose event.
            tell(SKELETON_EVENT_END);
            [[fallthrough]];
        case Q_DISPOSE:
            tell(SKELETON_EVENT_DISPOSE);
            delete q.entry;
            break;
        }
    }
    m_queue.clear();
    m_draining = false;
}

void SkeletonAnimationState::DisposeNext(SkeletonTrackEntry* entry) {
    // Followers that are still waiting had no start, so they get a dispose without an end.
    for (SkeletonTrackEntry* n = entry->next; n; n = n->next)
        Enqueue(Q_DISPOSE, n);
    entry->next = nullptr;
}

void SkeletonAnimationState::SetCurrent(int32_t track, SkeletonTrackEntry* current, bool interrupt) {
    // The entry that was current becomes the one mixed from, whatever the mix duration; Update
    // removes it later. If it was itself cut off 0.1 seconds into a 0.4 second mix, the new entry
    // gets an interruptAlpha of 0.25, and the old one fades out from that weight instead of
    // jumping to full.
    SkeletonTrackEntry* from = ExpandToIndex(track);
    m_tracks[(size_t)track] = current;
    current->previous = nullptr;
    if (from) {
        if (interrupt) Enqueue(Q_INTERRUPT, from);
        current->mixingFrom = from;
        from->mixingTo = current;
        current->mixTime = 0;
        // Mixing from an entry that was itself still mixing: start from its weight so far.
        if (from->mixingFrom && from->mixDuration > 0)
            current->interruptAlpha *= std::min(1.0f, from->mixTime / from->mixDuration);
        // The old entry now turns from mixing in to mixing out, so its rotation directions are
        // chosen afresh on the next apply.
        from->timelinesRotation.clear();
        int32_t depth = 0;
        for (SkeletonTrackEntry* e = current; e->mixingFrom; e = e->mixingFrom)
            if (++depth == kMaxMixingChain) {
                // Reached at the 64th entry counted from the current one, so the current and 63
                // behind it stay and the older ones are ended.
                for (SkeletonTrackEntry* old = e->mixingFrom; old; old = old->mixingFrom)
                    Enqueue(Q_END, old);
                e->mixingFrom = nullptr;
                break;
            }
    }
    // Queued last, so listeners hear the interrupt of the old entry before the start of the new
    // one.
    Enqueue(Q_START, current);
}

SkeletonTrackEntry* SkeletonAnimationState::SetAnimation(int32_t track, const SkeletonAnimation* animation,
                                                         bool loop) {
    if (track < 0 || track >= kMaxTracks || !animation) return nullptr;
    bool interrupt = true;
    SkeletonTrackEntry* current = ExpandToIndex(track);
    if (current) {
        // Only Apply moves nextTrackLast off -1 once an entry has run, so -1 means the entry has
        // not yet shown in a pose.
        if (current->nextTrackLast == -1) {
            // Never applied: replaced outright, without a fade from it.
            m_tracks[(size_t)track] = current->mixingFrom;
            Enqueue(Q_INTERRUPT, current);
            Enqueue(Q_END, current);
            DisposeNext(current);
            // The new entry fades from whatever the discarded one was fading from, and its mix
            // duration is looked up for that pair. That older entry was interrupted when it was
            // first replaced, so it is not reported again. When there is none, the new entry
            // starts without a mix.
            current = current->mixingFrom;
            interrupt = false;
        } else {
            DisposeNext(current);
        }
    }
    SkeletonTrackEntry* entry = NewEntry(track, animation, loop, current);
    SetCurrent(track, entry, interrupt);
    // Listeners run here, before the caller has the new entry and can set a listener on it.
    Drain();
    return entry;
}

SkeletonTrackEntry* SkeletonAnimationState::AddAnimation(int32_t track, const SkeletonAnimation* animation,
                                                         bool loop, float delay) {
    if (track < 0 || track >= kMaxTracks || !animation) return nullptr;
    SkeletonTrackEntry* last = ExpandToIndex(track);
    if (last)
        while (last->next)
            last = last->next;
    SkeletonTrackEntry* entry = NewEntry(track, animation, loop, last);
    if (!last) {
        // On an empty track the entry becomes current at once, but a positive delay still holds it
        // back: Update counts it down and Apply skips the entry until then.
        SetCurrent(track, entry, true);
        Drain();
    } else {
        last->next = entry;
        entry->previous = last;
        // Behind a 2 second entry that does not loop, with a mix of 0.25, a delay of 0 becomes
        // 1.75, so the fade ends just as the earlier animation does.
        if (delay <= 0) delay += last->TrackComplete() - entry->mixDuration;
    }
    entry->delay = delay;
    return entry;
}

SkeletonTrackEntry* SkeletonAnimationState::SetEmptyAnimation(int32_t track, float mixDuration) {
    SkeletonTrackEntry* e = SetAnimation(track, SkeletonAnimation_Empty(), false);
    if (!e) return nullptr;
    e->mixDuration = mixDuration;
    // Lets Update remove the entry once the fade is over, after which the track is empty.
    e->trackEnd = mixDuration;
    return e;
}

SkeletonTrackEntry* SkeletonAnimationState::AddEmptyAnimation(int32_t track, float mixDuration, float delay) {
    SkeletonTrackEntry* e = AddAnimation(track, SkeletonAnimation_Empty(), false, delay);
    if (!e) return nullptr;
    // AddAnimation took off the mix of the pair; this swaps it for the given one. With an earlier
    // entry of 2 seconds, a pair mix of 0.25 and a given mix of 0.5, the delay goes from 1.75 to
    // 1.5.
    if (delay <= 0) e->delay += e->mixDuration - mixDuration;
    e->mixDuration = mixDuration;
    e->trackEnd = mixDuration;
    return e;
}

void SkeletonAnimationState::SetEmptyAnimations(float mixDuration) {
    for (size_t i = 0; i < m_tracks.size(); ++i)
        if (m_tracks[i]) SetEmptyAnimation((int32_t)i, mixDuration);
}

void SkeletonAnimationState::ClearTrack(int32_t track) {
    if (track < 0 || (size_t)track >= m_tracks.size()) return;
    SkeletonTrackEntry* current = m_tracks[(size_t)track];
    if (!current) return;
    Enqueue(Q_END, current);
    DisposeNext(current);
    // Each older entry is read before its link is cut, so the whole fading chain is ended along
    // with the current entry.
    for (SkeletonTrackEntry* e = current;;) {
        SkeletonTrackEntry* from = e->mixingFrom;
        if (!from) break;
        Enqueue(Q_END, from);
        e->mixingFrom = nullptr;
        e->mixingTo = nullptr;
        e = from;
    }
    m_tracks[(size_t)track] = nullptr;
    Drain();
}

void SkeletonAnimationState::ClearTracks() {
    bool wasDraining = m_draining;
    // Holds the listeners back until the table is empty; otherwise one could start an animation on
    // a track that is about to be cleared. Putting the old value back leaves delivery to the outer
    // drain when a listener made this call.
    m_draining = true;
    for (size_t i = 0; i < m_tracks.size(); ++i)
        ClearTrack((int32_t)i);
    m_tracks.clear();
    m_draining = wasDraining;
    Drain();
}

// ---- Update --------------------------------------------------------------------------------------

void SkeletonAnimationState::Update(float delta) {
    delta *= timeScale;
    for (size_t i = 0; i < m_tracks.size(); ++i) {
        SkeletonTrackEntry* current = m_tracks[i];
        if (!current) continue;
        // Takes over what the last Apply recorded. If Update runs twice without an Apply, the
        // window stays open at the old start and keys in between are not lost.
        current->animationLast = current->nextAnimationLast;
        current->trackLast = current->nextTrackLast;
        float currentDelta = delta * current->timeScale;
        if (current->delay > 0) {
            current->delay -= currentDelta;
            if (current->delay > 0) continue;
            // What is left of the step after the delay plays at once: a delay of 0.1 and a step of
            // 0.25 leave 0.15.
            currentDelta = -current->delay;
            current->delay = 0;
        }
        SkeletonTrackEntry* next = current->next;
        if (next) {
            // The queued entry starts once the current one has played up to its delay.
            float nextTime = current->trackLast - next->delay;
            if (nextTime >= 0) {
                // The new entry starts as far in as the old one overshot, turned back into
                // unscaled seconds, plus this step. With a delay of 2, a trackLast of 2.1, a step
                // of 0.1 and time scales of 1, it starts at 0.2.
                next->delay = 0;
                next->trackTime +=
                    current->timeScale == 0 ? 0 : (nextTime / current->timeScale + delta) * next->timeScale;
                current->trackTime += currentDelta;
                SetCurrent((int32_t)i, next, true);
                for (; next->mixingFrom; next = next->mixingFrom)
                    next->mixTime += delta;
                continue;
            }
        } else if (current->trackLast >= current->trackEnd && !current->mixingFrom) {
            // The test uses trackLast, not trackTime, so Apply has run once at or past the end,
            // with a mix of 0, before the entry goes.
            m_tracks[i] = nullptr;
            Enqueue(Q_END, current);
            DisposeNext(current);
            continue;
        }
        if (current->mixingFrom && UpdateMixingFrom(current, delta)) {
            // Every entry it was mixing from is done.
            SkeletonTrackEntry* from = current->mixingFrom;
            // UpdateMixingFrom unlinks an entry itself when its weight is 0; what is still linked
            // here was held at some weight to the end of the mix.
            current->mixingFrom = nullptr;
            if (from) from->mixingTo = nullptr;
            for (; from; from = from->mixingFrom)
                Enqueue(Q_END, from);
        }
        current->trackTime += currentDelta;
    }
    Drain();
}

bool SkeletonAnimationState::UpdateMixingFrom(SkeletonTrackEntry* to, float delta) {
    SkeletonTrackEntry* from = to->mixingFrom;
    if (!from) return true;
    // The oldest fade is updated first. The result is true only when no older mix is still running
    // and this one is complete too, so an entry stays in the chain while something still fades
    // into it.
    bool finished = UpdateMixingFrom(from, delta);
    from->animationLast = from->nextAnimationLast;
    from->trackLast = from->nextTrackLast;
    // A mixTime of 0 does not count as complete, even with a duration of 0. The old entry thus
    // gets another Apply at mix 1, where what it alone keys goes back to the setup pose.
    if (to->mixTime > 0 && to->mixTime >= to->mixDuration) {
        // The mix is complete: drop the entry mixed from once nothing of it shows.
        if (from->totalAlpha == 0 || to->mixDuration == 0) {
            to->mixingFrom = from->mixingFrom;
            if (from->mixingFrom) from->mixingFrom->mixingTo = to;
            // `to` now mixes from the next older entry, so it takes the weight that entry was
            // fading from.
            to->interruptAlpha = from->interruptAlpha;
            Enqueue(Q_END, from);
        }
        // Returning here leaves the old entry's clock standing while older mixes finish.
        return finished;
    }
    from->trackTime += delta * from->timeScale;
    to->mixTime += delta;
    return false;
}

// ---- Apply ---------------------------------------------------------------------------------------

bool SkeletonAnimationState::Apply(SkeletonPose* pose) {
    if (m_animationsChanged) AnimationsChanged();
    bool applied = false;
    for (size_t i = 0; i < m_tracks.size(); ++i) {
        SkeletonTrackEntry* current = m_tracks[i];
        if (!current || current->delay > 0) continue;
        applied = true;
        // Track 0 has nothing below it to blend over, so its entry's own mixBlend is not used
        // here.
        SkeletonMixBlend blend = i == 0 ? SKELETON_MIX_FIRST : current->mixBlend;
        float mix = current->alpha;
        if (current->mixingFrom)
            mix *= ApplyMixingFrom(current, pose, blend);
        else if (current->trackTime >= current->trackEnd && !current->next)
            mix = 0;
        float animationLast = current->animationLast, animationTime = current->AnimationTime();
        float applyTime = animationTime;
        std::vector<const SkeletonEvent*>* events = &m_events;
        if (current->reverse) {
            // Plays backwards by mirroring the time: in a 2 second animation, 0.5 reads the keys
            // at 1.5. Events are not collected in this direction.
            applyTime = current->animation->duration - applyTime;
            events = nullptr;
        }
        const auto& timelines = current->animation->timelines;
        size_t count = timelines.size();
        // At full weight on the lowest track, or when adding, neither the timeline modes nor the
        // remembered rotation directions are needed.
        if ((i == 0 && mix == 1) || blend == SKELETON_MIX_ADD) {
            for (const auto& t : timelines) {
                if (t->kind == SkeletonTimelineKind::Attachment)
                    ApplyAttachmentTimeline(static_cast<const SkeletonAttachmentTimeline*>(t.get()), pose,
                                            applyTime, blend, true);
                else
                    t->Apply(pose, animationLast, applyTime, events, mix, blend, SKELETON_MIX_IN);
            }
        } else {
            // Two floats per timeline: the turn so far and the last difference. A size that does
            // not match means they were cleared or not yet made.
            bool firstFrame = current->timelinesRotation.size() != count * 2;
            if (firstFrame) current->timelinesRotation.assign(count * 2, 0.0f);
            for (size_t ii = 0; ii < count; ++ii) {
                const SkeletonTimeline* t = timelines[ii].get();
                uint8_t mode =
                    ii < current->timelineMode.size() ? current->timelineMode[ii] : (uint8_t)MODE_FIRST;
                // While mixing in, the hold modes count the same as MODE_FIRST; they matter to
                // ApplyMixingFrom.
                SkeletonMixBlend timelineBlend = mode == MODE_SUBSEQUENT ? blend : SKELETON_MIX_SETUP;
                if (t->kind == SkeletonTimelineKind::Rotate)
                    ApplyRotateTimeline(static_cast<const SkeletonBoneTimeline*>(t), pose, applyTime, mix,
                                        timelineBlend, current->timelinesRotation, ii * 2, firstFrame);
                else if (t->kind == SkeletonTimelineKind::Attachment)
                    ApplyAttachmentTimeline(static_cast<const SkeletonAttachmentTimeline*>(t), pose,
                                            applyTime, blend, true);
                else
                    t->Apply(pose, animationLast, applyTime, events, mix, timelineBlend, SKELETON_MIX_IN);
            }
        }
        QueueEvents(current, animationTime);
        m_events.clear();
        // Kept apart from animationLast until the next Update, so the window of this step stays as
        // it is for the rest of the apply.
        current->nextAnimationLast = animationTime;
        current->nextTrackLast = current->trackTime;
    }
    // Slots whose attachment no timeline keyed return to their setup attachment.
    int64_t setupState = m_unkeyedState + kAttachmentSetup;
    for (SkeletonSlot& s : pose->slots)
        if (s.attachmentState == setupState)
            s.SetAttachment(s.data->attachment.empty()
                                ? nullptr
                                : pose->GetAttachment(s.data->index, s.data->attachment));
    // Makes the marks of this apply stale without touching the slots. From a base of 4 the marks
    // are 5 and 6; the next base is 6, and a mark at or below the base counts as not keyed.
    m_unkeyedState += 2;
    Drain();
    return applied;
}

float SkeletonAnimationState::ApplyMixingFrom(SkeletonTrackEntry* to, SkeletonPose* pose,
                                              SkeletonMixBlend blend) {
    SkeletonTrackEntry* from = to->mixingFrom;
    // Older entries are applied first, so each newer one blends over their result. The caller must
    // have checked that `to` has an entry to mix from. The returned mix scales the weight of `to`.
    if (from->mixingFrom) ApplyMixingFrom(from, pose, blend);
    float mix;
    if (to->mixDuration == 0) {
        mix = 1;
        if (blend == SKELETON_MIX_FIRST) blend = SKELETON_MIX_SETUP;
    } else {
        mix = std::min(1.0f, to->mixTime / to->mixDuration);
        if (blend != SKELETON_MIX_FIRST) blend = from->mixBlend;
    }
    // The comparison is strict, so a threshold of 0 switches these off from the start, while 0.5
    // keeps them until the mix is half done.
    bool attachments = mix < from->attachmentThreshold, drawOrder = mix < from->drawOrderThreshold;
    const auto& timelines = from->animation->timelines;
    size_t count = timelines.size();
    float animationLast = from->animationLast, animationTime = from->AnimationTime(),
          applyTime = animationTime;
    std::vector<const SkeletonEvent*>* events = nullptr;
    if (from->reverse)
        applyTime = from->animation->duration - applyTime;
    else if (mix < from->eventThreshold)
        events = &m_events;
    // With an alpha of 1, an interruptAlpha of 0.5 and a mix of 0.25, held timelines apply at 0.5
    // and fading ones at 0.375.
    float alphaHold = from->alpha * to->interruptAlpha, alphaMix = alphaHold * (1 - mix);
    if (blend == SKELETON_MIX_ADD) {
        for (const auto& t : timelines)
            t->Apply(pose, animationLast, applyTime, events, alphaMix, blend, SKELETON_MIX_OUT);
    } else {
        bool firstFrame = from->timelinesRotation.size() != count * 2;
        if (firstFrame) from->timelinesRotation.assign(count * 2, 0.0f);
        // Summed over the timelines below; UpdateMixingFrom reads it to tell whether the entry
        // still shows after the mix is complete.
        from->totalAlpha = 0;
        for (size_t i = 0; i < count; ++i) {
            const SkeletonTimeline* t = timelines[i].get();
            SkeletonMixDirection direction = SKELETON_MIX_OUT;
            SkeletonMixBlend timelineBlend;
            float alpha;
            uint8_t mode = i < from->timelineMode.size() ? from->timelineMode[i] : (uint8_t)MODE_FIRST;
            switch (mode) {
            case MODE_SUBSEQUENT:
                if (!drawOrder && t->kind == SkeletonTimelineKind::DrawOrder) continue;
                timelineBlend = blend;
                alpha = alphaMix;
                break;
            case MODE_FIRST:
                timelineBlend = SKELETON_MIX_SETUP;
                alpha = alphaMix;
                break;
            case MODE_HOLD_SUBSEQUENT:
                timelineBlend = blend;
                alpha = alphaHold;
                break;
            case MODE_HOLD_FIRST:
                timelineBlend = SKELETON_MIX_SETUP;
                alpha = alphaHold;
                break;
            default: {
                timelineBlend = SKELETON_MIX_SETUP;
                const SkeletonTrackEntry* holdMix =
                    i < from->timelineHoldMix.size() ? from->timelineHoldMix[i] : nullptr;
                // When the later entry is 0.3 seconds into a 0.4 second mix, held is 0.75 and a
                // quarter of the weight remains. Without such an entry the weight is 0.
                float held =
                    holdMix && holdMix->mixDuration > 0 ? holdMix->mixTime / holdMix->mixDuration : 1;
                alpha = alphaHold * std::max(0.0f, 1 - held);
                break;
            }
            }
            from->totalAlpha += alpha;
            if (t->kind == SkeletonTimelineKind::Rotate) {
                ApplyRotateTimeline(static_cast<const SkeletonBoneTimeline*>(t), pose, applyTime, alpha,
                                    timelineBlend, from->timelinesRotation, i * 2, firstFrame);
            } else if (t->kind == SkeletonTimelineKind::Attachment) {
                ApplyAttachmentTimeline(static_cast<const SkeletonAttachmentTimeline*>(t), pose, applyTime,
                                        timelineBlend, attachments);
            } else {
                if (drawOrder && t->kind == SkeletonTimelineKind::DrawOrder &&
                    timelineBlend == SKELETON_MIX_SETUP)
                    direction = SKELETON_MIX_IN;
                t->Apply(pose, animationLast, applyTime, events, alpha, timelineBlend, direction);
            }
        }
    }
    // With no mix duration the old entry's events are dropped by the clear that follows.
    if (to->mixDuration > 0) QueueEvents(from, animationTime);
    m_events.clear();
    from->nextAnimationLast = animationTime;
    from->nextTrackLast = from->trackTime;
    return mix;
}

void SkeletonAnimationState::ApplyAttachmentTimeline(const SkeletonAttachmentTimeline* t, SkeletonPose* pose,
                                                     float time, SkeletonMixBlend blend, bool attachments) {
    SkeletonSlot& slot = pose->slots[(size_t)t->slot];
    if (!slot.bone->active) return;
    auto show = [&](const std::string& name) {
        slot.SetAttachment(name.empty() ? nullptr : pose->GetAttachment(t->slot, name));
        // Left unmarked, the attachment shows for now but goes back to the setup one at the end of
        // the apply, unless another timeline marks the slot.
        if (attachments) slot.attachmentState = m_unkeyedState + kAttachmentCurrent;
    };
    if (time < t->times[0]) {
        if (blend == SKELETON_MIX_SETUP || blend == SKELETON_MIX_FIRST) show(slot.data->attachment);
    } else {
        show(t->names[(size_t)t->Search(time)]);
    }
    // Keyed by none of the entries applied so far: back to the setup attachment after the apply.
    if (slot.attachmentState <= m_unkeyedState) slot.attachmentState = m_unkeyedState + kAttachmentSetup;
}

void SkeletonAnimationState::ApplyRotateTimeline(const SkeletonBoneTimeline* t, SkeletonPose* pose,
                                                 float time, float alpha, SkeletonMixBlend blend,
                                                 std::vector<float>& rotations, size_t i, bool firstFrame) {
    if (firstFrame) rotations[i] = 0;
    // At full weight the target is simply set, so no direction has to be remembered.
    if (alpha == 1) {
        t->Apply(pose, 0, time, nullptr, 1, blend, SKELETON_MIX_IN);
        return;
    }
    SkeletonBone& bone = pose->bones[(size_t)t->bone];
    if (!bone.active) return;
    float r1, r2;
    if (time < t->times[0]) {
        // Before the first key a setup blend snaps to the setup rotation, a first blend eases
        // towards it, and the others leave the bone alone.
        if (blend == SKELETON_MIX_SETUP) bone.rotation = bone.data->rotation;
        if (blend != SKELETON_MIX_FIRST) return;
        r1 = bone.rotation;
        r2 = bone.data->rotation;
    } else {
        r1 = blend == SKELETON_MIX_SETUP ? bone.data->rotation : bone.rotation;
        // Keyed rotations are offsets from the setup rotation.
        r2 = bone.data->rotation + t->ValueAtTime(0, time);
    }
    // Mix along the shorter way on the first frame, then keep that direction (counting whole
    // turns) even when the two rotations cross each other.
    float total, diff = SkWrapDegrees(r2 - r1);
    if (diff == 0) {
        total = rotations[i];
    } else {
        float lastTotal, lastDiff;
        if (firstFrame) {
            lastTotal = 0;
            lastDiff = diff;
        } else {
            lastTotal = rotations[i];
            lastDiff = rotations[i + 1];
        }
        bool current = diff > 0, dir = lastTotal >= 0;
        // The sign can flip in two ways. From 10 to -5 the rotations met, so the new direction is
        // taken. From 170 to -170 they passed the half turn: the direction stays, and the total
        // becomes -170 + 360 = 190 instead of swinging back.
        if (SkSignum(lastDiff) != SkSignum(diff) && std::fabs(lastDiff) <= 90) {
            // Keeps whole turns across a meeting: a total of 350 with a last difference of -10,
            // followed by a difference of 5, goes to 710 here and ends as 5 + 710 - 350 = 365.
            if (std::fabs(lastTotal) > 180) lastTotal += 360 * SkSignum(lastTotal);
            dir = current;
        }
        total = diff + lastTotal - std::fmod(lastTotal, 360.0f);
        if (dir != current) total += 360 * SkSignum(lastTotal);
        rotations[i] = total;
    }
    rotations[i + 1] = diff;
    bone.rotation = r1 + total * alpha;
}

void SkeletonAnimationState::QueueEvents(SkeletonTrackEntry* entry, float animationTime) {
    float start = entry->animationStart, end = entry->animationEnd, duration = end - start;
    // In a 2 second loop going from 1.9 to 2.1, an event at 1.95 is queued first; one at 0.05 lies
    // before 1.9 and stops the first loop, then comes the completion, then that event. Before the
    // first apply trackLast is -1, so events from 0 on pass the first test.
    float trackLastWrapped = duration != 0 ? std::fmod(entry->trackLast, duration) : 0;
    size_t i = 0, n = m_events.size();
    // Events before the loop completed, then the completion, then events after it.
    for (; i < n; ++i) {
        const SkeletonEvent* e = m_events[i];
        if (e->time < trackLastWrapped) break;
        if (e->time > end) continue;
        Enqueue(Q_EVENT, entry, e);
    }
    // A loop completes when its wrapped time has gone backwards; with no length it completes on
    // each apply. A single play completes on the apply that reaches the end, and animationLast
    // keeps it from being reported again.
    bool complete;
    if (entry->loop)
        complete = duration == 0 || trackLastWrapped > std::fmod(entry->trackTime, duration);
    else
        complete = animationTime >= end && entry->animationLast < end;
    if (complete) Enqueue(Q_COMPLETE, entry);
    for (; i < n; ++i) {
        const SkeletonEvent* e = m_events[i];
        if (e->time < start) continue;
        Enqueue(Q_EVENT, entry, e);
    }
}

// ---- Timeline modes ------------------------------------------------------------------------------

void SkeletonAnimationState::AnimationsChanged() {
    m_animationsChanged = false;
    m_propertyIds.clear();
    for (SkeletonTrackEntry* entry : m_tracks) {
        if (!entry) continue;
        // Starts at the oldest entry and follows mixingTo forward, the order Apply uses. The set
        // of ids is shared by the tracks, so a lower track claims a property before a higher one.
        while (entry->mixingFrom)
            entry = entry->mixingFrom;
        do {
            // An additive entry that is fading out is skipped and claims no properties.
            if (!entry->mixingTo || entry->mixBlend != SKELETON_MIX_ADD) ComputeHold(entry);
            entry = entry->mixingTo;
        } while (entry);
    }
}

void SkeletonAnimationState::ComputeHold(SkeletonTrackEntry* entry) {
    SkeletonTrackEntry* to = entry->mixingTo;
    const auto& timelines = entry->animation->timelines;
    size_t count = timelines.size();
    entry->timelineMode.assign(count, MODE_FIRST);
    // These point at other entries without owning them. Ending an entry raises
    // m_animationsChanged, so the modes are worked out again before the next Apply reads them.
    entry->timelineHoldMix.assign(count, nullptr);
    // Adds the ids; true when any was new.
    auto addAll = [this](const std::vector<uint64_t>& ids) {
        bool added = false;
        // Each id is inserted even after a new one was found, so later entries see the full set.
        for (uint64_t id : ids)
            added |= m_propertyIds.insert(id).second;
        return added;
    };
    if (to && to->holdPrevious) {
        for (size_t i = 0; i < count; ++i)
            entry->timelineMode[i] =
                addAll(timelines[i]->propertyIds) ? MODE_HOLD_FIRST : MODE_HOLD_SUBSEQUENT;
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const SkeletonTimeline* t = timelines[i].get();
        const std::vector<uint64_t>& ids = t->propertyIds;
        if (!addAll(ids)) {
            entry->timelineMode[i] = MODE_SUBSEQUENT;
        } else if (!to || t->kind == SkeletonTimelineKind::Attachment ||
                   t->kind == SkeletonTimelineKind::DrawOrder || t->kind == SkeletonTimelineKind::Event ||
                   !to->animation->HasTimeline(ids)) {
            entry->timelineMode[i] = MODE_FIRST;
        } else {
            // Prevents a dip. With a setup value of 0, both entries keying 10 and a mix of 0.5,
            // fading the old one gives 5 and the new one lifts it to 7.5; holding the old one at
            // full weight keeps it at 10.
            entry->timelineMode[i] = MODE_HOLD_FIRST;
            for (SkeletonTrackEntry* next = to->mixingTo; next; next = next->mixingTo) {
                // Looks for the first later entry that does not key the property. If A and B key
                // an arm and C does not, A is held against B but must fade out with C's mix. If C
                // has no mix duration, the plain hold stays.
                if (next->animation->HasTimeline(ids)) continue;
                if (next->mixDuration > 0) {
                    entry->timelineMode[i] = MODE_HOLD_MIX;
                    entry->timelineHoldMix[i] = next;
                }
                break;
            }
        }
    }
}
