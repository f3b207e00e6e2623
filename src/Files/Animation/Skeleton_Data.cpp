/*
 * Keeps the attachments of skins by reference count and finds skeleton parts by name. A skin
 * stores its entries in a vector, in order of arrival, with a map from slot and name to the
 * position there, so both have to change together. Lookups by name scan from the front, so the
 * first of several equal names wins; a miss gives -1 or null.
 */
#include "Files/Animation/Skeleton_Data.h"
#include <algorithm>
#include "Files/Animation/Skeleton_Timeline.h"

// ---- Skins ---------------------------------------------------------------------------------------

SkeletonSkin::~SkeletonSkin() {
    for (Entry& e : m_entries)
        SkeletonAttachment_Release(e.attachment);
}

void SkeletonSkin::SetAttachment(int32_t slot, const std::string& entryName, SkeletonAttachment* attachment) {
    if (!attachment) return;
    // Retained before the old one is released, so setting the same attachment again cannot drop
    // its last count.
    SkeletonAttachment_Retain(attachment);
    auto key = std::make_pair(slot, entryName);
    auto it = m_index.find(key);
    if (it != m_index.end()) {
        SkeletonAttachment_Release(m_entries[it->second].attachment);
        // A replacement keeps the entry's place in the order.
        m_entries[it->second].attachment = attachment;
        return;
    }
    // The size before the push is the new entry's position, so the map has to be filled first.
    m_index.emplace(key, m_entries.size());
    m_entries.push_back({slot, entryName, attachment});
}

// The pointer comes without a count of its own; the skin's entry still holds it.
SkeletonAttachment* SkeletonSkin::GetAttachment(int32_t slot, const std::string& entryName) const {
    auto it = m_index.find(std::make_pair(slot, entryName));
    return it == m_index.end() ? nullptr : m_entries[it->second].attachment;
}

void SkeletonSkin::RemoveAttachment(int32_t slot, const std::string& entryName) {
    auto it = m_index.find(std::make_pair(slot, entryName));
    if (it == m_index.end()) return;
    size_t at = it->second;
    SkeletonAttachment_Release(m_entries[at].attachment);
    m_entries.erase(m_entries.begin() + (std::ptrdiff_t)at);
    m_index.erase(it);
    // Erasing moved the later entries down by one: after removing position 1, the entry at 2 is
    // found at 1.
    for (auto& [k, i] : m_index)
        if (i > at) --i;
}

void SkeletonSkin::AddSkin(const SkeletonSkin& other) {
    auto addUnique = [](std::vector<int32_t>& to, const std::vector<int32_t>& from) {
        for (int32_t v : from)
            if (std::find(to.begin(), to.end(), v) == to.end()) to.push_back(v);
    };
    addUnique(bones, other.bones);
    addUnique(ikConstraints, other.ikConstraints);
    addUnique(transformConstraints, other.transformConstraints);
    // Adding a skin to itself changes nothing, and its entries are not walked while being set.
    if (&other == this) return;
    // Where both skins have the same slot and name, the other skin's attachment wins.
    for (const Entry& e : other.m_entries)
        SetAttachment(e.slot, e.name, e.attachment);
}

// ---- Data ----------------------------------------------------------------------------------------

SkeletonData::SkeletonData() = default;

SkeletonData::~SkeletonData() {
    // Timelines point at attachments that the skins hold: animations go first.
    animations.clear();
    skins.clear();
}

namespace {
template <typename T> int32_t IndexByName(const std::vector<T>& v, const std::string& name) {
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i].name == name) return (int32_t)i;
    return -1;
}
} // namespace

int32_t SkeletonData::FindBone(const std::string& name) const {
    return IndexByName(bones, name);
}

int32_t SkeletonData::FindSlot(const std::string& name) const {
    return IndexByName(slots, name);
}

SkeletonSkin* SkeletonData::FindSkin(const std::string& name) const {
    for (const auto& s : skins)
        if (s->name == name) return s.get();
    return nullptr;
}

const SkeletonAnimation* SkeletonData::FindAnimation(const std::string& name) const {
    for (const auto& a : animations)
        if (a->name == name) return a.get();
    return nullptr;
}

const SkeletonEventData* SkeletonData::FindEvent(const std::string& name) const {
    int32_t i = IndexByName(events, name);
    // Points into the events vector, so it holds only while that vector is not changed.
    return i >= 0 ? &events[(size_t)i] : nullptr;
}

int32_t SkeletonData::FindIkConstraint(const std::string& name) const {
    return IndexByName(ikConstraints, name);
}

int32_t SkeletonData::FindTransformConstraint(const std::string& name) const {
    return IndexByName(transformConstraints, name);
}
