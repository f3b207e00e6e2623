/*
 * Owns sequences and playing instances in two tables of slots, where an entry's position is its id
 * and an empty slot is a free id. Callers get plain pointers; a growing table moves just the
 * owning pointers, so an address stays good until its slot is released. A sequence leaves through
 * ReleaseSlot, which cuts the link with its script object before freeing it. Freed slots are
 * filled again, so a stored id can later name a different entry.
 */
#include "Files/Sequence/Sequence_Manager.h"
#include <memory>
#include <vector>
#include "Files/Sequence/Sequence_Internal.h"
#include "Files/Sequence/Sequence_Object.h"
#include "Files/Sequence/Sequence_Play.h"
#include "Files/Sequence/Sequence_Script.h"
#include "Files/Sound/Audio_Interface.h"

void (*g_SequenceInstanceEvent)(CSequenceInstance*, int32_t, int32_t) = nullptr;

namespace {
std::vector<std::unique_ptr<CSequenceInstance>> s_Instances;
std::vector<std::unique_ptr<CSequence>> s_Sequences;

// Frees a slot's sequence; its script face, if any, forgets it.
void ReleaseSlot(size_t at) {
    if (at >= s_Sequences.size() || !s_Sequences[at]) return;
    // Detaching reads the sequence's object pointer, so it has to come before the reset below.
    SequenceObject_Detach(s_Sequences[at].get());
    s_Sequences[at].reset();
}
} // namespace

namespace SequenceManager {

CSequenceInstance* NewInstance() {
    auto inst = std::make_unique<CSequenceInstance>();
    // The lowest free slot: ids stay small and are reused once their instance is gone.
    size_t slot = 0;
    // With slots 0, 1 and 3 taken this stops at 2; with no gap it stops at the size and one slot
    // is added.
    while (slot < s_Instances.size() && s_Instances[slot])
        ++slot;
    if (slot == s_Instances.size()) s_Instances.emplace_back();
    inst->id = static_cast<int32_t>(slot);
    s_Instances[slot] = std::move(inst);
    return s_Instances[slot].get();
}

CSequenceInstance* GetInstance(int32_t id) {
    if (id < 0 || static_cast<size_t>(id) >= s_Instances.size()) return nullptr;
    return s_Instances[static_cast<size_t>(id)].get();
}

void DestroyInstance(CSequenceInstance* instance) {
    // The id must lead back to this same pointer, otherwise another instance's slot would be
    // emptied.
    if (!instance || GetInstance(instance->id) != instance) return;
    SequenceInstance_ReleaseBindings(instance);
    s_Instances[static_cast<size_t>(instance->id)].reset();
}

bool IsLiveInstance(const CSequenceInstance* instance) {
    if (!instance) return false;
    for (const auto& slot : s_Instances)
        if (slot.get() == instance) return true;
    return false;
}

int32_t InstanceCapacity() {
    return static_cast<int32_t>(s_Instances.size());
}

CSequence* GetSequence(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= s_Sequences.size()) return nullptr;
    return s_Sequences[static_cast<size_t>(index)].get();
}

void SetSequence(const CSequence& sequence) {
    if (sequence.index < 0 || sequence.index >= (1 << 24)) return;
    size_t at = static_cast<size_t>(sequence.index);
    // The table grows just far enough: index 9 with 4 slots gives 10, leaving 4 to 8 empty.
    if (at >= s_Sequences.size()) s_Sequences.resize(at + 1);
    ReleaseSlot(at);
    s_Sequences[at] = std::make_unique<CSequence>(sequence);
    // The copy took over the source's object pointer, but a script object belongs to one sequence.
    // The content pointer stays shared with the source.
    s_Sequences[at]->object = nullptr;
}

void Reset() {
    // Instances go first, while the sequences whose tracks their evaluation nodes point to still
    // exist.
    s_Instances.clear();
    SequenceScript_FreeRemoved();
    for (size_t i = 0; i < s_Sequences.size(); ++i)
        ReleaseSlot(i);
    s_Sequences.clear();
}

CSequence* NewSequence() {
    size_t slot = 0;
    while (slot < s_Sequences.size() && s_Sequences[slot])
        ++slot;
    // Doubling from 4 to 8 leaves empty slots, so Capacity counts more than the live sequences.
    if (slot == s_Sequences.size()) s_Sequences.resize(s_Sequences.empty() ? 1 : s_Sequences.size() * 2);
    s_Sequences[slot] = std::make_unique<CSequence>();
    s_Sequences[slot]->index = static_cast<int32_t>(slot);
    return s_Sequences[slot].get();
}

void DestroySequence(CSequence* sequence) {
    if (sequence && GetSequence(sequence->index) == sequence) {
        ++g_SequenceEditCount; // a walk over it (or over one that nests it) must not go on
        ReleaseSlot(static_cast<size_t>(sequence->index));
    }
}

int32_t Capacity() {
    return static_cast<int32_t>(s_Sequences.size());
}

CSequence* FindSequenceByName(const char* name) {
    if (!name) return nullptr;
    // For duplicate names the lowest index wins; unnamed sequences are passed over.
    for (const auto& s : s_Sequences)
        if (s && s->hasName && s->name == name) return s.get();
    return nullptr;
}

} // namespace SequenceManager

bool Sequence_Exists(int32_t index) {
    return SequenceManager::GetSequence(index) != nullptr;
}

const char* Sequence_GetName(int32_t index) {
    CSequence* s = SequenceManager::GetSequence(index);
    return s && s->hasName ? s->name.c_str() : nullptr;
}

int32_t Sequence_FindByName(const char* name) {
    CSequence* s = SequenceManager::FindSequenceByName(name);
    return s ? s->index : -1;
}

void Sequence_GetIds(std::vector<int32_t>& out) {
    // Appends to the list without clearing it.
    for (size_t i = 0; i < s_Sequences.size(); ++i)
        if (s_Sequences[i]) out.push_back(static_cast<int32_t>(i));
}

void SequenceInstance_Pause(CSequenceInstance* instance) {
    if (!instance) return;
    instance->paused = true;
    for (auto& [path, b] : instance->audioBindings)
        if (b.sound >= 0) Audio_PauseSound(b.sound);
}

void SequenceInstance_Play(CSequenceInstance* instance) {
    if (!instance) return;
    instance->paused = false;
    for (auto& [path, b] : instance->audioBindings)
        if (b.sound >= 0) Audio_ResumeSound(b.sound);
}
