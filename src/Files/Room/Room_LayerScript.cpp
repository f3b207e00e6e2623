// The values a layer holds for scripts (its begin and end scripts and its effect) and the collector
// proxy that keeps collected values among them alive while the layer holds them.
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Camera.h"
#include "Files/Room/Room_Layer.h"

namespace {

CInstance* s_LayerScriptInstance = nullptr;

ZPObjectBase* LayerScriptInstanceRoot() {
    return s_LayerScriptInstance;
}

bool IsMethod(const RValue* v) {
    return v->Kind() == KIND_STRUCT && v->pObj && v->pObj->m_kind == OBJECT_KIND_SCRIPTREF;
}

// Values the collector must reach through the layer's proxy.
bool NeedsProxy(const RValue* v) {
    uint32_t k = v->Kind();
    return k == KIND_STRUCT || k == KIND_ARRAY || k == KIND_ACCESSOR;
}

void StoreLayerValue(CLayer* layer, RValue* slot, const RValue* value) {
    if (NeedsProxy(value) && !layer->proxy) {
        layer->proxy = new Layer_GCProxy(layer);
        AddToGlobalContainer(layer->proxy);
    }
    if (!layer->proxy) {
        FreeValue(slot);
        CopyValue(slot, value);
        return;
    }
    CurrentContainerScope scope(layer->proxy);
    FreeValue(slot);
    CopyValue(slot, value);
}

bool HasScript(const RValue* v) {
    if (IsMethod(v)) return true;
    switch (v->Kind()) {
    case KIND_NUMBER:
    case KIND_INT32:
    case KIND_INT64:
    case KIND_BOOL:
    case KIND_REF:
        return ValueToInt64(v) >= 0;
    default:
        return false;
    }
}

} // namespace

Layer_GCProxy::Layer_GCProxy(CLayer* layer) : ZPObjectBase(0, DEFAULT_MEMBER_KIND), m_layer(layer) {
    m_kind = OBJECT_KIND_CONTAINER;
    EnterCollector();
}

bool Layer_GCProxy::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!ZPObjectBase::Mark(bitmap, bitCount)) return false;
    if (m_layer) {
        GCMarkValue(&m_layer->beginScript, this);
        GCMarkValue(&m_layer->endScript, this);
        GCMarkValue(&m_layer->effect, this);
    }
    return true;
}

void Layer_GCProxy::Free() {
    ReleaseMembers(nullptr);
    delete this;
}

void Layer_GCProxy::FreeMembersToList(DecrefList* list) {
    ReleaseMembers(list);
    delete this;
}

void Layer_DetachProxy(CLayer* layer) {
    Layer_GCProxy* p = layer->proxy;
    if (!p) return;
    layer->proxy = nullptr;
    p->m_layer = nullptr;
    RemoveFromGlobalContainer(p);
}

void CLayer::SetBeginScript(const RValue* value) {
    CheckScriptReference(value, "layer_script_begin");
    StoreLayerValue(this, &beginScript, value);
}

void CLayer::SetEndScript(const RValue* value) {
    CheckScriptReference(value, "layer_script_end");
    StoreLayerValue(this, &endScript, value);
}

bool CLayer::HasBeginScript() const {
    return HasScript(&beginScript);
}

bool CLayer::HasEndScript() const {
    return HasScript(&endScript);
}

void Layer_SetEffect(CLayer* layer, const RValue* value) {
    if (layer && value) StoreLayerValue(layer, &layer->effect, value);
}

CInstance* LayerScriptInstance_Get(bool make) {
    if (!s_LayerScriptInstance && make) {
        s_LayerScriptInstance = new CInstance(0, 0, 0, Object_InternalIndex(), false);
        g_GCLayerScriptInstance = LayerScriptInstanceRoot; // a root while a room runs
    }
    return s_LayerScriptInstance;
}

void LayerScriptInstance_Release() {
    // Released as a destroyed instance is: the collector only empties an unreachable instance (the
    // instance lists own instances), and this one is in none, so forgetting it alone would lose it.
    if (s_LayerScriptInstance) Instance_Release(s_LayerScriptInstance);
    s_LayerScriptInstance = nullptr;
}

void LayerScriptInstance_Forget() {
    s_LayerScriptInstance = nullptr;
}
