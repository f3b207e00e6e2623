/*
 * Holds the game's cameras and moves, builds and saves them. The manager owns a table of cameras
 * in which an id is also the slot, and keeps borrowed pointers to some of them (active, internal,
 * the view list) that must be cleared when a camera goes. Update moves a camera by its script hook
 * or, without one, after a followed instance; a dirty camera has its matrices rebuilt before Apply
 * uses them. RoomStart makes the instance hook scripts run on and RoomEnd releases it, so a hook
 * calls nothing while that instance is null. Saving, checking and loading share one item layout
 * and must change together.
 */
#include "Files/Room/Room_Camera.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Serialise.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_View.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"

CCameraManager g_CameraManager;
int32_t DefaultCameraId = -1;

namespace {

constexpr float kCameraDegToRad = 0.017453292f;
constexpr float kFarZ = 32000.0f;
// Any one of these bits rules an instance out as a follow target.
constexpr uint32_t kFollowSkip = INST_DESTROYED | INST_DEACTIVATED | INST_DESTROY_PENDING;

// A method value is a struct whose object is a script reference; a plain struct fails the test
// although its kind is the same.
bool IsMethod(const RValue* v) {
    return v->Kind() == KIND_STRUCT && v->pObj && v->pObj->m_kind == OBJECT_KIND_SCRIPTREF;
}

// -1 stands for "no hook": RunScript skips it and HookNumber saves it for hooks that have no
// number.
void InitHook(RValue* v) {
    InitReal(v, -1);
}

// The inverse of m, or a copy of m when it is singular (the inversion leaves it unchanged).
Matrix44 InverseOf(const Matrix44& m) {
    Matrix44 inv = m;
    Matrix_Invert(&inv);
    return inv;
}

// The first live, active instance a camera target names.
CInstance* FollowedInstance(int32_t target) {
    // Targets from 100000 up are instance ids and name one instance; lower ones are object
    // indexes, for which the first usable instance in the object's list is taken.
    if (target >= 100000) {
        CInstance* i = FindInstanceById(target);
        return i && !(i->flags & kFollowSkip) ? i : nullptr;
    }
    CObjectDef* def = Object_Get(target);
    if (!def) return nullptr;
    for (InstanceListNode* n = def->allInstances.first; n; n = n->next)
        if (n->instance && !(n->instance->flags & kFollowSkip)) return n->instance;
    return nullptr;
}

// The new position of one axis: the followed coordinate kept `border` inside the view, clamped to
// the room, then limited by the speed.
float FollowAxis(float pos, float size, float border, float speed, float at, float roomSize, bool haveRoom) {
    // Example with a view of 640 at 0, border 100 and the target at 600: 600 + 100 passes the
    // right edge 640, so n = 600 + 100 - 640 = 60. A target between 100 and 540 leaves the view
    // where it is. When the two borders fill the view (320 or more here) no free zone is left and
    // the target is centred.
    float n;
    if (2 * border >= size)
        n = at - size * 0.5f;
    else if (pos > at - border)
        n = at - border;
    else if (at + border > pos + size)
        n = at + border - size;
    else
        n = pos;
    // The room's far edge is applied after the zero clamp, so it wins when the room is smaller
    // than the view: a room of 500 under a view of 640 gives -140.
    n = std::fmax(0.0f, n);
    if (haveRoom && n + size > roomSize) n = roomSize - size;
    // A negative speed means no limit, and 0 holds the axis still. With speed 5, a move from 0 to
    // 60 ends at 5 in this call. The limit comes last, so a view that starts outside the room
    // returns to it gradually.
    if (speed >= 0) {
        if (pos > n && pos - n > speed) n = pos - speed;
        if (n > pos && n - pos > speed) n = pos + speed;
    }
    return n;
}

// Gives the collector the script instance as a root; it is in no instance list that would keep it
// reachable.
ZPObjectBase* CameraManagerRoot() {
    return g_CameraManager.scriptInstance;
}

// Brings a dirty camera up to date first, so asking for the matrix can change the camera. An
// unknown id returns false and leaves the output untouched.
bool CameraInvViewProj(int32_t cameraId, float matrix[16]) {
    CCamera* c = g_CameraManager.GetCamera(cameraId);
    if (!c) return false;
    if (c->dirty) c->Rebuild();
    std::memcpy(matrix, c->inverseViewProjection.m, sizeof(float) * 16);
    return true;
}

bool CameraMatrices(int32_t cameraId, Matrix44* viewProjection, Matrix44* inverse) {
    CCamera* c = g_CameraManager.GetCamera(cameraId);
    if (!c) return false;
    if (c->dirty) c->Rebuild();
    *viewProjection = c->viewProjection;
    *inverse = c->inverseViewProjection;
    return true;
}

void WriteMatrix(BufferItemWriter& w, const Matrix44& m) {
    for (float f : m.m)
        w.F32(f);
}

void ReadMatrix(BufferItemReader& r, Matrix44* m) {
    for (float& f : m->m)
        f = r.F32();
}

// Only a number fits in the saved block, so a method hook is written as -1 and comes back as no
// hook.
int32_t HookNumber(const RValue* v) {
    if (IsMethod(v) || v->Kind() == KIND_STRUCT) return -1;
    return ValueToInt32(v);
}

} // namespace

// Numbers pass whatever their value, without a check that such a script exists. A reference must
// be to a script, and a struct must be a method.
void CheckScriptReference(const RValue* v, const char* name) {
    switch (v->Kind()) {
    case KIND_NUMBER:
    case KIND_INT32:
    case KIND_INT64:
    case KIND_BOOL:
        return;
    case KIND_REF:
        if (RefValueType(v) == REF_SCRIPT) return;
        break;
    default:
        if (IsMethod(v)) return;
        break;
    }
    RaiseScriptError("%s :: invalid script reference", name);
}

// ---- Camera_GCProxy ------------------------------------------------------------------------------

Camera_GCProxy::Camera_GCProxy(CCamera* camera) : ZPObjectBase(0, DEFAULT_MEMBER_KIND), m_camera(camera) {
    m_kind = OBJECT_KIND_CONTAINER;
    EnterCollector();
}

// The camera is not itself a collected object, so this proxy reports its three hook values. They
// are visited only when the base class's Mark returns true, and not once the camera has detached
// itself.
bool Camera_GCProxy::Mark(uint32_t* bitmap, int32_t bitCount) {
    if (!ZPObjectBase::Mark(bitmap, bitCount)) return false;
    if (m_camera) {
        GCMarkValue(&m_camera->beginScript, this);
        GCMarkValue(&m_camera->endScript, this);
        GCMarkValue(&m_camera->updateScript, this);
    }
    return true;
}

void Camera_GCProxy::Free() {
    ReleaseMembers(nullptr);
    delete this;
}

void Camera_GCProxy::FreeMembersToList(DecrefList* list) {
    ReleaseMembers(list);
    delete this;
}

// ---- CCamera -------------------------------------------------------------------------------------

CCamera::CCamera() {
    for (Matrix44* m :
         {&projection, &view, &viewProjection, &inverseProjection, &inverseView, &inverseViewProjection})
        Matrix_Identity(m);
    InitHook(&beginScript);
    InitHook(&endScript);
    InitHook(&updateScript);
}

// The proxy can outlive the camera, since the collector frees it later. Its back pointer is
// cleared first, so that a later Mark does not read the freed camera.
CCamera::~CCamera() {
    if (proxy) {
        proxy->m_camera = nullptr;
        RemoveFromGlobalContainer(proxy);
        proxy = nullptr;
    }
    for (RValue* v : {&beginScript, &endScript, &updateScript}) {
        FreeValue(v);
        InitUnsetValue(v);
    }
}

// True when the projection has no perspective term (2,3), no mixing between the axes, and the view
// lets neither x nor y affect depth. It reads both matrices, so it must run again after either
// changes.
void CCamera::UpdateIs2D() {
    const Matrix44& p = projection;
    is2D = p(2, 3) == 0.0f && p(1, 0) == 0.0f && p(2, 0) == 0.0f && p(0, 1) == 0.0f && p(2, 1) == 0.0f &&
           p(0, 2) == 0.0f && p(1, 2) == 0.0f && view(0, 2) == 0.0f && view(1, 2) == 0.0f;
}

void CCamera::Derive() {
    Matrix_Multiply(&viewProjection, &view, &projection);
    inverseViewProjection = InverseOf(viewProjection);
    UpdateIs2D();
}

// Position, size and the dirty flag are left alone, so a later Rebuild replaces the matrix given
// here.
void CCamera::SetViewMatrix(const Matrix44& m) {
    view = m;
    inverseView = InverseOf(m);
    Derive();
}

void CCamera::SetProjMatrix(const Matrix44& m) {
    projection = m;
    inverseProjection = InverseOf(m);
    Derive();
}

// The eye stands at z -16000 and looks towards z 0, so the depth range of 32000 covers z from
// -16000 to 16000. The angle turns the up vector: 0 gives (0, 1), 90 degrees gives about (-1, 0).
void CCamera::BuildOrtho(float cx, float cy) {
    float a = -angle * kCameraDegToRad;
    Matrix44 v, p;
    Matrix_BuildLookAt(&v, cx, cy, -16000.0f, cx, cy, 0.0f, std::sin(a), std::cos(a), 0.0f);
    Matrix_BuildOrtho(&p, width, height, 0.0f, kFarZ);
    SetViewMatrix(v);
    SetProjMatrix(p);
    dirty = false;
}

// The eye stands back by the camera's width, so a wider view is seen from farther away. A 640 by
// 480 camera passes -0.75 as its ratio; a width of 0 passes 0 instead of dividing by it.
void CCamera::BuildPerspective(float cx, float cy) {
    float a = -angle * kCameraDegToRad;
    Matrix44 v, p;
    Matrix_BuildLookAt(&v, cx, cy, -width, cx, cy, 0.0f, std::sin(a), std::cos(a), 0.0f);
    Matrix_BuildPerspective(&p, 1.0f, width != 0 ? -height / width : 0.0f, 1.0f, kFarZ);
    SetViewMatrix(v);
    SetProjMatrix(p);
    dirty = false;
}

// The current projection decides the kind, so a perspective camera stays one when it is moved or
// resized. A new camera starts with identity matrices and therefore becomes orthographic.
void CCamera::Rebuild() {
    float cx = x + width * 0.5f, cy = y + height * 0.5f;
    if (projection(2, 3) == 0.0f)
        BuildOrtho(cx, cy);
    else
        BuildPerspective(cx, cy);
}

void CCamera::Apply() {
    if (dirty) Rebuild();
    // The view area takes the stored projection as it is; the sign change below is made on a copy,
    // so the camera's own matrices and inverses keep their orientation.
    Graphics_SetViewAreaFromMatrices(&view, &projection, &inverseView, &inverseViewProjection);
    // The back end's y grows downwards in clip space: the projection's second column is negated.
    Matrix44 p = projection;
    for (int r = 0; r < 4; ++r)
        p(r, 1) = -p(r, 1);
    Graphics_SetViewProjection(nullptr, &view, &p);
}

void CCamera::Update() {
    // The id is kept in a local because the hook may delete this object. The check afterwards
    // compares pointers before it reads dirty, so no member of a deleted camera is touched.
    const int32_t self = id;
    if (RunScript(&updateScript)) {
        // The script may have destroyed this camera.
        if (g_CameraManager.GetCamera(self) == this && dirty) Rebuild();
        return;
    }
    CInstance* inst = target >= 0 ? FollowedInstance(target) : nullptr;
    if (inst) {
        float hw = width * 0.5f, hh = height * 0.5f;
        // The target is rounded down to whole pixels, so 100.7 is followed as 100 and the view
        // does not take on its fraction.
        float ix = std::floor(inst->x), iy = std::floor(inst->y);
        CRoom* room = Run_CurrentRoom;
        float nx = FollowAxis(x, width, borderX, speedX, ix, room ? (float)room->width : 0, room != nullptr);
        float ny =
            FollowAxis(y, height, borderY, speedY, iy, room ? (float)room->height : 0, room != nullptr);
        x = nx;
        y = ny;
        if (projection(2, 3) == 0.0f)
            BuildOrtho(nx + hw, ny + hh);
        else
            BuildPerspective(nx + hw, ny + hh);
    }
    if (dirty) Rebuild();
}

// Copies the matrices and the placement only. Id, target, speeds, borders, hooks and the dirty
// flag remain the receiver's own.
void CCamera::CopyFrom(const CCamera& o) {
    projection = o.projection;
    view = o.view;
    viewProjection = o.viewProjection;
    inverseProjection = o.inverseProjection;
    inverseView = o.inverseView;
    inverseViewProjection = o.inverseViewProjection;
    x = o.x;
    y = o.y;
    width = o.width;
    height = o.height;
    angle = o.angle;
}

// Returns whether a hook is set, not whether it was called: without a script instance nothing
// runs, yet the result is true and Update does not follow. During the call g_EventObject holds the
// camera's id; the old value is put back so that nested events see theirs. No member is read after
// the script, which may have deleted the camera.
bool CCamera::RunScript(const RValue* value) {
    int32_t savedObject = g_EventObject;
    g_EventObject = id;
    CInstance* self = g_CameraManager.scriptInstance;
    RValue result;
    InitUnsetValue(&result);
    bool ran = false;
    if (value->Kind() == KIND_STRUCT) {
        if (self) InvokeMethodOnSelf(self, &result, value, 0, nullptr);
        ran = true;
    } else {
        int32_t index = ValueToInt32(value);
        if (index != -1) {
            if (self) Script_Perform(index, self, self, 0, &result, nullptr);
            ran = true;
        }
    }
    FreeValue(&result);
    g_EventObject = savedObject;
    return ran;
}

void CCamera::SetHook(RValue* slot, const RValue* value, const char* name) {
    // Numbers need no collector support, so the proxy is made with the first struct value. It then
    // stays for the camera's life, even if the hooks become numbers again.
    if (value->Kind() == KIND_STRUCT && !proxy) {
        proxy = new Camera_GCProxy(this);
        AddToGlobalContainer(proxy);
    }
    if (!proxy) {
        FreeValue(slot);
        CopyValue(slot, value);
    } else {
        CurrentContainerScope scope(proxy);
        FreeValue(slot);
        CopyValue(slot, value);
    }
    // Stored first: the report may leave this call.
    CheckScriptReference(value, name);
}

void CCamera::SetBeginScript(const RValue* value) {
    SetHook(&beginScript, value, "camera_set_begin_script");
}
void CCamera::SetEndScript(const RValue* value) {
    SetHook(&endScript, value, "camera_set_end_script");
}
void CCamera::SetUpdateScript(const RValue* value) {
    SetHook(&updateScript, value, "camera_set_update_script");
}

// Deserialise reads these items in the same order, and kCameraItems counts them; a new field needs
// a change in all three places.
void CCamera::Serialise(BufferItemWriter& w) const {
    w.S32(id);
    for (const Matrix44* m :
         {&projection, &view, &viewProjection, &inverseProjection, &inverseView, &inverseViewProjection})
        WriteMatrix(w, *m);
    for (float f : {x, y, width, height, speedX, speedY, borderX, borderY, angle})
        w.F32(f);
    w.S32(target);
    for (const RValue* v : {&beginScript, &endScript, &updateScript})
        w.S32(HookNumber(v));
    w.S32(is2D ? 1 : 0);
    w.S32(dirty ? 1 : 0);
}

void CCamera::Deserialise(BufferItemReader& r) {
    id = r.S32();
    for (Matrix44* m :
         {&projection, &view, &viewProjection, &inverseProjection, &inverseView, &inverseViewProjection})
        ReadMatrix(r, m);
    for (float* f : {&x, &y, &width, &height, &speedX, &speedY, &borderX, &borderY, &angle})
        *f = r.F32();
    target = r.S32();
    for (RValue* v : {&beginScript, &endScript, &updateScript}) {
        FreeValue(v);
        InitReal(v, r.S32());
    }
    is2D = r.Bool();
    dirty = r.Bool();
}

// ---- CCameraManager ------------------------------------------------------------------------------

CCameraManager::CCameraManager() {
    // The table must never have capacity 0, because PlaceCamera grows it by doubling.
    Grow(1);
}

CCameraManager::~CCameraManager() {
    // Program end: every camera goes with the table (no collector runs any more).
    for (int32_t i = 0; i < capacity; ++i) {
        // With the proxy pointer cleared, the camera's destructor leaves the global container
        // alone.
        if (cameras[i]) cameras[i]->proxy = nullptr;
        delete cameras[i];
    }
    MemFree(cameras);
}

// Only the pointer table moves; the cameras stay where they are, so pointers to them remain valid.
// New slots must read as null, which is how a free slot is recognised.
void CCameraManager::Grow(int32_t newCapacity) {
    auto* grown = static_cast<CCamera**>(
        MemAlloc(sizeof(CCamera*) * static_cast<uint64_t>(newCapacity), __FILE__, __LINE__, true));
    for (int32_t i = 0; i < capacity; ++i)
        grown[i] = cameras[i];
    MemFree(cameras);
    cameras = grown;
    capacity = newCapacity;
}

CCamera* CCameraManager::CreateCamera() {
    auto* c = new CCamera();
    PlaceCamera(c, -1); // the first free slot
    lastFound = c->id;
    return c;
}

// Returns -1 for an id without a camera. The last slot found is tried first, and a successful
// lookup replaces it.
int32_t CCameraManager::FindSlot(int32_t id) {
    if (lastFound >= 0 && lastFound < capacity && cameras[lastFound] && cameras[lastFound]->id == id)
        return lastFound;
    // A camera's id is the slot it was placed in (PlaceCamera), so the slot of an id is the id
    // itself: a table of many rooms' cameras is not walked for every lookup.
    if (id < 0 || id >= capacity || !cameras[id] || cameras[id]->id != id) return -1;
    lastFound = id;
    return id;
}

CCamera* CCameraManager::GetCamera(int32_t id) {
    if (lastFound >= 0 && lastFound < capacity && cameras[lastFound] && cameras[lastFound]->id == id)
        return cameras[lastFound];
    for (CCamera* c : viewCameras)
        if (c && c->id == id) return c;
    int32_t slot = FindSlot(id);
    return slot >= 0 ? cameras[slot] : nullptr;
}

int32_t CCameraManager::GetCameraIndex(int32_t id) {
    return FindSlot(id);
}

CCamera* CCameraManager::SetActiveCamera(int32_t id) {
    active = GetCamera(id);
    return active;
}

// Made on first use and kept in an ordinary table slot. DestroyCamera clears the pointer, so the
// next call makes a new one.
CCamera* CCameraManager::GetInternalCamera() {
    if (!internal) internal = CreateCamera();
    return internal;
}

CCamera* CCameraManager::CloneCamera(int32_t id) {
    CCamera* src = GetCamera(id);
    if (!src) return nullptr;
    CCamera* c = CreateCamera();
    c->x = src->x;
    c->y = src->y;
    c->width = src->width;
    c->height = src->height;
    c->speedX = src->speedX;
    c->speedY = src->speedY;
    c->borderX = src->borderX;
    c->borderY = src->borderY;
    c->angle = src->angle;
    c->target = src->target;
    c->SetBeginScript(&src->beginScript);
    c->SetEndScript(&src->endScript);
    c->SetUpdateScript(&src->updateScript);
    // Going through the setters recomputes the inverses, the combined matrices and the 2D flag
    // from the two copied ones.
    c->SetViewMatrix(src->view);
    c->SetProjMatrix(src->projection);
    c->roomStartClone = true;
    c->keptWithRoom = src->keptWithRoom;
    // RoomEnd looks for clones only in this list, so a clone missing from it would survive the
    // room.
    cloneSlots.push_back(c->id);
    return c;
}

CCamera* CCameraManager::CreateFromViewRecord(const CView* record) {
    CCamera* c = CreateCamera();
    c->x = record->viewX;
    c->y = record->viewY;
    c->width = record->viewWidth;
    c->height = record->viewHeight;
    c->borderX = (float)record->hborder;
    c->borderY = (float)record->vborder;
    c->speedX = (float)record->hspeed;
    c->speedY = (float)record->vspeed;
    c->angle = 0;
    c->target = record->object;
    // The builder wants the view's centre: a 640 by 480 view at (100, 50) is built around (420,
    // 290).
    c->BuildOrtho(c->x + c->width * 0.5f, c->y + c->height * 0.5f);
    return c;
}

void CCameraManager::DestroyCamera(int32_t id) {
    int32_t slot = FindSlot(id);
    if (slot < 0) return;
    CCamera* c = cameras[slot];
    // Every borrowed pointer is dropped before the delete. The view list is cleared here as well,
    // because UpdateViewCameras returns early without a current room and would leave the old
    // pointer in it.
    if (c == active) active = nullptr;
    if (c == internal) internal = nullptr;
    if (g_RoomDrawSurfaces.forgetCamera) g_RoomDrawSurfaces.forgetCamera(c->id);
    for (CCamera*& v : viewCameras)
        if (v == c) v = nullptr;
    delete c;
    cameras[slot] = nullptr;
    if (slot < freeSearch) freeSearch = slot;
    if (lastFound == slot) lastFound = -1;
    UpdateViewCameras();
}

// Takes ownership of the camera. Slot -1 means the first free one; any other negative slot deletes
// the camera, so the caller must not use its pointer afterwards. Whatever occupied a given slot is
// destroyed, and the camera's id becomes the slot.
void CCameraManager::PlaceCamera(CCamera* camera, int32_t slot) {
    if (slot == -1) {
        // The first free slot from searchStart on. The slots from there up to freeSearch are known to
        // be taken (slots only empty through DestroyCamera, which moves freeSearch back), so a table
        // that keeps thousands of rooms' cameras is not walked from its start for each new camera.
        const int32_t start = searchStart < 0 ? 0 : searchStart;
        if (freeSearchFrom != start) {
            freeSearchFrom = start;
            freeSearch = start;
        }
        for (int32_t i = freeSearch > start ? freeSearch : start; i < capacity; ++i)
            if (!cameras[i]) {
                slot = i;
                break;
            }
        // No gap was found, so the camera goes just past the old end: with 4 slots taken it gets
        // slot 4 and the table grows to 8.
        if (slot < 0) {
            slot = capacity;
            Grow(capacity * 2);
        }
        freeSearch = slot + 1;
    } else if (slot < 0) {
        delete camera;
        return;
    } else if (slot >= capacity) {
        // With a capacity of 4, slot 5 grows the table to 8, while slot 10 lies beyond the doubled
        // size and grows it to 26.
        Grow(slot >= 2 * capacity ? slot + 16 : 2 * capacity);
    }
    if (cameras[slot]) DestroyCamera(cameras[slot]->id);
    cameras[slot] = camera;
    camera->id = slot;
}

// Entry 0 is the default camera and entries 1 to 8 are the room's views 0 to 7. A view with no
// camera, or with an id that is gone, gives null.
void CCameraManager::UpdateViewCameras() {
    CRoom* room = Run_CurrentRoom;
    if (!room) return;
    int32_t d = FindSlot(DefaultCameraId);
    viewCameras[0] = d >= 0 ? cameras[d] : nullptr;
    for (int32_t i = 0; i < 8; ++i) {
        int32_t id = room->views[i] ? room->views[i]->cameraId : -1;
        int32_t s = id == -1 ? -1 : FindSlot(id);
        viewCameras[i + 1] = s >= 0 ? cameras[s] : nullptr;
    }
}

void CCameraManager::RoomStart() {
    if (!scriptInstance) scriptInstance = new CInstance(0, 0, 0, Object_InternalIndex(), false);
    UpdateViewCameras();
}

void CCameraManager::RoomEnd() {
    // The script instance is in no instance list, and the collector only empties an instance it finds
    // unreachable (the lists own instances): dropped alone it would be lost every room. Released as a
    // destroyed instance is, it leaves a plain object for the values that may still name it, which the
    // collector frees once nothing reaches it.
    if (scriptInstance) Instance_Release(scriptInstance);
    scriptInstance = nullptr;
    // Only clones carry the room-start flag: the slots CloneCamera filled are visited in slot order
    // rather than the whole table, which holds the cameras of every room made at run time. A slot
    // whose camera lost the flag (or went) leaves the list; a kept one stays for a later room end.
    std::sort(cloneSlots.begin(), cloneSlots.end());
    cloneSlots.erase(std::unique(cloneSlots.begin(), cloneSlots.end()), cloneSlots.end());
    const int32_t start = searchStart < 0 ? 0 : searchStart;
    size_t kept = 0;
    for (size_t k = 0; k < cloneSlots.size(); ++k) {
        const int32_t slot = cloneSlots[k];
        CCamera* c = slot < capacity ? cameras[slot] : nullptr;
        if (!c || !c->roomStartClone) continue;
        // Cameras in slots below searchStart outlive the room, as do those marked to be kept with
        // it.
        if (slot >= start && !c->keptWithRoom) {
            DestroyCamera(c->id);
            continue;
        }
        // The list is compacted in place. kept never passes k, so no slot is overwritten before it
        // has been read.
        cloneSlots[kept++] = slot;
    }
    cloneSlots.resize(kept);
    for (CCamera*& v : viewCameras)
        v = nullptr;
}

void CCameraManager::Clear() {
    // A new game's rooms start from the table a fresh start has, not the last game's grown one: the
    // saved camera block holds the table's size.
    for (int32_t i = 0; i < capacity; ++i)
        delete cameras[i];
    MemFree(cameras);
    cameras = nullptr;
    capacity = 0;
    Grow(1);
    for (CCamera*& v : viewCameras)
        v = nullptr;
    // The cameras were deleted without DestroyCamera, so the pointers and search positions it
    // would have kept up are reset by hand.
    active = nullptr;
    scriptInstance = nullptr;
    lastFound = -1;
    searchStart = 0;
    freeSearchFrom = freeSearch = 0;
    cloneSlots.clear();
    internal = nullptr;
}

// Writes the table size, then for each slot a flag of 1 or 0, followed by the camera when the flag
// is 1.
void CCameraManager::Serialise(BufferItemWriter& w) const {
    w.S32(capacity);
    for (int32_t i = 0; i < capacity; ++i) {
        w.S32(cameras[i] ? 1 : 0);
        if (cameras[i]) cameras[i]->Serialise(w);
    }
}

namespace {
// Id, six matrices, nine floats, target, three hooks and two flags: 112 items, or 448 bytes at 4
// bytes each.
constexpr int64_t kCameraItems = 1 + 6 * 16 + 9 + 1 + 3 + 2;
}

// Walks the saved block without changing the manager, though it does consume the reader. Each slot
// needs at least its flag, so a count of 1000 is refused with fewer than 4000 bytes left; this
// bounds the loop.
bool CCameraManager::CheckSaved(BufferItemReader& r) {
    int32_t count = r.S32();
    if (!r.ok() || count < 0 || count > r.Left() / 4) return false;
    for (int32_t i = 0; i < count && r.ok(); ++i) {
        if (r.S32() == 0) continue;
        if (r.Left() < kCameraItems * 4) return false;
        // A camera's id is its slot: an id outside the saved table would make the table grow to it.
        int32_t id = r.S32();
        if (id < 0 || id >= count) return false;
        // Starts at 1 because the id has already been read.
        for (int64_t k = 1; k < kCameraItems; ++k)
            r.S32();
    }
    return r.ok();
}

void CCameraManager::Deserialise(BufferItemReader& r) {
    // The old cameras go first, so that none remains in a slot the saved game has empty.
    for (int32_t i = 0; i < capacity; ++i)
        if (cameras[i]) DestroyCamera(cameras[i]->id);
    int32_t count = r.S32();
    for (int32_t i = 0; i < count && r.ok(); ++i) {
        if (!r.Bool()) continue;
        auto* c = new CCamera();
        c->Deserialise(r);
        // The saved id is also the slot, so cameras return to the places that views and scripts
        // refer to by number.
        PlaceCamera(c, c->id);
    }
    UpdateViewCameras();
}

// The view list does not show this camera until UpdateViewCameras next runs with a current room.
void RoomDraw_CreateDefaultCamera() {
    DefaultCameraId = g_CameraManager.CreateCamera()->id;
}

// Tiled drawing under a perspective camera draws once: the repeats would run to the horizon.
static bool ActiveCameraIsPerspective() {
    const CCamera* c = g_CameraManager.GetActiveCamera();
    return c && c->IsPerspective();
}

void Camera_InstallHooks() {
    g_GCCameraManagerObject = CameraManagerRoot;
    g_TextureServices.cameraIsPerspective = ActiveCameraIsPerspective;
    g_EventPhaseHooks.cameraInvViewProj = CameraInvViewProj;
    g_WindowServices.cameraMatrices = CameraMatrices;
}
