// The shader builtins over the shader table's services: selecting shaders, looking up uniforms
// and samplers, writing uniform values, and binding textures to sampler stages.
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Value.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_RenderTarget.h"
#include "Files/Graphics/Graphics_ShaderServices.h"
#include "Files/Graphics/Graphics_View.h"
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

// These builtins check script arguments and pass them to the shader services, which stay null
// until start-up installs them. Shader indices are validated here against the service's count,
// while uniform handles go through unchecked. Every uniform setter ends the same way: read the
// values, call PrepareShaderDraw, then write. That order matters because the write has to land on
// the shader about to draw, after the queued geometry has gone out with the old values. The
// texture stage builtin flushes for the same reason.
DrawShaderServices g_DrawShaderServices;

namespace {

DrawShaderServices& ShaderServices() {
    return g_DrawShaderServices;
}
// Without a count service no index is valid, so lookups by shader raise their error and never call
// a null pointer.
bool Valid(int32_t shader) {
    return shader >= 0 && ShaderServices().count && shader < ShaderServices().count();
}
// The shader argument, raising "Illegal shader handle" when it names none.
bool Shader(RValue* args, int i, int32_t* shader) {
    *shader = ArgInt32(args, i);
    if (Valid(*shader)) return true;
    RaiseScriptError("Illegal shader handle");
    return false;
}
// Uniform values go to the shader that will draw: the batch first, then the pending shader.
void PrepareShaderDraw() {
    // Geometry already in the batch was queued under the earlier shader and uniform values.
    // Flushing after applyPending, or after the write, would draw it with the new ones.
    Batch_Flush();
    if (ShaderServices().applyPending) ShaderServices().applyPending();
}

// The elements of an array argument as numbers, followed by four zeros (a partial last element
// reads zeros); null after raising the error texts of the array setters.
template <typename T>
bool Elements(RValue* args, int i, int32_t least, const char* emptyText, std::vector<T>* out) {
    // The kind is tested before pArray is read, because the pointer only has meaning for an array
    // value.
    if (args[i].Kind() != KIND_ARRAY || !args[i].pArray) {
        RaiseScriptError("Illegal argument type");
        return false;
    }
    const RValueArray* a = args[i].pArray;
    if (a->length < least) {
        RaiseScriptError("%s", emptyText);
        return false;
    }
    // Four extra zeros pad the end, and callers take them off again when they count: an array of 6
    // numbers makes a vector of 10, and 6 is passed on. A reader that rounds up to a group of four
    // then stays inside the vector.
    out->assign(static_cast<size_t>(a->length) + 4, T{});
    for (int32_t k = 0; k < a->length; ++k) {
        // Each element is handed to the argument readers as a list of one, so it is converted by
        // the same rules as a direct argument.
        RValue* item = &a->pItems[k];
        (*out)[static_cast<size_t>(k)] =
            std::is_same_v<T, float> ? static_cast<T>(ArgFloat(item, 0)) : static_cast<T>(ArgInt32(item, 0));
    }
    return true;
}

// The texel size is one over the original size, so a 256 pixel width gives 0.00390625. An unknown
// texture or a zero size gives 1.0, which also avoids dividing by zero.
void TexelSize(RValue& result, RValue* args, bool height) {
    const int32_t id = Texture_ArgId(args, 0, nullptr);
    int32_t w = 0, h = 0;
    const bool known =
        id >= 0 && g_DrawTextureServices.originalSize && g_DrawTextureServices.originalSize(id, &w, &h);
    const int32_t size = height ? h : w;
    InitReal(&result, known && size > 0 ? 1.0 / size : 1.0);
}

} // namespace

GFX_BUILTIN(F_ShaderSet) {
    const int32_t shader = ArgInt32(args, 0);
    // -1 is let through on purpose and forwarded as the choice of no shader; any other index has
    // to be in the table.
    if (shader != -1 && !Valid(shader)) {
        RaiseScriptError("Illegal shader handle");
        return;
    }
    if (ShaderServices().setCurrent) ShaderServices().setCurrent(shader);
}
GFX_BUILTIN(F_ShaderGetName) {
    const int32_t shader = ArgInt32(args, 0);
    if (!Valid(shader)) {
        RaiseScriptError("Illegal shader index %d", shader);
        return;
    }
    const char* name = ShaderServices().name ? ShaderServices().name(shader) : nullptr;
    // The result is written only when a name comes back; a null name leaves it as it was.
    if (name) NewStringValue(&result, name);
}
GFX_BUILTIN(F_ShaderReset) {
    // What is already queued has to be drawn while its own shader is still selected.
    Batch_Flush();
    if (ShaderServices().resetCurrent) ShaderServices().resetCurrent();
}
GFX_BUILTIN(F_ShaderCurrent) {
    InitReal(&result, ShaderServices().current ? ShaderServices().current() : -1);
}
GFX_BUILTIN(F_ShaderGetUniform) {
    int32_t shader;
    if (!Shader(args, 0, &shader)) return;
    InitReal(&result, ShaderServices().uniformLocation
                          ? ShaderServices().uniformLocation(shader, ArgString(args, 1))
                          : -1);
}
GFX_BUILTIN(F_ShaderGetSamplerIndex) {
    int32_t shader;
    if (!Shader(args, 0, &shader)) return;
    InitReal(&result,
             ShaderServices().samplerIndex ? ShaderServices().samplerIndex(shader, ArgString(args, 1)) : -1);
}
GFX_BUILTIN(F_ShaderIsCompiled) {
    int32_t shader;
    if (!Shader(args, 0, &shader)) return;
    InitBoolValue(&result, ShaderServices().isCompiled && ShaderServices().isCompiled(shader) ? 1 : 0);
}

// ---- uniforms ----

GFX_BUILTIN(F_ShaderSetUniformF) {
    if (argc < 1) return;
    const int32_t handle = ArgInt32(args, 0);
    float v[4] = {};
    // The first argument is the handle, so three arguments mean two components. Anything beyond
    // four values is ignored, which keeps the loop inside v.
    const int32_t count = std::min(argc - 1, 4);
    for (int32_t k = 0; k < count; ++k)
        v[k] = ArgFloat(args, k + 1);
    PrepareShaderDraw();
    if (count > 0 && ShaderServices().setFloats) ShaderServices().setFloats(handle, v, count);
}
GFX_BUILTIN(F_ShaderSetUniformI) {
    if (argc < 1) return;
    const int32_t handle = ArgInt32(args, 0);
    int32_t v[4] = {};
    const int32_t count = std::min(argc - 1, 4);
    // The values are read as reals and then cut to integers, unlike the handle, which is read as
    // an integer directly.
    for (int32_t k = 0; k < count; ++k)
        v[k] = TruncToInt32(ArgReal(args, k + 1));
    PrepareShaderDraw();
    if (count > 0 && ShaderServices().setInts) ShaderServices().setInts(handle, v, count);
}
GFX_BUILTIN(F_ShaderSetUniformFArray) {
    const int32_t handle = ArgInt32(args, 0);
    std::vector<float> v;
    if (!Elements(args, 1, 1, "Illegal array count", &v)) return;
    PrepareShaderDraw();
    // A false result is reported as an array too large for the shader, while a service that is not
    // installed is passed over silently.
    if (ShaderServices().setFloats &&
        !ShaderServices().setFloats(handle, v.data(), static_cast<int32_t>(v.size()) - 4))
        RaiseScriptError("shader_set_uniform_f_array: Array too large for shader");
}
GFX_BUILTIN(F_ShaderSetUniformIArray) {
    const int32_t handle = ArgInt32(args, 0);
    std::vector<int32_t> v;
    if (!Elements(args, 1, 1, "Illegal array count", &v)) return;
    PrepareShaderDraw();
    if (ShaderServices().setInts &&
        !ShaderServices().setInts(handle, v.data(), static_cast<int32_t>(v.size()) - 4))
        RaiseScriptError("shader_set_uniform_i_array: Array too large for shader");
}
GFX_BUILTIN(F_ShaderSetUniformFBuffer) {
    const int32_t handle = ArgInt32(args, 0);
    const int32_t index = ArgRefIndex(args, 1, REF_BUFFER, nullptr, true, false);
    IBuffer* buffer = Buffer_Get(index);
    if (!buffer) {
        RaiseScriptError("Illegal Buffer Index %d", index);
        return;
    }
    const int32_t offset = ArgInt32(args, 2), count = ArgInt32(args, 3);
    if (offset < 0) {
        RaiseScriptError("Illegal Buffer Offset %d", offset);
        return;
    }
    // The sum is done in 64 bits so that a large offset or count cannot wrap round and pass. The
    // offset is in bytes and the count in floats: with a 64 byte buffer and offset 48, a count of
    // 4 ends exactly at 64 and is accepted, and 5 would end at 68 and is refused.
    if (count <= 0 || static_cast<int64_t>(offset) + static_cast<int64_t>(count) * 4 > buffer->m_size) {
        RaiseScriptError("Illegal Buffer Count %d. Trying to read outside of the buffer.", count);
        return;
    }
    PrepareShaderDraw();
    std::vector<float> v(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) {
        RValue word;
        // The range check above keeps every one of these four-byte reads within the buffer.
        buffer->Peek(offset + 4 * k, BUFFER_F32, &word);
        v[static_cast<size_t>(k)] = static_cast<float>(word.val);
    }
    if (ShaderServices().setFloats) ShaderServices().setFloats(handle, v.data(), count);
}
GFX_BUILTIN(F_ShaderSetUniformMatrix) {
    const int32_t handle = ArgInt32(args, 0);
    PrepareShaderDraw();
    Matrix44 world;
    // The matrix is fetched at the time of the call, so a later change to it does not reach the
    // uniform until this builtin runs again.
    Graphics_GetMatrix(2, &world);
    if (ShaderServices().setMatrices) ShaderServices().setMatrices(handle, world.m, 1);
}
GFX_BUILTIN(F_ShaderSetUniformMatrixArray) {
    const int32_t handle = ArgInt32(args, 0);
    std::vector<float> v;
    // At least one whole matrix of 16 numbers is required.
    if (!Elements(args, 1, 16, "Illegal array count", &v)) return;
    PrepareShaderDraw();
    // The padding is removed before dividing, and a partial matrix at the end is dropped: 40
    // numbers give a vector of 44 and a count of 2.
    if (ShaderServices().setMatrices)
        ShaderServices().setMatrices(handle, v.data(), static_cast<int32_t>((v.size() - 4) / 16));
}

// ---- texture stages ----

GFX_BUILTIN(F_TextureSetStage) {
    const int32_t stage = ArgInt32(args, 0);
    bool entry;
    const int32_t id = Texture_ArgId(args, 1, &entry);
    // Queued geometry still relies on the texture now bound to the stage, so it is drawn before
    // the binding changes.
    Batch_Flush();
    const bool usable = id >= 0 && g_DrawTextureServices.prepare && g_DrawTextureServices.prepare(id);
    // There are three outcomes. A texture that can be prepared is bound; a plain id that cannot,
    // such as -1, clears the stage; a value in the entry range that cannot be used leaves the
    // stage as it was.
    if (usable)
        Graphics_SetTexture(stage, Draw_DeviceTexture(id));
    else if (!entry)
        Graphics_SetTexture(stage, nullptr);
}
GFX_BUILTIN(F_TextureGetTexelWidth) {
    TexelSize(result, args, false);
}
GFX_BUILTIN(F_TextureGetTexelHeight) {
    TexelSize(result, args, true);
}
