/*
 * Turns an effect kind, size and colour into particles by filling in a particle type and creating
 * particles of it at once. The script builtins choose the target system, then Effects_Create
 * reduces the size to an index from 0 to 2, works out the frame rate factor and passes both to the
 * builder for that kind. Builders find their types through fixed slots in one shared table, so the
 * slot numbers must not overlap between kinds. Effects_EnsureReady has to run before the table or
 * the two standing systems are used. Layer systems are kept in a map and checked again at each
 * lookup.
 */
#include "Files/Particle/Particle_Effects.h"
#include <cmath>
#include <unordered_map>
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Random.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Platform/Timing.h"

namespace {

// -1 until made. A stored number can also outlive its system, so Effects_EnsureReady tests for
// existence instead of comparing with -1.
int32_t s_Below = -1, s_Above = -1;
// Slots by kind: explosion 0 to 5 in pairs, ring 6, ellipse 9, firework 13, smoke 15, rising smoke
// 18, star 21, spark 24, flare 27, cloud 30, rain 33 and snow 34. Kinds with a type per size add
// the size index. The numbers are valid only while s_TypesMade is set.
int32_t s_Types[kEffectTypeCount];
bool s_TypesMade = false;
// Layer id -> the layer's effect system.
std::unordered_map<int32_t, int32_t> s_LayerSystems;

// A life of v steps at the factor: v / f to the nearest whole number, halves to even.
int32_t Life(double v, float f) {
    // With f = 0.5 a life of 15 becomes 30 steps. The negated comparison also catches NaN, which
    // gives 0, and large results are held at the int32 limit before the cast.
    double life = std::nearbyint(v / f);
    if (!(life >= -2147483647.0)) return 0;
    return life > 2147483647.0 ? 2147483647 : static_cast<int32_t>(life);
}

// Takes a slot number, not a type number, and does not check its range. Builders stop on null, so
// a destroyed type makes the effect do nothing.
pfx::CParticleType* Type(int32_t n) {
    return ParticleType_Get(s_Types[n]);
}

// Gives both axes the same range and growth. The wiggle is left as it stands in the type.
void Size(pfx::CParticleType* t, float lo, float hi, float incr) {
    t->size_xmin = t->size_ymin = lo;
    t->size_xmax = t->size_ymax = hi;
    t->size_xincr = t->size_yincr = incr;
}

// The middle value is the average of the ends, so 0.6 and 0 give 0.6, 0.3, 0 for an even fade.
void Alpha2(pfx::CParticleType* t, float a, float b) {
    t->alpha1 = a;
    t->alpha2 = (a + b) / 2;
    t->alpha3 = b;
}

void Alpha1(pfx::CParticleType* t, float a) {
    t->alpha1 = t->alpha2 = t->alpha3 = a;
}

void Lives(pfx::CParticleType* t, double lo, double hi, float f) {
    t->life_min = Life(lo, f);
    t->life_max = Life(hi, f);
}

void Emit(int32_t system, float x, float y, int32_t type, uint32_t colour, int32_t n) {
    ParticleSystem_CreateParticlesColour(system, x, y, s_Types[type], colour, n);
}

// Uses two slots per size, 2s and 2s + 1. Twenty particles in the caller's colour fly out in all
// directions, and one in colour 0 grows at twice their rate. Growth per step is multiplied by f
// while life is divided by it, so the final size holds: 0.05 over 10 steps and 0.025 over 20 both
// add 0.5.
void Explosion(int32_t system, float x, float y, int32_t s, uint32_t colour, float f) {
    static const float kSize[3] = {0.1f, 0.3f, 0.4f};
    static const float kIncrA[3] = {0.05f, 0.1f, 0.2f}, kIncrB[3] = {0.1f, 0.2f, 0.4f};
    static const float kSpeed[3] = {2, 4, 7}, kSpeedIncr[3] = {-0.1f, -0.18f, -0.2f};
    static const double kLifeLo[3] = {10, 12, 15}, kLifeHi[3] = {15, 17, 20}, kLifeB[3] = {15, 17, 20};
    pfx::CParticleType* a = Type(2 * s);
    pfx::CParticleType* b = Type(2 * s + 1);
    // Both types are looked up before either is changed, so a missing one leaves the other
    // untouched.
    if (!a || !b) return;
    a->shape = 10;
    a->sprite = -1;
    Size(a, kSize[s], kSize[s], f * kIncrA[s]);
    a->ang_min = 0;
    a->ang_max = 360;
    a->dir_min = 0;
    a->dir_max = 360;
    a->speed_min = a->speed_max = f * kSpeed[s];
    a->speed_incr = f * kSpeedIncr[s];
    Alpha2(a, 0.6f, 0);
    Lives(a, kLifeLo[s], kLifeHi[s], f);
    b->shape = 10;
    b->sprite = -1;
    Size(b, kSize[s], kSize[s], f * kIncrB[s]);
    b->ang_min = 0;
    b->ang_max = 360;
    Alpha2(b, 0.8f, 0);
    Lives(b, kLifeB[s], kLifeB[s], f);
    Emit(system, x, y, 2 * s, colour, 20);
    Emit(system, x, y, 2 * s + 1, 0, 1);
}

// One particle starts at size 0 and grows while it fades. The small ring gains 0.15 a step for 10
// to 12 steps and ends at 1.5 to 1.8. The ellipse has its own slots, so its halved height never
// reaches the ring types.
void Ring(int32_t system, float x, float y, int32_t s, uint32_t colour, float f, bool ellipse) {
    static const float kRing[3] = {0.15f, 0.25f, 0.4f}, kEllipse[3] = {0.2f, 0.35f, 0.6f};
    static const double kLo[3] = {10, 13, 18}, kHi[3] = {12, 15, 20};
    int32_t n = (ellipse ? 9 : 6) + s;
    pfx::CParticleType* t = Type(n);
    if (!t) return;
    t->shape = 6;
    t->sprite = -1;
    Alpha2(t, 1, 0);
    Size(t, 0, 0, f * (ellipse ? kEllipse[s] : kRing[s]));
    Lives(t, kLo[s], kHi[s], f);
    if (ellipse) {
        t->xscale = 1;
        t->yscale = 0.5f;
    }
    Emit(system, x, y, n, colour, 1);
}

void Firework(int32_t system, float x, float y, int32_t s, uint32_t colour, float f) {
    static const float kSpeed[3] = {3, 6, 8}, kGravity[3] = {0.1f, 0.15f, 0.17f};
    static const double kLo[3] = {15, 20, 30}, kHi[3] = {25, 30, 40};
    static const int32_t kCount[3] = {75, 150, 250};
    constexpr int32_t n = 12 + 1; // one type serves every size
    pfx::CParticleType* t = Type(n);
    if (!t) return;
    t->shape = 8;
    t->sprite = -1;
    Size(t, 0.1f, 0.2f, 0);
    t->dir_min = 0;
    t->dir_max = 360;
    Alpha2(t, 1, 0.4f);
    // Direction 270 is down the screen, opposite to the 90 used by rising smoke, so the sparks arc
    // and fall.
    t->grav_dir = 270;
    t->grav_amount = f * kGravity[s];
    t->speed_min = f * 0.5f;
    t->speed_max = f * kSpeed[s];
    Lives(t, kLo[s], kHi[s], f);
    Emit(system, x, y, n, colour, kCount[s]);
}

// Scatters separate particles over a square around the point, 6, 11 or 16 of them by size. They
// shrink slowly and fade out from an alpha of 0.4.
void Smoke(int32_t system, float x, float y, int32_t s, uint32_t colour, float f, bool up) {
    static const float kLo[3] = {0.2f, 0.4f, 0.4f}, kHi[3] = {0.4f, 0.7f, 1};
    static const double kLife[3] = {25, 30, 50};
    static const float kSpeedLo[3] = {3, 5, 6}, kSpeedHi[3] = {4, 6, 7};
    static const int32_t kCount[3] = {6, 11, 16}, kOffset[3] = {5, 15, 30}, kRange[3] = {10, 30, 60};
    int32_t n = (up ? 18 : 15) + s;
    pfx::CParticleType* t = Type(n);
    if (!t) return;
    t->shape = 10;
    t->sprite = -1;
    Alpha2(t, 0.4f, 0);
    Size(t, kLo[s], kHi[s], f * -0.01f);
    Lives(t, kLife[s], kLife[s], f);
    // Plain smoke sets no direction or speed. Rising smoke has slots of its own, so the values set
    // here do not carry over to it.
    if (up) {
        t->dir_min = t->dir_max = 90;
        t->speed_min = f * kSpeedLo[s];
        t->speed_max = f * kSpeedHi[s];
    }
    for (int32_t k = 0; k < kCount[s]; ++k) {
        // The y offset is drawn before x; swapping them would change the pattern a given random
        // seed produces. For the small size, draws below 10 less the offset of 5 keep the particle
        // within 5 units of the point.
        float dy = static_cast<float>(RandomIntBelow(kRange[s]));
        float dx = static_cast<float>(RandomIntBelow(kRange[s]));
        Emit(system, x - kOffset[s] + dx, y - kOffset[s] + dy, n, colour, 1);
    }
}

// Star, spark and flare differ in shape and slots but share the sizes, lives and shrink rates.
// These are matched so that the particle reaches nothing as it dies: 0.4 - 20 * 0.02, 0.75 - 25 *
// 0.03 and 1.2 - 30 * 0.04 are all 0.
void Glint(int32_t system, float x, float y, int32_t s, uint32_t colour, float f, int32_t kind) {
    static const float kIncr[3] = {-0.02f, -0.03f, -0.04f};
    static const double kLife[3] = {20, 25, 30};
    static const float kSize[3] = {0.4f, 0.75f, 1.2f};
    int32_t base = kind == EFFECT_STAR ? 21 : kind == EFFECT_SPARK ? 24 : 27;
    int32_t n = base + s;
    pfx::CParticleType* t = Type(n);
    if (!t) return;
    t->shape = kind == EFFECT_STAR ? 4 : kind == EFFECT_SPARK ? 9 : 8;
    t->sprite = -1;
    // The small star keeps its historic bounds, the smaller one last.
    float lo = kSize[s], hi = kind == EFFECT_STAR && s == 0 ? 0.3f : kSize[s];
    Size(t, lo, hi, f * kIncr[s]);
    Lives(t, kLife[s], kLife[s], f);
    t->ang_min = 0;
    t->ang_max = 360;
    Emit(system, x, y, n, colour, 1);
}

void Cloud(int32_t system, float x, float y, int32_t s, uint32_t colour, float f) {
    static const float kSize[3] = {2, 4, 8};
    int32_t n = 30 + s;
    pfx::CParticleType* t = Type(n);
    if (!t) return;
    t->shape = 10;
    t->sprite = -1;
    Size(t, kSize[s], kSize[s], 0);
    t->xscale = 1;
    t->yscale = 0.5f;
    // Zero at both ends makes the cloud fade in and out again instead of appearing at full
    // strength.
    t->alpha1 = 0;
    t->alpha2 = 0.3f;
    t->alpha3 = 0;
    Lives(t, 100, 100, f);
    Emit(system, x, y, n, colour, 1);
}

// Takes no position, because the particles are spread over the width of the current room. Without
// a room nothing is made.
void Weather(int32_t system, int32_t s, uint32_t colour, float f, bool snow) {
    CRoom* room = Run_CurrentRoom;
    if (!room) return;
    double w = room->width, h = room->height;
    int32_t n = snow ? 34 : 33;
    pfx::CParticleType* t = Type(n);
    if (!t) return;
    t->sprite = -1;
    if (snow) {
        t->shape = 13;
        // Passing the type's own x growth back in keeps that value, and copies it to the y axis.
        Size(t, 0.1f, 0.25f, t->size_xincr);
        Alpha1(t, 0.6f);
        t->ang_min = 0;
        t->ang_max = 360;
        t->speed_min = f * 2.5f;
        t->speed_max = f * 3;
        t->dir_min = 240;
        t->dir_max = 300;
        t->dir_wiggle = 20;
        // The life is tied to the room height so that flakes can cross it. At height 800 and f = 1
        // they live 400 steps at 2.5 to 3 units, which is 1000 to 1200 units of travel.
        Lives(t, h * 0.5, h * 0.5, f);
    } else {
        t->shape = 3;
        Size(t, 0.2f, 0.3f, t->size_xincr);
        t->ang_min = t->ang_max = 0;
        t->ang_relative = true; // the streak points along its motion
        t->speed_min = t->speed_max = f * 7;
        t->dir_min = t->dir_max = 260;
        Alpha1(t, 0.4f);
        // Same idea for rain: height 800 gives 160 steps of 7 units, or 1120 units, enough to
        // leave the room.
        Lives(t, h * 0.2, h * 0.2, f);
    }
    static const int32_t kRain[3] = {2, 5, 9}, kSnow[3] = {1, 3, 7};
    int32_t count = snow ? kSnow[s] : kRain[s];
    for (int32_t k = 0; k < count; ++k) {
        // The spread is 1.2 times the room width, so slanting particles also reach the far side.
        // In a room 1000 wide, snow starts between -60 and 1140, and the start height lies 10 to
        // 30 units above the top edge.
        double px = w * RandomReal(1) * 1.2 - (snow ? 60 : 0);
        double py = RandomReal(20) - 30;
        Emit(system, static_cast<float>(px), static_cast<float>(py), n, colour, 1);
    }
}

int32_t MakeSystem(int32_t depth) {
    int32_t system = ParticleSystem_CreateOnLayer(-1, true);
    ParticleSystem_SetDepth(system, static_cast<float>(depth));
    return system;
}

// ---- Builtins ---------------------------------------------------------------------------------------

void Create(int32_t system, RValue* args, int first) {
    // Expects kind, x, y, size and colour in a row from index first, which is 1 when a layer or
    // depth comes before them.
    Effects_Create(system, ArgInt32(args, first), ArgFloat(args, first + 1), ArgFloat(args, first + 2),
                   ArgInt32(args, first + 3), ArgUInt32(args, first + 4));
}

void F_EffectCreateBelow(RValue&, CInstance*, CInstance*, int, RValue* args) {
    // Must come before s_Below is read, since the system may not have been made yet or may have
    // been destroyed by a script.
    Effects_EnsureReady();
    Create(s_Below, args, 0);
}

void F_EffectCreateAbove(RValue&, CInstance*, CInstance*, int, RValue* args) {
    Effects_EnsureReady();
    Create(s_Above, args, 0);
}

void F_EffectCreateLayer(RValue&, CInstance*, CInstance*, int, RValue* args) {
    CLayer* layer = layer_builtins::FindLayerArg(Layer_GetTargetRoom(), args, 0);
    if (!layer) {
        const char* name = BuiltinNameOrUnknown(g_CurrentBuiltin);
        if (args[0].Kind() == KIND_STRING)
            RaiseScriptError("%s invalid argument %d layer name (%s) does not exist", name, 1,
                             ArgString(args, 0));
        else
            RaiseScriptError("%s invalid argument %d layer ID (%d) does not exist", name, 1,
                             ArgInt32(args, 0));
        RaiseScriptErrorText("Specified layer does not exist");
        return;
    }
    Effects_EnsureReady();
    Create(Effects_LayerSystem(layer), args, 1);
}

// Uses a layer already at that depth or makes a dynamic one. Without a room or a layer it returns
// quietly, before any system is made.
void F_EffectCreateDepth(RValue&, CInstance*, CInstance*, int, RValue* args) {
    int32_t depth = ArgInt32(args, 0);
    CRoom* room = Layer_GetTargetRoom();
    if (!room) return;
    CLayer* layer = Layer_FindAtDepth(room, depth, true);
    if (!layer) layer = Layer_CreateDynamic(room, depth);
    if (!layer) return;
    Effects_EnsureReady();
    Create(Effects_LayerSystem(layer), args, 1);
}

void F_EffectClear(RValue&, CInstance*, CInstance*, int, RValue*) {
    Effects_ClearAll();
}

} // namespace

// Cheap to call repeatedly: systems are remade only when missing, types only after the flag was
// cleared.
void Effects_EnsureReady() {
    if (!ParticleSystem_Exists(s_Below)) s_Below = MakeSystem(50);
    if (!ParticleSystem_Exists(s_Above)) s_Above = MakeSystem(-15000);
    if (s_TypesMade) return;
    for (int32_t& type : s_Types)
        type = ParticleType_Create();
    s_TypesMade = true;
}

// With a target of 60 and 58 counted frames the ratio is below 1.2, so the target decides: 30 / 60
// = 0.5. At 40 counted frames the game lags and the counted rate decides: 30 / 40 = 0.75.
float Effects_FrameRateFactor() {
    double target = std::trunc(g_FrameRateTimer.GetFrameRate());
    double counted = g_FrameTiming.measuredFrameRate;
    if (!(target > 30) || counted <= 30) return 1;
    if (target / counted < 1.2) return static_cast<float>(30 / target);
    return static_cast<float>(30 / counted);
}

void Effects_Create(int32_t system, int32_t kind, float x, float y, int32_t size, uint32_t colour) {
    Effects_EnsureReady();
    // Keeps the index within the builders' three-entry tables whatever the script passes; a size
    // of 7 becomes 1.
    int32_t s = size == 0 ? 0 : size == 2 ? 2 : 1;
    float f = Effects_FrameRateFactor();
    switch (kind) {
    case EFFECT_EXPLOSION:
        Explosion(system, x, y, s, colour, f);
        break;
    case EFFECT_RING:
    case EFFECT_ELLIPSE:
        Ring(system, x, y, s, colour, f, kind == EFFECT_ELLIPSE);
        break;
    case EFFECT_FIREWORK:
        Firework(system, x, y, s, colour, f);
        break;
    case EFFECT_SMOKE:
    case EFFECT_SMOKEUP:
        Smoke(system, x, y, s, colour, f, kind == EFFECT_SMOKEUP);
        break;
    case EFFECT_STAR:
    case EFFECT_SPARK:
    case EFFECT_FLARE:
        Glint(system, x, y, s, colour, f, kind);
        break;
    case EFFECT_CLOUD:
        Cloud(system, x, y, s, colour, f);
        break;
    case EFFECT_RAIN:
    case EFFECT_SNOW:
        Weather(system, s, colour, f, kind == EFFECT_SNOW);
        break;
    default:
        break;
    }
}

void Effects_ClearAll() {
    ParticleSystem_ClearParticles(s_Below);
    ParticleSystem_ClearParticles(s_Above);
}

void Effects_RoomStart() {
    Effects_ClearAll();
    s_LayerSystems.clear();
}

void Effects_ForgetTypes() {
    s_TypesMade = false;
}

// A remembered system counts only if it still exists and still sits on this layer, because a
// script can destroy it or move it elsewhere. Otherwise a new, non-persistent one replaces the
// entry.
int32_t Effects_LayerSystem(CLayer* layer) {
    if (!layer) return -1;
    auto it = s_LayerSystems.find(layer->id);
    if (it != s_LayerSystems.end() && ParticleSystem_Exists(it->second) &&
        ParticleSystem_GetLayer(it->second) == layer->id)
        return it->second;
    int32_t system = ParticleSystem_CreateOnLayer(layer->id, false);
    s_LayerSystems[layer->id] = system;
    return system;
}

int32_t Effects_BelowSystem() {
    return s_Below;
}

int32_t Effects_AboveSystem() {
    return s_Above;
}

// Gives -1 for a slot out of range and while the types are not made, so stale numbers are not
// handed out.
int32_t Effects_Type(int32_t n) {
    return s_TypesMade && n >= 0 && n < kEffectTypeCount ? s_Types[n] : -1;
}

void Effects_Reset() {
    s_Below = s_Above = -1;
    s_TypesMade = false;
    s_LayerSystems.clear();
}

// The counts cover kind, x, y, size and colour, plus one leading argument for the layer and depth
// forms.
void RegisterSimpleEffectFunctions() {
    AddBuiltinFunction("effect_create_below", F_EffectCreateBelow, 5, true);
    AddBuiltinFunction("effect_create_above", F_EffectCreateAbove, 5, true);
    AddBuiltinFunction("effect_create_layer", F_EffectCreateLayer, 6, true);
    AddBuiltinFunction("effect_create_depth", F_EffectCreateDepth, 6, true);
    AddBuiltinFunction("effect_clear", F_EffectClear, 0, true);
}
