// The layer passes of room drawing: every pass walks the current room's layers from the greatest
// depth to the smallest and wraps each visible layer in the same frame (effect begin, shader, begin
// script, contents, end script, shader reset, effect end). The Draw pass draws every element; the
// other passes only run one Draw event subtype for the instances of each layer. Also the draw batch
// as the tile draw target, so tilemaps and tiles reach the screen.
#include <cmath>
#include <vector>
#include <cstring>
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_RenderTarget.h"
#include "Files/Graphics/Graphics_View.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Camera.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Mask.h"
#include "Files/Tilemap/Tilemap_Draw.h"
#include "Files/Tilemap/Tilemap_Element.h"

namespace {

constexpr uint32_t kMayDrawMask = INST_DESTROYED | INST_DEACTIVATED | INST_VISIBLE | INST_DESTROY_PENDING;
constexpr uint32_t kSequenceBits = 0x800000u | INST_DRAWN_BY_SEQUENCE;

bool MayDraw(const CInstance* i) {
    return (i->flags & kMayDrawMask) == INST_VISIBLE;
}

// The event object, type and number for a call, restored afterwards.
struct EventContext {
    int32_t object, type, number;
    EventContext(int32_t o, int32_t t, int32_t n)
        : object(g_EventObject), type(g_EventType), number(g_EventNumber) {
        g_EventObject = o;
        g_EventType = t;
        g_EventNumber = n;
    }
    ~EventContext() {
        g_EventObject = object;
        g_EventType = type;
        g_EventNumber = number;
    }
    EventContext(const EventContext&) = delete;
    EventContext& operator=(const EventContext&) = delete;
};

void LayerEffect(CLayer* layer, const char* name, int32_t type, int32_t subtype) {
    if (!layer || !name || layer->effect.Kind() == KIND_UNDEFINED || !layer->effectEnabled) return;
    if (!g_RoomDrawServices.layerEffect) return;
    EventContext ctx(layer->id, type, subtype);
    g_RoomDrawServices.layerEffect(layer, name, type, subtype);
}

void ApplyShader(int32_t shader) {
    if (shader != -1 && g_RoomDrawServices.shaderSet) g_RoomDrawServices.shaderSet(shader);
}

void ResetShader(int32_t shader) {
    if (shader != -1 && g_RoomDrawServices.shaderReset) g_RoomDrawServices.shaderReset();
}

void RunLayerScript(CLayer* layer, const RValue* value, int32_t type, int32_t subtype) {
    EventContext ctx(layer->id, type, subtype);
    RValue result;
    InitUnsetValue(&result);
    if (value->Kind() == KIND_STRUCT) {
        if (CInstance* cam = g_CameraManager.scriptInstance)
            InvokeMethodOnSelf(cam, &result, value, 0, nullptr);
    } else {
        int32_t index = ValueToInt32(value);
        if (index != -1) {
            CInstance* self = LayerScriptInstance_Get(true);
            self->flags |= INST_ON_LAYER;
            self->layer = layer->id;
            Script_Perform(index, self, self, 0, &result, nullptr);
            self->flags &= ~INST_ON_LAYER;
            self->layer = -1;
        }
    }
    FreeValue(&result);
}

void SetLayerDepth(const CLayer* layer) {
    SetDrawDepth(ForcedDrawDepth.forced ? ForcedDrawDepth.depth : static_cast<float>(layer->depth));
}

// The room's layers in the order a pass draws them (greatest depth first), by id. The code a pass
// runs (Draw events, layer scripts) may destroy, make or move layers: the pass goes on over the
// layers it started with that are still there, each once and in that order, and a layer made or
// moved meanwhile takes its place from the next pass on.
std::vector<int32_t> DrawOrder(CRoom* room) {
    std::vector<int32_t> ids;
    for (CLayer* layer = room->layers.last; layer; layer = layer->prev)
        ids.push_back(layer->id);
    return ids;
}

// Whether the layer drawn as `id` is still the room's (a destroyed layer's record goes back to its
// pool, and may already be another layer's).
bool StillThere(CRoom* room, const CLayer* layer, int32_t id) {
    return layer->id == id && Layer_FindById(room, id) == layer;
}

bool HasDrawEvent(const CInstance* i, int32_t type, int32_t subtype) {
    return i->object && i->object->HasEvent(type, subtype);
}

void RunDrawEvent(CInstance* i, int32_t type, int32_t subtype) {
    CInstance* saved = CurrentDrawInstance;
    CurrentDrawInstance = i;
    PerformInstanceEvent(i, i, type, subtype);
    CurrentDrawInstance = saved;
}

// The tile records of legacy blocks and tile elements share this test and call.
void DrawTileRecord(const float rect[4], const CLayer* layer, int32_t sprite, float x, float y, int32_t left,
                    int32_t top, int32_t width, int32_t height, float xscale, float yscale, uint32_t blend,
                    float alpha) {
    if (!g_RoomDrawServices.spriteExists || !g_RoomDrawServices.spriteExists(sprite) ||
        !g_RoomDrawServices.drawSpritePart)
        return;
    float x2 = x + width * xscale, y2 = y + height * yscale;
    if (!(rect[2] >= std::fmin(x, x2) && rect[3] >= std::fmin(y, y2) && std::fmax(x, x2) >= rect[0] &&
          std::fmax(y, y2) >= rect[1]))
        return;
    g_RoomDrawServices.drawSpritePart(sprite, 0, left, top, width, height, x + layer->x, y + layer->y, xscale,
                                      yscale, blend, alpha);
}

// The alpha byte of clamp(alpha, 0, 1) x 255, truncated; NaN (a script's or a save's) gives 0.
uint32_t ColourWithAlpha(uint32_t blend, float alpha) {
    float a = alpha * 255.0f;
    uint32_t byte = a > 255.0f ? 0xFF : a > 0 ? static_cast<uint32_t>(a) : 0;
    return (blend & 0xFFFFFF) | (byte << 24);
}

// A background without a sprite fills the whole target with its colour, whatever the view.
void FillTarget(uint32_t colour) {
    Matrix44 saved[3], identity;
    for (int32_t k = 0; k < 3; ++k)
        Graphics_GetMatrix(k, &saved[k]);
    Matrix_Identity(&identity);
    Graphics_SetViewProjection(&identity, &identity, &identity);
    g_RenderStateManager.PushState();
    g_RenderStateManager.SetState(RS_CULLMODE, 0);
    g_RenderStateManager.SetState(RS_FOGENABLE, 0);
    struct V {
        float x, y, z;
        uint32_t colour;
    };
    // Batch colours are the bytes R, G, B, A: the blend word 0xBBGGRR with the alpha byte on top.
    if (V* v = static_cast<V*>(Batch_AllocVerts(PRIM_TRILIST, nullptr, VERTEX_FORMAT_COLOURED, 6))) {
        const V quad[6] = {{-1, -1, 1, colour}, {-1, 1, 1, colour}, {1, -1, 1, colour},
                           {1, -1, 1, colour},  {-1, 1, 1, colour}, {1, 1, 1, colour}};
        std::memcpy(v, quad, sizeof quad);
    }
    Batch_Flush();
    Graphics_SetViewProjection(&saved[MATRIX_WORLD], &saved[MATRIX_VIEW], &saved[MATRIX_PROJECTION]);
    g_RenderStateManager.PopState(true);
}

void DrawBackground(const float rect[4], CLayer* layer, CLayerBackgroundElement* e) {
    LayerBackgroundData* b = e->background;
    if (!b || !b->visible) return;
    bool exists = g_RoomDrawServices.spriteExists && g_RoomDrawServices.spriteExists(b->sprite);
    if (!exists) {
        FillTarget(ColourWithAlpha(b->blend, b->alpha));
        return;
    }
    if (!g_RoomDrawServices.drawSpriteTiled) return;
    float xs = b->xscale, ys = b->yscale;
    if (b->stretch && Run_CurrentRoom) {
        const CSprite* s = Sprite_Get(b->sprite);
        if (s && s->width > 0 && s->height > 0) {
            xs = (float)Run_CurrentRoom->width / (float)s->width;
            ys = (float)Run_CurrentRoom->height / (float)s->height;
        }
    }
    const CSprite* s = Sprite_Get(b->sprite);
    // Borders alone (a sprite whose slicing is off) draw as any sprite's frames.
    if (s && s->NineSliceEnabled())
        RaiseScriptError("Background can't draw sprites that have nine-slice drawing enabled\n");
    g_RoomDrawServices.drawSpriteTiled(b->sprite, TruncToInt32(b->imageIndex), layer->x, layer->y, xs, ys,
                                       b->htiled, b->vtiled, rect[0], rect[1], rect[2] - rect[0],
                                       rect[3] - rect[1], b->blend, b->alpha);
}

void DrawParticles(CLayerParticleElement* e) {
    if (!g_RoomDrawServices.particlesAutoDraw || !g_RoomDrawServices.drawParticles ||
        !g_RoomDrawServices.particlesAutoDraw(e->systemId))
        return;
    Matrix44 saved, t, s, r, ts, world;
    Graphics_GetMatrix(MATRIX_WORLD, &saved);
    Matrix_Identity(&t);
    Matrix_Identity(&s);
    s(0, 0) = e->xscale;
    s(1, 1) = e->yscale;
    Matrix_BuildRotationZ(&r, e->angle);
    Matrix_Multiply(&ts, &t, &s);
    Matrix_Multiply(&world, &ts, &r);
    world(3, 0) += e->x;
    world(3, 1) += e->y;
    Graphics_SetMatrix(MATRIX_WORLD, &world);
    g_RoomDrawServices.drawParticles(e->systemId, &world, e->blend, e->alpha);
    Graphics_SetMatrix(MATRIX_WORLD, &saved);
}

// The contents of the Draw pass for one layer.
void DrawElements(const float rect[4], CLayer* layer) {
    const int32_t id = layer->id;
    CLayerElement* e = layer->firstElement;
    while (e && layer->id == id) {
        CLayerElement* next = e->next;
        switch (e->type) {
        case eLayerElementType_Background:
            DrawBackground(rect, layer, static_cast<CLayerBackgroundElement*>(e));
            break;
        case eLayerElementType_Instance: {
            CInstance* i = static_cast<CLayerInstanceElement*>(e)->instance;
            if (!i) break;
            if (i->flags & INST_DEACTIVATED) return;
            if (!MayDraw(i) || (i->flags & kSequenceBits) == kSequenceBits) break;
            if (HasDrawEvent(i, EVENT_DRAW, 0))
                RunDrawEvent(i, EVENT_DRAW, 0);
            else if (g_RoomDrawServices.drawInstance && g_RoomDrawServices.spriteExists &&
                     g_RoomDrawServices.spriteExists(i->sprite_index))
                g_RoomDrawServices.drawInstance(i);
            break;
        }
        case eLayerElementType_Sprite: {
            auto* s = static_cast<CLayerSpriteElement*>(e);
            if (g_RoomDrawServices.spriteExists && g_RoomDrawServices.spriteExists(s->sprite) &&
                g_RoomDrawServices.drawSprite)
                g_RoomDrawServices.drawSprite(s->sprite, TruncToInt32(s->imageIndex), s->x + layer->x,
                                              s->y + layer->y, s->xscale, s->yscale, s->angle, s->blend,
                                              s->alpha);
            break;
        }
        case eLayerElementType_Tilemap: {
            auto* t = static_cast<CLayerTilemapElement*>(e);
            Tilemap_Draw(t, t->x + layer->x, t->y + layer->y, g_DrawState.depth, g_TileDrawTarget);
            break;
        }
        case eLayerElementType_ParticleSystem:
            DrawParticles(static_cast<CLayerParticleElement*>(e));
            break;
        case eLayerElementType_Tile: {
            auto* t = static_cast<CLayerTileElement*>(e);
            if (t->visible)
                DrawTileRecord(rect, layer, t->sprite, t->x, t->y, t->left, t->top, t->width, t->height,
                               t->xscale, t->yscale, t->blend, t->alpha);
            break;
        }
        case eLayerElementType_Sequence:
            if (g_RoomDrawServices.drawSequence) g_RoomDrawServices.drawSequence(layer, e);
            break;
        default:
            break;
        }
        e = next;
    }
}

// The instance elements at the head of the layer's list whose object has the event.
void RunLayerEvents(CLayer* layer, int32_t type, int32_t subtype) {
    const int32_t id = layer->id;
    for (CLayerElement* e = layer->firstElement;
         e && e->type == eLayerElementType_Instance && layer->id == id;) {
        CLayerElement* next = e->next;
        CInstance* i = static_cast<CLayerInstanceElement*>(e)->instance;
        if (i) {
            if (i->flags & INST_DEACTIVATED) return;
            if (MayDraw(i) && HasDrawEvent(i, type, subtype)) PerformInstanceEvent(i, i, type, subtype);
        }
        e = next;
    }
}

// The one live instance of the only object with the event, when that is the whole story; null with
// `full` set when the full walk is needed, null without it when nothing has the event.
CInstance* SingleCandidate(int32_t type, int32_t subtype, bool* full) {
    *full = false;
    int32_t n = EventObjectList_Count(type, subtype);
    CInstance* found = nullptr;
    for (int32_t k = 0; k < n; ++k) {
        CObjectDef* def = Object_Get(EventObjectList_Get(type, subtype, k));
        if (!def || !def->instances.first) continue;
        CInstance* i = def->instances.first->instance;
        if (!i || (i->flags & (INST_DESTROYED | INST_DESTROY_PENDING))) continue;
        if (n == 1 && def->instances.count == 1) {
            found = i;
            continue;
        }
        *full = true;
        return nullptr;
    }
    return found;
}

// The instance-only passes; with `preDraw` the layer scripts always run and the target may be cleared
// before the first event.
bool EventPass(const float rect[4], int32_t type, int32_t subtype, bool preDraw, bool clearFirst) {
    for (int k = 0; k < 4; ++k)
        g_ViewState.cullRect[k] = rect[k];
    CRoom* room = Run_CurrentRoom;
    if (!room) return false;
    bool cleared = false;
    auto clearOnce = [&]() {
        if (clearFirst && !cleared) {
            Graphics_Clear(GR_Window_GetColour() | 0xFF000000u, 1.0f, 1);
            cleared = true;
        }
    };
    bool full = true;
    if (!LayerScriptInstance_Get(false)) {
        CInstance* single = SingleCandidate(type, subtype, &full);
        if (!full) {
            if (!single) return false;
            CLayer* layer = Layer_FindById(room, single->layer);
            if (!layer || !layer->visible) return false;
            const int32_t id = layer->id, shader = layer->shader;
            LayerEffect(layer, "layer_begin", type, subtype);
            ApplyShader(shader);
            if (preDraw) RunLayerScript(layer, &layer->beginScript, type, subtype);
            if (!(single->flags & INST_DEACTIVATED) && MayDraw(single) &&
                HasDrawEvent(single, type, subtype)) {
                if (!preDraw) SetLayerDepth(layer);
                clearOnce();
                PerformInstanceEvent(single, single, type, subtype);
            }
            if (!StillThere(room, layer, id)) {
                ResetShader(shader);
                return cleared;
            }
            if (preDraw) RunLayerScript(layer, &layer->endScript, type, subtype);
            if (!StillThere(room, layer, id)) {
                ResetShader(shader);
                return cleared;
            }
            ResetShader(layer->shader);
            LayerEffect(layer, "layer_end", type, subtype);
            return cleared;
        }
    }
    bool scripts = preDraw || LayerScriptInstance_Get(false) != nullptr;
    for (int32_t id : DrawOrder(room)) {
        CLayer* layer = Layer_FindById(room, id);
        if (!layer || !layer->visible) continue;
        const int32_t shader = layer->shader;
        LayerEffect(layer, "layer_begin", type, subtype);
        ApplyShader(shader);
        if (scripts) RunLayerScript(layer, &layer->beginScript, type, subtype);
        if (!StillThere(room, layer, id)) {
            ResetShader(shader);
            continue;
        }
        if (!preDraw) SetLayerDepth(layer);
        if (clearFirst && !cleared) {
            // The clear comes just before the first instance's event runs.
            for (CLayerElement* e = layer->firstElement; e && e->type == eLayerElementType_Instance;
                 e = e->next) {
                CInstance* i = static_cast<CLayerInstanceElement*>(e)->instance;
                if (!i) continue;
                if (i->flags & INST_DEACTIVATED) break;
                if (MayDraw(i) && HasDrawEvent(i, type, subtype)) {
                    clearOnce();
                    break;
                }
            }
        }
        RunLayerEvents(layer, type, subtype);
        if (!StillThere(room, layer, id)) {
            ResetShader(shader);
            continue;
        }
        if (scripts) RunLayerScript(layer, &layer->endScript, type, subtype);
        if (!StillThere(room, layer, id)) {
            ResetShader(shader);
            continue;
        }
        ResetShader(layer->shader);
        LayerEffect(layer, "layer_end", type, subtype);
    }
    return cleared;
}

// The draw batch as the target of tilemaps and tiles.
class BatchTileTarget : public TileDrawTarget {
  public:
    void Quad(const TileQuad& q) override {
        GPUTexture* tex = g_RoomDrawServices.texture ? g_RoomDrawServices.texture(q.texture) : nullptr;
        if (!tex || tex->width <= 0 || tex->height <= 0) return;
        struct V {
            float u, v;
            uint32_t colour;
            float x, y, z;
        };
        V* v = static_cast<V*>(Batch_AllocVerts(PRIM_TRILIST, tex, VERTEX_FORMAT_TEXTURED, 6));
        if (!v) return;
        uint32_t c = ColourWithAlpha(q.colour, q.alpha);
        float iw = 1.0f / (float)tex->width, ih = 1.0f / (float)tex->height;
        static const int kOrder[6] = {0, 1, 2, 1, 3, 2};
        for (int k = 0; k < 6; ++k) {
            int n = kOrder[k];
            v[k] = {q.s[n] * iw, q.t[n] * ih, c, q.x[n], q.y[n], q.depth};
        }
    }
    void Part(const TilePart& part) override {
        if (g_RoomDrawServices.drawTilePart) g_RoomDrawServices.drawTilePart(part);
    }
    uint32_t DrawColour() const override {
        return g_RoomDrawServices.drawColour ? g_RoomDrawServices.drawColour() : 0xFFFFFF;
    }
    float DrawAlpha() const override {
        return g_RoomDrawServices.drawAlpha ? g_RoomDrawServices.drawAlpha() : 1;
    }
    float DrawDepth() const override { return g_DrawState.depth; }
    bool ViewRect(float* l, float* t, float* r, float* b) const override {
        *l = g_ViewState.cullRect[0];
        *t = g_ViewState.cullRect[1];
        *r = g_ViewState.cullRect[2];
        *b = g_ViewState.cullRect[3];
        return *r > *l && *b > *t;
    }
};
BatchTileTarget s_BatchTileTarget;

} // namespace

void Layer_DrawAll(const float rect[4]) {
    for (int k = 0; k < 4; ++k)
        g_ViewState.cullRect[k] = rect[k];
    CRoom* room = Run_CurrentRoom;
    if (!room) return;
    for (int32_t id : DrawOrder(room)) {
        CLayer* layer = Layer_FindById(room, id);
        if (!layer || !layer->visible) continue;
        const int32_t shader = layer->shader;
        SetLayerDepth(layer);
        LayerEffect(layer, "layer_begin", EVENT_DRAW, 0);
        ApplyShader(shader);
        RunLayerScript(layer, &layer->beginScript, EVENT_DRAW, 0);
        if (StillThere(room, layer, id)) DrawElements(rect, layer);
        if (StillThere(room, layer, id)) RunLayerScript(layer, &layer->endScript, EVENT_DRAW, 0);
        if (!StillThere(room, layer, id)) {
            ResetShader(shader);
            continue;
        }
        ResetShader(layer->shader);
        LayerEffect(layer, "layer_end", EVENT_DRAW, 0);
    }
    Batch_Flush();
}

void Layer_DrawEventPass(const float rect[4], int32_t type, int32_t subtype) {
    EventPass(rect, type, subtype, false, false);
}

bool Layer_PreDrawPass(const float rect[4], int32_t type, int32_t subtype, bool clearFirst) {
    return EventPass(rect, type, subtype, true, clearFirst);
}

TileDrawTarget* RoomDraw_TileTarget() {
    return &s_BatchTileTarget;
}
