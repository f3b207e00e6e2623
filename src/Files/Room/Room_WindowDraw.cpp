// Window pixels and GUI space: the shown virtual keys are drawn over the finished frame in window
// pixels, and window points map into the GUI layer with the transform the GUI pass uses.
#include "Files/Code/Code_Convert.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_View.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_VirtualKeys.h"
#include "Files/Room/Room_Draw.h"

namespace {

// What window drawing replaces, put back when it ends.
struct SavedView {
    Matrix44 view, projection, world;
    int32_t viewport[4];
} s_Saved;

void BeginWindowDraw() {
    Batch_Flush();
    Graphics_GetMatrix(MATRIX_VIEW, &s_Saved.view);
    Graphics_GetMatrix(MATRIX_PROJECTION, &s_Saved.projection);
    Graphics_GetMatrix(MATRIX_WORLD, &s_Saved.world);
    for (int k = 0; k < 4; ++k)
        s_Saved.viewport[k] = g_ViewState.viewport[k];
    int32_t W, H;
    RoomDraw_BackBufferSize(&W, &H);
    Graphics_SetViewport(0, 0, W, H);
    Matrix44 identity;
    Matrix_Identity(&identity);
    Graphics_SetMatrix(MATRIX_WORLD, &identity);
    RoomDraw_SetGUIProjection(W, H);
    RoomDraw_SetWindowPixelView(W, H);
}

void WindowTriangles(const float* xy, int32_t n, uint32_t colour) {
    auto* v = static_cast<BatchColouredVertex*>(
        Batch_AllocVerts(PRIM_TRILIST, Graphics_GetWhiteTexture(), VERTEX_FORMAT_COLOURED, n));
    if (!v) return;
    for (int32_t i = 0; i < n; ++i)
        v[i] = {xy[2 * i], xy[2 * i + 1], 0.0f, colour};
}

void EndWindowDraw() {
    Batch_Flush();
    const int32_t* vp = s_Saved.viewport;
    Graphics_SetViewport(vp[0], vp[1], vp[2], vp[3]);
    Graphics_SetViewProjection(&s_Saved.world, &s_Saved.view, &s_Saved.projection);
}

void GUISize(int32_t* width, int32_t* height) {
    *width = GUISettings.width;
    *height = GUISettings.height;
}

void AppSurfaceRect(int32_t* x1, int32_t* y1, int32_t* x2, int32_t* y2) {
    float r[4];
    GR_Window_GetAppSurfaceRect(&r[0], &r[1], &r[2], &r[3]);
    // A window of a size near 2^31 gives edges past the integer range: converted as the processor does.
    *x1 = TruncToInt32(r[0]);
    *y1 = TruncToInt32(r[1]);
    *x2 = TruncToInt32(r[2]);
    *y2 = TruncToInt32(r[3]);
}

} // namespace

void RoomDraw_InstallWindowDraw() {
    VirtualKeyDrawHooks& k = g_VirtualKeyDrawHooks;
    k.beginWindowDraw = BeginWindowDraw;
    k.triangles = WindowTriangles;
    k.endWindowDraw = EndWindowDraw;
    k.guiSize = GUISize;
    k.appSurfaceRect = AppSurfaceRect;
}

// The GUI transform as it stands now (window and application surface sizes, the GUI settings), so
// that a window point maps right from the first frame and right after a resize.
void RoomDraw_WindowToGUI(float x, float y, float* guiX, float* guiY) {
    Matrix44 view, inverse;
    RoomDraw_ComputeGUITransform(&view, &inverse, nullptr, nullptr, nullptr, nullptr, nullptr);
    *guiX = x * inverse(0, 0) + y * inverse(1, 0) + inverse(3, 0);
    *guiY = x * inverse(0, 1) + y * inverse(1, 1) + inverse(3, 1);
}
