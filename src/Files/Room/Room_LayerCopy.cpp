// Copying a room's layers into another room: how every room starts running (its template's layers
// copied into the run-time room) and what room_duplicate and room_assign build.
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_Main.h"
#include "Files/Tilemap/Tilemap_Element.h"

namespace {

void CopyPlaced(CLayerPlacedElement* to, const CLayerPlacedElement* from) {
    to->xscale = from->xscale;
    to->yscale = from->yscale;
    to->angle = from->angle;
    to->blend = from->blend;
    to->alpha = from->alpha;
    to->x = from->x;
    to->y = from->y;
}

// An unstarted copy of an element with the same id, or null for an element that is not copied.
CLayerElement* CopyElement(const CLayerElement* e) {
    CLayerElement* c = nullptr;
    switch (e->type) {
    case eLayerElementType_Background: {
        auto* from = static_cast<const CLayerBackgroundElement*>(e);
        if (!from->background) return nullptr;
        auto* to = static_cast<CLayerBackgroundElement*>(Layer_NewElement(e->type));
        *to->background = *from->background;
        c = to;
        break;
    }
    case eLayerElementType_Instance: {
        auto* to = static_cast<CLayerInstanceElement*>(Layer_NewElement(e->type));
        to->instanceId = static_cast<const CLayerInstanceElement*>(e)->instanceId;
        c = to;
        break;
    }
    case eLayerElementType_Sprite: {
        auto* from = static_cast<const CLayerSpriteElement*>(e);
        auto* to = static_cast<CLayerSpriteElement*>(Layer_NewElement(e->type));
        CopyPlaced(to, from);
        to->sprite = from->sprite;
        to->imageIndex = from->imageIndex;
        to->sequencePosition = from->imageIndex;
        to->imageSpeed = from->imageSpeed;
        to->speedType = from->speedType;
        c = to;
        break;
    }
    case eLayerElementType_Tilemap: {
        auto* from = static_cast<const CLayerTilemapElement*>(e);
        auto* to = static_cast<CLayerTilemapElement*>(Layer_NewElement(e->type));
        to->tileset = from->tileset;
        to->x = from->x;
        to->y = from->y;
        to->width = from->width;
        to->height = from->height;
        to->frame = from->frame;
        // Cells from the data image are decoded into the copy's own buffer; decoded ones are copied.
        if (!from->cells.empty()) {
            to->cells = from->cells;
        } else {
            to->encoded = from->encoded;
            to->encodedBytes = from->encodedBytes;
            Tilemap_EnsureCells(to);
            to->encoded = nullptr;
            to->encodedBytes = 0;
        }
        c = to;
        break;
    }
    case eLayerElementType_ParticleSystem: {
        auto* from = static_cast<const CLayerParticleElement*>(e);
        auto* to = Layer_NewParticleSystemElement();
        CopyPlaced(to, from);
        to->systemId = from->systemId;
        to->assetIndex = from->assetIndex;
        c = to;
        break;
    }
    case eLayerElementType_Tile: {
        auto* to = static_cast<CLayerTileElement*>(Layer_NewElement(e->type));
        *to = *static_cast<const CLayerTileElement*>(e);
        // The head is the copy's own: the record copied above brought the source's links.
        to->id = -1;
        to->started = false;
        to->layer = nullptr;
        to->next = to->prev = nullptr;
        to->ownName.clear();
        c = to;
        break;
    }
    case eLayerElementType_Sequence: {
        auto* from = static_cast<const CLayerSequenceElement*>(e);
        auto* to = Layer_NewSequenceElement();
        CopyPlaced(to, from);
        to->sequence = from->sequence;
        to->instance = from->instance;
        to->speedScale = from->speedScale;
        to->speedType = from->speedType;
        to->headPosition = from->headPosition;
        c = to;
        break;
    }
    default:
        return nullptr;
    }
    c->id = e->id;
    LayerElement_SetName(c, e->name);
    return c;
}

} // namespace

LayerEffectInfo* Layer_CopyEffectInfo(const LayerEffectInfo* info) {
    return info ? new LayerEffectInfo(*info) : nullptr;
}

void Layer_CopyRoomLayers(CRoom* d, const CRoom* s) {
    if (!d || !s) return;
    Layer_FreeAll(d);
    d->ClearEffectLayers();
    bool needScriptInstance = false;
    for (const CLayer* l = s->layers.first; l; l = l->next) {
        CLayer* c = Layer_NewRecord(l->id, l->depth, l->x, l->y, l->hspeed, l->vspeed, l->visible);
        c->SetBeginScript(&l->beginScript);
        c->SetEndScript(&l->endScript);
        c->effectEnabled = l->effectEnabled;
        c->effectEnabledThisFrame = l->effectEnabledThisFrame;
        Layer_SetEffect(c, &l->effect);
        c->shader = l->shader;
        // An effect object of the effects manager is a struct: such layers are the room's effect layers.
        if (c->effect.Kind() == KIND_STRUCT) d->AddEffectLayer(c->id);
        c->effectInfo = Layer_CopyEffectInfo(l->effectInfo);
        needScriptInstance = needScriptInstance || c->HasBeginScript() || c->HasEndScript();
        Layer_SetName(c, l->name);
        for (const CLayerElement* e = l->firstElement; e; e = e->next)
            if (CLayerElement* copy = CopyElement(e)) Layer_InsertElement(d, c, copy, false);
        Layer_LinkLast(d, c);
    }
    if (needScriptInstance) LayerScriptInstance_Get(true);
}
