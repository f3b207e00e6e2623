// Builder-made SEQN chunks read by the sequence reader, and a placed element to step an instance.
#pragma once
#include <cstring>
#include <vector>
#include "Files/Code/Code_GC.h"
#include "Files/Room/Room_LayerElement.h"
#include "Files/Sequence/Sequence_Load.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Play.h"
#include "Platform/Thread.h"
#include "builder/GameData.h"

namespace sequence_test {

// The data file of a game holding these sequences (and curves).
inline std::vector<uint8_t> DataFile(const std::vector<kiln::SequenceDesc>& sequences,
                                     const std::vector<kiln::CurveDesc>& curves = {}) {
    kiln::GameDescription g;
    g.sequences = sequences;
    g.curves = curves;
    return kiln::BuildDataFile(g);
}

// The offset of a chunk's payload (0 when the file has none) and its length.
inline uint64_t FindChunk(const std::vector<uint8_t>& file, const char* tag, uint32_t* length) {
    for (uint64_t at = 8; at + 8 <= file.size();) {
        uint32_t n;
        memcpy(&n, file.data() + at + 4, 4);
        if (memcmp(file.data() + at, tag, 4) == 0) {
            *length = n;
            return at + 8;
        }
        at += 8 + static_cast<uint64_t>(n);
    }
    return 0;
}

inline bool ReadSequences(std::vector<uint8_t>& file) {
    MarkMainThread();
    uint32_t length = 0;
    uint64_t at = FindChunk(file, "SEQN", &length);
    if (!at) return false;
    return Sequence_LoadChunk(file.data() + at, length, file.data(), file.size());
}

inline kiln::SequenceKeyDesc Key(int32_t index, int32_t channel = 0) {
    kiln::SequenceKeyDesc k;
    k.channel = channel;
    k.index = index;
    return k;
}

inline kiln::SequenceKeyDesc Real(float value, int32_t channel = 0) {
    kiln::SequenceKeyDesc k;
    k.channel = channel;
    k.value = value;
    return k;
}

inline kiln::SequenceKeyframeDesc Frame(float frame, float length, std::vector<kiln::SequenceKeyDesc> keys,
                                        bool stretch = false) {
    kiln::SequenceKeyframeDesc f;
    f.frame = frame;
    f.length = length;
    f.stretch = stretch;
    f.keys = std::move(keys);
    return f;
}

inline kiln::SequenceTrackDesc Track(const char* type, const char* name,
                                     std::vector<kiln::SequenceKeyframeDesc> keyframes,
                                     std::vector<kiln::SequenceTrackDesc> tracks = {}) {
    kiln::SequenceTrackDesc t;
    t.type = type;
    t.name = name;
    t.keyframes = std::move(keyframes);
    t.tracks = std::move(tracks);
    return t;
}

// A placed element playing a sequence (on no layer), as a room's start would make it.
struct Placed {
    CLayerSequenceElement element;
    explicit Placed(int32_t sequence) {
        CSequenceInstance* si = SequenceManager::NewInstance();
        si->sequenceIndex = sequence;
        element.id = 1;
        element.sequence = sequence;
        element.instance = si->id;
    }
    ~Placed() { SequenceManager::DestroyInstance(Instance()); }
    CSequenceInstance* Instance() const { return SequenceManager::GetInstance(element.instance); }
    void Step() { SequenceInstance_Update(&element, false); }
};

} // namespace sequence_test
