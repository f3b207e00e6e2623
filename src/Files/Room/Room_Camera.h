// Cameras: each holds the view and projection matrices drawing uses (with their inverses), the view
// rectangle they are built from, the rules for following an instance, and three script hooks. One
// camera manager keeps every camera in a table indexed by camera id, knows the active, default and
// internal cameras and caches the cameras of the current room's views. Main thread only.
#pragma once
#include <cstdint>
#include <vector>
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Value.h"
#include "Files/Graphics/Graphics_Matrix.h"

class CCamera;
class CInstance;
class CRoom;
class IBuffer;
class BufferItemReader;
class BufferItemWriter;
struct CView;

// The collector's view of a camera: while a hook holds a struct or method, the proxy sits in the
// global container and marks the three hooks.
class Camera_GCProxy : public ZPObjectBase {
  public:
    explicit Camera_GCProxy(CCamera* camera);
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Free() override;
    void FreeMembersToList(DecrefList* list) override;
    CCamera* m_camera; // null once the camera is gone
};

class CCamera {
  public:
    CCamera();
    ~CCamera();
    CCamera(const CCamera&) = delete;
    CCamera& operator=(const CCamera&) = delete;

    void SetViewMatrix(const Matrix44& m);
    void SetProjMatrix(const Matrix44& m);
    void BuildOrtho(float cx, float cy);
    void BuildPerspective(float cx, float cy);
    // Builds the matrices for the rectangle: perspective when the projection is perspective.
    void Rebuild();
    void Apply();
    void Update();
    void CopyFrom(const CCamera& other);
    void SetBeginScript(const RValue* value);
    void SetEndScript(const RValue* value);
    void SetUpdateScript(const RValue* value);
    bool RunBeginScript() { return RunScript(&beginScript); }
    bool RunEndScript() { return RunScript(&endScript); }
    bool RunScript(const RValue* value);
    bool IsPerspective() const { return projection.m[11] != 0.0f; }
    void UpdateIs2D();

    void Serialise(BufferItemWriter& w) const;
    void Deserialise(BufferItemReader& r);

    Camera_GCProxy* proxy = nullptr;
    Matrix44 projection, view, viewProjection, inverseProjection, inverseView, inverseViewProjection;
    float x = 0, y = 0, width = 0, height = 0;
    float speedX = 0, speedY = 0, borderX = 0, borderY = 0;
    float angle = 0;
    int32_t target = -1;
    int32_t id = -1;
    RValue beginScript, endScript, updateScript;
    bool is2D = true;
    bool dirty = false;
    bool roomStartClone = false;
    bool keptWithRoom = false;
    // The room template whose view the camera was made for (loaded, duplicated or assigned); a
    // template replaced by room_assign takes its cameras along.
    const CRoom* templateOwner = nullptr;

  private:
    void SetHook(RValue* slot, const RValue* value, const char* name);
    void Derive();
};

class CCameraManager {
  public:
    CCameraManager();
    ~CCameraManager();

    CCamera* CreateCamera();
    CCamera* GetCamera(int32_t id);
    int32_t GetCameraIndex(int32_t id);
    CCamera* GetActiveCamera() const { return active; }
    CCamera* SetActiveCamera(int32_t id);
    CCamera* GetInternalCamera();
    CCamera* CloneCamera(int32_t id);
    CCamera* CreateFromViewRecord(const CView* record);
    void DestroyCamera(int32_t id);
    void PlaceCamera(CCamera* camera, int32_t slot);
    void UpdateViewCameras();
    void RoomStart();
    void RoomEnd();
    void Clear();
    void Serialise(BufferItemWriter& w) const;
    // Reads a camera block that CheckSaved accepted: every camera before the load goes first.
    void Deserialise(BufferItemReader& r);
    // Reads a saved camera block without changing anything: false when it is short or damaged, or a
    // camera's id is not a slot of the saved table.
    static bool CheckSaved(BufferItemReader& r);

    int32_t Capacity() const { return capacity; }
    int32_t searchStart = 0;
    int32_t lastFound = -1;
    CInstance* scriptInstance = nullptr;

  private:
    void Grow(int32_t newCapacity);
    int32_t FindSlot(int32_t id);

    CCamera* active = nullptr;
    CCamera** cameras = nullptr;
    CCamera* viewCameras[9] = {};
    int32_t capacity = 0;
    CCamera* internal = nullptr;
    // Where the free-slot search goes on from, valid for the searchStart it was made for.
    int32_t freeSearch = 0, freeSearchFrom = 0;
    // The slots of the cameras CloneCamera made that may still carry the room-start flag.
    std::vector<int32_t> cloneSlots;
};

extern CCameraManager g_CameraManager;
extern int32_t DefaultCameraId;

void RoomDraw_CreateDefaultCamera();
// The script-reference test of the hook and layer-script setters (raises, never refuses).
void CheckScriptReference(const RValue* value, const char* name);
// Installs what the rest of the runner asks of cameras: the collector root, the view events' and the
// window mapping's camera matrices.
void Camera_InstallHooks();
