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

// Extension packages (EXTN): native libraries (or script files) and the functions scripts call by
// name, each numbered by its id (callable index 500000 + id). Types: 1 a text, any other a number.
struct ExtensionFunctionDesc {
    std::string name;         // the name scripts call
    std::string externalName; // the library's exported symbol (the name when empty)
    uint32_t id = 0;
    uint32_t callingConvention = 12;
    uint32_t resultType = 2;
    std::vector<uint32_t> argTypes;
};
struct ExtensionFileDesc {
    std::string fileName; // a library of the game folder, e.g. "libachievements.so"
    std::string initName, finalName;
    uint32_t kind = 1;
    std::vector<ExtensionFunctionDesc> functions;
};
// An option's value is its plain text (the writer stores it base64-encoded); type 0 boolean
// ("True" is true), 1 number, 2 text.
struct ExtensionOptionDesc {
    std::string name, value;
    uint32_t type = 2;
};
struct ExtensionPackageDesc {
    std::string label, name, version, fourth;
    std::vector<ExtensionFileDesc> files;
    std::vector<ExtensionOptionDesc> options;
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
