// Instance lifecycle and activation builtins: create, copy, change, destroy, count and find
// instances, and switch them off and on by object, by region or all at once.
#pragma once
#include <cstdint>

class CInstance;
class ZPObjectBase;

// The Destroy event has run (set before it runs, so it runs once).
constexpr uint32_t INST_DESTROY_EVENT_RUN = 0x80;

// PreCreate, then the struct's variables, then Create; null without a room or object.
CInstance* Instance_CreateDepth(int32_t objectIndex, float x, float y, int32_t depth, ZPObjectBase* st);
// The same on a layer given by id or by name (without letter case); null when the layer is missing.
CInstance* Instance_CreateLayer(int32_t objectIndex, float x, float y, int32_t layerId, ZPObjectBase* st);
CInstance* Instance_CreateLayerNamed(int32_t objectIndex, float x, float y, const char* layerName,
                                     ZPObjectBase* st);
void Instance_ApplyStructVariables(CInstance* instance, ZPObjectBase* st);
// Destroy then CleanUp, once; the instance is marked destroyed and freed by the room later.
void Instance_DestroyWithEvents(CInstance* instance);
// With `immediate` false, managed instances under a running rollback session are only marked
// destroy-pending (counted in g_PendingDestroyCount) for the session to settle.
void DestroyInstancesOfTarget(CInstance* self, CInstance* other, int32_t target, bool executeEvents,
                              bool immediate = false);
extern int32_t g_PendingDestroyCount;
void Instance_ChangeTo(CInstance* instance, int32_t objectIndex, bool perf);
int32_t Instance_Count(int32_t target);
CInstance* Instance_Nearest(float x, float y, int32_t target);
CInstance* Instance_Furthest(float x, float y, int32_t target);

void RegisterInstanceFunctions();
