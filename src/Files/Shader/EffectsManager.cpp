/*
 * Gives room layers their effects, steps them each frame and runs filter shaders over what the
 * layers draw. Init walks the rooms and attaches an effect to each layer whose stored data or name
 * yields one. Install hooks the frame step and the layer drawing, and both hooks end in CallHost,
 * which runs either a native FilterHost or a method of the effect's struct. A filter works between
 * LayerBegin, which may redirect drawing to a capture surface, and LayerEnd, which draws the
 * result through the shader. Surfaces come from a shared pool, and the frame counter that ages
 * them also stops an effect from stepping twice in a frame.
 */
#include "Files/Shader/EffectsManager.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_RenderTarget.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_View.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Camera.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Effect.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Body.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Platform/Timing.h"

namespace {

// A pooled surface. releaseFrame is -1 until the first release and means something only while
// inUse is false.
struct TempSurface {
    int32_t width, height, id, releaseFrame;
    bool inUse;
};

// Order carries no meaning, as pruning moves the last entry into a gap. A surface can be freed
// elsewhere while its entry remains, so ids are checked for existence before use.
std::vector<TempSurface> s_Pool;
// Advanced at the end of StepLayerEffects, and compared with both release frames and the effects'
// lastStepFrame.
int32_t s_Frame = 0;
// Makes Init run once; ReleaseAllLayerEffects clears it so that Init can build the effects again.
bool s_Initialised = false;
// The step hook that was in place before Install, called after this one so that the chain stays
// whole.
void (*s_NextStepExtras)() = nullptr;

// Surfaces made by the back end are upside up for this sign: a whole surface drawn at (-1, s) with
// a y scale of -2s/height covers clip space exactly.
constexpr float kProjectionFlip = 1.0f;
constexpr int32_t kSurfaceFormatRGBA8 = 6; // surface_rgba8unorm

// The order is fixed: fixedHandles is filled by the same index and LayerEnd sends the values by
// number. The first two both receive the time in seconds.
const char* const kFixedUniforms[6] = {"kw_vTime",
                                       "kw_pTime",
                                       "kw_pSurfaceDimensions",
                                       "kw_pSurfaceTexelSize",
                                       "kw_pCamOffset",
                                       "kw_pPreMultiplyAlpha"};

// Capturing and filtering happen only in draw event number 0; in other events LayerBegin and
// LayerEnd do nothing.
bool DrawingDrawEvent() {
    return g_EventType == EVENT_DRAW && g_EventNumber == 0;
}

// Null stands for a missing object, an unknown name and an unset member alike, so callers need one
// test. The pointer leads to the object's own value, not to a copy.
RValue* Member(ZPObjectBase* object, const char* name) {
    int32_t id = Variable_FindId(name);
    if (!object || id < 0) return nullptr;
    RValue* v = ObjectOwnMember(object, id);
    return v && v->Kind() != KIND_UNSET ? v : nullptr;
}

// A method member of an effect's struct called with the arguments; anything else is left alone.
void CallStructMethod(ZPObjectBase* host, const char* name, int argc, RValue* args) {
    RValue* method = Member(host, name);
    if (!method || !IsCallableValue(method)) return;
    RValue result;
    InitUnsetValue(&result);
    RValue function = *method; // the member may be replaced while the method runs
    InvokeMethodOnSelf(host, &result, &function, argc, args);
    FreeValue(&result);
}

// A filter host is recognised by its kind and served natively, with names it does not know
// ignored. Another host gets a struct method call by name, and only layer_begin and layer_end
// receive the layer id as an argument.
void CallHost(ZPObjectBase* host, const char* name, int32_t layerId) {
    if (!host) return;
    if (host->m_kind == OBJECT_KIND_FILTER_HOST) {
        FilterHost* filter = static_cast<FilterHost*>(host);
        if (strcmp(name, "step") == 0)
            filter->Step();
        else if (strcmp(name, "layer_begin") == 0)
            filter->LayerBegin();
        else if (strcmp(name, "layer_end") == 0)
            filter->LayerEnd();
        else if (strcmp(name, "room_end") == 0)
            filter->RoomEnd();
        else if (strcmp(name, "cleanup") == 0 || strcmp(name, "@@Dispose@@") == 0)
            filter->Cleanup();
        return;
    }
    RValue arg{};
    arg.kind = KIND_INT32;
    arg.v32 = layerId;
    bool layerCall = strcmp(name, "layer_begin") == 0 || strcmp(name, "layer_end") == 0;
    CallStructMethod(host, name, layerCall ? 1 : 0, layerCall ? &arg : nullptr);
}

// The shader made current now (pending shaders are applied only when asked).
void UseShader(CShader* shader) {
    Shader_SetPending(shader);
    Shader_ApplyPending();
}

// Index 0 is the view, 1 the projection and 2 the world matrix. Graphics_SetViewProjection takes
// the world first, so a restore passes elements 2, 0, 1.
void SaveMatrices(Matrix44 m[3]) {
    for (int32_t k = 0; k < 3; ++k)
        Graphics_GetMatrix(k, &m[k]);
}

// With all three matrices at identity, draw coordinates are clip space coordinates, which
// DrawWholeSurface relies on.
void SetIdentity() {
    Matrix44 identity;
    Matrix_Identity(&identity);
    Graphics_SetViewProjection(&identity, &identity, &identity);
}

// The internal camera shows what the saved view and projection showed (the projection is stored
// without the back end's y flip, which Apply puts back).
void ApplyCamera(const Matrix44& view, const Matrix44& projection) {
    CCamera* camera = g_CameraManager.GetInternalCamera();
    if (!camera) return;
    camera->SetViewMatrix(view);
    camera->SetProjMatrix(projection);
    camera->dirty = false;
    camera->Apply();
}

// Needs identity matrices and a size above zero. For 640 by 480 the scales are 2/640 and -2/480,
// so the quad runs from (-1, 1) to (1, -1). The flush sends it while the current shader, states
// and target still apply; otherwise the batch could be drawn after the caller changes them.
void DrawWholeSurface(int32_t id, int32_t w, int32_t h) {
    float s = kProjectionFlip;
    GR_Surface_DrawExt(id, -1, s, 2.0f / w, -2.0f * s / h, 0, 0xFFFFFF, 1);
    Batch_Flush();
}

// A negative target means no surface is set, so the size is that of the display's swap buffers.
int32_t TargetSize(int32_t target, int32_t* w, int32_t* h) {
    if (target >= 0) {
        *w = GR_Surface_GetWidth(target);
        *h = GR_Surface_GetHeight(target);
    } else {
        *w = g_Display.swapWidth;
        *h = g_Display.swapHeight;
    }
    return target;
}

// The parameter's value is a sprite index, and frame 0 of that sprite becomes the texture. A
// missing sampler, a sprite that is not a bitmap or a texture that cannot be prepared leaves the
// slot as it was.
void SendSampler(const EffectParamInfo& p, int32_t slot, int32_t dims, int32_t texel, const RValue* value) {
    if (slot < 0) return;
    const CSprite* sprite = Sprite_Get(ValueToInt32(value));
    if (!sprite || sprite->kind != SPRITE_KIND_BITMAP) return;
    intptr_t frame = sprite->GetFrameTexture(0);
    int32_t texture = -1;
    // With page entries the frame value is a handle to look up; without them it is the texture
    // number itself, range checked before it is narrowed to 32 bits.
    if (sprite->HasPageEntries()) {
        DrawPageEntry e;
        if (g_DrawTextureServices.pageEntry && g_DrawTextureServices.pageEntry(frame, &e))
            texture = e.texture;
    } else {
        texture = frame >= 0 && frame <= INT32_MAX ? static_cast<int32_t>(frame) : -1;
    }
    if (texture < 0 || !g_DrawTextureServices.prepare || !g_DrawTextureServices.prepare(texture)) return;
    Graphics_SetTexture(slot, Draw_DeviceTexture(texture));
    // These are the sprite's sizes, not those of the texture holding it. A 64 by 32 sprite sends
    // dimensions 64, 32 and texel size 1/64, 1/32; a zero side sends 0 instead of dividing.
    float w = static_cast<float>(sprite->width), h = static_cast<float>(sprite->height);
    const float size[4] = {w, h, 0, 0};
    const float step[4] = {w >= 1 ? 1 / w : 0, h >= 1 ? 1 / h : 0, 0, 0};
    Shader_SetUniformFloat(dims, 2, size);
    Shader_SetUniformFloat(texel, 2, step);
    g_RenderStateManager.SetSamplerState(slot, SS_ADDRESSU, p.repeat ? 0 : 1);
    g_RenderStateManager.SetSamplerState(slot, SS_ADDRESSV, p.repeat ? 0 : 1);
    g_RenderStateManager.SetSamplerState(slot, SS_MAGFILTER, p.filter ? 1 : 0);
    g_RenderStateManager.SetSamplerState(slot, SS_MINFILTER, p.filter ? 1 : 0);
}

// Values are read from the host's members at each draw, so a changed member shows at the next one.
// A parameter without a member is skipped and its uniform is not written.
void SendParameters(FilterHost* host, double t) {
    const std::vector<EffectParamInfo>& params = host->info->params;
    // The handle lists run parallel to params, so one index serves them all.
    for (size_t i = 0; i < params.size() && i < host->handles.size(); ++i) {
        const EffectParamInfo& p = params[i];
        RValue* value = p.name.empty() ? nullptr : Member(host, p.name.c_str());
        if (!value) continue;
        int32_t handle = host->handles[i];
        // An array is sent whole, with its own length as the count. Float elements each go through
        // TimePhase; arrays for samplers and empty arrays are skipped.
        if (value->Kind() == KIND_ARRAY) {
            if (p.type == EFFECT_PARAM_SAMPLER || !value->pArray) continue;
            int32_t n = value->pArray->length;
            if (n <= 0) continue;
            if (p.type == EFFECT_PARAM_FLOAT) {
                std::vector<float> values(static_cast<size_t>(n));
                for (int32_t k = 0; k < n; ++k)
                    values[k] = EffectsManager::TimePhase(
                        static_cast<float>(ValueToReal(&value->pArray->pItems[k])), p.timePeriod, t);
                Shader_SetUniformFloatArray(handle, n, values.data());
            } else if (p.type == EFFECT_PARAM_INT || p.type == EFFECT_PARAM_BOOL) {
                std::vector<int32_t> values(static_cast<size_t>(n));
                for (int32_t k = 0; k < n; ++k)
                    values[k] = ValueToInt32(&value->pArray->pItems[k]);
                Shader_SetUniformIntArray(handle, n, values.data());
            }
            continue;
        }
        if (p.type == EFFECT_PARAM_FLOAT) {
            const float one[4] = {
                EffectsManager::TimePhase(static_cast<float>(ValueToReal(value)), p.timePeriod, t), 0, 0, 0};
            Shader_SetUniformFloat(handle, 1, one);
        } else if (p.type == EFFECT_PARAM_INT || p.type == EFFECT_PARAM_BOOL) {
            const float one[4] = {static_cast<float>(ValueToInt32(value)), 0, 0, 0};
            Shader_SetUniformInt(handle, 1, one);
        } else if (p.type == EFFECT_PARAM_SAMPLER) {
            SendSampler(p, handle, host->dimensionHandles[i], host->texelHandles[i], value);
        }
    }
}

// Null selects the current room. The earlier hook runs afterwards even when there is no room to
// step.
void StepExtras() {
    EffectsManager::StepLayerEffects(nullptr);
    if (s_NextStepExtras) s_NextStepExtras();
}

void LayerHook(CLayer* layer, const char* method, int32_t, int32_t) {
    EffectInstance* fx = EffectsManager::FromValue(&layer->effect);
    if (fx) CallHost(fx->host, method, layer->id);
}

// A stored parameter of a room's layer written into the host.
void SetFromData(EffectInstance* fx, const LayerEffectParam& p) {
    // Kind 4 holds sprite names, turned into sprite indexes and set as integers, the form
    // SendSampler reads back. Other kinds hold raw 32-bit words.
    if (p.name.empty()) return;
    std::vector<double> values;
    if (p.kind == 4) {
        for (const std::string& name : p.texts)
            values.push_back(Sprite_FindByName(name.c_str()));
        fx->SetParameterRaw(p.name.c_str(), EFFECT_PARAM_INT, values);
        return;
    }
    for (uint32_t word : p.words) {
        // Kind 1 words are the bits of a float, so they are copied and not converted: 0x3F800000
        // gives 1.0. Words of other kinds are read as signed, so 0xFFFFFFFF gives -1.
        if (p.kind == 1) {
            float f;
            memcpy(&f, &word, sizeof f);
            values.push_back(f);
        } else {
            values.push_back(static_cast<int32_t>(word));
        }
    }
    fx->SetParameterRaw(p.name.c_str(), p.kind, values);
}

bool StartsWith(const char* text, const char* prefix) {
    return text && strncmp(text, prefix, strlen(prefix)) == 0;
}

// The layer holds the effect and the room lists the layer's id; ReleaseAllLayerEffects undoes
// both.
void AttachFX(CRoom* room, CLayer* layer, EffectInstance* fx) {
    RValue value{};
    value.kind = KIND_STRUCT;
    value.pObj = fx;
    Layer_SetEffect(layer, &value);
    room->AddEffectLayer(layer->id);
}

// Stored effect data takes precedence over the layer's name. If its type cannot be created, the
// name is not tried.
void CreateLayerFX(CRoom* room, CLayer* layer) {
    if (const LayerEffectInfo* stored = layer->effectInfo) {
        EffectInstance* fx = EffectsManager::CreateEffect(stored->type.c_str());
        if (!fx) {
            // A misspelt type, or a shader or constructor the game lacks: the layer draws plain, which
            // without a word would look like an effect that does nothing. Said once for each type.
            static std::set<std::string> told;
            if (told.insert(stored->type).second)
                DebugConsole->Output("Layer %s: no filter or effect \"%s\" in this game; the layer draws "
                                     "without it\n",
                                     layer->name ? layer->name : "(unnamed)", stored->type.c_str());
            return;
        }
        AttachFX(room, layer, fx);
        for (const LayerEffectParam& p : stored->params)
            SetFromData(fx, p);
        // Set after the stored parameters, so the layer's own flag wins over a stored parameter of
        // the same name.
        fx->SetParameterRaw("kwAffectsSingleLayerOnly", EFFECT_PARAM_BOOL,
                            {stored->affectsSingleLayer ? 1.0 : 0.0});
        return;
    }
    // Only a layer without an effect is matched by name, which keeps one that was already set. A
    // layer called "filter_blur" looks for the type "_filter_blur".
    if (layer->effect.Kind() != KIND_UNDEFINED) return;
    if (!StartsWith(layer->name, "effect_") && !StartsWith(layer->name, "filter_")) return;
    std::string name = std::string("_") + layer->name;
    if (EffectInstance* fx = EffectsManager::CreateEffect(name.c_str())) AttachFX(room, layer, fx);
}

} // namespace

// ---- The filter host --------------------------------------------------------------------------------

FilterHost::FilterHost(int32_t s, std::shared_ptr<const EffectInfo> i)
    : ZPObjectBase(0, DEFAULT_MEMBER_KIND), shader(s), info(std::move(i)) {
    // CallHost tests this kind before casting to FilterHost, so no other class may carry it.
    m_kind = OBJECT_KIND_FILTER_HOST;
    m_className = "FilterHost";
    EnterCollector();
    // Locations are looked up once here. Without a shader record every handle stays -1.
    const CShader* record = Shader_Get(shader);
    for (int32_t k = 0; k < 6; ++k)
        fixedHandles[k] = record ? Shader_GetUniformLocation(record, kFixedUniforms[k]) : -1;
    char name[512];
    // Each parameter adds one entry to all three lists, even when it has no name or no match;
    // skipping one would shift the handles of those after it.
    for (const EffectParamInfo& p : info->params) {
        bool sampler = p.type == EFFECT_PARAM_SAMPLER;
        int32_t handle = -1, dims = -1, texel = -1;
        if (record && !p.name.empty()) {
            handle = sampler ? Shader_GetSamplerIndex(record, p.name.c_str())
                             : Shader_GetUniformLocation(record, p.name.c_str());
            if (sampler) {
                // A sampler named "noise" also looks for the uniforms "noiseDimensions" and
                // "noiseTexelSize", which SendSampler fills.
                snprintf(name, sizeof name, "%sDimensions", p.name.c_str());
                dims = Shader_GetUniformLocation(record, name);
                snprintf(name, sizeof name, "%sTexelSize", p.name.c_str());
                texel = Shader_GetUniformLocation(record, name);
            }
        }
        handles.push_back(handle);
        dimensionHandles.push_back(dims);
        texelHandles.push_back(texel);
    }
}

// The object deletes itself, so the pointer is dead after this call, as it is after
// FreeMembersToList.
void FilterHost::Free() {
    ReleaseMembers(nullptr);
    delete this;
}

void FilterHost::FreeMembersToList(DecrefList* list) {
    ReleaseMembers(list);
    delete this;
}

// Read from the member each time, so it can be switched while the game runs; a missing member
// counts as false.
bool FilterHost::SingleLayer() {
    RValue* v = Member(this, "kwAffectsSingleLayerOnly");
    return v && ValueToReal(v) > 0.5;
}

// The first step only records the start, which is negative until then. Time is measured from that
// start and not summed, so a layer that goes unstepped for a while jumps ahead when stepping
// resumes.
void FilterHost::Step() {
    int64_t now = GetTimeMicros();
    if (start < 0)
        start = now;
    else
        elapsed = now - start;
}

// The surface is freed outright and not returned to the pool. Its pool entry stays marked in use
// until StepLayerEffects finds the surface gone and drops it.
void FilterHost::RoomEnd() {
    if (capture >= 0 && GR_Surface_Exists(capture)) GR_Surface_Free(capture, false);
    capture = -1;
}

// Redirects a single-layer effect's drawing into a cleared surface the size of the current target.
// Each early return leaves capture unset, and LayerEnd then filters the whole target instead.
void FilterHost::LayerBegin() {
    if (!DrawingDrawEvent() || !SingleLayer()) return;
    int32_t w, h;
    TargetSize(GR_Surface_GetTarget(), &w, &h);
    if (w < 1 || h < 1) return;
    int32_t surface = EffectsManager::AcquireTempSurface(w, h);
    if (surface < 0) return;
    // Read before the target changes, because they are put back on the new target below and again
    // in LayerEnd.
    Graphics_GetMatrix(2, &savedWorld);
    Graphics_GetMatrix(0, &savedView);
    Graphics_GetMatrix(1, &captureProjection);
    // Negating the second column removes the y flip, giving the form ApplyCamera expects.
    for (int r = 0; r < 4; ++r)
        captureProjection(r, 1) = -captureProjection(r, 1);
    if (!GR_Surface_SetTarget(0, surface)) {
        EffectsManager::ReleaseTempSurface(surface);
        return;
    }
    // Set only once the surface is the target, since LayerEnd takes a valid capture as proof that
    // there is a target to reset and a state to pop.
    capture = surface;
    Draw_ClearAlpha(0, 0);
    Graphics_SetMatrix(2, &savedWorld);
    Graphics_MarkViewStateChanged();
    ApplyCamera(savedView, captureProjection);
    // The capture keeps premultiplied colour with the coverage of everything drawn on it.
    RenderStateManager& rs = g_RenderStateManager;
    // Matched by the first PopState in LayerEnd.
    rs.PushState();
    // Only this one blend pair, without separate alpha, is adjusted; a layer drawn with another
    // blend mode keeps its own settings.
    if (rs.GetState(RS_SEPARATEALPHABLENDENABLE) == 0 && rs.GetState(RS_SRCBLEND) == 5 &&
        rs.GetState(RS_DESTBLEND) == 6) {
        rs.SetState(RS_SEPARATEALPHABLENDENABLE, 1);
        rs.SetState(RS_SRCBLENDALPHA, 8);
        rs.SetState(RS_DESTBLENDALPHA, 2);
    }
}

// Draws the layer's result through the shader in one of two ways. A captured layer is blended onto
// the target that was current before the capture. Otherwise the whole current target is shaded
// into a scratch surface and copied back, because a surface cannot be read and drawn to at once.
// Without a surface as target nothing happens.
void FilterHost::LayerEnd() {
    // Read before any reset: for a captured layer this is the capture itself, and it is the source
    // of the shader pass in both cases.
    int32_t target = GR_Surface_GetTarget();
    if (!DrawingDrawEvent() || target < 0) return;
    RenderStateManager& rs = g_RenderStateManager;
    int32_t w = GR_Surface_GetWidth(target), h = GR_Surface_GetHeight(target);
    bool single = capture >= 0;
    int32_t scratch = -1;
    if (!single) {
        // If no scratch surface can be had, the target stays unfiltered.
        scratch = EffectsManager::AcquireTempSurface(w, h);
        if (scratch < 0) return;
    } else {
        // Undoes LayerBegin in reverse: states first, then the target, then the matrices, which
        // the change of target may have altered.
        rs.PopState(true);
        GR_Surface_ResetTarget();
        Graphics_SetMatrix(2, &savedWorld);
        ApplyCamera(savedView, captureProjection);
    }
    // Shader, states, matrices and depth are all kept from here and put back at the end, so that
    // later layers draw as if no filter had run.
    CShader* savedShader = Shader_GetPending();
    rs.PushState();
    Matrix44 saved[3];
    SaveMatrices(saved);
    float savedDepth = g_DrawState.depth;
    float camX = 0, camY = 0;
    if (CCamera* active = g_CameraManager.GetActiveCamera()) {
        camX = active->x;
        camY = active->y;
    }
    if (!single) GR_Surface_SetTarget(0, scratch);
    // The shader must be current before the uniforms below are sent, as they go to the current
    // shader.
    UseShader(Shader_Get(shader));
    // The shader's output replaces the pixels, alpha included: no depth test, no blending, all
    // four channels written.
    rs.SetState(RS_ZTESTENABLE, 0);
    rs.SetState(RS_ZWRITEENABLE, 0);
    rs.SetState(RS_ALPHABLENDENABLE, 0);
    rs.SetState(RS_COLORWRITEENABLE, 0xF);
    rs.SetState(RS_CULLMODE, 0);
    SetIdentity();
    // Microseconds to seconds: 2500000 gives 2.5.
    double t = elapsed / 1000000.0;
    const float time[4] = {static_cast<float>(t), 0, 0, 0};
    const float dims[4] = {static_cast<float>(w), static_cast<float>(h), 0, 0};
    const float texel[4] = {w >= 1 ? 1.0f / w : 0, h >= 1 ? 1.0f / h : 0, 0, 0};
    const float cam[4] = {camX, camY, 0, 0};
    const float premultiplied[4] = {single ? 1.0f : 0.0f, 0, 0, 0};
    Shader_SetUniformFloat(fixedHandles[0], 1, time);
    Shader_SetUniformFloat(fixedHandles[1], 1, time);
    Shader_SetUniformFloat(fixedHandles[2], 2, dims);
    Shader_SetUniformFloat(fixedHandles[3], 2, texel);
    Shader_SetUniformFloat(fixedHandles[4], 2, cam);
    Shader_SetUniformFloat(fixedHandles[5], 1, premultiplied);
    SendParameters(this, t);
    // A captured layer must let what lies beneath show through, so blending is turned on again.
    // Its colour is already premultiplied, hence a different source factor from the ordinary pair
    // tested in LayerBegin.
    if (single) {
        rs.SetState(RS_ALPHABLENDENABLE, 1);
        rs.SetState(RS_SEPARATEALPHABLENDENABLE, 0);
        rs.SetState(RS_SRCBLEND, 2);
        rs.SetState(RS_DESTBLEND, 6);
    }
    SetDrawDepth(0);
    DrawWholeSurface(target, w, h);
    if (!single) {
        // Back to the filtered surface itself. Matrices are set again after the change of target,
        // and with blending still off the scratch copy overwrites every pixel.
        GR_Surface_ResetTarget();
        SetIdentity();
        UseShader(nullptr);
        DrawWholeSurface(scratch, w, h);
        EffectsManager::ReleaseTempSurface(scratch);
    } else {
        // Released only after the draw has been flushed. Clearing capture stops the next LayerEnd
        // from taking this surface for its own.
        EffectsManager::ReleaseTempSurface(capture);
        capture = -1;
    }
    rs.PopState(true);
    UseShader(savedShader);
    SetDrawDepth(savedDepth);
    Graphics_SetViewProjection(&saved[2], &saved[0], &saved[1]);
}

// ---- The manager ----------------------------------------------------------------------------------

void EffectsManager::Init() {
    if (s_Initialised) return;
    for (int32_t r = 0; r < Room_Count(); ++r) {
        CRoom* room = Room_Get(r);
        if (!room) continue;
        for (CLayer* layer = room->layers.first; layer; layer = layer->next)
            CreateLayerFX(room, layer);
    }
    s_Initialised = true;
}

// Steps each visible, enabled effect of the room, then prunes the surface pool and advances the
// frame. Pruning and counting go on even without a room.
void EffectsManager::StepLayerEffects(CRoom* room) {
    if (!room) room = Run_CurrentRoom;
    if (room) {
        for (CLayer* layer = room->layers.first; layer; layer = layer->next) {
            // A change to effectEnabledThisFrame takes hold here, so the enabled state stays the
            // same from one step to the next.
            layer->effectEnabled = layer->effectEnabledThisFrame;
            EffectInstance* fx = FromValue(&layer->effect);
            // An effect shared by two layers is stepped for the first one only. The frame is
            // marked before the call, so a nested step would not run it again.
            if (!layer->visible || !layer->effectEnabled || !fx || fx->lastStepFrame == s_Frame) continue;
            fx->lastStepFrame = s_Frame;
            CallHost(fx->host, "step", layer->id);
        }
    }
    for (size_t k = 0; k < s_Pool.size();) {
        TempSurface& e = s_Pool[k];
        // A surface released at frame 10 survives pruning at 10 and 11 and is freed at 12, so one
        // used every frame is not made anew each time.
        bool recent = e.inUse || (e.releaseFrame >= 0 && s_Frame - e.releaseFrame <= 1);
        if (recent && GR_Surface_Exists(e.id)) {
            ++k;
            continue;
        }
        if (GR_Surface_Exists(e.id)) GR_Surface_Free(e.id, false);
        // The last entry fills the gap and k stays put, so the moved entry is tested next.
        e = s_Pool.back();
        s_Pool.pop_back();
    }
    ++s_Frame;
}

// Null means the current room. Disabled effects are called too; only visibility is filtered, and
// only on request.
void EffectsManager::CallRoomMethod(const char* name, CRoom* room, bool visibleOnly) {
    if (!room) room = Run_CurrentRoom;
    if (!room) return;
    for (CLayer* layer = room->layers.first; layer; layer = layer->next) {
        if (visibleOnly && !layer->visible) continue;
        if (EffectInstance* fx = FromValue(&layer->effect)) CallHost(fx->host, name, layer->id);
    }
}

// Frees pooled surfaces even when marked in use, so it must not run between a LayerBegin and its
// LayerEnd.
void EffectsManager::ReleaseAllLayerEffects() {
    RValue undefined{};
    undefined.kind = KIND_UNDEFINED;
    for (int32_t r = 0; r < Room_Count(); ++r) {
        CRoom* room = Room_Get(r);
        if (!room) continue;
        for (CLayer* layer = room->layers.first; layer; layer = layer->next)
            if (layer->effect.Kind() != KIND_UNDEFINED) Layer_SetEffect(layer, &undefined);
        room->ClearEffectLayers();
    }
    for (const TempSurface& e : s_Pool)
        if (GR_Surface_Exists(e.id)) GR_Surface_Free(e.id, false);
    s_Pool.clear();
    s_Pool.shrink_to_fit();
    s_Initialised = false;
}

// Returns a surface of exactly this size, or -1 if none can be made. A reused one still holds old
// pixels, so the caller must clear or fully cover it, and must hand it back with
// ReleaseTempSurface.
int32_t EffectsManager::AcquireTempSurface(int32_t width, int32_t height) {
    for (TempSurface& e : s_Pool) {
        if (e.inUse || e.width != width || e.height != height || !GR_Surface_Exists(e.id)) continue;
        e.inUse = true;
        return e.id;
    }
    int32_t id = GR_Surface_Create(width, height, -1, kSurfaceFormatRGBA8);
    if (id < 0) return -1;
    s_Pool.push_back({width, height, id, -1, true});
    return id;
}

// An unknown id, or one already released, changes nothing; a second release therefore does not
// renew the surface's age.
void EffectsManager::ReleaseTempSurface(int32_t id) {
    for (TempSurface& e : s_Pool) {
        if (e.id != id || !e.inUse) continue;
        e.inUse = false;
        e.releaseFrame = s_Frame;
        return;
    }
}

int32_t EffectsManager::PooledSurfaceCount() {
    return static_cast<int32_t>(s_Pool.size());
}

// Turns a speed into a repeating phase. With v 0.5 and period 2 a turn lasts 4 seconds, so t 5
// gives 0.25; v -0.5 gives -0.25. A period that is not positive, or a speed of zero, returns v
// itself, which also avoids dividing by zero.
float EffectsManager::TimePhase(float v, float period, double t) {
    if (!(period > 0) || v == 0) return v;
    double turn = period / std::fabs(v);
    double phase = std::fmod(t, turn) / turn;
    return static_cast<float>(v < 0 ? -phase : phase);
}

int32_t EffectsManager::FrameCounter() {
    return s_Frame;
}

void EffectsManager::Install() {
    g_RoomDrawServices.layerEffect = LayerHook;
    // A second call must stop here: saving StepExtras as its own successor would make it call
    // itself without end.
    if (g_FrameBodyHooks.stepExtras == StepExtras) return;
    s_NextStepExtras = g_FrameBodyHooks.stepExtras;
    g_FrameBodyHooks.stepExtras = StepExtras;
}
