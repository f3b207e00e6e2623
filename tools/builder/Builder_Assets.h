// Animation curves (ACRV), asset tags (TAGS) and the language table (LANG) for a data file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kiln {

// A point of a curve channel: position, value and the Bezier handles (offsets from the point).
struct CurvePointDesc {
    float x = 0, value = 0;
    float inX = 0, inY = 0, outX = 0, outY = 0;
};

struct CurveChannelDesc {
    std::string name; // empty: no name
    int32_t type = 0; // 0 linear, 1 Catmull-Rom, 2 Bezier
    int32_t iterations = 16;
    std::vector<CurvePointDesc> points;
};

struct CurveDesc {
    std::string name;
    std::vector<CurveChannelDesc> channels;
    bool present = true; // false: an empty slot
};

// The tags of one asset: its type (as the asset builtins number them), its index and its tags.
struct AssetTagsDesc {
    int32_t type = 0;
    int32_t index = 0;
    std::vector<std::string> tags;
};

// The language table (LANG): entry names, and per language its two texts and one text per entry.
struct LanguageDesc {
    std::string first, second;
    std::vector<std::string> texts; // one per entry name
};
struct LanguagesDesc {
    std::vector<std::string> entries;
    std::vector<LanguageDesc> languages;
};

} // namespace kiln
