// The OpenGL device: a GL 3.3 core context with ARB_clip_control on the SDL window (the offscreen
// driver headless). glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE) keeps the top-left, zero-to-one
// conventions, and every drawing goes into framebuffer objects, so texture row 0 is the top row
// and viewports, scissors and read-back count from the top as the platform-free halves expect;
// present is a y-flipped blit into the default framebuffer and a swap.
//
// Handles index one table of GL objects (textures, renderbuffers, samplers, buffers, programs,
// input layouts). Framebuffer objects are made per set of attachments and cached.
#pragma once
#include "Files/Graphics/Graphics_Device.h"
#include "Files/Graphics_API/OpenGL/Graphics_FunctionsM.h"
#include <map>
#include <string>
#include <vector>

struct SDL_Window;

class GLDevice : public GraphicsDevice {
  public:
    // Makes a context on the window (which must have been made for OpenGL); null when the driver
    // cannot give a 3.3 core context with clip control.
    static GLDevice* Create(SDL_Window* window);
    ~GLDevice() override;

    const char* Description() const override { return m_description.c_str(); }
    int32_t MaxTextureSize() const override { return m_maxTextureSize; }
    uint32_t FormatSupport(int32_t format) const override;
    bool MultisampleSupported(int32_t format, int32_t samples) const override;

    GRAPHICS_DEVICE_OPERATIONS
    void Finish() override;
    void SimulateDeviceLoss() override { m_lose = true; }

    bool IsSoftware() const { return m_software; }
    // Whether textures of a single level are sampled without the sampler's mip filter (on unless
    // turned off, which only tests do to compare with the sampler as it stands).
    // Whether the runner's own programs draw with a guard band (see SetViewport; on unless turned
    // off, which only tests do to compare with the viewport's own clipping).
    void SetGuardBand(bool on) {
        m_guardBand = on;
        ViewportChanged();
    }
    // Triangle lists are drawn in runs of at most this many vertices (0: whole). A software
    // rasterizer's geometry stage takes the two triangles of an axis-aligned quad for one rectangle
    // (no shared diagonal to cover twice, one primitive to set up) only in draws of at most 4,096
    // vertices, so on one the batch's long lists go in runs of whole quads below that: a third less
    // work for sprites. Tests set it to compare with whole draws.
    void SetTriangleRun(uint32_t vertices) { m_triangleRun = vertices - vertices % 6; }

  private:
    enum class Kind : uint8_t { Free, Texture, Renderbuffer, Sampler, Buffer, Program, Layout };
    struct Object {
        Kind kind = Kind::Free;
        GLuint name = 0;
        TextureDesc desc = {};              // textures and renderbuffers
        GLenum target = 0;                  // buffers: the binding they use
        std::vector<InputElement> elements; // layouts
        GLint guardLocation = -1;           // programs: where kw_Guard is (-1: the program has none)
        float guard[2] = {1, 1};            // programs: the guard factors kw_Guard was given
        DeviceHandle boundBuffer = 0;       // layouts: the buffer and base offset the attributes point at
        uint32_t boundStride = 0, boundBase = 0;
    };
    // One set of attachments: 4 colour handles and a depth handle.
    struct TargetKey {
        DeviceHandle h[5];
        bool operator<(const TargetKey& o) const;
    };

    GLDevice() = default;
    bool Init(SDL_Window* window);
    DeviceHandle Add(Kind kind, GLuint name);
    Object* Get(DeviceHandle h, Kind kind);
    // Deletes the GL object of a handle and frees the handle.
    void Remove(DeviceHandle h);
    GLuint FramebufferFor(const TargetKey& key);
    // Binds a framebuffer with only this attachment to GL_READ_FRAMEBUFFER or GL_DRAW_FRAMEBUFFER.
    void BindSingle(GLenum binding, DeviceHandle h);
    void RestoreDrawFramebuffer();
    GLuint FramebufferForDraws();
    // Rebinds the targets when the depth-stencil state takes the depth buffer into use or out of it.
    void DepthUseChanged();
    // Copies the whole colour of one target into another (w x h, nearest, scissor off).
    void BlitWhole(DeviceHandle from, DeviceHandle to, int32_t w, int32_t h);
    void ForgetFramebuffersOf(DeviceHandle h);
    // A clear not yet made: of a colour target (rgba), or of a depth-stencil target (z in rgba[0]).
    struct HeldClear {
        DeviceHandle target;
        bool depth;
        float rgba[4];
        uint8_t stencil;
    };
    void HoldClear(const HeldClear& clear);
    void MakeClear(const HeldClear& clear);
    // Makes the held clears of a target (before it is read, written or released otherwise).
    void MakeHeldClearsOf(DeviceHandle h);
    // Drops them instead (a target released, or wholly overwritten).
    void ForgetHeldClearsOf(DeviceHandle h);
    // Makes the held clears of the targets a draw writes or samples.
    void MakeHeldClearsForDraw();
    template <typename Needed> void MakeHeldClearsIf(Needed needed);
    void ClearColourNow(DeviceHandle target, const float rgba[4]);
    void ClearDepthNow(DeviceHandle depth, float z, uint8_t stencil);
    void UseProgram(GLuint program);
    // glActiveTexture when the unit is not already the active one.
    void ActiveUnit(GLenum unit);
    void SetScissorEnabled(bool on);
    // The guard factors the viewport allows, and the GL viewport and scissor for the factors asked for.
    void ViewportChanged();
    void ApplyGuard(const Object& program);
    void ApplyScissor();
    GLuint CompileProgram(const ProgramSource& source, std::string* log, int32_t* stage);
    // Reports GL errors raised since the last call (CheckHResult); false when there was one.
    bool Check(const char* call, int32_t line);
    // Adds an object just made when the calls making it raised no error; else deletes it (with the
    // matching glDelete*) and answers 0.
    DeviceHandle AddChecked(const char* call, int32_t line, Kind kind, GLuint name,
                            PFNGLDELETETEXTURESPROC destroy);

    SDL_Window* m_window = nullptr;
    void* m_context = nullptr;
    std::string m_description;
    std::string m_log;
    bool m_software = false;
    bool m_lose = false;
    bool m_guardBand = true;
    uint32_t m_triangleRun = 0;                    // see SetTriangleRun
    int32_t m_viewport[4] = {}, m_scissor[4] = {}; // as asked for
    bool m_viewportSet = false;
    float m_viewportGuard[2] = {1, 1}; // the factors the viewport allows
    float m_appliedGuard[2] = {1, 1};  // the factors the GL viewport has now
    int32_t m_maxViewport[2] = {0, 0};
    float m_viewportBounds[2] = {0, 0};
    bool m_s3tc = false, m_bptc = false, m_anisotropy = false;
    float m_maxAnisotropy = 1.0f;
    int32_t m_maxTextureSize = 2048;
    int32_t m_maxSamples = 0;
    int32_t m_swapInterval = -1;
    std::vector<Object> m_objects;
    std::vector<DeviceHandle> m_free;
    std::map<TargetKey, GLuint> m_framebuffers;
    GLuint m_drawFramebuffer = 0; // what SetRenderTargets bound
    TargetKey m_drawKey = {};     // its attachments (all 0 for the back buffer)
    std::vector<HeldClear> m_heldClears;
    GLuint m_program = 0;
    GLuint m_vertexArray = 0;
    // Vertices drawn since the driver last had the work handed on (see Draw).
    uint32_t m_unflushedVertices = 0;
    GLuint m_stageTextures[8] = {};
    GLenum m_activeUnit = GL_TEXTURE0; // a new context's
    GLuint m_stageSamplers[8] = {};
    GLuint m_uniformBlocks[16] = {}; // the buffer at each uniform-block binding point
    GLuint m_emptyVertexArray = 0;
    uint8_t m_colourMask = 15;
    bool m_depthWrite = true;
    bool m_depthTest = false, m_stencilTest = false; // as the last depth-stencil state set them
    bool m_depthAttached = false;                    // the bound framebuffer has m_drawKey's depth
    uint8_t m_stencilWriteMask = 0xFF;
    bool m_scissorEnabled = true;
    int32_t m_backBufferWidth = 0, m_backBufferHeight = 0;
};

// The device factory the SDL shell installs (g_CreateGraphicsDevice).
GraphicsDevice* GL_CreateDevice(void* sdlWindow);
// Sets the context attributes that windows for OpenGL need; called before the window is made.
void GL_SetWindowAttributes();
// Keeps the OpenGL driver's libraries loaded for the life of the process once a window or context
// loaded them: a relaunch or a device made again reuses them rather than loading them anew, and
// what the driver keeps allocated stays attributable to it (leak checkers name its library).
void GL_KeepDriverLoaded();
