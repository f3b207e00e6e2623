// Ready-made particle effects (explosion, ring, rain and the rest) in three sizes and any colour. Two
// persistent systems of the module's own draw them below (depth 50) and above (depth -15000)
// everything else; effects placed on a layer get a system of that layer. The effects' particle
// types are made once and set again on every call, since their speeds and lives follow the frame
// rate.
#pragma once
#include <cstdint>

class CLayer;

enum EffectKind : int32_t {
    EFFECT_EXPLOSION = 0,
    EFFECT_RING = 1,
    EFFECT_ELLIPSE = 2,
    EFFECT_FIREWORK = 3,
    EFFECT_SMOKE = 4,
    EFFECT_SMOKEUP = 5,
    EFFECT_STAR = 6,
    EFFECT_SPARK = 7,
    EFFECT_FLARE = 8,
    EFFECT_CLOUD = 9,
    EFFECT_RAIN = 10,
    EFFECT_SNOW = 11
};

constexpr int32_t kEffectTypeCount = 35;

// The below and above systems (made when missing) and the effect types (made when forgotten).
void Effects_EnsureReady();
// The kind's effect in the system; sizes 0 small, 2 large, anything else medium.
void Effects_Create(int32_t system, int32_t kind, float x, float y, int32_t size, uint32_t colour);
// 1 at 30 frames a second or fewer; otherwise 30 over the target rate or over the counted rate.
float Effects_FrameRateFactor();
// The particles of the below and above systems go.
void Effects_ClearAll();
// A room starts: the below and above systems are emptied, and the effect systems of the last room's
// layers (which ended with it) are forgotten.
void Effects_RoomStart();
// ParticleType_DestroyAll ran: the effect types are made again on the next call.
void Effects_ForgetTypes();
// The layer's effect system, made on the layer when it has none that still exists.
int32_t Effects_LayerSystem(CLayer* layer);
int32_t Effects_BelowSystem();
int32_t Effects_AboveSystem();
int32_t Effects_Type(int32_t n);
// Everything forgotten (shutdown; the systems and types themselves are freed by their tables).
void Effects_Reset();
// effect_create_below, effect_create_above, effect_create_layer, effect_create_depth, effect_clear.
void RegisterSimpleEffectFunctions();
