// Sequences (SEQN) for a data file: each sequence's settings, message-event keyframes, tracks of
// every kind with their tags, embedded curves, sub-tracks and keyframes, event functions and moments.
#pragma once
#include "builder/Builder_Assets.h"
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kiln {

// One channel of a keyframe. Which fields are written depends on the track kind:
// graphic/instance/particle/sequence/sprite frames/bool: `index`; string: `text`;
// audio: `index` (sound), `emitter`, `mode`; text: `text`, `wrap`, `alignment`, `index` (font);
// real and audio effect: `value`, `curve`, `embedded`; colour: `colour`, `curve`, `embedded`;
// message events: `messages`; moments: `text` (the function's name, empty for none).
struct SequenceKeyDesc {
    int32_t channel = 0;
    int32_t index = -1;
    int32_t emitter = -1, mode = 0;
    float value = 0;
    uint32_t colour = 0xFFFFFFFF; // red in the low byte, alpha in the high one
    std::string text;
    bool hasText = true; // false writes offset 0
    int32_t wrap = 0, alignment = 0;
    int32_t curve = -1;
    bool hasEmbedded = false;
    CurveDesc embedded; // its name is not written
    std::vector<std::string> messages;
};

struct SequenceKeyframeDesc {
    float frame = 0, length = 1;
    bool stretch = false, disabled = false;
    std::vector<SequenceKeyDesc> keys;
};

// A tag: kind 0 links to a track id, 1 hides, 2 disables; other kinds are written as one word.
struct SequenceTagDesc {
    uint32_t kind = 0;
    int32_t link = -1;
};

struct SequenceTrackDesc {
    std::string type = "GraphicTrack"; // the model name; written with a two-letter prefix
    std::string name;
    int32_t parameter = 0; // the builtin parameter (0: the runner takes it from the name)
    int32_t traits = 0;
    bool isDefault = false;
    std::vector<SequenceTagDesc> tags;
    std::vector<CurveDesc> ownedCurves;
    std::vector<SequenceTrackDesc> tracks;
    int32_t interpolation = 1; // real, colour and audio-effect tracks
    std::vector<SequenceKeyframeDesc> keyframes;
};

struct SequenceDesc {
    std::string name;
    int32_t loopMode = 0; // 0 once, 1 loop, 2 ping-pong
    float playbackSpeed = 30;
    int32_t playbackSpeedType = 0; // 0 frames per second, 1 frames per game frame
    float length = 60;
    int32_t xorigin = 0, yorigin = 0;
    float volume = 1;
    std::vector<SequenceKeyframeDesc> messages;
    std::vector<SequenceTrackDesc> tracks;
    std::vector<std::pair<int32_t, std::string>> eventFunctions; // event number, function name
    std::vector<SequenceKeyframeDesc> moments;
    bool present = true; // false: an empty slot
};

class DataFileWriter;
// One sequence record, as the SEQN chunk and a sprite's own sequence hold it.
void WriteSequenceRecord(DataFileWriter& w, const SequenceDesc& sequence);

} // namespace kiln
