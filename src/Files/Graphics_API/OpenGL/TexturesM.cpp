// Textures and renderbuffers of the OpenGL device: creation per surface format, uploads,
// read-back through framebuffer objects, multisample resolve and stage binding.
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics_API/OpenGL/GLDevice.h"
#include <algorithm>

namespace {
struct GLFormat {
    GLenum internal, format, type;
    bool compressed;
};

// The GL format of a surface format code; internal 0 for codes the device has no format for.
GLFormat GLFormatOf(int32_t code) {
    switch (code) {
    case 1:
    case 2:
        return {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, true};
    case 3:
    case 4:
        return {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, true};
    case 5:
        return {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, true};
    case SURFACE_RGBA8UNORM:
        return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, false};
    case SURFACE_R16FLOAT:
        return {GL_R16F, GL_RED, GL_HALF_FLOAT, false};
    case SURFACE_R32FLOAT:
        return {GL_R32F, GL_RED, GL_FLOAT, false};
    case SURFACE_RGBA4UNORM: // 16-bit texels: blue in bits 0-3, green 4-7, red 8-11, alpha 12-15
        return {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, false};
    case SURFACE_R8UNORM:
        return {GL_R8, GL_RED, GL_UNSIGNED_BYTE, false};
    case SURFACE_RG8UNORM:
        return {GL_RG8, GL_RG, GL_UNSIGNED_BYTE, false};
    case SURFACE_RGBA16FLOAT:
        return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, false};
    case SURFACE_RGBA32FLOAT:
        return {GL_RGBA32F, GL_RGBA, GL_FLOAT, false};
    case SURFACE_BC7:
        return {GL_COMPRESSED_RGBA_BPTC_UNORM, 0, 0, true};
    case kFormatDepth24Stencil8:
        return {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, false};
    default:
        return {0, 0, 0, false};
    }
}

// Texture uploads and creation use a unit of their own, so stage bindings stay as they are.
constexpr GLenum kScratchUnit = GL_TEXTURE0 + 15;
} // namespace

uint32_t GLDevice::FormatSupport(int32_t format) const {
    GLFormat f = GLFormatOf(format);
    if (!f.internal || format == kFormatDepth24Stencil8) return 0;
    if (f.compressed) {
        bool bptc = format == SURFACE_BC7;
        return (bptc ? m_bptc : m_s3tc) ? kFormatTexture2D | kFormatSample : 0;
    }
    return kFormatTexture2D | kFormatSample | kFormatRenderTarget | kFormatBlendable;
}

bool GLDevice::MultisampleSupported(int32_t format, int32_t samples) const {
    GLFormat f = GLFormatOf(format);
    return f.internal && !f.compressed && samples > 1 && samples <= m_maxSamples;
}

DeviceHandle GLDevice::CreateTexture(const TextureDesc& desc) {
    GLFormat f = GLFormatOf(desc.format);
    bool compressedOk = f.compressed && (desc.format == SURFACE_BC7 ? m_bptc : m_s3tc);
    if (!f.internal || (f.compressed && !compressedOk) || desc.width <= 0 || desc.height <= 0) {
        CheckHResult(GL_INVALID_ENUM, "glTexImage2D", __FILE__, __LINE__);
        return 0;
    }
    // Targets drawn only as targets (multisampled colour, depth) are renderbuffers.
    if (desc.format == kFormatDepth24Stencil8 || (desc.samples > 1 && !(desc.bind & kBindShaderResource))) {
        GLuint rb = 0;
        gl.GenRenderbuffers(1, &rb);
        gl.BindRenderbuffer(GL_RENDERBUFFER, rb);
        gl.RenderbufferStorageMultisample(GL_RENDERBUFFER, desc.samples > 1 ? desc.samples : 0, f.internal,
                                          desc.width, desc.height);
        gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
        DeviceHandle h = AddChecked("glRenderbufferStorageMultisample", __LINE__, Kind::Renderbuffer, rb,
                                    gl.DeleteRenderbuffers);
        if (h) m_objects[h - 1].desc = desc;
        return h;
    }
    GLuint tex = 0;
    gl.GenTextures(1, &tex);
    ActiveUnit(kScratchUnit);
    gl.BindTexture(GL_TEXTURE_2D, tex);
    int32_t levels = std::max(desc.levels, 1);
    int32_t w = desc.width, h = desc.height;
    // 8-bit RGBA is kept in the driver's own blue-first order (an unsized format with a BGRA layout
    // lets it choose so): a software rasterizer blends into and samples from that order on its
    // fast paths. Texels read and written as RGBA are converted on the way; the multisampled
    // targets (renderbuffers of a sized format) resolve only into their own layout.
    const bool blueFirst = desc.format == SURFACE_RGBA8UNORM && !(desc.bind & kBindResolve);
    const GLint internal = blueFirst ? GL_RGBA : static_cast<GLint>(f.internal);
    const GLenum layout = blueFirst ? GL_BGRA : f.format;
    for (int32_t level = 0; level < levels; ++level) {
        if (f.compressed) {
            GLsizei bytes = static_cast<GLsizei>(SurfaceFormat_ImageBytes(desc.format, w, h));
            gl.CompressedTexImage2D(GL_TEXTURE_2D, level, f.internal, w, h, 0, bytes, nullptr);
        } else {
            gl.TexImage2D(GL_TEXTURE_2D, level, internal, w, h, 0, layout, f.type, nullptr);
        }
        w = std::max(w / 2, 1);
        h = std::max(h / 2, 1);
    }
    // Complete with exactly the levels it has, whatever the sampler's mip filter.
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    DeviceHandle handle = AddChecked("glTexImage2D", __LINE__, Kind::Texture, tex, gl.DeleteTextures);
    if (handle) m_objects[handle - 1].desc = desc;
    return handle;
}

void GLDevice::ReleaseTexture(DeviceHandle h) {
    if (Get(h, Kind::Texture) || Get(h, Kind::Renderbuffer)) Remove(h);
}

void GLDevice::UpdateTexture(DeviceHandle h, int32_t level, int32_t x, int32_t y, int32_t w, int32_t hgt,
                             const void* pixels, int32_t rowPitch) {
    Object* o = Get(h, Kind::Texture);
    if (!o || !pixels || w <= 0 || hgt <= 0) return;
    MakeHeldClearsOf(h);
    GLFormat f = GLFormatOf(o->desc.format);
    ActiveUnit(kScratchUnit);
    gl.BindTexture(GL_TEXTURE_2D, o->name);
    if (f.compressed) {
        GLsizei bytes = static_cast<GLsizei>(static_cast<int64_t>(rowPitch) * ((hgt + 3) / 4));
        gl.CompressedTexSubImage2D(GL_TEXTURE_2D, level, x, y, w, hgt, f.internal, bytes, pixels);
    } else {
        int32_t bpp = SurfaceFormat_BytesPerPixel(o->desc.format);
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, rowPitch / bpp);
        gl.TexSubImage2D(GL_TEXTURE_2D, level, x, y, w, hgt, f.format, f.type, pixels);
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    gl.BindTexture(GL_TEXTURE_2D, 0);
    Check("glTexSubImage2D", __LINE__);
}

bool GLDevice::ReadTexture(DeviceHandle h, int32_t x, int32_t y, int32_t w, int32_t hgt, void* out,
                           int32_t rowPitch) {
    Object* o = Get(h, Kind::Texture);
    if (!o || !out) return false;
    MakeHeldClearsOf(h);
    GLFormat f = GLFormatOf(o->desc.format);
    if (f.compressed) return false;
    BindSingle(GL_READ_FRAMEBUFFER, h);
    if (gl.CheckFramebufferStatus(GL_READ_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return false;
    }
    int32_t bpp = SurfaceFormat_BytesPerPixel(o->desc.format);
    gl.PixelStorei(GL_PACK_ROW_LENGTH, rowPitch / bpp);
    gl.ReadPixels(x, y, w, hgt, f.format, f.type, out);
    gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return Check("glReadPixels", __LINE__);
}

void GLDevice::ResolveTexture(DeviceHandle multisampled, DeviceHandle target) {
    Object* from = Get(multisampled, Kind::Renderbuffer);
    Object* to = Get(target, Kind::Texture);
    if (!from || !to) return;
    MakeHeldClearsOf(multisampled);
    MakeHeldClearsOf(target);
    BlitWhole(multisampled, target, to->desc.width, to->desc.height);
}

bool GLDevice::CopyTexture(DeviceHandle from, DeviceHandle to) {
    Object* a = Get(from, Kind::Texture);
    Object* b = Get(to, Kind::Texture);
    if (!a || !b || a->desc.width != b->desc.width || a->desc.height != b->desc.height ||
        a->desc.format != b->desc.format || a->desc.samples > 1 || b->desc.samples > 1)
        return false;
    MakeHeldClearsOf(from);
    // Every texel of the target is written: a clear held for it would never show.
    ForgetHeldClearsOf(to);
    // Same size, format and orientation with the scissor off: the driver copies the rows as they
    // are, without drawing.
    BlitWhole(from, to, b->desc.width, b->desc.height);
    return true;
}

void GLDevice::BlitWhole(DeviceHandle from, DeviceHandle to, int32_t w, int32_t h) {
    SetScissorEnabled(false);
    BindSingle(GL_READ_FRAMEBUFFER, from);
    BindSingle(GL_DRAW_FRAMEBUFFER, to);
    gl.BlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    SetScissorEnabled(true);
    RestoreDrawFramebuffer();
    Check("glBlitFramebuffer", __LINE__);
}

void GLDevice::ActiveUnit(GLenum unit) {
    if (unit == m_activeUnit) return;
    m_activeUnit = unit;
    gl.ActiveTexture(unit);
}

void GLDevice::BindTexture(int32_t stage, DeviceHandle h) {
    if (stage < 0 || stage >= 8) return;
    Object* o = Get(h, Kind::Texture);
    GLuint name = o ? o->name : 0;
    if (m_stageTextures[stage] == name) return;
    m_stageTextures[stage] = name;
    ActiveUnit(GL_TEXTURE0 + static_cast<GLenum>(stage));
    gl.BindTexture(GL_TEXTURE_2D, name);
}
