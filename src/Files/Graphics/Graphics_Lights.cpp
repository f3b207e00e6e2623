#include "Files/Graphics/Graphics_Lights.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Shader.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_StateManager.h"
#include <cmath>

LightTable g_LightTable;

namespace {

bool ValidIndex(int32_t index) {
    return index >= 0 && index <= 7;
}

// The colour's bytes as floats, alpha forced to 1.
void StoreColour(int32_t index, uint32_t colour) {
    const float scale = 1.0f / 255.0f;
    float* c = g_LightTable.colour[index];
    c[0] = static_cast<float>(colour & 0xFF) * scale;
    c[1] = static_cast<float>((colour >> 8) & 0xFF) * scale;
    c[2] = static_cast<float>((colour >> 16) & 0xFF) * scale;
    c[3] = static_cast<float>((colour >> 24) & 0xFF) * scale;
}

void SetVector(float* v, float a, float b, float c, float d) {
    v[0] = a;
    v[1] = b;
    v[2] = c;
    v[3] = d;
}

// Vertices already batched were drawn under the lights as they were: they go out before a light
// changes, so that each draw takes the lighting of its own moment.
void BeforeLightChange() {
    Batch_Flush();
}

// The state translation marks its lighting buffer dirty itself; a current user shader reads the
// table through its uniforms, which are written again.
void AfterLightChange() {
    Shader_UploadLightUniforms();
}

} // namespace

bool Light_DefineDirection(int32_t index, float dx, float dy, float dz, int32_t colour) {
    if (!ValidIndex(index)) return false;
    BeforeLightChange();
    const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    dx /= length;
    dy /= length;
    dz /= length;
    const uint32_t word = static_cast<uint32_t>(colour) | 0xFF000000u;
    LightTable& t = g_LightTable;
    SetVector(t.direction[index], -dx, -dy, -dz, 1.0f);
    SetVector(t.positionRange[index], 0, 0, 0, 0);
    t.kind[index] = 0;
    StoreColour(index, word);
    g_StateManager.SetDirectionalLight(index, dx, dy, dz, word);
    AfterLightChange();
    return true;
}

bool Light_DefinePoint(int32_t index, float x, float y, float z, float range, int32_t colour) {
    if (!ValidIndex(index)) return false;
    BeforeLightChange();
    const uint32_t word = static_cast<uint32_t>(colour) | 0xFF000000u;
    LightTable& t = g_LightTable;
    t.kind[index] = 1;
    SetVector(t.direction[index], 0, 0, 0, 0);
    SetVector(t.positionRange[index], x, y, z, range);
    StoreColour(index, word);
    g_StateManager.SetPointLight(index, x, y, z, range, word);
    AfterLightChange();
    return true;
}

bool Light_Enable(int32_t index, bool enable) {
    if (!ValidIndex(index)) return false;
    BeforeLightChange();
    g_LightTable.enabled[index] = enable ? 1.0f : 0.0f;
    g_StateManager.EnableLight(index, enable);
    AfterLightChange();
    return true;
}

void Light_SetAmbient(int32_t colour) {
    BeforeLightChange();
    g_LightTable.ambient = static_cast<uint32_t>(colour);
    g_StateManager.SetAmbientLight(static_cast<uint32_t>(colour));
    AfterLightChange();
}

void Light_SetLighting(bool on) {
    BeforeLightChange();
    g_LightTable.lightingOn = on ? 1 : 0;
    Graphics_SetLighting(on ? 1u : 0u); // a render state: the batch goes out before it applies
    AfterLightChange();
}

bool Light_Get(int32_t index, double out[7]) {
    if (!ValidIndex(index)) return false;
    const LightTable& t = g_LightTable;
    const float* v = t.kind[index] == 1 ? t.positionRange[index] : t.direction[index];
    out[0] = t.enabled[index];
    out[1] = t.kind[index];
    for (int k = 0; k < 4; ++k)
        out[2 + k] = v[k];
    uint32_t colour = 0;
    for (int k = 0; k < 4; ++k) {
        const float byte = t.colour[index][k] * 255.0f;
        colour |= (byte > 0.0f ? static_cast<uint32_t>(byte) & 0xFF : 0u) << (8 * k);
    }
    out[6] = colour;
    return true;
}
