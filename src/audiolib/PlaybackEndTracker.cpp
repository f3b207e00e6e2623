/*
 * Keeps a queue of pending voices per source name and a count of how many of them are due. An end
 * or a stop raises the count and adds the name to m_due, and Deliver takes one event off the front
 * of that queue per entry. The count must stay equal to the name's entries in m_due, and one lock
 * guards both.
 */
#include "audiolib/PlaybackEndTracker.h"

PlaybackEndTracker::PlaybackEndTracker(SlotToName slotToName, void* user)
    : m_slotToName(slotToName), m_user(user) {
    ZPAL_MutexCreate(&m_lock);
}

PlaybackEndTracker::~PlaybackEndTracker() {
    // Cleared before the lock is destroyed, since the library finds the tracker through this
    // pointer.
    if (ZPAL_GetPlaybackEndTracker() == this) ZPAL_SetPlaybackEndTracker(nullptr);
    ZPAL_MutexDestroy(&m_lock);
}

int32_t PlaybackEndTracker::NameOf(int32_t slot) const {
    return m_slotToName ? m_slotToName(slot, m_user) : slot;
}

bool PlaybackEndTracker::MakeDue(int32_t name) {
    auto it = m_sources.find(name);
    if (it == m_sources.end() || it->second.due >= static_cast<int32_t>(it->second.events.size()))
        return false;
    it->second.due++;
    m_due.push_back(name);
    return true;
}

void PlaybackEndTracker::Register(int32_t slot, uint32_t voiceId, uint32_t soundId) {
    const int32_t name = NameOf(slot);
    if (name <= 0) return;
    ZPALLockGuard lock(&m_lock);
    m_sources[name].events.push_back({voiceId, soundId, 0});
}

void PlaybackEndTracker::MarkStopped(int32_t slot) {
    const int32_t name = NameOf(slot);
    ZPALLockGuard lock(&m_lock);
    auto it = m_sources.find(name);
    if (it == m_sources.end() || it->second.due >= static_cast<int32_t>(it->second.events.size())) return;
    // With A already due and B still playing, B is flagged and due goes from 1 to 2, so Deliver
    // still hands out A first.
    it->second.events.back().wasStopped = 1;
    MakeDue(name);
}

void PlaybackEndTracker::SourcesEnded(const int32_t* names, int32_t count) {
    if (!names || count <= 0) return;
    ZPALLockGuard lock(&m_lock);
    for (int32_t i = 0; i < count; ++i)
        MakeDue(names[i]);
}

void PlaybackEndTracker::Deliver() {
    ZPALLockGuard lock(&m_lock);
    for (int32_t name : m_due) {
        PerSource& source = m_sources[name];
        if (source.events.empty()) continue; // the counts keep this from happening
        m_delivered.push_back(source.events.front());
        source.events.pop_front();
        source.due--;
    }
    m_due.clear();
}

void PlaybackEndTracker::FlushAll() {
    ZPALLockGuard lock(&m_lock);
    for (auto& [name, source] : m_sources) {
        for (Event event : source.events) {
            event.wasStopped = 1;
            m_delivered.push_back(event);
        }
    }
    // Both are emptied together: a name left in m_due would make Deliver create an empty record
    // for it.
    m_sources.clear();
    m_due.clear();
}
