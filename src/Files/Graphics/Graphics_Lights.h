// The script-side light table: eight lights (directional or point with a range), the ambient colour
// and the lighting switch. The shader table uploads it as built-in uniforms whenever a shader is made
// current; every change is also forwarded to the state translation (StateManager) for the built-in
// lit shader.
#pragma once
#include <cstdint>

struct LightTable {
    float enabled[8] = {};
    int32_t kind[8] = {};           // 0 directional, 1 point
    float direction[8][4] = {};     // normalised direction negated, w = 1 (directional lights)
    float positionRange[8][4] = {}; // x, y, z, range (point lights)
    float colour[8][4] = {};        // red, green, blue, alpha (alpha always 1)
    uint32_t ambient = 0xFFFFFFFFu; // as the script gave it
    uint8_t lightingOn = 0;
};
extern LightTable g_LightTable;

// False for an index outside 0..7 (nothing changes).
bool Light_DefineDirection(int32_t index, float dx, float dy, float dz, int32_t colour);
bool Light_DefinePoint(int32_t index, float x, float y, float z, float range, int32_t colour);
bool Light_Enable(int32_t index, bool enable);
void Light_SetAmbient(int32_t colour);
void Light_SetLighting(bool on);
// [enabled, kind, the four components of the light's vector, colour] for an index in 0..7.
bool Light_Get(int32_t index, double out[7]);
