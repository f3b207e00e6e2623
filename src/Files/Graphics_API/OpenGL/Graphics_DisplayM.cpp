// The context, the object table, framebuffer objects and presentation of the OpenGL device.
#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics_API/OpenGL/GLDevice.h"
#include <SDL.h>
#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <link.h>

namespace {
bool HasExtension(const char* name) {
    GLint n = 0;
    gl.GetIntegerv(GL_NUM_EXTENSIONS, &n);
    for (GLint i = 0; i < n; ++i) {
        const char* e = reinterpret_cast<const char*>(gl.GetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (e && strcmp(e, name) == 0) return true;
    }
    return false;
}
} // namespace

void GL_SetWindowAttributes() {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // The back buffer only receives the finished frame: no depth, stencil or samples of its own.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
}

void GL_KeepDriverLoaded() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const char* name = info->dlpi_name;
            if (name && (strstr(name, "_dri.so") || strstr(name, "mesa") || strstr(name, "libLLVM") ||
                         strstr(name, "libgallium") || strstr(name, "libglapi")))
                dlopen(name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

GraphicsDevice* GL_CreateDevice(void* sdlWindow) {
    return GLDevice::Create(static_cast<SDL_Window*>(sdlWindow));
}

GLDevice* GLDevice::Create(SDL_Window* window) {
    if (!window) return nullptr;
    GLDevice* device = new GLDevice;
    if (!device->Init(window)) {
        delete device;
        return nullptr;
    }
    return device;
}

bool GLDevice::Init(SDL_Window* window) {
    m_window = window;
    GL_SetWindowAttributes();
    m_context = SDL_GL_CreateContext(window);
    if (!m_context) {
        DebugConsole->Output("OpenGL: no 3.3 core context: %s\n", SDL_GetError());
        return false;
    }
    SDL_GL_MakeCurrent(window, static_cast<SDL_GLContext>(m_context));
    GL_KeepDriverLoaded();
    const char* missing = "";
    if (!GL_LoadFunctions(&missing)) {
        // Only the clip-control entry point may be missing on a 3.3 driver; it is required all the same.
        DebugConsole->Output("OpenGL: the driver lacks %s\n", missing);
        return false;
    }
    GLint major = 0, minor = 0;
    gl.GetIntegerv(GL_MAJOR_VERSION, &major);
    gl.GetIntegerv(GL_MINOR_VERSION, &minor);
    if (major * 10 + minor < 45 && !HasExtension("GL_ARB_clip_control")) {
        DebugConsole->Output("OpenGL: the driver lacks ARB_clip_control\n");
        return false;
    }
    const char* renderer = reinterpret_cast<const char*>(gl.GetString(GL_RENDERER));
    const char* version = reinterpret_cast<const char*>(gl.GetString(GL_VERSION));
    std::string r = renderer ? renderer : "";
    m_software = r.find("llvmpipe") != std::string::npos || r.find("softpipe") != std::string::npos ||
                 r.find("Software") != std::string::npos || r.find("swrast") != std::string::npos;
    if (m_software) SetTriangleRun(4092);
    m_description = std::string("OpenGL: Using ") + (m_software ? "software" : "hardware") + " device (" + r +
                    ", " + (version ? version : "") + ")\n";
    m_s3tc = HasExtension("GL_EXT_texture_compression_s3tc");
    m_bptc = major * 10 + minor >= 42 || HasExtension("GL_ARB_texture_compression_bptc");
    m_anisotropy = major * 10 + minor >= 46 || HasExtension("GL_ARB_texture_filter_anisotropic") ||
                   HasExtension("GL_EXT_texture_filter_anisotropic");
    if (m_anisotropy) gl.GetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &m_maxAnisotropy);
    gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &m_maxTextureSize);
    gl.GetIntegerv(GL_MAX_SAMPLES, &m_maxSamples);
    gl.GetIntegerv(GL_MAX_VIEWPORT_DIMS, m_maxViewport);
    // Viewport corners stay within the bounds range (GL 4.1); before it, within the largest size.
    m_viewportBounds[0] = -static_cast<float>(std::max(m_maxViewport[0], m_maxViewport[1]));
    m_viewportBounds[1] = -m_viewportBounds[0];
    if (major * 10 + minor >= 41) gl.GetFloatv(GL_VIEWPORT_BOUNDS_RANGE, m_viewportBounds);
    // Top-left origin and depth 0..1: matrices, viewports, texture rows and read-back as designed.
    gl.ClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    // Clockwise triangles (as seen on the picture) are front faces; the upper-left origin flips
    // the facing test along with y, so GL's clockwise is the picture's.
    gl.FrontFace(GL_CW);
    gl.Enable(GL_SCISSOR_TEST);
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.GenVertexArrays(1, &m_emptyVertexArray);
    m_objects.reserve(256);
    return Check("GLDevice::Init", __LINE__);
}

GLDevice::~GLDevice() {
    if (!m_context) return;
    SDL_GL_MakeCurrent(m_window, static_cast<SDL_GLContext>(m_context));
    for (auto& f : m_framebuffers)
        gl.DeleteFramebuffers(1, &f.second);
    for (DeviceHandle h = 1; h <= m_objects.size(); ++h)
        if (m_objects[h - 1].kind != Kind::Free) Remove(h);
    if (m_emptyVertexArray) gl.DeleteVertexArrays(1, &m_emptyVertexArray);
    SDL_GL_MakeCurrent(m_window, nullptr);
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(m_context));
}

bool GLDevice::Check(const char* call, int32_t line) {
    GLenum error = gl.GetError();
    if (error == GL_NO_ERROR) return true;
    while (gl.GetError() != GL_NO_ERROR) {
    }
    CheckHResult(error, call, __FILE__, line);
    return false;
}

DeviceHandle GLDevice::Add(Kind kind, GLuint name) {
    DeviceHandle h;
    if (!m_free.empty()) {
        h = m_free.back();
        m_free.pop_back();
    } else {
        m_objects.emplace_back();
        h = static_cast<DeviceHandle>(m_objects.size());
    }
    m_objects[h - 1] = Object{};
    m_objects[h - 1].kind = kind;
    m_objects[h - 1].name = name;
    return h;
}

DeviceHandle GLDevice::AddChecked(const char* call, int32_t line, Kind kind, GLuint name,
                                  PFNGLDELETETEXTURESPROC destroy) {
    if (Check(call, line)) return Add(kind, name);
    destroy(1, &name);
    return 0;
}

void GLDevice::Remove(DeviceHandle h) {
    Object& o = m_objects[h - 1];
    // A target going away takes its held clears with it: nothing can see them any more.
    ForgetHeldClearsOf(h);
    switch (o.kind) {
    case Kind::Texture:
        ForgetFramebuffersOf(h);
        for (GLuint& s : m_stageTextures)
            if (s == o.name) s = 0;
        gl.DeleteTextures(1, &o.name);
        break;
    case Kind::Renderbuffer:
        ForgetFramebuffersOf(h);
        gl.DeleteRenderbuffers(1, &o.name);
        break;
    case Kind::Sampler:
        for (GLuint& s : m_stageSamplers) // deleting unbinds it, and its name may come back
            if (s == o.name) s = 0;
        gl.DeleteSamplers(1, &o.name);
        break;
    case Kind::Buffer:
        for (GLuint& b : m_uniformBlocks)
            if (b == o.name) b = 0;
        gl.DeleteBuffers(1, &o.name);
        for (Object& layout : m_objects) // layouts forget where they pointed
            if (layout.kind == Kind::Layout && layout.boundBuffer == h) layout.boundBuffer = 0;
        break;
    case Kind::Program:
        if (m_program == o.name) {
            m_program = 0;
            gl.UseProgram(0);
        }
        gl.DeleteProgram(o.name);
        break;
    case Kind::Layout:
        if (m_vertexArray == o.name) {
            m_vertexArray = 0;
            gl.BindVertexArray(0);
        }
        gl.DeleteVertexArrays(1, &o.name);
        break;
    case Kind::Free:
        return;
    }
    o = Object{};
    m_free.push_back(h);
}

GLDevice::Object* GLDevice::Get(DeviceHandle h, Kind kind) {
    if (h == 0 || h > m_objects.size() || m_objects[h - 1].kind != kind) return nullptr;
    return &m_objects[h - 1];
}

bool GLDevice::TargetKey::operator<(const TargetKey& o) const {
    return memcmp(h, o.h, sizeof h) < 0;
}

GLuint GLDevice::FramebufferFor(const TargetKey& key) {
    auto it = m_framebuffers.find(key);
    if (it != m_framebuffers.end()) return it->second;
    GLuint fbo = 0;
    gl.GenFramebuffers(1, &fbo);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    GLenum buffers[4] = {GL_NONE, GL_NONE, GL_NONE, GL_NONE};
    for (int32_t i = 0; i < 5; ++i) {
        DeviceHandle h = key.h[i];
        if (!h || h > m_objects.size()) continue;
        const Object& o = m_objects[h - 1];
        GLenum point = i < 4 ? GL_COLOR_ATTACHMENT0 + i : GL_DEPTH_STENCIL_ATTACHMENT;
        if (o.kind == Kind::Texture)
            gl.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, point, GL_TEXTURE_2D, o.name, 0);
        else if (o.kind == Kind::Renderbuffer)
            gl.FramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, point, GL_RENDERBUFFER, o.name);
        else
            continue;
        if (i < 4) buffers[i] = point;
    }
    gl.DrawBuffers(4, buffers);
    GLenum status = gl.CheckFramebufferStatus(GL_DRAW_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        CheckHResult(status, "glCheckFramebufferStatus", __FILE__, __LINE__);
    m_framebuffers[key] = fbo;
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, m_drawFramebuffer);
    return fbo;
}

void GLDevice::BindSingle(GLenum binding, DeviceHandle h) {
    TargetKey key = {};
    const Object* o = h && h <= m_objects.size() ? &m_objects[h - 1] : nullptr;
    if (o && o->desc.format == kFormatDepth24Stencil8)
        key.h[4] = h;
    else
        key.h[0] = h;
    GLuint fbo = h ? FramebufferFor(key) : 0;
    gl.BindFramebuffer(binding, fbo);
    if (binding == GL_READ_FRAMEBUFFER) gl.ReadBuffer(h ? GL_COLOR_ATTACHMENT0 : GL_BACK);
}

void GLDevice::RestoreDrawFramebuffer() {
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, m_drawFramebuffer);
}

void GLDevice::ForgetFramebuffersOf(DeviceHandle h) {
    for (auto it = m_framebuffers.begin(); it != m_framebuffers.end();) {
        const TargetKey& k = it->first;
        if (std::find(std::begin(k.h), std::end(k.h), h) == std::end(k.h)) {
            ++it;
            continue;
        }
        // The targets drawn into lose one of theirs (the depth buffer too, attached or not).
        if (m_drawFramebuffer == it->second ||
            std::find(std::begin(m_drawKey.h), std::end(m_drawKey.h), h) != std::end(m_drawKey.h)) {
            m_drawFramebuffer = 0;
            m_drawKey = {};
            m_depthAttached = false;
            gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        }
        gl.DeleteFramebuffers(1, &it->second);
        it = m_framebuffers.erase(it);
    }
}

void GLDevice::SetRenderTargets(const DeviceHandle colour[4], DeviceHandle depth) {
    TargetKey key = {{colour[0], colour[1], colour[2], colour[3], depth}};
    bool none = !colour[0] && !colour[1] && !colour[2] && !colour[3] && !depth;
    m_drawKey = none ? TargetKey{} : key;
    m_drawFramebuffer = FramebufferForDraws();
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, m_drawFramebuffer);
}

// The targets' framebuffer, with the depth buffer attached only while draws test depth or stencil:
// a draw that tests neither leaves it alone, and without it a software rasterizer takes its
// colour-only paths. Colour-less targets keep their depth.
GLuint GLDevice::FramebufferForDraws() {
    TargetKey key = m_drawKey;
    if (!m_depthTest && !m_stencilTest && (key.h[0] || key.h[1] || key.h[2] || key.h[3])) key.h[4] = 0;
    m_depthAttached = key.h[4] != 0;
    const TargetKey none = {};
    return memcmp(&key, &none, sizeof key) == 0 ? 0 : FramebufferFor(key);
}

void GLDevice::DepthUseChanged() {
    const GLuint fbo = FramebufferForDraws();
    if (fbo == m_drawFramebuffer) return;
    m_drawFramebuffer = fbo;
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
}

void GLDevice::SetScissorEnabled(bool on) {
    if (on == m_scissorEnabled) return;
    m_scissorEnabled = on;
    if (on)
        gl.Enable(GL_SCISSOR_TEST);
    else
        gl.Disable(GL_SCISSOR_TEST);
}

// A clear is held until something needs the target's pixels: a draw into it or sampling it, a
// read, an upload, a resolve or the present's copy. A clear that the next draw into the target
// follows is then made in the same batch of the driver's work as that draw, rather than in a
// batch of its own between framebuffer switches (a software rasterizer wakes all its threads for
// each batch and waits for them); a later clear of the same target replaces it, as it would have
// covered it.
void GLDevice::ClearRenderTarget(DeviceHandle target, const float rgba[4]) {
    if (target && (Get(target, Kind::Texture) || Get(target, Kind::Renderbuffer))) {
        HoldClear({target, false, {rgba[0], rgba[1], rgba[2], rgba[3]}, 0});
        return;
    }
    ClearColourNow(target, rgba); // the back buffer, or a handle the device reports as it is
}

void GLDevice::ClearDepthStencil(DeviceHandle depth, float z, uint8_t stencil) {
    if (Get(depth, Kind::Renderbuffer)) HoldClear({depth, true, {z, 0, 0, 0}, stencil});
}

void GLDevice::HoldClear(const HeldClear& clear) {
    for (HeldClear& c : m_heldClears)
        if (c.target == clear.target && c.depth == clear.depth) {
            c = clear;
            return;
        }
    m_heldClears.push_back(clear);
}

void GLDevice::MakeClear(const HeldClear& c) {
    if (c.depth)
        ClearDepthNow(c.target, c.rgba[0], c.stencil);
    else
        ClearColourNow(c.target, c.rgba);
}

// Makes (and forgets) the held clears that `needed` picks; the rest stay held.
template <typename Needed> void GLDevice::MakeHeldClearsIf(Needed needed) {
    for (size_t i = 0; i < m_heldClears.size();) {
        const HeldClear c = m_heldClears[i];
        if (!needed(c)) {
            ++i;
            continue;
        }
        m_heldClears.erase(m_heldClears.begin() + static_cast<std::ptrdiff_t>(i));
        MakeClear(c);
    }
}

void GLDevice::ForgetHeldClearsOf(DeviceHandle h) {
    m_heldClears.erase(std::remove_if(m_heldClears.begin(), m_heldClears.end(),
                                      [h](const HeldClear& c) { return c.target == h; }),
                       m_heldClears.end());
}

void GLDevice::MakeHeldClearsOf(DeviceHandle h) {
    MakeHeldClearsIf([h](const HeldClear& c) { return c.target == h; });
}

void GLDevice::MakeHeldClearsForDraw() {
    MakeHeldClearsIf([this](const HeldClear& c) {
        // A draw with depth and stencil tests off neither reads nor writes the depth buffer: its
        // clear waits for a draw that does (2D drawing never needs it made at all).
        if (c.depth) return m_drawFramebuffer && m_depthAttached && m_drawKey.h[4] == c.target;
        for (int32_t k = 0; k < 4; ++k)
            if (m_drawFramebuffer && m_drawKey.h[k] == c.target) return true;
        const Object& o = m_objects[c.target - 1]; // held clears are of live objects
        if (o.kind != Kind::Texture) return false;
        for (GLuint s : m_stageTextures)
            if (s == o.name) return true;
        return false;
    });
}

void GLDevice::ClearColourNow(DeviceHandle target, const float rgba[4]) {
    // A clear of a target ignores the scissor and the write mask.
    SetScissorEnabled(false);
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // A target of the bound framebuffer is cleared where it is: switching framebuffers makes a
    // software rasterizer end its batch of work there and start another, twice per clear.
    int32_t bound = -1;
    for (int32_t i = 0; target && m_drawFramebuffer && i < 4 && bound < 0; ++i)
        if (m_drawKey.h[i] == target) bound = i;
    if (bound >= 0) {
        gl.ClearBufferfv(GL_COLOR, bound, rgba);
    } else {
        BindSingle(GL_DRAW_FRAMEBUFFER, target);
        if (!target) {
            GLenum back = GL_BACK;
            gl.DrawBuffers(1, &back);
        }
        gl.ClearBufferfv(GL_COLOR, 0, rgba);
    }
    gl.ColorMask(m_colourMask & 1, (m_colourMask >> 1) & 1, (m_colourMask >> 2) & 1, (m_colourMask >> 3) & 1);
    SetScissorEnabled(true);
    if (bound < 0) RestoreDrawFramebuffer();
}

void GLDevice::ClearDepthNow(DeviceHandle depth, float z, uint8_t stencil) {
    SetScissorEnabled(false);
    gl.DepthMask(GL_TRUE);
    gl.StencilMask(0xFF);
    // Cleared where it is, as colour.
    const bool bound = m_drawFramebuffer && m_depthAttached && m_drawKey.h[4] == depth;
    if (!bound) BindSingle(GL_DRAW_FRAMEBUFFER, depth);
    gl.ClearBufferfi(GL_DEPTH_STENCIL, 0, z, stencil);
    gl.DepthMask(m_depthWrite ? GL_TRUE : GL_FALSE);
    gl.StencilMask(m_stencilWriteMask);
    SetScissorEnabled(true);
    if (!bound) RestoreDrawFramebuffer();
}

// The guard band. A primitive reaching past the viewport is clipped against it, and a software
// rasterizer's geometry stage then sends the whole run of primitives it belongs to down its slow
// per-primitive path (a sprite half off the view slows every sprite batched with it). The runner's
// own programs scale their clip-space x and y by kw_Guard (1/2 or 1/4), and the GL viewport is made
// as many times larger about the same centre: every vertex lands on the same pixel as before (the
// factors are powers of two, so the arithmetic is exact), primitives are clipped only far outside
// the view, and the scissor, always the asked-for scissor within the viewport, keeps the pixels
// inside. Programs from user sources draw with the viewport as asked.
void GLDevice::SetViewport(int32_t x, int32_t y, int32_t w, int32_t h) {
    m_viewport[0] = x;
    m_viewport[1] = y;
    m_viewport[2] = std::max(w, 0);
    m_viewport[3] = std::max(h, 0);
    m_viewportSet = true;
    ViewportChanged();
}

void GLDevice::ViewportChanged() {
    for (int32_t axis = 0; axis < 2; ++axis) {
        const int64_t at = m_viewport[axis], size = m_viewport[axis + 2];
        float factor = 1;
        for (int64_t g : {4, 2}) {
            // Even sizes only: the enlarged viewport's corner must be a whole pixel.
            const int64_t margin = (g - 1) * size / 2;
            if (m_guardBand && size > 0 && size % 2 == 0 && size * g <= m_maxViewport[axis] &&
                static_cast<float>(at - margin) >= m_viewportBounds[0] &&
                static_cast<float>(at + size + margin) <= m_viewportBounds[1]) {
                factor = static_cast<float>(g);
                break;
            }
        }
        m_viewportGuard[axis] = factor;
    }
    // Made again for the next draw.
    m_appliedGuard[0] = m_appliedGuard[1] = 0;
    ApplyScissor();
}

void GLDevice::ApplyGuard(const Object& program) {
    static const float kNone[2] = {1, 1};
    const float* want = program.guardLocation >= 0 ? m_viewportGuard : kNone;
    if (want[0] != m_appliedGuard[0] || want[1] != m_appliedGuard[1]) {
        m_appliedGuard[0] = want[0];
        m_appliedGuard[1] = want[1];
        const int32_t mx = static_cast<int32_t>((want[0] - 1) * static_cast<float>(m_viewport[2]) / 2),
                      my = static_cast<int32_t>((want[1] - 1) * static_cast<float>(m_viewport[3]) / 2);
        gl.Viewport(m_viewport[0] - mx, m_viewport[1] - my, m_viewport[2] + 2 * mx, m_viewport[3] + 2 * my);
    }
    if (program.guardLocation >= 0 && (program.guard[0] != want[0] || program.guard[1] != want[1])) {
        Object& p = const_cast<Object&>(program);
        p.guard[0] = want[0];
        p.guard[1] = want[1];
        gl.Uniform2f(program.guardLocation, 1 / want[0], 1 / want[1]);
    }
}

void GLDevice::SetScissor(int32_t x, int32_t y, int32_t w, int32_t h) {
    m_scissor[0] = x;
    m_scissor[1] = y;
    m_scissor[2] = std::max(w, 0);
    m_scissor[3] = std::max(h, 0);
    ApplyScissor();
}

void GLDevice::ApplyScissor() {
    if (!m_viewportSet) { // GL's own viewport, the whole window, holds the scissor anyway
        gl.Scissor(m_scissor[0], m_scissor[1], m_scissor[2], m_scissor[3]);
        return;
    }
    const int64_t x0 = std::max(m_scissor[0], m_viewport[0]), y0 = std::max(m_scissor[1], m_viewport[1]);
    const int64_t x1 =
        std::min<int64_t>(int64_t{m_scissor[0]} + m_scissor[2], int64_t{m_viewport[0]} + m_viewport[2]);
    const int64_t y1 =
        std::min<int64_t>(int64_t{m_scissor[1]} + m_scissor[3], int64_t{m_viewport[1]} + m_viewport[3]);
    gl.Scissor(static_cast<GLint>(x0), static_cast<GLint>(y0),
               static_cast<GLsizei>(std::max<int64_t>(x1 - x0, 0)),
               static_cast<GLsizei>(std::max<int64_t>(y1 - y0, 0)));
}

void GLDevice::DrawToBackBuffer(DeviceHandle windowTarget, int32_t width, int32_t height, bool linear) {
    MakeHeldClearsOf(windowTarget);
    int32_t dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(m_window, &dw, &dh);
    SetScissorEnabled(false);
    BindSingle(GL_READ_FRAMEBUFFER, windowTarget);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Row 0 of the window target is the top of the picture; row 0 of the back buffer is its bottom.
    gl.BlitFramebuffer(0, 0, width, height, 0, dh, dw, 0, GL_COLOR_BUFFER_BIT,
                       linear ? GL_LINEAR : GL_NEAREST);
    SetScissorEnabled(true);
    RestoreDrawFramebuffer();
    Check("glBlitFramebuffer", __LINE__);
}

uint32_t GLDevice::Present(int32_t syncInterval) {
    if (syncInterval != m_swapInterval) {
        SDL_GL_SetSwapInterval(syncInterval);
        m_swapInterval = syncInterval;
    }
    SDL_GL_SwapWindow(m_window);
    m_unflushedVertices = 0;
    if (m_lose) {
        m_lose = false;
        return kDeviceLost;
    }
    GLenum error = gl.GetError();
    return error == GL_CONTEXT_LOST ? kDeviceLost : kDeviceOk;
}

void GLDevice::ResizeBackBuffer(int32_t width, int32_t height) {
    m_backBufferWidth = width;
    m_backBufferHeight = height;
    const float black[4] = {0, 0, 0, 1};
    ClearRenderTarget(0, black);
}

void GLDevice::Finish() {
    // Everything asked for so far, done; a held depth clear stays held until a draw uses that depth.
    MakeHeldClearsIf([](const HeldClear& c) { return !c.depth; });
    gl.Finish();
}
