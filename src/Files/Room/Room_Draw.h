// Room drawing: once a frame, the current room is drawn through each visible view (or the default
// camera when views are off) into the application surface, which is then drawn to the window with
// letterboxing; the GUI passes follow in window space, then the cursor sprite. The layer passes
// (Room_LayerDraw.cpp) walk the room's layers from the greatest depth to the smallest.
//
// Surfaces, sprites, shaders and the texture table are other areas' work: room drawing reaches them
// through the services below, which start-up fills (RoomDraw_InstallServices). A null entry means the
// thing does not exist (no surface table: the room is drawn straight into the window target).
#pragma once
#include <cstdint>
#include "Files/Graphics/Graphics_Matrix.h"

class CInstance;
class CLayer;
class GPUTexture;
struct CLayerElement;
struct TilePart;

// The surface table and its target stack.
struct RoomDrawSurfaces {
    int32_t (*create)(int32_t width, int32_t height, int32_t id, int32_t format);
    bool (*exists)(int32_t id);
    bool (*free)(int32_t id, bool force);
    bool (*resize)(int32_t id, int32_t width, int32_t height);
    int32_t (*width)(int32_t id);
    int32_t (*height)(int32_t id);
    bool (*setTarget)(int32_t slot, int32_t id);
    bool (*resetTarget)();
    int32_t (*stackDepth)();
    void (*drawStretched)(int32_t id, float x, float y, float w, float h, uint32_t colour, float alpha);
    // The same (white, opaque) as a plain copy where that gives the same pixels; false: not done.
    bool (*copyStretched)(int32_t id, float x, float y, float w, float h);
    // Saved camera ids on the stack equal to this one become -2.
    void (*forgetCamera)(int32_t camera);
};
extern RoomDrawSurfaces g_RoomDrawSurfaces;

// Sprites, shaders, textures and the other element kinds' drawing.
struct RoomDrawServices {
    bool (*spriteExists)(int32_t sprite);
    // An instance without a Draw event drawn by its sprite.
    void (*drawInstance)(CInstance* instance);
    void (*drawSprite)(int32_t sprite, int32_t frame, float x, float y, float xscale, float yscale,
                       float angle, uint32_t blend, float alpha);
    void (*drawSpritePart)(int32_t sprite, int32_t frame, int32_t left, int32_t top, int32_t width,
                           int32_t height, float x, float y, float xscale, float yscale, uint32_t blend,
                           float alpha);
    // Tiled over the rectangle (left, top, width, height), the sprite's origin taken as (0, 0).
    void (*drawSpriteTiled)(int32_t sprite, int32_t frame, float x, float y, float xscale, float yscale,
                            bool htiled, bool vtiled, float left, float top, float width, float height,
                            uint32_t blend, float alpha);
    void (*shaderSet)(int32_t shader);
    void (*shaderReset)();
    // The device texture of a texture-table index (tilemaps and tiles).
    GPUTexture* (*texture)(int32_t index);
    // Particle systems drawn by layer elements: whether it exists and draws itself, and its drawing.
    bool (*particlesAutoDraw)(int32_t system);
    void (*drawParticles)(int32_t system, const Matrix44* world, uint32_t blend, float alpha);
    // A tile whose image sits trimmed on its texture page, drawn through the tileset's part drawing.
    void (*drawTilePart)(const TilePart& part);
    // The draw colour (0xBBGGRR) and alpha draw_tile takes (null: white, opaque).
    uint32_t (*drawColour)();
    float (*drawAlpha)();
    // A sequence element's drawing.
    void (*drawSequence)(CLayer* layer, CLayerElement* element);
    // The effect hooks of layers with a filter ("layer_begin" / "layer_end").
    void (*layerEffect)(CLayer* layer, const char* method, int32_t type, int32_t subtype);
};
extern RoomDrawServices g_RoomDrawServices;

struct ApplicationSurfaceState {
    bool enabled = true;
    bool inUse = true;
    bool drawEnabled = true;
    int32_t id = static_cast<int32_t>(0xFEEEDEAD);
    int32_t width = 0, height = 0;
    int32_t keptWidth = -1, keptHeight = -1;
    bool resizePending = false;
    int32_t resizeWidth = 0, resizeHeight = 0;
};
extern ApplicationSurfaceState g_AppSurface;

struct GUISettingsState {
    int32_t width = -1, height = -1;
    bool maximised = false;
    float offsetX = 2147483648.0f, offsetY = 2147483648.0f;
    float scaleX = 1, scaleY = 1;
    Matrix44 inverse;
};
extern GUISettingsState GUISettings;

extern float PortScaleX, PortScaleY;
extern GPUTexture* CurrentViewTargetTexture;
extern bool DrawingGUIFlag;
extern CInstance* CurrentDrawInstance;
extern int64_t g_RoomDrawTargetMicros;

// The frame's room draw and its parts.
void Draw_Room();
void RoomDraw_DrawView(const float rect[4]);
void RoomDraw_UpdateViews();
void RoomDraw_SetViewArea(float x, float y, float w, float h, float angle);
void RoomDraw_SetViewAreaCamera(float x, float y, float w, float h, float angle, int32_t cameraId);
void RoomDraw_ComputeGUITransform(Matrix44* view, Matrix44* inverse, float* sx, float* sy, float* ox,
                                  float* oy, float rect[4]);
void RoomDraw_ApplyGUITransform();
void RoomDraw_RestoreGUITransform();
void RoomDraw_DrawApplicationSurface(int32_t id, float x, float y, float w, float h, bool keepAspect,
                                     bool interpolate, bool neutralStates);
// The letterboxed picture of an sw x sh surface in a w x h area: its x, y, width and height.
void RoomDraw_Letterbox(float sw, float sh, float w, float h, bool keepAspect, float out[4]);
void RoomDraw_SetScreenSize();
void display_set_gui_size(int32_t w, int32_t h);
// The GUI layer's size: as the game set it, else the application surface's (the back buffer's
// without one).
void RoomDraw_GetGUISize(int32_t* width, int32_t* height);
// The GUI's size in GUI units (display_get_gui_width/height): the size above over the GUI scales.
void RoomDraw_GetGUIUnits(int32_t* width, int32_t* height);
void display_set_gui_maximise(int argc, const float* values);

// Layer passes.
void Layer_DrawAll(const float rect[4]);
void Layer_DrawEventPass(const float rect[4], int32_t type, int32_t subtype);
bool Layer_PreDrawPass(const float rect[4], int32_t type, int32_t subtype, bool clearFirst);

// Drawing in window pixels (the GUI pass's projection, the cursor's view) over the back buffer.
void RoomDraw_SetGUIProjection(int32_t W, int32_t H);
void RoomDraw_SetWindowPixelView(int32_t W, int32_t H);
void RoomDraw_BackBufferSize(int32_t* width, int32_t* height);
// Window-pixel drawing after the frame body (the shown virtual keys), installed with room drawing.
void RoomDraw_InstallWindowDraw();
// A window point in the GUI layer (input's GUI positions).
void RoomDraw_WindowToGUI(float x, float y, float* guiX, float* guiY);

// Installs room drawing in the frame, the tile draw target and the camera hooks.
void RoomDraw_Install();
// The game's end: the application surface's settings, the GUI size and the port scale go back to a
// fresh start's, so that a game started after this one in the same process begins with its own.
void RoomDraw_EndGame();
// Fills the empty entries of the service tables above (and the surface stack's camera services) from
// the runner's surface, sprite, shader and texture tables.
void RoomDraw_InstallServices();
