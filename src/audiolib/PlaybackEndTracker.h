// Turns the end of every registered voice into one event, delivered on the game thread in the
// order the voices were played on each source. The runner registers an event when a voice starts;
// the mixer (sources that ran out) and the runner's stop path (voices it stopped) mark sources as
// due; once per frame the runner moves the due events into the delivered list.
#pragma once
#include "audiolib/ZPAL.h"
#include <deque>
#include <map>

class PlaybackEndTracker {
  public:
    struct Event {
        uint32_t voiceId;
        uint32_t soundId;
        uint8_t wasStopped; // 1 when the voice was stopped rather than played to its end
    };
    // Maps the runner's source slot to the library source name (none: the slot is the name).
    using SlotToName = int32_t (*)(int32_t slot, void* user);

    explicit PlaybackEndTracker(SlotToName slotToName = nullptr, void* user = nullptr);
    ~PlaybackEndTracker();
    PlaybackEndTracker(const PlaybackEndTracker&) = delete;
    PlaybackEndTracker& operator=(const PlaybackEndTracker&) = delete;

    void Register(int32_t slot, uint32_t voiceId, uint32_t soundId);
    // The source's newest event counts as stopped and becomes due, unless every event of the
    // source is already due.
    void MarkStopped(int32_t slot);
    // Sources that ended in a mixed block (output thread).
    void SourcesEnded(const int32_t* names, int32_t count);
    // Moves one event per due entry, in due order, to the delivered list.
    void Deliver();
    // Every pending event, sources in ascending name order, becomes delivered as stopped.
    void FlushAll();
    // Game thread only; the runner takes events from its front.
    std::deque<Event>& Delivered() { return m_delivered; }

  private:
    struct PerSource {
        std::deque<Event> events;
        int32_t due = 0; // entries of this source in the due list
    };
    int32_t NameOf(int32_t slot) const;
    // Appends the name to the due list when it has an event left to release (lock held).
    bool MakeDue(int32_t name);

    SlotToName m_slotToName;
    void* m_user;
    std::map<int32_t, PerSource> m_sources;
    std::deque<int32_t> m_due;
    std::deque<Event> m_delivered;
    ZPALMutex m_lock;
};
