// View, viewport and transform state: the screen (drawing) size, the viewport, the view area (the
// room rectangle a view shows, with its angle), the culling rectangle derived from it, the frustum
// of the current view and projection, and the five graphics matrices every shader receives
// (0 view, 1 projection, 2 world, 3 world x view, 4 world x view x projection).
#pragma once
#include "Files/Graphics/Graphics_Matrix.h"
#include <cstdint>

enum MatrixIndex : int32_t {
    MATRIX_VIEW = 0,
    MATRIX_PROJECTION = 1,
    MATRIX_WORLD = 2,
    MATRIX_WORLD_VIEW = 3,
    MATRIX_WORLD_VIEW_PROJECTION = 4,
    MATRIX_COUNT = 5,
};

struct ViewState {
    int32_t screenWidth = 0, screenHeight = 0;
    int32_t viewport[4] = {};       // x, y, width, height as last set
    int32_t deviceViewport[4] = {}; // as last given to the device
    float viewArea[5] = {};         // x, y, width, height, angle in degrees
    float cullRect[4] = {};         // left, top, right, bottom in room coordinates
    float frustum[6][4] = {};
    bool frustumDirty = true;
};
extern ViewState g_ViewState;

// Matrices. Setting one submits the batch, stores it, recomputes the products, hands all five to
// the applied shader (the hook below) and tells the state translation layer; nothing happens
// without a device. Indices 3 and 4 are never set directly.
void Graphics_GetMatrix(int32_t index, Matrix44* out);
// The world matrix in place, and the largest length of its x, y and z axes (kept with the matrix):
// the culling of every sprite drawn reads both.
const Matrix44& Graphics_WorldMatrix();
float Graphics_WorldScale();
void Graphics_SetMatrix(int32_t index, const Matrix44* m);
// Stores whichever of the three is given (null leaves it).
void Graphics_SetViewProjection(const Matrix44* world, const Matrix44* view, const Matrix44* projection);
// All five matrices back to the identity (start-up; no device needed).
void Graphics_ResetMatrices();
// Receives the five matrices after every change ("kw_Matrices" of the applied user shader; installed
// by the shader table, null until then).
extern void (*g_ShaderMatricesChanged)(const Matrix44 matrices[MATRIX_COUNT]);

// Clamped to the shared block's client size; a change sets the viewport and the view area.
void Graphics_SetScreenSize(int32_t width, int32_t height);
void Graphics_GetScreenSize(int32_t* width, int32_t* height);
void Graphics_SetViewport(int32_t x, int32_t y, int32_t width, int32_t height);
// The device viewport and the scissor rectangle it implies.
void GR_D3D_SetViewport(int32_t x, int32_t y, int32_t width, int32_t height);
// Only the scissor rectangle (developer overlay).
void Graphics_SetScissor(int32_t x, int32_t y, int32_t width, int32_t height);
// A top-down orthographic camera on the area: view and projection matrices and the culling rectangle.
void Graphics_SetViewArea(float x, float y, float width, float height, float angle);
// The view area read back from camera matrices (inverses may be null: they are computed).
void Graphics_SetViewAreaFromMatrices(const Matrix44* view, const Matrix44* projection,
                                      const Matrix44* inverseView, const Matrix44* inverseViewProjection);
void Graphics_SetCullingRect(float x, float y, float width, float height, float angle);
// The six normalised planes of view x projection, recomputed after a view or projection change.
const float (*Graphics_GetFrustum())[4];
// Called after viewport, view, matrix or target changes; nothing reads the flag.
void Graphics_MarkViewStateChanged();
