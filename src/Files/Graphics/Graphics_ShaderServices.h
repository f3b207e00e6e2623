// What the shader builtins need of the shader table: the shaders by index, the pending and applied
// shader, uniform and sampler lookup and writing uniform values into the applied shader. The shader
// table installs these; until it does there are no shaders and uniform writes go nowhere.
#pragma once
#include <cstdint>

struct DrawShaderServices {
    int32_t (*count)();
    const char* (*name)(int32_t shader); // null for an index without a shader
    bool (*isCompiled)(int32_t shader);  // exists and has no error text
    // -1 requests the default shaders; applied at once when the request changes the pending shader.
    void (*setCurrent)(int32_t shader);
    void (*resetCurrent)();
    int32_t (*current)(); // the pending shader, -1 none
    // Applies the pending shader when the table's change flag is set.
    void (*applyPending)();
    int32_t (*uniformLocation)(int32_t shader, const char* name); // -1 none
    int32_t (*samplerIndex)(int32_t shader, const char* name);    // -1 none
    // Writes count values into the applied shader's uniform; bad handles do nothing. False when the
    // uniform cannot hold that many values.
    bool (*setFloats)(int32_t handle, const float* values, int32_t count);
    bool (*setInts)(int32_t handle, const int32_t* values, int32_t count);
    bool (*setMatrices)(int32_t handle, const float* values, int32_t matrixCount);
};
extern DrawShaderServices g_DrawShaderServices;
