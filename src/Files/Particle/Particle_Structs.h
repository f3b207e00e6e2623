// The records of the particle module: particle types (how a particle looks and moves), systems
// (a list of emitters with a position, draw order and tint), emitters (a region that streams or
// bursts particles and owns the particles it made) and the particles themselves, plus the two asset
// records the data file describes. They live in namespace pfx, apart from the physics world's fluid
// layer (CPhysicsParticleSystem).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pfx {

struct CParticleType {
    int32_t sprite = -1;
    int32_t frame = 0;
    bool animate = true;
    bool stretch = false;
    bool random = false;
    int32_t shape = 0;
    float size_xmin = 1, size_xmax = 1, size_ymin = 1, size_ymax = 1;
    float size_xincr = 0, size_yincr = 0;
    float size_xwiggle = 0, size_ywiggle = 0;
    float xscale = 1, yscale = 1;
    int32_t life_min = 100, life_max = 100;
    int32_t death_type = 0, death_number = 0;
    int32_t step_type = 0, step_number = 0;
    float speed_min = 0, speed_max = 0, speed_incr = 0, speed_wiggle = 0;
    float dir_min = 0, dir_max = 0, dir_incr = 0, dir_wiggle = 0;
    float grav_amount = 0, grav_dir = 270;
    float ang_min = 0, ang_max = 0, ang_incr = 0, ang_wiggle = 0;
    bool ang_relative = false;
    int32_t colour_mode = 0;
    uint32_t color1 = 0xFFFFFF, color2 = 0xFFFFFF, color3 = 0xFFFFFF;
    uint32_t color4 = 0, color5 = 0, color6 = 0;
    float alpha1 = 1, alpha2 = 1, alpha3 = 1;
    bool additive = false;
};

struct Particle {
    bool alive = false;
    int32_t type = 0;
    int32_t age = 0;
    int32_t life = 0;
    float x = 0, y = 0;
    float xprevious = 0, yprevious = 0;
    float speed = 0, direction = 0, angle = 0;
    uint32_t colour = 0;
    float alpha = 1;
    float xsize = 1, ysize = 1;
    int32_t subimage_start = 0;
    float image = 0;
    int32_t seed = 0;
};

// Colour modes of a type.
enum ParticleColourMode : int32_t {
    COLOUR_ONE = 0,
    COLOUR_TWO = 1,
    COLOUR_THREE = 2,
    COLOUR_RGB = 3,
    COLOUR_HSV = 4,
    COLOUR_MIX = 5
};

struct CParticleEmitter {
    // Particles [0, count) are the emitter's, oldest first; the records behind count are kept
    // for reuse.
    std::vector<Particle> particles;
    int32_t count = 0;
    bool alive = false;
    bool dying = false;
    const char* name = nullptr; // borrowed from the emitter resource it was copied from
    bool enabled = true;
    int32_t mode = -1;
    float number = 0;
    bool relative = false;
    double delay_min = 0, delay_max = 0, delay = 0;
    int32_t delay_unit = 1;
    double interval_min = 0, interval_max = 0, interval = 0;
    int32_t interval_unit = 1;
    float xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    int32_t distribution = 0;
    int32_t shape = 0;
    int32_t parttype = 0;
};

struct CParticleSystem {
    int32_t resource = -1;
    std::vector<CParticleEmitter*> emitters;
    // Every emitter slot below it is alive or dying: creation looks for a free slot from there.
    size_t emitterSearch = 0;
    bool oldtonew = true;
    float depth = 0;
    float xorigin = 0, yorigin = 0;
    bool automaticUpdate = true;
    bool automaticDraw = true;
    uint32_t colour = 0xFFFFFF;
    float alpha = 1;
    float angle = 0;
    bool global_space = false;
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    int32_t element = -1;
    bool destroyAtRoomEnd = false;
};

struct ParticleEmitterResource {
    std::string name;
    bool hasName = false;
    bool enabled = true;
    int32_t mode = 0;
    float number = 0;
    bool relative = false;
    double delay_min = 0, delay_max = 0;
    int32_t delay_unit = 1;
    double interval_min = 0, interval_max = 0;
    int32_t interval_unit = 1;
    int32_t distribution = 0;
    int32_t shape = 0;
    float xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    int32_t parttype = -1;
};

struct ParticleSystemResource {
    std::string name;
    int32_t xorigin = 0, yorigin = 0;
    int32_t drawOrder = 0; // 0 oldest first
    bool global_space = false;
    int32_t index = -1;
    std::vector<int32_t> emitters; // emitter resource indices, file order
};

} // namespace pfx
