// Particle systems as room layer elements: every system is drawn by one particle-system element of
// the current room. Depth changes move a system between event phases; persistent systems leave the
// room's layers at room end, keeping their layer's name, and are put back on a layer of that name
// when the next room starts.
#include "Files/Particle/Particle_Main.h"
#include "Files/Particle/Particle_Effects.h"
#include "Files/Room/Room_Layer.h"
#include "Files/Room/Room_LayerElement.h"
#include "Files/Room/Room_Main.h"
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

using pfx::CParticleSystem;

namespace {
// Owns the table of particle systems, whose slot number is the index scripts use, and keeps each
// system tied to a layer element in the current room. The link runs both ways, the system holding
// the element's id and the element the system's index, so code that moves or drops one side
// updates the other. Creation fills the lowest free slot, while destruction empties a slot without
// shifting the rest. Depth changes are queued and applied together later. Room end unhooks the
// surviving systems and room start hooks them up again, using the remembered layer names in
// between.
std::vector<CParticleSystem*> s_Systems;
// Every system slot below it is filled: creation looks for the lowest empty slot from there.
size_t s_SystemSearch = 0;
// Indexes waiting for a new element, each held at most once; the depth itself stays in the system.
std::vector<int32_t> s_DepthQueue;
// Parallel to s_Systems and filled only between room end and room start; an empty entry means the
// system returns by depth instead of by layer name.
std::vector<std::optional<std::string>> s_RememberedLayers;

int32_t TruncDepth(float depth) {
    // NaN is the one value unequal to itself, and it becomes depth 0.
    if (!(depth == depth)) return 0;
    // Casting a float outside the int32_t range is undefined, so it is clamped first. 2147483520
    // is the largest float below 2^31; thus 1e10 gives 2147483520, while -3.7 simply truncates to
    // -3.
    return static_cast<int32_t>(std::fmax(-2147483648.0f, std::fmin(depth, 2147483520.0f)));
}

// Callers pass -1 when the element has to exist before its system; ParticleSystem_Create then
// writes the real index into it.
CLayerParticleElement* NewElement(int32_t system) {
    CLayerParticleElement* e = Layer_NewParticleSystemElement();
    if (e) e->systemId = system;
    return e;
}

// A new element for the system on the dynamic layer of that depth in the current room (-1 without
// a room).
int32_t AddOnDynamicLayer(int32_t system, int32_t depth) {
    if (!Run_CurrentRoom) return -1;
    return Layer_AddElementAtDepth(Run_CurrentRoom, depth, NewElement(system), true, true);
}

// Always leaves the system with element -1, even without a room, so calling it twice does no harm
// and room start can recognise the system as needing an element.
void RemoveElement(CParticleSystem* ps) {
    if (ps->element != -1 && Run_CurrentRoom) Layer_DestroyElement(Run_CurrentRoom, ps->element, true, false);
    ps->element = -1;
}
} // namespace

CParticleSystem* ParticleSystem_Get(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(s_Systems.size())) return nullptr;
    return s_Systems[static_cast<size_t>(index)];
}
int32_t ParticleSystem_TableSize() {
    return static_cast<int32_t>(s_Systems.size());
}
bool ParticleSystem_Exists(int32_t index) {
    return ParticleSystem_Get(index) != nullptr;
}

int32_t ParticleSystem_CreateOnLayer(int32_t layerId, bool persistent) {
    CRoom* room = Run_CurrentRoom;
    CLayerParticleElement* element = nullptr;
    bool onLayer = false;
    if (layerId != -1) {
        CRoom* target = Layer_GetTargetRoom();
        CLayer* layer = target ? Layer_FindById(target, layerId) : nullptr;
        // A layer was asked for by id but is not in the target room: fail before any system or
        // element is made.
        if (!layer) return -1;
        // An element is placed on the requested layer only if the target room is the current one.
        // Otherwise the system still gets an element, on a depth 0 layer of the current room,
        // through the branch below.
        if (target == room) {
            element = NewElement(-1);
            if (Layer_AddElement(room, layer, element, true) < 0) {
                // The layer did not take the element, so it is still ours to release.
                Layer_ReleaseElementRecord(room, element);
                return -1;
            }
            onLayer = true;
        }
    }
    if (!onLayer && room) {
        element = NewElement(-1);
        Layer_AddElementAtDepth(room, 0, element, true, true);
    }
    return ParticleSystem_Create(layerId, persistent, element);
}

int32_t ParticleSystem_Create(int32_t layerId, bool persistent, CLayerElement* element) {
    // The clamp matters after the table has been cleared, when the search position may lie beyond
    // its end. Example: with slots 0 to 4 filled and slot 2 then destroyed, the search starts at 2
    // and reuses it; the next creation walks over 3 and 4 and appends slot 5.
    size_t slot = std::min(s_SystemSearch, s_Systems.size());
    while (slot < s_Systems.size() && s_Systems[slot])
        ++slot;
    if (slot == s_Systems.size()) s_Systems.push_back(nullptr);
    auto* ps = new CParticleSystem();
    s_Systems[slot] = ps;
    s_SystemSearch = slot + 1;
    const int32_t index = static_cast<int32_t>(slot);
    // Runs before the element is linked and without relayering, so the reset makes no element of
    // its own.
    ParticleSystem_Reset(index, false);
    if (element && element->type == eLayerElementType_ParticleSystem) {
        static_cast<CLayerParticleElement*>(element)->systemId = index;
        ps->element = element->id;
    }
    ps->destroyAtRoomEnd = !persistent;
    // The depth is taken from the layer only when the caller named one; otherwise the value left
    // by the reset stands.
    if (layerId != -1 && ps->element != -1) {
        CLayer* layer = nullptr;
        if (Layer_FindElement(Run_CurrentRoom, ps->element, &layer) && layer)
            ps->depth = static_cast<float>(layer->depth);
    }
    return index;
}

void ParticleSystem_Reset(int32_t index, bool relayer) {
    CParticleSystem* ps = ParticleSystem_Get(index);
    if (!ps) return;
    ParticleSystem_ResetRecord(ps);
    if (!relayer) return;
    CLayer* layer = nullptr;
    bool found = ps->element != -1 && Layer_FindElement(Run_CurrentRoom, ps->element, &layer) && layer;
    // An element already on a depth 0 layer stays where it is, whether or not that layer is
    // dynamic; any other system moves to a dynamic layer at depth 0.
    if (found && layer->depth == 0) return;
    RemoveElement(ps);
    ps->element = AddOnDynamicLayer(index, 0);
}

void ParticleSystem_Destroy(int32_t index) {
    CParticleSystem* ps = ParticleSystem_Get(index);
    if (!ps) return;
    ParticleSystem_Reset(index, false);
    RemoveElement(ps);
    delete ps;
    s_Systems[static_cast<size_t>(index)] = nullptr;
    // Keeps the rule that no empty slot lies below the search position.
    s_SystemSearch = std::min(s_SystemSearch, static_cast<size_t>(index));
}

void ParticleSystem_DestroyAll() {
    for (int32_t i = 0; i < static_cast<int32_t>(s_Systems.size()); ++i)
        ParticleSystem_Destroy(i);
    s_Systems.clear();
    s_Systems.shrink_to_fit();
    s_DepthQueue.clear();
    s_RememberedLayers.clear();
}

void ParticleSystem_SetDepth(int32_t index, float depth) {
    CParticleSystem* ps = ParticleSystem_Get(index);
    if (!ps) return;
    ps->depth = depth;
    // One entry is enough because the depth is read when the queue is processed: setting 100 and
    // then 50 in the same step rebuilds the element once, at 50.
    for (int32_t queued : s_DepthQueue)
        if (queued == index) return;
    s_DepthQueue.push_back(index);
}

void ParticleSystem_ProcessDepthChanges() {
    // Recreating an element can run no script, but the queue is taken first all the same.
    std::vector<int32_t> queue;
    queue.swap(s_DepthQueue);
    for (int32_t index : queue)
        ParticleSystem_RecreateLayerElement(index);
}

// Puts the system on a dynamic layer of its stored depth, so it leaves any named layer it was on.
// An index whose system was destroyed while queued is ignored.
void ParticleSystem_RecreateLayerElement(int32_t index) {
    CParticleSystem* ps = ParticleSystem_Get(index);
    if (!ps) return;
    RemoveElement(ps);
    ps->element = AddOnDynamicLayer(index, TruncDepth(ps->depth));
}

void ParticleSystem_SetLayer(int32_t index, int32_t layerId) {
    CParticleSystem* ps = ParticleSystem_Get(index);
    if (!ps) return;
    RemoveElement(ps);
    CRoom* room = Run_CurrentRoom;
    // Without a room the system stays without an element; Particles_RoomStart adds one later.
    if (!room) return;
    CLayer* layer = Layer_GetTargetRoom() == room ? Layer_FindById(room, layerId) : nullptr;
    if (layer) {
        ps->element = Layer_AddElement(room, layer, NewElement(index), true);
        // The stored depth follows the layer, so a later rebuild by depth lands at the same depth.
        ps->depth = static_cast<float>(layer->depth);
    } else {
        ps->element = AddOnDynamicLayer(index, TruncDepth(ps->depth));
    }
}

int32_t ParticleSystem_GetLayer(int32_t index) {
    CParticleSystem* ps = ParticleSystem_Get(index);
    if (!ps || ps->element == -1) return -1;
    CLayer* layer = nullptr;
    if (!Layer_FindElement(Run_CurrentRoom, ps->element, &layer) || !layer) return -1;
    return layer->id;
}

void Particles_StartElement(CRoom* room, CLayer* layer, CLayerElement* element) {
    if (!room || !layer || !element || element->type != eLayerElementType_ParticleSystem) return;
    auto* e = static_cast<CLayerParticleElement*>(element);
    // Only an element that has no system yet and names an existing asset gets one, and only in the
    // current room; starting the same element again therefore creates no second system.
    if (e->systemId != -1 || !ParticleResource_Exists(e->assetIndex) || room != Run_CurrentRoom) return;
    ParticleSystem_CreateFromResource(e->assetIndex, layer->id, false, e);
}

void Particles_RoomEnd() {
    // Sized once for the whole loop, which is enough because ParticleSystem_Destroy empties slots
    // but does not shrink the table.
    s_RememberedLayers.assign(s_Systems.size(), std::nullopt);
    CRoom* room = Run_CurrentRoom;
    for (int32_t i = 0; i < static_cast<int32_t>(s_Systems.size()); ++i) {
        CParticleSystem* ps = s_Systems[static_cast<size_t>(i)];
        if (!ps) continue;
        CLayer* layer = nullptr;
        CLayerElement* element = ps->element != -1 ? Layer_FindElement(room, ps->element, &layer) : nullptr;
        if (ps->destroyAtRoomEnd) {
            if (element && layer && !layer->dynamic) {
                // The room's own layer keeps the element, naming no system.
                if (element->type == eLayerElementType_ParticleSystem)
                    static_cast<CLayerParticleElement*>(element)->systemId = -1;
                // With the link cut, ParticleSystem_Destroy finds no element to remove and the
                // room's own element survives. Its system index of -1 is what allows
                // Particles_StartElement to create a fresh system for it.
                ps->element = -1;
            }
            ParticleSystem_Destroy(i);
            continue;
        }
        RemoveElement(ps);
        if (layer && layer->name && !layer->dynamic) s_RememberedLayers[static_cast<size_t>(i)] = layer->name;
    }
}

void Particles_RoomStart() {
    // Systems created since room end have no entry yet; the added ones are empty, so those systems
    // are placed by depth.
    s_RememberedLayers.resize(s_Systems.size());
    CRoom* room = Run_CurrentRoom;
    for (int32_t i = 0; i < static_cast<int32_t>(s_Systems.size()); ++i) {
        CParticleSystem* ps = s_Systems[static_cast<size_t>(i)];
        // Systems that already have an element, such as ones created for this room, keep it.
        if (!ps || ps->element != -1 || !room) continue;
        const std::optional<std::string>& name = s_RememberedLayers[static_cast<size_t>(i)];
        if (name) {
            CLayer* layer = Layer_FindByName(room, name->c_str());
            // The new room has no layer of that name, so one is made at the system's own depth; a
            // second system remembering the same name then finds it.
            if (!layer) layer = Layer_Create(room, TruncDepth(ps->depth), name->c_str());
            if (layer) ps->element = Layer_AddElement(room, layer, NewElement(i), true);
        }
        // Covers systems with no remembered name as well as those the named layer did not take.
        if (ps->element == -1) ps->element = AddOnDynamicLayer(i, TruncDepth(ps->depth));
    }
    s_RememberedLayers.clear();
}

void Particles_Init() {
    ParticleType_DestroyAll();
    ParticleSystem_DestroyAll();
    Effects_Reset(); // the simple effects' systems went with the others
}

void Particles_Shutdown() {
    // Emitters are released while the particle types still exist; the system records themselves
    // are deleted only after the types.
    for (CParticleSystem* ps : s_Systems)
        if (ps) ParticleSystem_DestroyEmitters(ps);
    ParticleType_DestroyAll();
    // The rooms are gone by now: the systems' elements went with them.
    for (CParticleSystem* ps : s_Systems)
        delete ps;
    s_Systems.clear();
    s_DepthQueue.clear();
    s_RememberedLayers.clear();
    ParticleShapes_FreeTextures();
    ParticleResources_Free();
    Effects_Reset();
}
