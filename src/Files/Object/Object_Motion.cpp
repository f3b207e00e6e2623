#include "Files/Object/Object_Motion.h"
#include <cmath>
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Body.h"

namespace {

constexpr float DEG = 3.1415927f / 180.0f;

// Values within 0.0001 of a whole number become that number, so axis-aligned motion stays exact.
float Snap(float v) {
    float r = std::nearbyint(v);
    return std::fabs(v - r) < 0.0001f ? r : v;
}

void Touched(CInstance* i) {
    i->flags |= INST_BBOX_STALE;
    i->UpdateCollisionEntry();
}

} // namespace

void Instance_UpdateSpeedFromComponents(CInstance* i) {
    float h = i->hspeed, v = i->vspeed, c;
    if (h != 0) {
        c = std::atan2(v, h) * 180.0f / 3.1415927f;
        c = c <= 0 ? -c : 360.0f - c;
    } else {
        c = v > 0 ? 270.0f : v < 0 ? 90.0f : 0.0f;
    }
    if (std::fabs(c - std::nearbyint(c)) < 0.0001f) c = std::nearbyint(c);
    i->direction = std::fmod(c, 360.0f);
    i->speed = Snap(std::sqrt(h * h + v * v));
    Touched(i);
}

void Instance_UpdateComponentsFromSpeed(CInstance* i) {
    float a = i->direction * DEG;
    i->hspeed = Snap(std::cos(a) * i->speed);
    i->vspeed = Snap(-std::sin(a) * i->speed);
    Touched(i);
}

// A NaN on either side counts as a change.
static bool Differs(float a, float b) {
    return !(a == b);
}

void Instance_SetHSpeed(CInstance* i, float value) {
    if (!Differs(value, i->hspeed)) return;
    i->hspeed = value;
    Instance_UpdateSpeedFromComponents(i);
}

void Instance_SetVSpeed(CInstance* i, float value) {
    if (!Differs(value, i->vspeed)) return;
    i->vspeed = value;
    Instance_UpdateSpeedFromComponents(i);
}

void Instance_SetSpeed(CInstance* i, float value) {
    if (!Differs(value, i->speed)) return;
    i->speed = value;
    Instance_UpdateComponentsFromSpeed(i);
}

void Instance_SetDirection(CInstance* i, float value) {
    float d = std::fmod(value, 360.0f);
    if (d < 0) d += 360.0f;
    i->direction = d;
    Instance_UpdateComponentsFromSpeed(i);
}

void Instance_ApplyFrictionGravity(CInstance* i) {
    if (i->friction != 0) {
        float s = i->speed;
        float n = s > 0 ? s - i->friction : s + i->friction;
        if ((s > 0 && n < 0) || (s < 0 && n > 0)) {
            i->speed = 0;
            Instance_UpdateComponentsFromSpeed(i);
        } else if (s != 0 && n != s) {
            i->speed = n;
            Instance_UpdateComponentsFromSpeed(i);
        }
    }
    if (i->gravity != 0) {
        float a = i->gravity_direction * DEG;
        i->hspeed += std::cos(a) * i->gravity;
        i->vspeed -= std::sin(a) * i->gravity;
        Instance_UpdateSpeedFromComponents(i);
    }
}

bool Instance_AdvancePath(CInstance* i) {
    // Paths belong to the path area; until it exists no instance has a path to follow.
    (void)i;
    return false;
}

void HandleMotion() {
    CRoom* room = Run_CurrentRoom;
    if (!room) return;
    int64_t pass = TakeEventPass();
    for (CInstance *i = room->active.first, *next; i; i = next) {
        next = i->roomNext;
        if (i->flags & INST_SKIP_MASK) continue;
        bool existed = static_cast<int64_t>(i->creationPass) <= pass;
        Instance_ApplyFrictionGravity(i);
        if (Instance_AdvancePath(i) && existed) PerformInstanceEvent(i, i, EVENT_OTHER, OTHER_END_OF_PATH);
        i->SetPosition(i->x + i->hspeed, i->y + i->vspeed);
    }
}

void Motion_InstallHooks() {
    g_FrameBodyHooks.motion = HandleMotion;
}
