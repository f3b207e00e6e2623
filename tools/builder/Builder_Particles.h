// Particle assets for a data file: emitter assets with the particle type each emits (PSEM) and
// particle system assets that list emitter assets (PSYS); and the filter and effect descriptions
// of layer effects (FEDS).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kiln {

// The names of a particle type's float settings, in the order the emitter entry stores them.
constexpr const char* kParticleTypeFloatNames[24] = {
    "xscale",     "yscale",       "size_xmin",    "size_xmax",    "size_ymin", "size_ymax",
    "size_xincr", "size_yincr",   "size_xwiggle", "size_ywiggle", "speed_min", "speed_max",
    "speed_incr", "speed_wiggle", "grav_amount",  "grav_dir",     "dir_min",   "dir_max",
    "dir_incr",   "dir_wiggle",   "ang_min",      "ang_max",      "ang_incr",  "ang_wiggle"};

struct ParticleEmitterDesc {
    bool present = true; // false: an empty slot
    std::string name;    // empty: no name
    bool enabled = true;
    int32_t mode = 0; // 0 stream, 1 burst
    float number = 1;
    bool relative = false;
    float delayMin = 0, delayMax = 0;
    int32_t delayUnit = 1;
    float intervalMin = 0, intervalMax = 0;
    int32_t intervalUnit = 1;
    int32_t distribution = 0;
    int32_t shape = 0; // region shape
    float centreX = 0, centreY = 0, width = 0, height = 0;
    // The particle type.
    int32_t sprite = -1;
    int32_t particleShape = 0;
    float frame = 0;
    bool animate = true, stretch = false, random = false;
    uint32_t colour[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}; // top byte: alpha
    bool additive = false;
    float lifeMin = 100, lifeMax = 100;
    float floats[24] = {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 270, 0, 0, 0, 0, 0, 0, 0, 0};
    bool angRelative = false;
    int32_t deathType = 0, deathNumber = 0, stepType = 0, stepNumber = 0;
};

struct ParticleSystemDesc {
    bool present = true;
    std::string name;
    int32_t xorigin = 0, yorigin = 0;
    int32_t drawOrder = 0; // 0 oldest first
    bool globalSpace = false;
    std::vector<int32_t> emitters; // emitter asset indices
};

// A filter or effect description: its name and its JSON text (written as given).
struct EffectDescriptionDesc {
    std::string name;
    std::string json;
};

} // namespace kiln
