// The graphics device: the one seam between the platform-free halves of the back end (render
// states, the draw batch, view state, texture and render-target records) and a device layer.
// The OpenGL layer (Files/Graphics_API/OpenGL) draws; the recording device (Graphics_Recording)
// logs every call and keeps textures in memory, so the platform-free halves run without a GPU.
//
// The calls mirror what the back end asks of a device: state descriptions applied as a whole,
// textures with their shader and target views, buffers, input layouts, programs and draws.
// Objects are named by handles (0 = none) that only the device that made them understands.
// Coordinates follow the top-left, zero-to-one conventions throughout: row 0 of every texture and
// target is its top row, viewports and scissor rectangles count from the top.
#pragma once
#include <cstdint>

using DeviceHandle = uint32_t;

// Results of device calls, passed to CheckHResult (Graphics_Display.h). 0 is success; failures
// carry the device layer's own error code (OpenGL error enums), device loss its own code.
constexpr uint32_t kDeviceOk = 0;
constexpr uint32_t kDeviceLost = 0x0507;           // the context was lost (GL_CONTEXT_LOST)
constexpr uint32_t kDeviceInvalidCall = 0x0502;    // a call the device refused (GL_INVALID_OPERATION)
constexpr uint32_t kDeviceOutOfMemory = 0x0505;    // GL_OUT_OF_MEMORY
constexpr uint32_t kDeviceBadFramebuffer = 0x8CDD; // a target set the device cannot draw into

// ---------------------------------------------------------------------------------------------
// State descriptions (what the state translation layer builds from the numbered render states)

enum class BlendFactor : uint8_t {
    Zero,
    One,
    SrcColour,
    InvSrcColour,
    SrcAlpha,
    InvSrcAlpha,
    DestAlpha,
    InvDestAlpha,
    DestColour,
    InvDestColour,
    SrcAlphaSaturate,
    Constant,    // the blend factor (always 0, 0, 0, 0)
    InvConstant, // one minus it
};
enum class BlendOp : uint8_t { Add, RevSubtract, Subtract, Min, Max };
enum class CompareFunc : uint8_t { Never, Less, Equal, LessEqual, Greater, NotEqual, GreaterEqual, Always };
enum class StencilOp : uint8_t {
    Keep,
    Zero,
    Replace,
    IncrementClamp,
    DecrementClamp,
    Invert,
    Increment,
    Decrement
};
enum class CullMode : uint8_t { None, Front, Back }; // clockwise triangles are front faces

struct BlendDesc {
    bool enable;
    BlendFactor srcColour, destColour, srcAlpha, destAlpha;
    BlendOp colourOp, alphaOp;
    uint8_t writeMask; // bit 0 red, 1 green, 2 blue, 3 alpha
};

struct DepthStencilDesc {
    bool depthEnable;
    bool depthWrite;
    CompareFunc depthFunc;
    bool stencilEnable;
    uint8_t readMask, writeMask;
    StencilOp fail, depthFail, pass; // front and back faces alike
    CompareFunc stencilFunc;
};

struct RasterizerDesc {
    bool wireframe;
    CullMode cull;
    // Always: no depth bias, depth clipping on, scissor test on, no multisample rasterisation.
};

struct SamplerDesc {
    bool anisotropic; // all three filters anisotropic
    bool minLinear, magLinear, mipLinear;
    bool wrapU, wrapV; // repeat, else clamp to the edge
    float lodBias;
    uint32_t maxAnisotropy;
    float minLod, maxLod;
};

// ---------------------------------------------------------------------------------------------
// Textures

// Bind flags of a device texture.
constexpr uint32_t kBindShaderResource = 1;
constexpr uint32_t kBindRenderTarget = 2;
constexpr uint32_t kBindDepthStencil = 4;
// The single-sampled texture a multisampled target resolves into (it keeps that target's layout).
constexpr uint32_t kBindResolve = 8;

// Formats beyond the surface format codes (Graphics_GPUTexture.h): depth with stencil.
constexpr int32_t kFormatDepth24Stencil8 = 1000;

struct TextureDesc {
    int32_t width, height;
    int32_t levels;  // mip levels (1 = none)
    int32_t format;  // a surface format code, or kFormatDepth24Stencil8
    int32_t samples; // 1 = not multisampled
    uint32_t bind;   // kBind* flags
};

// Format support bits (Direct3D's format-support query: texture, sampling, target, blending).
constexpr uint32_t kFormatTexture2D = 1;
constexpr uint32_t kFormatSample = 2;
constexpr uint32_t kFormatRenderTarget = 4;
constexpr uint32_t kFormatBlendable = 8;

// ---------------------------------------------------------------------------------------------
// Buffers, layouts, programs

enum class BufferKind : uint8_t { Vertex, Constant };

// How a vertex attribute is read.
enum class AttribFormat : uint8_t { Float1, Float2, Float3, Float4, Unorm8x4, Uint8x4 };

// One vertex input: the program's input location (its place in the program's input signature),
// the format and the byte offset within a vertex.
struct InputElement {
    int32_t location;
    AttribFormat format;
    int32_t offset;
};

// The runner's own shader pairs (what the draw batch chooses between).
enum class BuiltinProgram : uint8_t { Coloured, Textured, LitOff, LitOn, Count };
// The pixel work a built-in pair is made with: alpha test and fog are compiled in only when the
// render state turns them on, so that the common draw pays nothing per pixel for them (a software
// rasterizer runs every instruction of the pixel program, branches on uniforms included).
enum BuiltinPixelFeature : uint32_t { kPixelAlphaTest = 1, kPixelFog = 2, kPixelFeatureCombinations = 4 };

// A program made from shader sources (user shaders). Inputs are named in signature order: input i
// gets location i. Uniform blocks are bound to a stage and a slot; samplers to texture stages.
struct ProgramSource {
    const char* vertexSource;
    const char* pixelSource;
    const char* const* inputNames;
    int32_t inputCount;
    struct Block {
        const char* name;
        int32_t stage; // 0 vertex, 1 pixel
        int32_t slot;
    };
    const Block* blocks;
    int32_t blockCount;
    struct Sampler {
        const char* name;
        int32_t stage; // texture stage 0..7
    };
    const Sampler* samplers;
    int32_t samplerCount;
};

enum class Topology : uint8_t {
    PointList = 1,
    LineList = 2,
    LineStrip = 3,
    TriangleList = 4,
    TriangleStrip = 5
};

// ---------------------------------------------------------------------------------------------

class GraphicsDevice {
  public:
    virtual ~GraphicsDevice() = default;

    // A line for the start-up console naming the device ("OpenGL: Using hardware device\n").
    virtual const char* Description() const = 0;
    virtual int32_t MaxTextureSize() const = 0;
    virtual uint32_t FormatSupport(int32_t format) const = 0;
    // Whether render targets of the format can have this many samples.
    virtual bool MultisampleSupported(int32_t format, int32_t samples) const = 0;

    // Textures. CreateTexture answers 0 when the device refuses (reported through CheckHResult).
    virtual DeviceHandle CreateTexture(const TextureDesc& desc) = 0;
    virtual void ReleaseTexture(DeviceHandle texture) = 0;
    // Writes a rectangle of one level; rowPitch is the source's bytes from one row to the next
    // (for block-compressed formats: from one row of 4x4 blocks to the next).
    virtual void UpdateTexture(DeviceHandle texture, int32_t level, int32_t x, int32_t y, int32_t w,
                               int32_t h, const void* pixels, int32_t rowPitch) = 0;
    // Reads a rectangle of level 0 into memory, rows top first; false when the texture cannot be
    // read.
    virtual bool ReadTexture(DeviceHandle texture, int32_t x, int32_t y, int32_t w, int32_t h, void* out,
                             int32_t rowPitch) = 0;
    // Resolves a multisampled texture into a single-sampled one of the same size and format.
    virtual void ResolveTexture(DeviceHandle multisampled, DeviceHandle target) = 0;
    // Copies all of one single-sampled texture into another of the same size and format, texel for
    // texel (a clear held for the target is dropped: nothing of it would show). False, with nothing
    // done, when they do not match.
    virtual bool CopyTexture(DeviceHandle from, DeviceHandle to) = 0;
    // Sets the texture of a pixel-shader stage (0 unbinds).
    virtual void BindTexture(int32_t stage, DeviceHandle texture) = 0;

    // Render targets: up to 4 colour targets and a depth-stencil target; all 0 draws into the
    // window's back buffer.
    virtual void SetRenderTargets(const DeviceHandle colour[4], DeviceHandle depth) = 0;
    // Clears one target whatever is bound, ignoring viewport, scissor and write masks.
    virtual void ClearRenderTarget(DeviceHandle target, const float rgba[4]) = 0;
    virtual void ClearDepthStencil(DeviceHandle depth, float z, uint8_t stencil) = 0;
    virtual void SetViewport(int32_t x, int32_t y, int32_t w, int32_t h) = 0;
    virtual void SetScissor(int32_t x, int32_t y, int32_t w, int32_t h) = 0;

    // State.
    virtual void ApplyBlend(const BlendDesc& desc) = 0;
    virtual void ApplyDepthStencil(const DepthStencilDesc& desc, uint32_t stencilRef) = 0;
    virtual void ApplyRasterizer(const RasterizerDesc& desc) = 0;
    virtual DeviceHandle CreateSampler(const SamplerDesc& desc) = 0;
    virtual void ReleaseSampler(DeviceHandle sampler) = 0;
    virtual void BindSampler(int32_t stage, DeviceHandle sampler) = 0;

    // Buffers. Dynamic vertex buffers are written through Map/Unmap: discard throws the old
    // contents away, otherwise the range must not overlap anything drawn since the last discard.
    virtual DeviceHandle CreateBuffer(BufferKind kind, uint32_t size, bool dynamic) = 0;
    virtual void ReleaseBuffer(DeviceHandle buffer) = 0;
    virtual void UpdateBuffer(DeviceHandle buffer, uint32_t offset, const void* data, uint32_t size) = 0;
    virtual void* MapBuffer(DeviceHandle buffer, uint32_t offset, uint32_t size, bool discard) = 0;
    virtual void UnmapBuffer(DeviceHandle buffer) = 0;
    // Binds a constant buffer to a slot of a stage (0 vertex, 1 pixel).
    virtual void BindConstantBuffer(int32_t stage, int32_t slot, DeviceHandle buffer) = 0;

    // Programs and layouts.
    // features: BuiltinPixelFeature bits.
    virtual DeviceHandle CreateBuiltinProgram(BuiltinProgram which, uint32_t features) = 0;
    // 0 with the compiler's or linker's log in the error text (owned by the device until the next
    // call) when the sources are refused; stage tells which (0 vertex, 1 pixel, 2 link).
    virtual DeviceHandle CreateProgram(const ProgramSource& source, const char** error, int32_t* stage) = 0;
    virtual void ReleaseProgram(DeviceHandle program) = 0;
    virtual DeviceHandle CreateInputLayout(const InputElement* elements, int32_t count) = 0;
    virtual void ReleaseInputLayout(DeviceHandle layout) = 0;
    // Draws count vertices starting byteOffset into the buffer.
    virtual void Draw(Topology topology, DeviceHandle program, DeviceHandle layout, DeviceHandle buffer,
                      uint32_t stride, uint32_t byteOffset, uint32_t count) = 0;

    // Presentation: copies the window target to the back buffer upside up (a y-flipped blit, the
    // back buffer's origin being bottom-left), stretched to the back buffer's size.
    virtual void DrawToBackBuffer(DeviceHandle windowTarget, int32_t width, int32_t height, bool linear) = 0;
    // Shows the back buffer, waiting for syncInterval vertical blanks (0: none). Answers a result.
    virtual uint32_t Present(int32_t syncInterval) = 0;
    // Waits for the next vertical blank of the output showing the window. False when the device
    // cannot wait on an output (the frame loop then paces by sleeping).
    virtual bool WaitForVerticalBlank() { return false; }
    // The back buffer's size changed to (width, height): bind it, clear it to opaque black.
    virtual void ResizeBackBuffer(int32_t width, int32_t height) = 0;
    // Waits until the device has finished everything submitted (read-back, benchmarks).
    virtual void Finish() = 0;

    // Test hook: the next Present reports the device lost.
    virtual void SimulateDeviceLoss() = 0;
};

// The drawing operations a device class overrides, declared in one list for every device.
#define GRAPHICS_DEVICE_OPERATIONS                                                                           \
    DeviceHandle CreateTexture(const TextureDesc& desc) override;                                            \
    void ReleaseTexture(DeviceHandle texture) override;                                                      \
    void UpdateTexture(DeviceHandle texture, int32_t level, int32_t x, int32_t y, int32_t w, int32_t h,      \
                       const void* pixels, int32_t rowPitch) override;                                       \
    bool ReadTexture(DeviceHandle texture, int32_t x, int32_t y, int32_t w, int32_t h, void* out,            \
                     int32_t rowPitch) override;                                                             \
    void ResolveTexture(DeviceHandle multisampled, DeviceHandle target) override;                            \
    bool CopyTexture(DeviceHandle from, DeviceHandle to) override;                                           \
    void BindTexture(int32_t stage, DeviceHandle texture) override;                                          \
    void SetRenderTargets(const DeviceHandle colour[4], DeviceHandle depth) override;                        \
    void ClearRenderTarget(DeviceHandle target, const float rgba[4]) override;                               \
    void ClearDepthStencil(DeviceHandle depth, float z, uint8_t stencil) override;                           \
    void SetViewport(int32_t x, int32_t y, int32_t w, int32_t h) override;                                   \
    void SetScissor(int32_t x, int32_t y, int32_t w, int32_t h) override;                                    \
    void ApplyBlend(const BlendDesc& desc) override;                                                         \
    void ApplyDepthStencil(const DepthStencilDesc& desc, uint32_t stencilRef) override;                      \
    void ApplyRasterizer(const RasterizerDesc& desc) override;                                               \
    DeviceHandle CreateSampler(const SamplerDesc& desc) override;                                            \
    void ReleaseSampler(DeviceHandle sampler) override;                                                      \
    void BindSampler(int32_t stage, DeviceHandle sampler) override;                                          \
    DeviceHandle CreateBuffer(BufferKind kind, uint32_t size, bool dynamic) override;                        \
    void ReleaseBuffer(DeviceHandle buffer) override;                                                        \
    void UpdateBuffer(DeviceHandle buffer, uint32_t offset, const void* data, uint32_t size) override;       \
    void* MapBuffer(DeviceHandle buffer, uint32_t offset, uint32_t size, bool discard) override;             \
    void UnmapBuffer(DeviceHandle buffer) override;                                                          \
    void BindConstantBuffer(int32_t stage, int32_t slot, DeviceHandle buffer) override;                      \
    DeviceHandle CreateBuiltinProgram(BuiltinProgram which, uint32_t features) override;                     \
    DeviceHandle CreateProgram(const ProgramSource& source, const char** error, int32_t* stage) override;    \
    void ReleaseProgram(DeviceHandle program) override;                                                      \
    DeviceHandle CreateInputLayout(const InputElement* elements, int32_t count) override;                    \
    void ReleaseInputLayout(DeviceHandle layout) override;                                                   \
    void Draw(Topology topology, DeviceHandle program, DeviceHandle layout, DeviceHandle buffer,             \
              uint32_t stride, uint32_t byteOffset, uint32_t count) override;                                \
    void DrawToBackBuffer(DeviceHandle windowTarget, int32_t width, int32_t height, bool linear) override;   \
    uint32_t Present(int32_t syncInterval) override;                                                         \
    void ResizeBackBuffer(int32_t width, int32_t height) override;

// The device in use; null while there is none (before start-up, while it is replaced, after
// shutdown). Graphics operations do nothing without it.
extern GraphicsDevice* g_GraphicsDevice;
