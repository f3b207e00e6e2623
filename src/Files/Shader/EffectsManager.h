// Layer effects at run time: the host of a shader filter (FilterHost), the one manager that gives
// room layers their FX objects at the game's start, steps the current room's FX once per update,
// runs the hosts' room start and end, lends pooled surfaces to filters and lets everything go at
// the game's end, and the room drawing's layer hook that calls a host's "layer_begin" and
// "layer_end" around a layer's elements.
//
// A filter either covers a range (when its layer has been drawn, everything on the current target
// so far goes through the shader) or a single layer (only that layer's drawing is captured on a
// pooled surface and composited through the shader). Filters act only while the Draw event is
// drawn and a surface is the target; elsewhere the layer is drawn as it is.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>
#include "Files/Code/Code_Object.h"
#include "Files/Graphics/Graphics_Matrix.h"

class CRoom;
class CLayer;
struct EffectInfo;

constexpr int32_t OBJECT_KIND_FILTER_HOST = 21;

class FilterHost : public ZPObjectBase {
  public:
    FilterHost(int32_t shader, std::shared_ptr<const EffectInfo> info);

    // "step": the first call records the start time, later ones the time elapsed since.
    void Step();
    // Single-layer capture: the layer's drawing goes to a pooled surface.
    void LayerBegin();
    // The filter applied: the capture composited through the shader, or the whole target so far
    // passed through it.
    void LayerEnd();
    void RoomEnd();
    void Cleanup() { capture = -1; }
    bool SingleLayer();

    void Free() override;
    void FreeMembersToList(DecrefList* list) override;

    int32_t shader;
    std::shared_ptr<const EffectInfo> info;
    int32_t capture = -1;
    int64_t start = -1, elapsed = 0;
    // kw_vTime, kw_pTime, kw_pSurfaceDimensions, kw_pSurfaceTexelSize, kw_pCamOffset,
    // kw_pPreMultiplyAlpha.
    int32_t fixedHandles[6];
    // Per parameter: its uniform (a sampler's slot) and a sampler's Dimensions and TexelSize uniforms.
    std::vector<int32_t> handles, dimensionHandles, texelHandles;
    Matrix44 savedWorld, savedView, captureProjection;
};

namespace EffectsManager {
// Once per game: every room's layers get their FX objects (from their stored effect, or from a
// name beginning "effect_" or "filter_").
void Init();
// The current room's FX stepped (once each, however many layers share one), the enabled flags made
// effective, and the surface pool trimmed.
void StepLayerEffects(CRoom* room);
// The hosts' method of that name, for every layer of the room that carries an FX object.
void CallRoomMethod(const char* name, CRoom* room, bool visibleOnly);
// The game's end: layers lose their FX, the pool is freed.
void ReleaseAllLayerEffects();
int32_t AcquireTempSurface(int32_t width, int32_t height);
void ReleaseTempSurface(int32_t id);
int32_t PooledSurfaceCount();
int32_t FrameCounter();
// A time-modulated float parameter's value at t seconds: a phase from 0 to 1 (negative for a
// negative value) that turns once every period / |v| seconds; v itself without a period.
float TimePhase(float v, float period, double t);
// The room drawing's hook and the update's step, chained in front of the step already installed.
void Install();
} // namespace EffectsManager
