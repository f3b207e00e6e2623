/*
 * Holds the transform and view state for drawing and passes changes on to the device, the shader
 * hook and the state manager. A screen size change sets the viewport and then a view area; the
 * view area yields a culling rectangle plus view and projection matrices, which are stored
 * together with their products. Setters submit the pending batch before they change what it would
 * be drawn with. World scale and frustum are only marked stale by a change and are recomputed when
 * next asked for.
 */
#include "Files/Graphics/Graphics_View.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Device.h"
#include "Files/Graphics/Graphics_StateManager.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_GameChange.h"
#include <algorithm>
#include <cmath>

ViewState g_ViewState;
void (*g_ShaderMatricesChanged)(const Matrix44 matrices[MATRIX_COUNT]) = nullptr;

namespace {
// Identity factors have identity products, so slots 3 and 4 agree with slots 0 to 2 from the
// start.
Matrix44 s_Matrices[MATRIX_COUNT] = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                                     {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                                     {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                                     {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                                     {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};

// The world matrix's scale (see Graphics_WorldScale), recomputed on first use after a change.
float s_WorldScale = 1;
bool s_WorldScaleDirty = false;

// Must run after the products are recomputed, because the hook receives the whole array as it
// stands.
void MatricesChanged() {
    if (g_ShaderMatricesChanged) g_ShaderMatricesChanged(s_Matrices);
    g_StateManager.MarkDirty(kStateTransform);
}

void UpdateWorldViewProjection() {
    // Reads the stored world x view product, so UpdateWorldView has to run first whenever world or
    // view changed.
    Matrix_Multiply(&s_Matrices[MATRIX_WORLD_VIEW_PROJECTION], &s_Matrices[MATRIX_WORLD_VIEW],
                    &s_Matrices[MATRIX_PROJECTION]);
}

void UpdateWorldView() {
    Matrix_Multiply(&s_Matrices[MATRIX_WORLD_VIEW], &s_Matrices[MATRIX_WORLD], &s_Matrices[MATRIX_VIEW]);
}
} // namespace

void Graphics_GetMatrix(int32_t index, Matrix44* out) {
    if (index >= 0 && index < MATRIX_COUNT) *out = s_Matrices[index];
}

const Matrix44& Graphics_WorldMatrix() {
    return s_Matrices[MATRIX_WORLD];
}

float Graphics_WorldScale() {
    if (s_WorldScaleDirty) {
        const Matrix44& w = s_Matrices[MATRIX_WORLD];
        float s = 0;
        // Takes the longest column of the upper 3x3 part and leaves out row 3, which holds the
        // translation. A matrix scaling by 2, 3 and 1 gives 3.
        for (int c = 0; c < 3; ++c)
            s = std::max(s, std::sqrt(w(0, c) * w(0, c) + w(1, c) * w(1, c) + w(2, c) * w(2, c)));
        s_WorldScale = s;
        s_WorldScaleDirty = false;
    }
    return s_WorldScale;
}

void Graphics_SetMatrix(int32_t index, const Matrix44* m) {
    // Indices above MATRIX_WORLD are refused because those slots are products and the next update
    // would overwrite them.
    if (!g_GraphicsDevice || index < 0 || index > MATRIX_WORLD) return;
    // What is already queued belongs to the old matrices, so it has to be submitted before they
    // change.
    Batch_Flush();
    s_Matrices[index] = *m;
    if (index == MATRIX_WORLD) s_WorldScaleDirty = true;
    UpdateWorldView();
    UpdateWorldViewProjection();
    // The frustum is built from view and projection alone, so a new world matrix leaves it valid.
    if (index != MATRIX_WORLD) g_ViewState.frustumDirty = true;
    MatricesChanged();
}

void Graphics_SetViewProjection(const Matrix44* world, const Matrix44* view, const Matrix44* projection) {
    if (!g_GraphicsDevice) return;
    Batch_Flush();
    if (world) {
        s_Matrices[MATRIX_WORLD] = *world;
        s_WorldScaleDirty = true;
    }
    if (view) s_Matrices[MATRIX_VIEW] = *view;
    if (projection) s_Matrices[MATRIX_PROJECTION] = *projection;
    if (view || projection) g_ViewState.frustumDirty = true;
    // A new projection does not enter world x view, but the full product below depends on all
    // three and is always redone.
    if (view || world) UpdateWorldView();
    UpdateWorldViewProjection();
    MatricesChanged();
}

void Graphics_ResetMatrices() {
    for (Matrix44& m : s_Matrices)
        Matrix_Identity(&m);
    s_WorldScaleDirty = true;
    g_ViewState.frustumDirty = true;
    g_StateManager.MarkDirty(kStateTransform);
}

void Graphics_SetScreenSize(int32_t width, int32_t height) {
    ViewState& v = g_ViewState;
    // Only an upper limit is applied, so a size smaller than the client area is kept as given.
    width = std::min(width, g_pSharedBlock->clientWidth);
    height = std::min(height, g_pSharedBlock->clientHeight);
    if (width == v.screenWidth && height == v.screenHeight) return;
    v.screenWidth = width;
    v.screenHeight = height;
    if (g_GraphicsDevice) {
        Batch_Flush();
        v.viewport[0] = v.viewport[1] = 0;
        v.viewport[2] = width;
        v.viewport[3] = height;
        GR_D3D_SetViewport(0, 0, width, height);
    }
    // Runs without a device too: the view area and culling rectangle are still recorded, while the
    // matrix step inside returns early.
    Graphics_SetViewArea(0, 0, static_cast<float>(width), static_cast<float>(height), 0);
}

void Graphics_GetScreenSize(int32_t* width, int32_t* height) {
    *width = g_ViewState.screenWidth;
    *height = g_ViewState.screenHeight;
}

void Graphics_SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!g_GraphicsDevice) return;
    Batch_Flush();
    int32_t* vp = g_ViewState.viewport;
    vp[0] = x;
    vp[1] = y;
    vp[2] = width;
    vp[3] = height;
    GR_D3D_SetViewport(x, y, width, height);
}

void GR_D3D_SetViewport(int32_t x, int32_t y, int32_t width, int32_t height) {
    // Recorded before the device test, so the values are kept even when there is no device to
    // receive them.
    int32_t* vp = g_ViewState.deviceViewport;
    vp[0] = x;
    vp[1] = y;
    vp[2] = width;
    vp[3] = height;
    if (!g_GraphicsDevice) return;
    g_GraphicsDevice->SetViewport(x, y, width, height);
    g_GraphicsDevice->SetScissor(x, y, width, height);
}

void Graphics_SetScissor(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (g_GraphicsDevice) g_GraphicsDevice->SetScissor(x, y, width, height);
}

void Graphics_SetViewArea(float x, float y, float width, float height, float angle) {
    float* a = g_ViewState.viewArea;
    a[0] = x;
    a[1] = y;
    a[2] = width;
    a[3] = height;
    a[4] = angle;
    Graphics_SetCullingRect(x, y, width, height, angle);
    float cx = x + width * 0.5f, cy = y + height * 0.5f;
    // The camera's up vector turns against the view angle: at 90 degrees r is -pi/2 and up becomes
    // (-1, 0, 0).
    float r = -(angle * 3.14159265f / 180.0f);
    Matrix44 view, projection;
    // The eye sits 16000 in front of the area's centre, so the clip range of 1 to 32000 covers
    // depths from about -15999 to 16000.
    Matrix_BuildLookAt(&view, cx, cy, -16000.0f, cx, cy, 0.0f, std::sin(r), std::cos(r), 0.0f);
    Matrix_BuildOrtho(&projection, width, -height, 1.0f, 32000.0f);
    Graphics_SetViewProjection(nullptr, &view, &projection);
}

void Graphics_SetCullingRect(float x, float y, float width, float height, float angle) {
    float* c = g_ViewState.cullRect;
    // An almost unrotated area keeps its own edges, widened by just under one unit: x 0 and width
    // 100 give -0.999 to 100.999.
    if (std::fabs(angle) < 0.001f) {
        c[0] = x - 0.999f;
        c[1] = y - 0.999f;
        c[2] = x + width + 0.999f;
        c[3] = y + height + 0.999f;
        return;
    }
    float r = angle * 3.14159265f / 180.0f;
    float cs = std::fabs(std::cos(r)), sn = std::fabs(std::sin(r));
    // Size of the upright box around the rotated area, which is then centred on the same point. A
    // 200 x 100 area at (0, 0) turned by 90 degrees gives w 100 and h 200, so the rectangle runs
    // from (50, -50) to (150, 150).
    float w = cs * width + sn * height, h = sn * width + cs * height;
    c[0] = x + (width - w) / 2;
    c[1] = y + (height - h) / 2;
    c[2] = x + (width + w) / 2;
    c[3] = y + (height + h) / 2;
}

void Graphics_SetViewAreaFromMatrices(const Matrix44* view, const Matrix44* projection,
                                      const Matrix44* inverseView, const Matrix44* inverseViewProjection) {
    float* a = g_ViewState.viewArea;
    // An entry here makes the clip w depend on depth, so the view has no single room rectangle.
    // Without a room the area falls back to 1 x 1.
    if ((*projection)(2, 3) != 0.0f) { // perspective: the whole room
        float w = Run_CurrentRoom ? static_cast<float>(Run_CurrentRoom->width) : 1.0f;
        float h = Run_CurrentRoom ? static_cast<float>(Run_CurrentRoom->height) : 1.0f;
        a[0] = a[1] = a[4] = 0;
        a[2] = w;
        a[3] = h;
        Graphics_SetCullingRect(0, 0, w, h, 0);
        return;
    }
    Matrix44 invView, invViewProjection;
    if (inverseView) {
        invView = *inverseView;
    } else {
        // Matrix_Invert works in place, so the caller's matrix is copied first.
        invView = *view;
        Matrix_Invert(&invView);
    }
    if (inverseViewProjection) {
        invViewProjection = *inverseViewProjection;
    } else {
        Matrix_Multiply(&invViewProjection, view, projection);
        Matrix_Invert(&invViewProjection);
    }
    const Matrix44& m = invViewProjection;
    // Clip space spans 2 units from -1 to 1, so the area is twice as long as the inverse's row: a
    // first row of (320, 0, 0) means a width of 640.
    float width = 2.0f * std::sqrt(m(0, 0) * m(0, 0) + m(0, 1) * m(0, 1) + m(0, 2) * m(0, 2));
    float height = 2.0f * std::sqrt(m(1, 0) * m(1, 0) + m(1, 1) * m(1, 1) + m(1, 2) * m(1, 2));
    float r1 = std::sqrt(m(1, 0) * m(1, 0) + m(1, 1) * m(1, 1) + m(1, 2) * m(1, 2));
    // Rounding can push the ratio slightly past 1, where acos would return NaN; a zero-length row
    // counts as no rotation.
    float cosine = r1 > 0 ? std::clamp(m(1, 1) / r1, -1.0f, 1.0f) : 1.0f;
    float angle = std::acos(cosine);
    // acos covers only 0 to 180 degrees, so the sign of the sine term picks the other half: a
    // cosine of 0 with a negative m(1, 0) gives 270 instead of 90.
    if (m(1, 0) < 0) angle = 2.0f * 3.14159265f - angle;
    angle = angle / (2.0f * 3.14159265f) * 360.0f;
    // Row 3 of the inverse view is the camera position, which is the centre of the area, so half
    // the size is taken off to reach the corner.
    a[0] = invView(3, 0) - width / 2;
    a[1] = invView(3, 1) - height / 2;
    a[2] = width;
    a[3] = height;
    a[4] = angle;
    Graphics_SetCullingRect(a[0], a[1], width, height, angle);
}

const float (*Graphics_GetFrustum())[4] {
    ViewState& v = g_ViewState;
    if (v.frustumDirty) {
        Matrix44 vp;
        Matrix_Multiply(&vp, &s_Matrices[MATRIX_VIEW], &s_Matrices[MATRIX_PROJECTION]);
        auto column = [&](int c, float out[4]) {
            for (int r = 0; r < 4; ++r)
                out[r] = vp(r, c);
        };
        float c0[4], c1[4], c2[4], c3[4];
        column(0, c0);
        column(1, c1);
        column(2, c2);
        column(3, c3);
        for (int k = 0; k < 4; ++k) {
            // A point is inside when its clip x and y lie between -w and w and its z between 0 and
            // w. Each test is a sum or difference of columns, stored in the order left, right,
            // top, bottom, near, far; the near plane is column 2 alone.
            v.frustum[0][k] = c3[k] + c0[k];
            v.frustum[1][k] = c3[k] - c0[k];
            v.frustum[2][k] = c3[k] - c1[k];
            v.frustum[3][k] = c3[k] + c1[k];
            v.frustum[4][k] = c2[k];
            v.frustum[5][k] = c3[k] - c2[k];
        }
        for (float* p : v.frustum) {
            // Dividing all four terms by the normal's length makes the plane equation yield a true
            // distance. A zero-length normal is left as it is to avoid dividing by zero.
            float len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            if (len > 0)
                for (int k = 0; k < 4; ++k)
                    p[k] /= len;
        }
        v.frustumDirty = false;
    }
    return v.frustum;
}

void Graphics_MarkViewStateChanged() {}
