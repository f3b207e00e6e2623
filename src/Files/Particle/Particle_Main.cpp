// The particle tables and the life of particles: creation with every random draw in its fixed order,
// emission in regions, and one step of a system (ageing with death and step spawns, motion, size,
// colour, alpha and the emitters' timing).
#include "Files/Particle/Particle_Main.h"
#include "Files/Particle/Particle_Effects.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Random.h"
#include "Files/Graphics/Graphics_Colour.h"
#include "Files/Run/Run_Body.h"
#include <algorithm>
#include <cmath>

using pfx::CParticleEmitter;
using pfx::CParticleSystem;
using pfx::CParticleType;
using pfx::Particle;

namespace {
// Keeps the table of particle types and runs particles from birth to death. Types are shared by
// index, while each emitter owns the particles it made and is itself owned by a system. Emission
// calls end in SpawnInto, which makes room through Reserve and draws a particle's starting values
// from its type. ParticleSystem_Update then drives an emitter in a set order: age and remove the
// dead, move, resize and recolour, then run the delay and interval that trigger new emission. The
// order of random draws is part of the behaviour, so adding, dropping or swapping a draw changes
// what follows it.
std::vector<CParticleType*> s_Types;
// Every type slot below it is filled: creation looks for the lowest empty slot from there, not from
// the table's start at every call.
size_t s_TypeSearch = 0;
// Raised when an emitter is created and lowered when it is destroyed or freed while alive. A dying
// emitter has already been taken off.
int32_t s_LiveEmitters = 0;

constexpr float kPi = 3.14159265358979323846f;
// Directions and angles are kept in degrees and turned into radians just before cos and sin.
constexpr float kDegToRad = kPi / 180.0f;

// A negative count -k gives one particle with chance 1/k.
int32_t ChanceCount(int32_t k) {
    if (k >= 0) return k;
    // For k = -4 the draw lies in [0, 4) and truncates to 0 a quarter of the time. Negating as a
    // double keeps the lowest int32 from overflowing. Counts of zero or more return above without
    // using a draw.
    double draw = RandomReal(1) * -static_cast<double>(k);
    return static_cast<int64_t>(draw) == 0 ? 1 : 0;
}

// Room for n more particles (grown to count + n + 100 when it would fill up). The count that can
// really be added: the emitter never holds more than kMaxParticlesPerEmitter.
int32_t Reserve(CParticleEmitter* e, int64_t n) {
    // May resize the vector, so references and pointers to particles taken before the call must
    // not be used after it.
    if (n <= 0) return 0;
    n = std::min<int64_t>(n, kMaxParticlesPerEmitter - static_cast<int64_t>(e->count));
    if (n <= 0) return 0;
    // With count 0, n 5 and no storage, the vector grows to 105 records. The spare hundred keeps a
    // stream of single births from resizing at every call.
    if (static_cast<size_t>(e->count + n) >= e->particles.size())
        e->particles.resize(static_cast<size_t>(e->count + n + 100));
    return static_cast<int32_t>(n);
}

// An empty or reversed range gives lo and uses no random draw, so the number of draws per birth
// depends on the type's limits.
float RangeDraw(float lo, float hi) {
    float d = hi - lo;
    if (d > 0) return lo + static_cast<float>(RandomReal(1)) * d;
    return lo;
}

// A triangle wave in [-1, 1]: t in [0, 4) folded at 2.
float Fold(float t) {
    // t = 0 gives -1, 1 gives 0, 2 gives 1, and 3 folds to 1 and gives 0.
    if (t > 2) t = 4 - t;
    return t - 1;
}

// How much a delay or interval shrinks in one update: one whole step for unit 1, otherwise the
// frame interval times a millionth, so 16667 becomes about 0.016667.
double StepLength(int32_t unit) {
    if (unit == 1) return 1;
    return static_cast<float>(static_cast<double>(g_FrameInterval) * 0.000001);
}

// Appends n particles of a type at one point to the emitter (already reserved by the caller).
void SpawnInto(CParticleSystem* ps, CParticleEmitter* e, float x, float y, int32_t type, int32_t n,
               bool withColour, uint32_t colour) {
    CParticleType* t = ParticleType_Get(type);
    if (!t) return;
    // The count is cut here to the room the emitter has left, so a caller may ask for more than
    // fits. A full emitter gives 0 and the loop does nothing.
    n = Reserve(e, n);
    for (int32_t i = 0; i < n; ++i) {
        Particle& p = e->particles[static_cast<size_t>(e->count++)];
        // The slot may hold a dead particle's record, so it is set back to defaults before it is
        // filled.
        p = Particle{};
        p.x = p.xprevious = x;
        p.y = p.yprevious = y;
        p.alive = true;
        p.type = type;
        p.speed = RangeDraw(t->speed_min, t->speed_max);
        p.direction = RangeDraw(t->dir_min, t->dir_max);
        p.angle = RangeDraw(t->ang_min, t->ang_max);
        // Converted as the processor converts: a life near 2^31 rounds past the range as a float.
        p.life = TruncToInt32(RangeDraw(static_cast<float>(t->life_min), static_cast<float>(t->life_max)));
        p.age = 0;
        // Needs type and age set first: age 0 selects the birth branch, which picks the starting
        // colour instead of a fade.
        Particle_UpdateColour(&p);
        p.alpha = t->alpha1;
        // One draw serves both axes, so width and height sit at the same point of their ranges.
        // With h = 0.5, a width range of 1 to 3 gives 2 and a height range of 2 to 6 gives 4.
        float h = static_cast<float>(RandomReal(1));
        p.xsize = t->size_xmin + (t->size_xmax - t->size_xmin) * h;
        p.ysize = t->size_ymin + (t->size_ymax - t->size_ymin) * h;
        p.subimage_start = t->random ? static_cast<int32_t>(RandomIntBelow(10000)) : t->frame;
        p.image = static_cast<float>(p.subimage_start);
        // Adds the system's own rotation, read from its matrix in degrees, so the particle flies
        // the way the turned system faces. With matrix[0] = 0 and matrix[4] = 1 this adds 90.
        if (ps->global_space) p.direction += std::atan2(ps->matrix[4], ps->matrix[0]) * 57.29578f;
        // Shifts the particle's place in the wiggle waves of MoveParticles, so particles born
        // together need not sway in step.
        p.seed = static_cast<int32_t>(RandomIntBelow(100000));
        // Applied after the type's colour was drawn, so a given colour does not change the
        // sequence of draws. A type that fades between colours replaces it at the next update.
        if (withColour) p.colour = colour;
    }
}

void ResetSystemFields(CParticleSystem* ps) {
    int32_t element = ps->element;
    bool destroy = ps->destroyAtRoomEnd;
    std::vector<CParticleEmitter*> keep;
    // The emitters are raw pointers, so they are set aside before the record is overwritten;
    // otherwise the list would be lost without freeing them. The search start returns to 0, which
    // is a valid lower bound for any list.
    keep.swap(ps->emitters);
    *ps = CParticleSystem{};
    ps->emitters.swap(keep);
    ps->element = element;
    ps->destroyAtRoomEnd = destroy;
}

void AgeParticles(CParticleSystem* ps, CParticleEmitter* e) {
    // Particles born in this pass are aged with it but spawn nothing more in it: a chain of spawns
    // (a type that dies into itself at life 1, or step-spawn cycles) would otherwise never end.
    const int32_t bornBefore = e->count;
    // count is read again at every turn because spawning appends to this same emitter, so newborns
    // are reached and aged too.
    for (int32_t j = 0; j < e->count; ++j) {
        Particle& p = e->particles[static_cast<size_t>(j)];
        CParticleType* t = ParticleType_Get(p.type);
        p.age += 1;
        const bool mayspawn = j < bornBefore && t;
        // Copied out because SpawnInto can resize the vector and leave p dangling. For the same
        // reason alive is cleared before the death spawn, and p is not touched after a spawn.
        const float x = p.x, y = p.y;
        const int32_t ownType = p.type;
        // A particle with life 3 survives at ages 1 and 2 and dies on its third ageing. Its death
        // spawn replaces the step spawn of that update.
        if (p.age >= p.life) {
            p.alive = false;
            if (mayspawn) {
                int32_t k = ChanceCount(t->death_number);
                if (k > 0) {
                    SpawnInto(ps, e, x, y, t->death_type, k, false, 0);
                }
            }
            continue;
        }
        if (!mayspawn) continue;
        int32_t k = ChanceCount(t->step_number);
        if (k > 0) {
            // Tested after the count, so a type with step_number 0 raises no error even when its
            // step_type names itself, as the default 0 does for type 0. Dying into the same type
            // is allowed.
            if (t->step_type == ownType) {
                RaiseScriptError("Error: a particle cannot spawn another of the same type");
                continue;
            }
            SpawnInto(ps, e, x, y, t->step_type, k, false, 0);
        }
    }
    // Closes the gaps in place and keeps the order: A, dead B, C becomes A, C with count 2. This
    // preserves oldest first, with this pass's births at the end.
    int32_t live = 0;
    for (int32_t j = 0; j < e->count; ++j) {
        if (!e->particles[static_cast<size_t>(j)].alive) continue;
        if (live != j) e->particles[static_cast<size_t>(live)] = e->particles[static_cast<size_t>(j)];
        ++live;
    }
    e->count = live;
}

void MoveParticles(CParticleEmitter* e) {
    for (int32_t j = 0; j < e->count; ++j) {
        Particle& p = e->particles[static_cast<size_t>(j)];
        CParticleType* t = ParticleType_Get(p.type);
        if (!t) continue;
        // Saved before any change, so the previous position is the one the particle had at the end
        // of the last update.
        p.xprevious = p.x;
        p.yprevious = p.y;
        p.speed += t->speed_incr;
        if (p.speed < 0) p.speed = 0;
        p.direction += t->dir_incr;
        p.angle += t->ang_incr;
        if (t->grav_amount != 0) {
            // Gravity is added as a vector: speed and direction are split into x and y, the pull
            // is added, and both are rebuilt below. y grows downwards, hence the minus signs on
            // the sines.
            float d = p.direction * kDegToRad, g = t->grav_dir * kDegToRad;
            float vx = p.speed * std::cos(d) + t->grav_amount * std::cos(g);
            float vy = -p.speed * std::sin(d) - t->grav_amount * std::sin(g);
            if (vx != 0) {
                float a = std::atan2(vy, vx) * (180.0f / kPi);
                // atan2 measures clockwise here because y points down, while directions run
                // anticlockwise. A particle heading down and right at a = 45 gets 315, and one
                // heading up and right at a = -45 gets 45.
                p.direction = a <= 0 ? -a : 360 - a;
            } else if (vy > 0) {
                p.direction = 270;
            } else if (vy < 0) {
                p.direction = 90;
            }
            // Brings the direction into the 0 to 360 circle. When both components are zero none of
            // the branches above ran, so the old direction stays and is merely wrapped.
            p.direction -= std::floor(p.direction / 360) * 360;
            p.speed = std::sqrt(vx * vx + vy * vy);
        }
        const int64_t age = p.age;
        // The direction wave repeats every 24 steps and the speed wave every 20. With seed 0, w1
        // is -1 at age 0, 0 at age 6 and 1 at age 12. The sums are 64-bit so that a very large age
        // cannot overflow.
        float w1 = Fold(static_cast<float>((age + 3 * int64_t{p.seed}) % 24) / 6);
        float w2 = Fold(static_cast<float>((age + 4 * int64_t{p.seed}) % 20) / 5);
        // The wiggle bends this step's movement and is not stored, so it does not pile up in
        // direction or speed. The wiggled speed may be negative, which moves the particle
        // backwards.
        float D = (p.direction + w1 * t->dir_wiggle) * kDegToRad;
        float S = p.speed + w2 * t->speed_wiggle;
        p.x += std::cos(D) * S;
        p.y -= std::sin(D) * S;
    }
}

} // namespace

// ---- Types -------------------------------------------------------------------------------------

CParticleType* ParticleType_Get(int32_t index) {
    // Gives null both for an index outside the table and for a destroyed type's empty slot.
    // Particles hold type indices rather than pointers, so their users test for null at each
    // lookup.
    if (index < 0 || index >= static_cast<int32_t>(s_Types.size())) return nullptr;
    return s_Types[static_cast<size_t>(index)];
}
int32_t ParticleType_TableSize() {
    return static_cast<int32_t>(s_Types.size());
}
bool ParticleType_Exists(int32_t index) {
    return ParticleType_Get(index) != nullptr;
}

int32_t ParticleType_Create() {
    // The search start can lie past the end after ParticleType_DestroyAll has emptied the table,
    // hence the clamp to its size.
    size_t slot = std::min(s_TypeSearch, s_Types.size());
    while (slot < s_Types.size() && s_Types[slot])
        ++slot;
    if (slot == s_Types.size()) s_Types.push_back(nullptr);
    s_Types[slot] = new CParticleType();
    s_TypeSearch = slot + 1;
    return static_cast<int32_t>(slot);
}

// Overwrites the type in place, so its index and address stay valid. color4 to color6 and additive
// keep their values; the other fields return to their defaults.
void ParticleType_Reset(int32_t index) {
    CParticleType* t = ParticleType_Get(index);
    if (!t) return;
    CParticleType fresh;
    fresh.color4 = t->color4;
    fresh.color5 = t->color5;
    fresh.color6 = t->color6;
    fresh.additive = t->additive;
    *t = fresh;
}

// Living particles of the type stay in their emitters: they still age and die, but no longer move,
// change or spawn. If a new type takes the slot, they follow that type from then on.
void ParticleType_Destroy(int32_t index) {
    CParticleType* t = ParticleType_Get(index);
    if (!t) return;
    delete t;
    s_Types[static_cast<size_t>(index)] = nullptr;
    // Lowers the search start so the freed slot is found again: with the start at 5, destroying
    // type 2 moves it to 2.
    s_TypeSearch = std::min(s_TypeSearch, static_cast<size_t>(index));
}

void ParticleType_DestroyAll() {
    for (CParticleType* t : s_Types)
        delete t;
    s_Types.clear();
    s_Types.shrink_to_fit();
    Effects_ForgetTypes(); // the simple effects make theirs again
}

// ---- Emitters ------------------------------------------------------------------------------------

CParticleEmitter* ParticleEmitter_Get(int32_t system, int32_t emitter) {
    // Returns the record of any slot in range, including a dying or free one. Callers that need a
    // live emitter go through AliveEmitter.
    CParticleSystem* ps = ParticleSystem_Get(system);
    if (!ps || emitter < 0 || emitter >= static_cast<int32_t>(ps->emitters.size())) return nullptr;
    return ps->emitters[static_cast<size_t>(emitter)];
}

namespace {
CParticleEmitter* AliveEmitter(int32_t system, int32_t emitter) {
    CParticleEmitter* e = ParticleEmitter_Get(system, emitter);
    return e && e->alive ? e : nullptr;
}
// Restores the settings but leaves the particles, their count and the alive flag, so clearing an
// emitter does not remove what it has already emitted.
void ClearEmitterFields(CParticleEmitter* e) {
    e->dying = false;
    e->name = nullptr;
    e->enabled = true;
    e->mode = -1;
    e->number = 0;
    e->relative = false;
    e->delay_min = e->delay_max = e->delay = 0;
    e->delay_unit = 1;
    e->interval_min = e->interval_max = e->interval = 0;
    e->interval_unit = 1;
    e->xmin = e->xmax = e->ymin = e->ymax = 0;
    e->distribution = 0;
    e->shape = 0;
    e->parttype = 0;
}
} // namespace

int32_t ParticleEmitter_Create(int32_t system) {
    CParticleSystem* ps = ParticleSystem_Get(system);
    if (!ps) return -1;
    size_t slot = std::min(ps->emitterSearch, ps->emitters.size());
    // A dying slot still holds particles and is passed over. A free slot's record is reused
    // together with its particle storage.
    while (slot < ps->emitters.size() && (ps->emitters[slot]->alive || ps->emitters[slot]->dying))
        ++slot;
    if (slot == ps->emitters.size()) ps->emitters.push_back(new CParticleEmitter());
    ps->emitterSearch = slot + 1;
    CParticleEmitter* e = ps->emitters[slot];
    e->alive = true;
    ClearEmitterFields(e);
    ++s_LiveEmitters;
    return static_cast<int32_t>(slot);
}

void ParticleEmitter_Clear(int32_t system, int32_t emitter) {
    if (CParticleEmitter* e = AliveEmitter(system, emitter)) ClearEmitterFields(e);
}

// The particles already emitted live out their lives. The slot stays dying until
// ParticleSystem_Update finds no particles left, and until then ParticleEmitter_Create will not
// hand it out again.
void ParticleEmitter_Destroy(int32_t system, int32_t emitter) {
    CParticleEmitter* e = AliveEmitter(system, emitter);
    if (!e) return;
    e->alive = false;
    e->dying = true;
    --s_LiveEmitters;
}

void ParticleEmitter_DestroyAll(int32_t system) {
    CParticleSystem* ps = ParticleSystem_Get(system);
    if (!ps) return;
    for (int32_t i = static_cast<int32_t>(ps->emitters.size()) - 1; i >= 0; --i)
        ParticleEmitter_Destroy(system, i);
}

bool ParticleEmitter_Exists(int32_t system, int32_t emitter) {
    return AliveEmitter(system, emitter) != nullptr;
}

void ParticleEmitter_SetStream(int32_t system, int32_t emitter, int32_t type, float number) {
    if (!ParticleSystem_Get(system)) {
        DebugConsole->Output("part_emitter_stream :: particle system does not exist!\n");
        return;
    }
    CParticleEmitter* e = ParticleEmitter_Get(system, emitter);
    if (!e) {
        DebugConsole->Output("part_emitter_stream :: specified emitter does not exist\n");
        return;
    }
    // The type index is stored unchecked; if it names no type when emission comes, SpawnInto adds
    // nothing. A negative number is a chance, as in ParticleEmitter_EmitInRegion.
    e->parttype = type;
    e->number = number;
}

// Takes both x limits before the y limits, unlike ParticleEmitter_EmitInRegion, which takes a
// corner and a size. Shape 1 is an ellipse, 2 a diamond, 3 a diagonal line, and other values fill
// the rectangle.
void ParticleEmitter_SetRegion(int32_t system, int32_t emitter, float xmin, float xmax, float ymin,
                               float ymax, int32_t shape, int32_t distribution) {
    CParticleEmitter* e = AliveEmitter(system, emitter);
    if (!e) return;
    e->xmin = xmin;
    e->xmax = xmax;
    e->ymin = ymin;
    e->ymax = ymax;
    e->shape = shape;
    e->distribution = distribution;
}

namespace {
double Roll(double lo, double hi, int32_t unit) {
    // The limits may come in either order: 15 and 10 give the same range as 10 and 15.
    double base = std::min(lo, hi), r = std::fabs(hi - lo);
    if (!(r > 0)) return base; // an empty range, or one that is not a number
    if (unit == 1) {
        // A range beyond what a whole draw can hold is cut to it.
        double whole = std::trunc(std::min(r, 2147483647.0));
        if (whole == 0) return base;
        // With limits 10 and 15 this is 10 plus a whole draw below 5. A range shorter than one,
        // such as 1 to 1.5, returned the lower limit above instead of asking for a draw below 0.
        return base + RandomIntBelow(static_cast<int32_t>(whole));
    }
    return base + RandomReal(r);
}
} // namespace

void ParticleEmitter_RollDelay(CParticleEmitter* e) {
    if (e) e->delay = Roll(e->delay_min, e->delay_max, e->delay_unit);
}
void ParticleEmitter_RollInterval(CParticleEmitter* e) {
    if (e) e->interval = Roll(e->interval_min, e->interval_max, e->interval_unit);
}

void ParticleEmitter_SetDelay(int32_t system, int32_t emitter, double lo, double hi, int32_t unit) {
    CParticleEmitter* e = AliveEmitter(system, emitter);
    if (!e) return;
    e->delay_min = lo;
    e->delay_max = hi;
    e->delay_unit = unit;
    // Rolled after the limits are stored, which restarts the countdown at once with the new
    // values.
    ParticleEmitter_RollDelay(e);
}

void ParticleEmitter_SetInterval(int32_t system, int32_t emitter, double lo, double hi, int32_t unit) {
    CParticleEmitter* e = AliveEmitter(system, emitter);
    if (!e) return;
    e->interval_min = lo;
    e->interval_max = hi;
    e->interval_unit = unit;
    // Replaces whatever was left of the running interval, so setting it again and again keeps
    // pushing the next emission back.
    ParticleEmitter_RollInterval(e);
}

// ---- Emission ------------------------------------------------------------------------------------

float Particle_RandomInRange(float a, float b, int32_t distribution) {
    float d = b - a;
    if (d <= 0) return a;
    if (distribution == 1 || distribution == 2) {
        float z;
        for (;;) {
            // Rejection sampling of a bell curve: z is spread over -3 to 3 and kept with
            // probability exp(-z*z/2). Each try costs two draws, so the number used varies from
            // call to call.
            z = (static_cast<float>(RandomReal(1)) - 0.5f) * 6;
            float p = std::exp(-z * z / 2);
            float u = static_cast<float>(RandomReal(1));
            if (p > u) break;
        }
        // Distribution 1 shifts the bell to 0 to 6, so z = 0 lands in the middle of the range.
        // Distribution 2 moves the negative half to the far end: z = -1 becomes 5 and lands at
        // about 0.83, so points gather at both ends and thin out in the middle.
        if (distribution == 1)
            z += 3;
        else if (z < 0)
            z += 6;
        return a + z * 0.16666667f * d;
    }
    return a + static_cast<float>(RandomReal(1)) * d;
}

void Particle_UpdateColour(Particle* p) {
    CParticleType* t = ParticleType_Get(p->type);
    if (!t) return;
    // After birth only the two fading modes recompute the colour. The others return here and keep
    // the colour drawn at birth; otherwise random modes would flicker at every update.
    if (p->age > 0 && p->life > 0) {
        float life = static_cast<float>(p->life), age = static_cast<float>(p->age);
        if (t->colour_mode == pfx::COLOUR_TWO) {
            p->colour = Colour_Merge(t->color1, t->color2, std::min(age / life, 1.0f));
        } else if (t->colour_mode == pfx::COLOUR_THREE) {
            // The first half of the life runs from color1 to color2 and the second from color2 to
            // color3. At age 75 of 100, s is 1.5, halfway along the second fade.
            float s = std::min(2 * age / life, 2.0f);
            p->colour =
                s < 1 ? Colour_Merge(t->color1, t->color2, s) : Colour_Merge(t->color2, t->color3, s - 1);
        }
        return;
    }
    switch (t->colour_mode) {
    case pfx::COLOUR_RGB: {
        // In this mode the six colour fields are channel limits taken in pairs: low and high red,
        // green and blue. The draw is truncated and cut to one byte; red ends up in the lowest
        // byte.
        auto c = [](uint32_t lo, uint32_t hi) {
            float v = Particle_RandomInRange(static_cast<float>(static_cast<int32_t>(lo)),
                                             static_cast<float>(static_cast<int32_t>(hi)), 0);
            return static_cast<uint32_t>(static_cast<int64_t>(v)) & 0xFF;
        };
        uint32_t r = c(t->color1, t->color2);
        uint32_t g = c(t->color3, t->color4);
        uint32_t b = c(t->color5, t->color6);
        p->colour = r | g << 8 | b << 16;
        break;
    }
    case pfx::COLOUR_HSV: {
        auto c = [](uint32_t lo, uint32_t hi) {
            return std::trunc(Particle_RandomInRange(static_cast<float>(static_cast<int32_t>(lo)),
                                                     static_cast<float>(static_cast<int32_t>(hi)), 0));
        };
        float h = c(t->color1, t->color2);
        float s = c(t->color3, t->color4);
        float v = c(t->color5, t->color6);
        p->colour = Colour_HSVToRGB(Colour_MakeHSV(h, s, v));
        break;
    }
    case pfx::COLOUR_MIX:
        p->colour = Colour_Merge(t->color1, t->color2, static_cast<float>(RandomReal(1)));
        break;
    default:
        // The single colour, and also the starting colour of the two fading modes.
        p->colour = t->color1;
        break;
    }
}

void ParticleEmitter_Spawn(int32_t system, int32_t emitter, float x, float y, int32_t type, int32_t n,
                           bool withColour, uint32_t colour) {
    CParticleSystem* ps = ParticleSystem_Get(system);
    CParticleEmitter* e = ParticleEmitter_Get(system, emitter);
    if (!ps || !e) return;
    SpawnInto(ps, e, x, y, type, n, withColour, colour);
}

void ParticleEmitter_EmitInRegion(int32_t system, int32_t emitter, float xmin, float ymin, float w, float h,
                                  int32_t shape, int32_t distribution, int32_t type, float number) {
    CParticleSystem* ps = ParticleSystem_Get(system);
    CParticleEmitter* e = ParticleEmitter_Get(system, emitter);
    if (!ps || !e) return;
    double n = number;
    // The count scales with the region's area: 100 by 100 with number 10 gives about 3.
    if (e->relative) n = static_cast<double>(w * h * number * 0.00003f);
    if (!(n == n)) return; // not a number: nothing to emit
    if (n < 0) {
        // Between -1 and 0 the chance is one in zero: nothing is emitted.
        double k = std::trunc(std::min(-n, 2147483647.0));
        if (k < 1) return;
        // A count of -4 emits one particle when a draw below 4 gives 0, a chance of one in four.
        // -2.7 is truncated and counts as 2.
        if (RandomIntBelow(static_cast<int32_t>(k)) != 0) return;
        n = 1;
    }
    // Capped while still a double, because converting a huge or infinite value to an integer is
    // undefined.
    n = std::min(n, static_cast<double>(kMaxParticlesPerEmitter));
    int64_t whole = static_cast<int64_t>(n);
    double f = n - static_cast<double>(whole);
    // The fraction is the chance of one more: 2.25 gives 2 particles, and 3 about a quarter of the
    // time. A whole number uses no draw.
    if (f > 0 && f >= RandomReal(1)) ++whole;
    if (whole == 0) return;
    whole = Reserve(e, whole);
    // The region becomes a corner and two edge vectors, so a point is the corner plus u times one
    // edge plus v times the other. In global space the matrix moves and turns the corner but only
    // turns and scales the edges, which is why they leave out m[12] and m[13].
    float ox = xmin, oy = ymin, ux = w, uy = 0, vx = 0, vy = h;
    if (ps->global_space) {
        const float* m = ps->matrix;
        float gx = xmin + ps->xorigin, gy = ymin + ps->yorigin;
        ox = gx * m[0] + gy * m[4] + m[12];
        oy = gx * m[1] + gy * m[5] + m[13];
        ux = w * m[0];
        uy = w * m[1];
        vx = h * m[4];
        vy = h * m[5];
    }
    for (int64_t i = 0; i < whole; ++i) {
        float u, v;
        // A generator that keeps giving points outside the shape (one never seeded gives zeros)
        // would hold the frame forever: after that many rejections the region's centre is taken.
        constexpr int kMaxRejections = 1000;
        for (int tries = 0;; ++tries) {
            if (tries == kMaxRejections) {
                u = v = 0.5f;
                break;
            }
            u = Particle_RandomInRange(0, 1, distribution);
            v = Particle_RandomInRange(0, 1, distribution);
            // With both coordinates crowded to the ends, points would gather in the four corners.
            // Redrawing one of them evenly spreads the points along the edges. The line shape uses
            // one coordinate and needs no such step.
            if (distribution == 2 && shape != 3) {
                if (RandomReal(1) < 0.5)
                    u = static_cast<float>(RandomReal(1));
                else
                    v = static_cast<float>(RandomReal(1));
            }
            if (shape == 1) {
                // Keeps points within 0.5 of the centre of the unit square, which the edges
                // stretch into an ellipse. The point 0.1, 0.1 gives 0.32, above 0.25, and is drawn
                // again.
                if ((u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f) > 0.25f) continue;
            } else if (shape == 2) {
                if (std::fabs(u - 0.5f) + std::fabs(v - 0.5f) > 0.5f) continue;
            } else if (shape == 3) {
                v = u;
            }
            break;
        }
        SpawnInto(ps, e, ox + ux * u + vx * v, oy + uy * u + vy * v, type, 1, false, 0);
    }
}

void ParticleEmitter_Emit(int32_t system, int32_t emitter, int32_t type, float number) {
    CParticleEmitter* e = AliveEmitter(system, emitter);
    // Destroyed and disabled emitters emit nothing here. The type and number come from the caller,
    // so a burst can differ from the emitter's own stream.
    if (!e || !e->enabled) return;
    ParticleEmitter_EmitInRegion(system, emitter, e->xmin, e->ymin, e->xmax - e->xmin, e->ymax - e->ymin,
                                 e->shape, e->distribution, type, number);
}

namespace {
void CreateParticles(int32_t system, float x, float y, int32_t type, int32_t n, bool withColour,
                     uint32_t colour) {
    CParticleSystem* ps = ParticleSystem_Get(system);
    if (!ps) {
        DebugConsole->Output("part_particles_create :: particle system does not exist!\n");
        return;
    }
    if (!ParticleType_Exists(type)) {
        DebugConsole->Output("part_particles_create :: particle type does not exist!\n");
        return;
    }
    // The particles join the first emitter that is alive and enabled; its region and stream
    // settings play no part, since they are placed at the given point.
    int32_t target = -1;
    for (size_t i = 0; i < ps->emitters.size(); ++i)
        if (ps->emitters[i]->enabled && ps->emitters[i]->alive) {
            target = static_cast<int32_t>(i);
            break;
        }
    // The new emitter has number 0, so it streams nothing of its own and just carries these
    // particles.
    if (target < 0) target = ParticleEmitter_Create(system);
    ParticleEmitter_Spawn(system, target, x, y, type, n, withColour, colour);
}
} // namespace

void ParticleSystem_CreateParticles(int32_t system, float x, float y, int32_t type, int32_t n) {
    CreateParticles(system, x, y, type, n, false, 0);
}
// The colour comes before the count here, the reverse of the order CreateParticles takes them in.
void ParticleSystem_CreateParticlesColour(int32_t system, float x, float y, int32_t type, uint32_t colour,
                                          int32_t n) {
    CreateParticles(system, x, y, type, n, true, colour);
}

// ---- Stepping --------------------------------------------------------------------------------------

void ParticleSystem_Update(int32_t system) {
    CParticleSystem* ps = ParticleSystem_Get(system);
    if (!ps) return;
    for (size_t i = 0; i < ps->emitters.size(); ++i) {
        CParticleEmitter* e = ps->emitters[i];
        // A disabled emitter is skipped entirely: its particles freeze and its timers stop. A
        // dying one is still stepped so that its particles can finish.
        if (!e->enabled || !(e->alive || e->dying)) continue;
        AgeParticles(ps, e);
        MoveParticles(e);
        for (int32_t j = 0; j < e->count; ++j) {
            Particle& p = e->particles[static_cast<size_t>(j)];
            CParticleType* t = ParticleType_Get(p.type);
            if (!t) continue;
            // A shrinking particle stops at size 0 instead of turning negative and growing again
            // mirrored.
            p.xsize = std::max(0.0f, p.xsize + t->size_xincr);
            p.ysize = std::max(0.0f, p.ysize + t->size_yincr);
            Particle_UpdateColour(&p);
            float s = p.life <= 0 ? 1 : 2 * static_cast<float>(p.age) / static_cast<float>(p.life);
            // Alpha fades in two halves, alpha1 to alpha2 and then to alpha3. At age 75 of 100, s
            // is 1.5 and the result is half alpha2 and half alpha3.
            p.alpha = s < 1 ? (1 - s) * t->alpha1 + s * t->alpha2 : (s - 1) * t->alpha3 + (2 - s) * t->alpha2;
        }
        // While a delay runs, the interval stands still. When it ends, the emitter emits once, and
        // the interval starts counting at the next update. These particles were added after the
        // ageing pass, so they are first aged in the next update.
        if (e->delay > 0) {
            e->delay -= StepLength(e->delay_unit);
            if (e->delay <= 0) ParticleEmitter_Emit(system, static_cast<int32_t>(i), e->parttype, e->number);
            continue;
        }
        // Mode 1 emits once when its delay ends and does not stream. For other modes an interval
        // of 3 steps emits on the third update and is then rolled anew. Interval 0 emits at every
        // update.
        if (e->mode != 1) {
            e->interval -= StepLength(e->interval_unit);
            if (e->interval <= 0) {
                ParticleEmitter_Emit(system, static_cast<int32_t>(i), e->parttype, e->number);
                ParticleEmitter_RollInterval(e);
            }
        }
        // The last particle is gone, so the slot becomes free, and the search start is lowered to
        // let ParticleEmitter_Create find it.
        if (e->count == 0 && e->dying) {
            e->dying = false;
            ps->emitterSearch = std::min(ps->emitterSearch, i);
        }
    }
}

void ParticleSystem_UpdateAll() {
    for (int32_t i = 0; i < ParticleSystem_TableSize(); ++i) {
        CParticleSystem* ps = ParticleSystem_Get(i);
        // A system with automatic updating off stands still until ParticleSystem_Update is called
        // for it directly.
        if (ps && ps->automaticUpdate) ParticleSystem_Update(i);
    }
}

// ---- Systems: records (layer binding is in Particle_Layers.cpp) -----------------------------------

void ParticleSystem_ClearParticles(int32_t index) {
    CParticleSystem* ps = ParticleSystem_Get(index);
    if (!ps) return;
    for (CParticleEmitter* e : ps->emitters) {
        e->particles.clear();
        e->particles.shrink_to_fit();
        // The stepping loops trust count as their bound, so it must drop to 0 together with the
        // storage.
        e->count = 0;
    }
}

int32_t ParticleSystem_ParticleCount(int32_t index) {
    CParticleSystem* ps = ParticleSystem_Get(index);
    if (!ps) return 0;
    // Summed in 64 bits and capped: 2048 full emitters already hold 2^31 particles, one more than
    // an int32 can show.
    int64_t n = 0;
    for (CParticleEmitter* e : ps->emitters)
        n += e->count;
    return static_cast<int32_t>(std::min<int64_t>(n, 2147483647));
}

void ParticleSystem_DestroyEmitters(CParticleSystem* ps) {
    for (CParticleEmitter* e : ps->emitters) {
        // A dying emitter was already taken off the count when it was destroyed, so subtracting it
        // again would drive the count too low.
        if (e->alive) --s_LiveEmitters;
        delete e;
    }
    ps->emitters.clear();
}

void ParticleSystem_ResetRecord(CParticleSystem* ps) {
    for (CParticleEmitter* e : ps->emitters)
        e->count = 0;
    // Must come before the field reset, which carries the emitter list over to the fresh record
    // and would keep the old emitters.
    ParticleSystem_DestroyEmitters(ps);
    ResetSystemFields(ps);
}

void ParticleSystem_SetMatrix(int32_t index, const float m[16]) {
    CParticleSystem* ps = ParticleSystem_Get(index);
    if (!ps) return;
    // Copies the sixteen values, so the caller's array need not outlive the call. Emission applies
    // them at birth when global_space is set; positions already stored in particles are not
    // changed here.
    std::copy(m, m + 16, ps->matrix);
}

int32_t Particles_LiveEmitterCount() {
    return s_LiveEmitters;
}
