// Instances on layers: placing an instance by layer id or on the dynamic layer of its depth, taking
// it off, keeping element zones after activation changes, moving it after depth changes, and the
// start and stop of elements at room start and room end.
#include <cmath>
#include <vector>
#include "Files/Code/Code_Console.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Room/Room_Main.h"

PtrList PendingLayerMoveList;

namespace {

// The integer depth of an instance: truncated toward zero; values no integer can hold are clamped
// (a NaN depth counts as 0) rather than converted with undefined results.
int32_t TruncDepth(float depth) {
    if (std::isnan(depth)) return 0;
    if (depth >= 2147483647.0f) return INT32_MAX;
    if (depth <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(depth);
}

CLayerInstanceElement* ElementOf(CRoom* room, CInstance* inst) {
    return LayerElementByInstance(room, inst->id);
}

void MoveElementToEnd(CLayer* layer, CLayerElement* e) {
    LayerElement_Unlink(layer, e);
    LayerElement_LinkAfter(layer, e, layer->lastElement);
}

} // namespace

void Layer_PlaceInstance(CRoom* room, CInstance* inst) {
    if (!room || !inst || (inst->flags & INST_ON_LAYER)) return;
    CLayer* layer = inst->layer != -1 ? Layer_FindById(room, inst->layer) : nullptr;
    if (!layer) {
        int32_t d = TruncDepth(inst->depth);
        layer = Layer_FindAtDepth(room, d, true);
        if (!layer) layer = Layer_CreateDynamic(room, d);
    }
    Layer_AddInstance(room, layer, inst);
}

void Layer_AddInstance(CRoom* room, CLayer* layer, CInstance* inst) {
    if (!room || !layer || !inst || (inst->flags & INST_ON_LAYER)) return;
    CLayerInstanceElement* e = ElementOf(room, inst);
    bool fresh = false;
    if (e && e->instance) {
        DebugConsole->Output("Attempting to add instance %d multiple times to a layer\n", inst->id);
        return;
    }
    if (!e) {
        e = static_cast<CLayerInstanceElement*>(Layer_NewElement(eLayerElementType_Instance));
        e->id = Layer_NextElementId();
        e->instanceId = inst->id;
        fresh = true;
    }
    e->instance = inst;
    e->started = true;
    inst->flags |= INST_ON_LAYER;
    inst->layer = layer->id;
    inst->depth = static_cast<float>(layer->depth);
    if (fresh) {
        Layer_InsertElement(room, layer, e, (inst->flags & INST_IN_DEACTIVATED_LIST) != 0);
    } else if ((inst->flags & INST_DEACTIVATED) && e->layer) {
        LayerElement_Unlink(e->layer, e);
        LayerElement_LinkAfter(layer, e, layer->lastElement);
        e->layer = layer;
    }
}

void CRoom::RemoveInstanceFromLayer(CInstance* inst) {
    if (!inst || !(inst->flags & INST_ON_LAYER)) return;
    CLayer* layer = Layer_FindById(this, inst->layer);
    if (!layer) {
        inst->flags &= ~INST_ON_LAYER;
        inst->layer = -1;
        return;
    }
    Layer_RemoveInstance(this, layer, inst);
}

void Layer_RemoveInstance(CRoom* room, CLayer* layer, CInstance* inst) {
    if (!room || !layer || !inst || !(inst->flags & INST_ON_LAYER)) return;
    CLayerInstanceElement* e = ElementOf(room, inst);
    if (!e || !e->layer) return;
    if (e->layer != layer) {
        DebugConsole->Output("Layer system integrity compromised, instance %d not on layer %d\n", inst->id,
                             layer->id);
        return;
    }
    Layer_ReleaseElementRecord(room, e);
    inst->flags &= ~INST_ON_LAYER;
    inst->layer = -1;
    if (layer->dynamic && layer->elementCount == 0) Layer_Destroy(room, layer->id);
}

void Layer_RepositionInstanceElement(CRoom* room, CInstance* inst) {
    if (!room || !inst || !(inst->flags & INST_ON_LAYER)) return;
    if (!Layer_FindById(room, inst->layer)) return;
    CLayerInstanceElement* e = ElementOf(room, inst);
    if (!e || !e->layer) return;
    CLayer* layer = e->layer;
    LayerElement_Unlink(layer, e);
    LayerElement_LinkAfter(layer, e, (inst->flags & INST_DEACTIVATED) ? layer->lastElement : nullptr);
}

void Layer_ApplyPendingDepthChange(CRoom* room, CInstance* inst) {
    if (!room || !inst || !(inst->flags & INST_ON_LAYER)) return;
    CLayer* layer = Layer_FindById(room, inst->layer);
    if (!layer) return;
    int32_t d = TruncDepth(inst->depth);
    if (d == layer->depth) return;
    if (std::fabs(static_cast<double>(inst->depth) - layer->depth) < 20.0 && layer->dynamic &&
        layer->elementCount == 1) {
        // Alone on its own dynamic layer: the layer goes with it.
        if (layer->firstElement == ElementOf(room, inst)) Layer_SetDepth(room, layer, d, true);
        return;
    }
    Layer_RemoveInstance(room, layer, inst);
    inst->layer = -1;
    Layer_PlaceInstance(room, inst);
}

void Layer_QueueDepthChange(CInstance* inst) {
    if (inst) PendingLayerMoveList.AddUnique(inst);
}

void Layer_ProcessPendingDepthChanges(CRoom* room) {
    for (int32_t k = 0; k < PendingLayerMoveList.count; ++k)
        Layer_ApplyPendingDepthChange(room, PendingLayerMoveList.items[k]);
    PendingLayerMoveList.count = 0;
}

// ---- Element start and stop -------------------------------------------------------------------------

void Layer_StartElement(CRoom* room, CLayer* layer, CLayerElement* e) {
    if (!room || !layer || !e || e->started) return;
    switch (e->type) {
    case eLayerElementType_Background:
    case eLayerElementType_Sprite:
    case eLayerElementType_Tilemap:
    case eLayerElementType_Tile:
        e->started = true;
        return;
    case eLayerElementType_Instance: {
        auto* ie = static_cast<CLayerInstanceElement*>(e);
        if (ie->instanceId < 0) return;
        CInstance* inst = FindInstanceById(ie->instanceId);
        if (!inst) return;
        if (inst->flags & INST_ON_LAYER) {
            // Already on a layer of this room through another element: that element goes.
            if (CLayer* current = Layer_FindById(room, inst->layer)) {
                for (CLayerElement* o = current->firstElement; o; o = o->next) {
                    if (o == e || o->type != eLayerElementType_Instance) continue;
                    if (static_cast<CLayerInstanceElement*>(o)->instance != inst) continue;
                    Layer_ReleaseElementRecord(room, o);
                    break;
                }
            }
        }
        // This element now speaks for the instance id.
        IntMap_Insert(&room->layers.instanceElements, static_cast<uint32_t>(ie->instanceId), ie);
        ie->instance = inst;
        inst->flags |= INST_ON_LAYER;
        inst->layer = layer->id;
        ie->started = true;
        return;
    }
    case eLayerElementType_ParticleSystem:
        // The particle subsystem makes the system of an asset when it exists; the element is started
        // either way.
        e->started = true;
        Particles_StartElement(room, layer, e);
        return;
    case eLayerElementType_Sequence: {
        auto* se = static_cast<CLayerSequenceElement*>(e);
        CSequenceInstance* inst = SequenceManager::NewInstance();
        inst->sequenceIndex = se->sequence;
        inst->headPosition = inst->lastHeadPosition = se->headPosition;
        if (SequenceManager::GetSequence(se->sequence)) inst->speedScale = se->speedScale;
        room->AddSequenceElement(se->id);
        se->instance = inst->id;
        se->started = true;
        if (g_SequenceInstanceEvent) g_SequenceInstanceEvent(inst, 0, 0); // event_create
        return;
    }
    default:
        return;
    }
}

int32_t Layer_TakeSequenceInstance(CRoom* room, CLayerElement* e) {
    if (!e || !e->started || e->type != eLayerElementType_Sequence) return -1;
    auto* se = static_cast<CLayerSequenceElement*>(e);
    if (room) room->RemoveSequenceElement(se->id);
    // The element counts as stopped while its clean-up handler runs, so that the handler cannot
    // stop it a second time.
    e->started = false;
    const int32_t id = se->instance;
    se->instance = -1;
    return id;
}

void Layer_EndSequenceInstance(int32_t id) {
    CSequenceInstance* inst = SequenceManager::GetInstance(id);
    if (inst && g_SequenceInstanceEvent) g_SequenceInstanceEvent(inst, 12, 0); // event_clean_up
    SequenceManager::DestroyInstance(SequenceManager::GetInstance(id));
}

void Layer_StopElement(CRoom* room, CLayerElement* e) {
    if (!e || !e->started) return;
    if (e->type == eLayerElementType_Sequence) {
        Layer_EndSequenceInstance(Layer_TakeSequenceInstance(room, e));
        return;
    }
    if (e->type == eLayerElementType_Instance) {
        auto* ie = static_cast<CLayerInstanceElement*>(e);
        if (CInstance* inst = LayerElement_BoundInstance(ie)) {
            inst->flags &= ~INST_ON_LAYER;
            inst->layer = -1;
        }
        ie->instance = nullptr;
    }
    e->started = false;
}

void Layer_RoomEnd(CRoom* room) {
    if (!room) return;
    // A sequence's clean-up handler may remove elements or layers: the walk goes over a snapshot and
    // skips records that left the room.
    std::vector<CLayerElement*> all;
    for (CLayer* l = room->layers.first; l; l = l->next)
        for (CLayerElement* e = l->firstElement; e; e = e->next)
            all.push_back(e);
    for (CLayerElement* e : all) {
        CLayerElement** hit = IntMap_FindValue(&room->layers.elementIds, static_cast<uint32_t>(e->id));
        if (hit && *hit == e) Layer_StopElement(room, e);
    }
    LayerScriptInstance_Release();
}

void CRoom::StartLayerElements() {
    // 1. Start every element, layers and elements in order. Starting an instance element can release
    // another element, so the walk goes over a snapshot and skips records that left the room.
    std::vector<CLayerElement*> all;
    for (CLayer* l = layers.first; l; l = l->next)
        for (CLayerElement* e = l->firstElement; e; e = e->next)
            all.push_back(e);
    for (CLayerElement* e : all) {
        CLayerElement** hit = IntMap_FindValue(&layers.elementIds, static_cast<uint32_t>(e->id));
        if (hit && *hit == e && e->layer) Layer_StartElement(this, e->layer, e);
    }
    // 2. Every live instance of the room that is not on a layer is placed.
    for (RoomInstanceList* list : {&active, &deactivated})
        for (CInstance* i = list->first; i; i = i->roomNext)
            if (!(i->flags & (INST_DESTROYED | INST_ON_LAYER))) Layer_PlaceInstance(this, i);
    // 3. Elements of instances that do not exist go; deactivated instances' elements go last.
    CLayer* l = layers.first;
    while (l) {
        CLayer* following = l->next;
        int32_t id = l->id;
        CLayerElement* e = l->firstElement;
        while (e) {
            CLayerElement* next = e->next;
            if (e->type == eLayerElementType_Instance && !static_cast<CLayerInstanceElement*>(e)->instance)
                Layer_DestroyElement(this, e->id, true, false);
            e = next;
        }
        if (Layer_FindById(this, id) != l) {
            l = following;
            continue;
        }
        e = l->lastElement;
        while (e) {
            CLayerElement* prev = e->prev;
            if (e->type == eLayerElementType_Instance) {
                CInstance* i = LayerElement_BoundInstance(static_cast<CLayerInstanceElement*>(e));
                if (i && (i->flags & INST_DEACTIVATED)) MoveElementToEnd(l, e);
            }
            e = prev;
        }
        l = l->next;
    }
}

// ---- The `layer` instance variable ------------------------------------------------------------------

int32_t Layer_InstanceLayerVariable(CInstance* inst) {
    if (!inst || !(inst->flags & INST_ON_LAYER)) return -1;
    CLayer* layer = Layer_FindById(Run_CurrentRoom, inst->layer);
    return layer && !layer->destroying ? inst->layer : -1;
}

void Layer_SetInstanceLayerVariable(CInstance* inst, int32_t layerId) {
    if (!inst) return;
    CRoom* room = Run_CurrentRoom;
    if (room) room->RemoveInstanceFromLayer(inst);
    inst->layer = layerId;
    if (CLayer* layer = Layer_FindById(room, layerId)) Layer_AddInstance(room, layer, inst);
}

// ---- Persistent instances across rooms --------------------------------------------------------------

const char* Layer_CarriedName(CRoom* room, CInstance* inst) {
    if (!room || !inst || !(inst->flags & INST_ON_LAYER)) return nullptr;
    CLayer* layer = Layer_FindById(room, inst->layer);
    return layer && !layer->dynamic ? layer->name : nullptr;
}

void Layer_PlaceCarriedInstance(CRoom* room, CInstance* inst, const char* layerName) {
    if (!room || !inst) return;
    inst->flags &= ~INST_ON_LAYER;
    CLayer* layer = nullptr;
    if (layerName) {
        layer = Layer_FindByName(room, layerName);
        if (!layer) layer = Layer_Create(room, TruncDepth(inst->depth), layerName);
    }
    inst->layer = layer ? layer->id : -1;
    // An element the room data gave this id on another layer goes first.
    CLayerInstanceElement* e = LayerElementByInstance(room, inst->id);
    if (e && e->layer && e->layer != layer) Layer_DestroyElement(room, e->id, true, false);
    Layer_PlaceInstance(room, inst);
}
