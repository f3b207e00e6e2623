#include "Files/Sequence/Sequence_Manager.h"
#include <memory>
#include <vector>

namespace {
std::vector<std::unique_ptr<CSequenceInstance>> s_Instances;
std::vector<std::unique_ptr<CSequence>> s_Sequences;
} // namespace

namespace SequenceManager {

CSequenceInstance* NewInstance() {
    auto inst = std::make_unique<CSequenceInstance>();
    // The lowest free slot: ids stay small and are reused once their instance is gone.
    size_t slot = 0;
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
    if (!instance || GetInstance(instance->id) != instance) return;
    s_Instances[static_cast<size_t>(instance->id)].reset();
}

CSequence* GetSequence(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= s_Sequences.size()) return nullptr;
    return s_Sequences[static_cast<size_t>(index)].get();
}

void SetSequence(const CSequence& sequence) {
    if (sequence.index < 0 || sequence.index >= (1 << 24)) return;
    size_t at = static_cast<size_t>(sequence.index);
    if (at >= s_Sequences.size()) s_Sequences.resize(at + 1);
    s_Sequences[at] = std::make_unique<CSequence>(sequence);
}

void Reset() {
    s_Instances.clear();
    s_Sequences.clear();
}

} // namespace SequenceManager

void SequenceInstance_Pause(CSequenceInstance* instance) {
    if (instance) instance->paused = true;
}

void SequenceInstance_Play(CSequenceInstance* instance) {
    if (instance) instance->paused = false;
}
