#include "Files/Object/Object_Motion.h"
#include <cmath>
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Body.h"

namespace {
constexpr float DEG = 3.1415927f / 180.0f;
} // namespace

// The velocity setters live with the instance; these are the motion area's names for them.
void Instance_UpdateSpeedFromComponents(CInstance* i) {
    i->UpdateSpeedFromComponents();
}
void Instance_UpdateComponentsFromSpeed(CInstance* i) {
    i->UpdateComponentsFromSpeed();
}
void Instance_SetHSpeed(CInstance* i, float value) {
    i->SetHSpeed(value);
}
void Instance_SetVSpeed(CInstance* i, float value) {
    i->SetVSpeed(value);
}
void Instance_SetSpeed(CInstance* i, float value) {
    i->SetSpeed(value);
}
void Instance_SetDirection(CInstance* i, float value) {
    i->SetDirection(value);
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
