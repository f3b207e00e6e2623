// The playback-end tracker: one event per registered voice, in play order per source and in the
// order the sources became due.
#include "audio_support.h"

namespace {

using Event = PlaybackEndTracker::Event;

std::vector<std::tuple<uint32_t, uint32_t, int>> Take(PlaybackEndTracker& t) {
    std::vector<std::tuple<uint32_t, uint32_t, int>> out;
    while (!t.Delivered().empty()) {
        const Event e = t.Delivered().front();
        t.Delivered().pop_front();
        out.emplace_back(e.voiceId, e.soundId, e.wasStopped);
    }
    return out;
}

using Events = std::vector<std::tuple<uint32_t, uint32_t, int>>;

TEST(PlaybackEndTracker, EndedAndStoppedVoices) {
    PlaybackEndTracker t;
    t.Register(7, 400001, 1);
    t.Register(3, 400002, 2);
    const int32_t ended[] = {7};
    t.Deliver();
    EXPECT_TRUE(Take(t).empty()); // nothing due yet
    t.SourcesEnded(ended, 1);
    t.MarkStopped(3);
    t.Deliver();
    EXPECT_EQ(Take(t), (Events{{400001, 1, 0}, {400002, 2, 1}}));
    t.Deliver();
    EXPECT_TRUE(Take(t).empty());
}

TEST(PlaybackEndTracker, OneSourceDeliversInPlayOrder) {
    PlaybackEndTracker t;
    t.Register(5, 1, 10);
    t.MarkStopped(5); // stopped before the next voice is registered
    t.Register(5, 2, 20);
    t.Deliver();
    EXPECT_EQ(Take(t), (Events{{1, 10, 1}}));
    const int32_t ended[] = {5};
    t.SourcesEnded(ended, 1); // the second waits for its own end
    t.Deliver();
    EXPECT_EQ(Take(t), (Events{{2, 20, 0}}));
}

TEST(PlaybackEndTracker, DueEntriesNeverOutnumberEvents) {
    PlaybackEndTracker t;
    t.Register(4, 1, 10);
    t.MarkStopped(4);
    t.MarkStopped(4);                  // already due once for its one event
    const int32_t ended[] = {4, 4, 9}; // 9 never registered anything
    t.SourcesEnded(ended, 3);
    t.SourcesEnded(nullptr, 2);
    t.Deliver();
    EXPECT_EQ(Take(t), (Events{{1, 10, 1}}));
    t.MarkStopped(4); // its list is empty now
    t.Deliver();
    EXPECT_TRUE(Take(t).empty());
}

TEST(PlaybackEndTracker, FlushDeliversEverythingAsStoppedByName) {
    PlaybackEndTracker t;
    t.Register(9, 1, 10);
    t.Register(2, 2, 20);
    t.Register(9, 3, 30);
    const int32_t ended[] = {9};
    t.SourcesEnded(ended, 1);
    t.FlushAll();
    EXPECT_EQ(Take(t), (Events{{2, 20, 1}, {1, 10, 1}, {3, 30, 1}}));
    t.Deliver(); // the due entry went with the flush
    EXPECT_TRUE(Take(t).empty());
}

int32_t SlotToName(int32_t slot, void* user) {
    const auto* names = static_cast<const std::vector<int32_t>*>(user);
    return slot >= 0 && slot < static_cast<int32_t>(names->size()) ? (*names)[static_cast<size_t>(slot)] : 0;
}

TEST(PlaybackEndTracker, SlotsMapToSourceNames) {
    std::vector<int32_t> names = {11, 12};
    PlaybackEndTracker t(SlotToName, &names);
    t.Register(1, 5, 50); // slot 1 is source 12
    t.Register(7, 6, 60); // no such slot: ignored
    const int32_t ended[] = {12};
    t.SourcesEnded(ended, 1);
    t.MarkStopped(7);
    t.Deliver();
    EXPECT_EQ(Take(t), (Events{{5, 50, 0}}));
}

} // namespace
