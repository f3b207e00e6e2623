// The runner's own fillings of room drawing's service tables: the surface table and its target
// stack, sprite drawing, the shader table, the texture table and the draw state. The surface stack in
// turn reaches the cameras through its view services, filled here too. Entries already set (a test's
// stand-in) are kept.
#include "Files/Background/Background_Main.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_View.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Room/Room_Camera.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_SequenceDraw.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Table.h"
#include "Files/Tilemap/Tilemap_Draw.h"

namespace {

// Both arguments must give the same T, so a routine whose signature differs from its slot does not
// compile. A lambda has a type of its own, so the lambdas below carry a unary plus, which turns a
// captureless one into a plain function pointer before T is deduced.
template <typename T> void Fill(T*& slot, T* routine) {
    if (!slot) slot = routine;
}

void InstallSurfaces() {
    RoomDrawSurfaces& s = g_RoomDrawSurfaces;
    Fill(s.create, GR_Surface_Create);
    Fill(s.exists, GR_Surface_Exists);
    Fill(s.free, GR_Surface_Free);
    Fill(s.resize, GR_Surface_Resize);
    Fill(s.width, GR_Surface_GetWidth);
    Fill(s.height, GR_Surface_GetHeight);
    Fill(s.setTarget, GR_Surface_SetTarget);
    Fill(s.resetTarget, GR_Surface_ResetTarget);
    Fill(s.stackDepth, GR_Surface_StackDepth);
    Fill(s.drawStretched, GR_Surface_DrawStretched);
    Fill(s.copyStretched, GR_Surface_CopyOverTarget);
    Fill(s.forgetCamera, GR_Surface_ForgetCamera);
}

// An index without a sprite draws nothing. Otherwise the instance's flag alone picks the path: its
// scale, angle and blend are not looked at here, so code that changes them has to keep
// INST_DEFAULT_TRANSFORM in step.
void DrawInstance(CInstance* i) {
    CSprite* s = Sprite_Get(i->sprite_index);
    if (!s) return;
    if (i->flags & INST_DEFAULT_TRANSFORM)
        s->DrawInstanceSimple(i);
    else
        s->DrawInstance(i);
}

void DrawSprite(int32_t sprite, int32_t frame, float x, float y, float xscale, float yscale, float angle,
                uint32_t blend, float alpha) {
    // The slot passes whole frame numbers, and the sprite's own routine takes the frame as a
    // float. A missing sprite is skipped without an error.
    if (CSprite* s = Sprite_Get(sprite)) s->Draw((float)frame, x, y, xscale, yscale, angle, blend, alpha);
}

void DrawSpritePart(int32_t sprite, int32_t frame, int32_t left, int32_t top, int32_t width, int32_t height,
                    float x, float y, float xscale, float yscale, uint32_t blend, float alpha) {
    if (CSprite* s = Sprite_Get(sprite))
        s->DrawPart((float)frame, (float)left, (float)top, (float)width, (float)height, x, y, xscale, yscale,
                    blend, alpha);
}

// Backgrounds tile from the sprite's top-left corner whatever its origin.
void DrawSpriteTiled(int32_t sprite, int32_t frame, float x, float y, float xscale, float yscale, bool htiled,
                     bool vtiled, float left, float top, float width, float height, uint32_t blend,
                     float alpha) {
    CSprite* s = Sprite_Get(sprite);
    if (!s) return;
    // DrawTiled takes no origin argument, so the origin is zeroed on the shared sprite itself for
    // the length of the call. It must be put back before returning, or later draws of the same
    // sprite would be placed from its corner; an early return added between these lines would have
    // to restore it too.
    int32_t ox = s->originX, oy = s->originY;
    s->originX = s->originY = 0;
    s->DrawTiled((float)frame, x, y, xscale, yscale, htiled, vtiled, left, top, width, height, blend, alpha);
    s->originX = ox;
    s->originY = oy;
}

// The tileset's image region drawn as a sprite part would be: through its texture page entry, or
// its own texture.
void DrawTilePart(const TilePart& p) {
    const CBackground* b = Background_Get(p.tileset);
    if (!b) return;
    BackgroundTexture t = b->GetTexture();
    // Tile parts hold degrees, while both general draw routines below are given radians: 90
    // becomes about 1.5708.
    const float angle = p.angle * 3.14159265358979f / 180.0f;
    const float l = (float)p.left, tp = (float)p.top, w = (float)p.width, h = (float)p.height;
    // The entry pointer goes through TPAGEntry_FromValue as an integer, and e is null when there
    // is no pointer or the lookup gives none. Both cases fall through to the plain texture; with a
    // negative texture index as well, nothing is drawn.
    if (TPAGEntry* e = t.pageEntry ? TPAGEntry_FromValue((int64_t)(intptr_t)t.pageEntry) : nullptr)
        TPAGEntry_DrawGeneral(e, l, tp, w, h, p.x, p.y, p.xscale, p.yscale, angle, p.colour, p.colour,
                              p.colour, p.colour, p.alpha);
    else if (t.texture >= 0)
        GR_Texture_DrawGeneral(t.texture, l, tp, w, h, p.x, p.y, p.xscale, p.yscale, angle, p.colour,
                               p.colour, p.colour, p.colour, p.alpha);
}

GPUTexture* Texture(int32_t index) {
    // An index without an entry gives null rather than a texture, so users of the slot have to
    // allow for that.
    TextureEntry* e = GR_Texture_Get(index, true, false, true, true);
    return e ? e->texture : nullptr;
}

void InstallServices() {
    RoomDrawServices& s = g_RoomDrawServices;
    Fill(s.spriteExists, Sprite_Exists);
    Fill(s.drawInstance, DrawInstance);
    Fill(s.drawSprite, DrawSprite);
    Fill(s.drawSpritePart, DrawSpritePart);
    Fill(s.drawSpriteTiled, DrawSpriteTiled);
    Fill(
        s.shaderSet, +[](int32_t shader) { Shader_SetCurrent(shader); });
    Fill(s.shaderReset, Shader_ResetCurrent);
    Fill(s.texture, Texture);
    Fill(s.drawTilePart, DrawTilePart);
    Fill(s.drawColour, Draw_GetColour);
    Fill(s.drawAlpha, Draw_GetAlpha);
    Fill(s.drawSequence, SequenceElement_Draw);
    // The particle and layer-effect hooks are filled by their own areas when they register.
}

// The camera RoomDraw_SetViewArea gives surfaces: the default camera, else the internal one.
CCamera* SurfaceCamera() {
    CCamera* c = g_CameraManager.GetCamera(DefaultCameraId);
    return c ? c : g_CameraManager.GetInternalCamera();
}

void InstallSurfaceViews() {
    SurfaceViewServices& v = g_SurfaceViewServices;
    Fill(
        v.activeCamera, +[] {
            // -1 stands for no active camera.
            CCamera* c = g_CameraManager.GetActiveCamera();
            return c ? c->id : -1;
        });
    Fill(
        v.cameraExists, +[](int32_t id) { return g_CameraManager.GetCamera(id) != nullptr; });
    Fill(
        v.cameraView, +[](int32_t id, float r[5]) {
            // For an unknown id the five values are left as they were, so the caller must fill r
            // beforehand or check cameraExists first. The same holds for the two matrices in
            // cameraMatrices below.
            if (CCamera* c = g_CameraManager.GetCamera(id)) {
                r[0] = c->x;
                r[1] = c->y;
                r[2] = c->width;
                r[3] = c->height;
                r[4] = c->angle;
            }
        });
    Fill(
        v.cameraMatrices, +[](int32_t id, Matrix44* view, Matrix44* projection) {
            if (CCamera* c = g_CameraManager.GetCamera(id)) {
                *view = c->view;
                *projection = c->projection;
            }
        });
    Fill(
        v.applyCamera, +[](int32_t id, const Matrix44* view, const Matrix44* projection) {
            // The camera becomes the active one first, then takes both matrices, and only then is
            // applied, so that Apply runs with the new pair and not the camera's earlier ones. An
            // id that gives no camera changes no matrix.
            if (CCamera* c = g_CameraManager.SetActiveCamera(id)) {
                c->SetViewMatrix(*view);
                c->SetProjMatrix(*projection);
                c->Apply();
            }
        });
    Fill(
        v.isSurfaceCamera, +[](int32_t id) { return SurfaceCamera()->id == id; });
    Fill(
        v.setCameraRect, +[](float x, float y, float w, float h, float angle) {
            // With an active camera the rectangle goes through that camera, named by its id;
            // without one the view area is set directly.
            if (CCamera* c = g_CameraManager.GetActiveCamera())
                RoomDraw_SetViewAreaCamera(x, y, w, h, angle, c->id);
            else
                Graphics_SetViewArea(x, y, w, h, angle);
        });
    Fill(v.setSurfaceCamera, RoomDraw_SetViewArea);
    Fill(v.setGUIView, RoomDraw_RestoreGUITransform);
    Fill(
        v.guiDrawing, +[] { return DrawingGUIFlag; });
}

} // namespace

// Each step fills a table of its own, so their order does not matter, and a second call changes
// nothing because filled slots stay as they are.
void RoomDraw_InstallServices() {
    InstallSurfaces();
    InstallServices();
    InstallSurfaceViews();
}
