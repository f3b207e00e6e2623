// Timelines for a data file: the TMLN chunk writer and a whole-file build that adds it after the
// objects and rooms.
#pragma once
#include "builder/Builder_Objects.h"
#include <cstdint>
#include <string>
#include <vector>

namespace kiln {

// One moment: its step and the code index of its action (-1: an action without code; kNoEvents: no
// event list at all).
struct MomentDesc {
    static constexpr int32_t kNoEvents = -2;
    int32_t time = 0;
    int32_t code = -1;
};

struct TimelineDesc {
    std::string name;
    std::vector<MomentDesc> moments;
    bool present = true; // false: an empty slot
};

void WriteTMLN(DataFileWriter& w, const GameDescription& g, const std::vector<TimelineDesc>& timelines);

// What follows the game's chunks in a data file: the backgrounds, OBJT, ROOM, TMLN (when `timelines`
// is not null), the description's raw chunks and the string table; the file's bytes.
std::vector<uint8_t> FinishDataFile(DataFileWriter& w, const GameDescription& game,
                                    const WorldDescription& world,
                                    const std::vector<TimelineDesc>* timelines);

// The whole data file with the game's chunks, OBJT, ROOM, then TMLN.
std::vector<uint8_t> BuildDataFile(const GameDescription& game, const WorldDescription& world,
                                   const std::vector<TimelineDesc>& timelines);

} // namespace kiln
