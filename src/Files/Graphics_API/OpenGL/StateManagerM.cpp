// Blend, depth-stencil, rasterizer and sampler state of the OpenGL device.
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics_API/OpenGL/GLDevice.h"

namespace {
// Turns the engine's blend, depth-stencil, rasterizer and sampler descriptions into OpenGL state.
// Small lookup tables map each enum value to its GL constant by position, so a table must keep the
// order of its enum. The Apply methods send their state at once, and those for blend and
// depth-stencil also record write masks and test switches in device members. Samplers instead
// become GL objects behind device handles, which are created once and then bound to texture stages
// by handle.
GLenum Factor(BlendFactor f) {
    static const GLenum table[] = {GL_ZERO,
                                   GL_ONE,
                                   GL_SRC_COLOR,
                                   GL_ONE_MINUS_SRC_COLOR,
                                   GL_SRC_ALPHA,
                                   GL_ONE_MINUS_SRC_ALPHA,
                                   GL_DST_ALPHA,
                                   GL_ONE_MINUS_DST_ALPHA,
                                   GL_DST_COLOR,
                                   GL_ONE_MINUS_DST_COLOR,
                                   GL_SRC_ALPHA_SATURATE,
                                   GL_CONSTANT_COLOR,
                                   GL_ONE_MINUS_CONSTANT_COLOR};
    return table[static_cast<int>(f)];
}

// Subtract is source minus destination, reverse subtract the other way round.
GLenum Equation(BlendOp op) {
    static const GLenum table[] = {GL_FUNC_ADD, GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_SUBTRACT, GL_MIN, GL_MAX};
    return table[static_cast<int>(op)];
}

GLenum Compare(CompareFunc f) {
    static const GLenum table[] = {GL_NEVER,   GL_LESS,     GL_EQUAL,  GL_LEQUAL,
                                   GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return table[static_cast<int>(f)];
}

GLenum Stencil(StencilOp op) {
    static const GLenum table[] = {GL_KEEP, GL_ZERO,   GL_REPLACE,   GL_INCR,
                                   GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
    return table[static_cast<int>(op)];
}
} // namespace

void GLDevice::ApplyBlend(const BlendDesc& d) {
    if (d.enable)
        gl.Enable(GL_BLEND);
    else
        gl.Disable(GL_BLEND);
    gl.BlendFuncSeparate(Factor(d.srcColour), Factor(d.destColour), Factor(d.srcAlpha), Factor(d.destAlpha));
    // GL ignores the blend factors when the equation is GL_MIN or GL_MAX.
    gl.BlendEquationSeparate(Equation(d.colourOp), Equation(d.alphaOp));
    // With a zero constant, GL_CONSTANT_COLOR multiplies by 0 and GL_ONE_MINUS_CONSTANT_COLOR by
    // 1.
    gl.BlendColor(0, 0, 0, 0);
    m_colourMask = d.writeMask;
    // Bits 0 to 3 are red, green, blue and alpha: a mask of 7 writes the colour and keeps the
    // target's alpha.
    gl.ColorMask(d.writeMask & 1, (d.writeMask >> 1) & 1, (d.writeMask >> 2) & 1, (d.writeMask >> 3) & 1);
}

void GLDevice::ApplyDepthStencil(const DepthStencilDesc& d, uint32_t stencilRef) {
    // Compared before the members are overwritten, or no difference would ever be found;
    // DepthUseChanged then runs with the new values in place.
    const bool changed = m_depthTest != d.depthEnable || m_stencilTest != d.stencilEnable;
    m_depthTest = d.depthEnable;
    m_stencilTest = d.stencilEnable;
    if (changed) DepthUseChanged();
    if (d.depthEnable)
        gl.Enable(GL_DEPTH_TEST);
    else
        gl.Disable(GL_DEPTH_TEST);
    m_depthWrite = d.depthWrite;
    // With the depth test off, GL writes no depth in draws even when this mask is true.
    gl.DepthMask(d.depthWrite ? GL_TRUE : GL_FALSE);
    gl.DepthFunc(Compare(d.depthFunc));
    if (d.stencilEnable)
        gl.Enable(GL_STENCIL_TEST);
    else
        gl.Disable(GL_STENCIL_TEST);
    // The reference is cut to eight bits, so 0x1FF becomes 0xFF. GL applies the read mask to both
    // the reference and the stored value.
    gl.StencilFunc(Compare(d.stencilFunc), static_cast<GLint>(stencilRef & 0xFF), d.readMask);
    gl.StencilOp(Stencil(d.fail), Stencil(d.depthFail), Stencil(d.pass));
    m_stencilWriteMask = d.writeMask;
    // GL applies this mask to stencil clears as well as to draws.
    gl.StencilMask(d.writeMask);
}

void GLDevice::ApplyRasterizer(const RasterizerDesc& d) {
    gl.PolygonMode(GL_FRONT_AND_BACK, d.wireframe ? GL_LINE : GL_FILL);
    if (d.cull == CullMode::None) {
        gl.Disable(GL_CULL_FACE);
    } else {
        gl.Enable(GL_CULL_FACE);
        gl.CullFace(d.cull == CullMode::Front ? GL_FRONT : GL_BACK);
    }
}

DeviceHandle GLDevice::CreateSampler(const SamplerDesc& d) {
    GLuint s = 0;
    gl.GenSamplers(1, &s);
    GLenum min;
    // Anisotropic filtering overrides the min, mag and mip choices. Otherwise minLinear without
    // mipLinear gives GL_LINEAR_MIPMAP_NEAREST.
    if (d.anisotropic)
        min = GL_LINEAR_MIPMAP_LINEAR;
    else if (d.minLinear)
        min = d.mipLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST;
    else
        min = d.mipLinear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
    gl.SamplerParameteri(s, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(min));
    gl.SamplerParameteri(s, GL_TEXTURE_MAG_FILTER, d.anisotropic || d.magLinear ? GL_LINEAR : GL_NEAREST);
    gl.SamplerParameteri(s, GL_TEXTURE_WRAP_S, d.wrapU ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    gl.SamplerParameteri(s, GL_TEXTURE_WRAP_T, d.wrapV ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    gl.SamplerParameteri(s, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    gl.SamplerParameterf(s, GL_TEXTURE_LOD_BIAS, d.lodBias);
    gl.SamplerParameterf(s, GL_TEXTURE_MIN_LOD, d.minLod);
    gl.SamplerParameterf(s, GL_TEXTURE_MAX_LOD, d.maxLod);
    if (m_anisotropy) {
        // Clamped to the range from 1 to the device limit: with a limit of 8, a request for 16
        // gives 8 and one for 0 gives 1.
        float a = d.anisotropic ? static_cast<float>(d.maxAnisotropy) : 1.0f;
        gl.SamplerParameterf(s, GL_TEXTURE_MAX_ANISOTROPY,
                             a < 1                 ? 1.0f
                             : a > m_maxAnisotropy ? m_maxAnisotropy
                                                   : a);
    }
    return AddChecked("glSamplerParameter", __LINE__, Kind::Sampler, s, gl.DeleteSamplers);
}

void GLDevice::ReleaseSampler(DeviceHandle h) {
    if (Get(h, Kind::Sampler)) Remove(h);
}

void GLDevice::BindSampler(int32_t stage, DeviceHandle h) {
    Object* o = Get(h, Kind::Sampler);
    // Name 0 unbinds the sampler, and the texture's own parameters apply again.
    const GLuint name = o ? o->name : 0;
    if (stage >= 0 && stage < 8) {
        if (m_stageSamplers[stage] == name) return;
        m_stageSamplers[stage] = name;
    }
    // Takes the plain unit number and ignores the active unit, so unlike BindTexture it needs no
    // ActiveUnit call.
    gl.BindSampler(static_cast<GLuint>(stage), name);
}
