// GPUTexture: the device-level half of every texture the runner draws with or into (texture
// pages, run-time sprites, glyph sheets, built-in images, surfaces, the window target). Its
// device objects are made lazily: from encoded image bytes (decoded only then), from a CPU copy of
// the pixels, or empty as a render target; they can always be dropped and made again, except that
// a render target loses its contents. Main thread only.
#pragma once
#include "Files/Graphics/Graphics_Device.h"
#include <cstdint>

// Pixel format codes (textures and surfaces alike).
enum SurfaceFormat : int32_t {
    SURFACE_BC1 = 1, // 1 and 2
    SURFACE_BC2 = 3, // 3 and 4
    SURFACE_BC3 = 5,
    SURFACE_RGBA8UNORM = 6,
    SURFACE_R16FLOAT = 9,
    SURFACE_R32FLOAT = 10,
    SURFACE_RGBA4UNORM = 11,
    SURFACE_R8UNORM = 12,
    SURFACE_RG8UNORM = 13,
    SURFACE_RGBA16FLOAT = 14,
    SURFACE_RGBA32FLOAT = 15,
    SURFACE_BC7 = 16,
};

// The formats render targets can have on any device (6, 9, 10, 12-15): the answer before a device
// says more.
bool SurfaceFormat_IsDefaultRenderable(int32_t format);
// The script name of a format ("surface_rgba8unorm", ...; "unknown" for others).
const char* SurfaceFormat_Name(int32_t format);
// Bytes per texel of a format: 4 for 8-bit RGBA and 32-bit float, 2 for the 16-bit formats, 8 for
// RGBA 16-bit float, 16 for RGBA 32-bit float, 1 otherwise (block formats included).
int32_t SurfaceFormat_BytesPerPixel(int32_t format);
// 8 (BC1) or 16 (BC2, BC3, BC7) bytes per 4x4 block; 0 for formats that are not block-compressed.
int32_t SurfaceFormat_BlockBytes(int32_t format);
// Bytes of one level of width x height texels (whole 4x4 blocks for block formats).
uint64_t SurfaceFormat_ImageBytes(int32_t format, int32_t width, int32_t height);
// Bytes from one row of texels (or of 4x4 blocks) to the next.
int32_t SurfaceFormat_RowPitch(int32_t format, int32_t width);

// Flags of a GPUTexture.
constexpr uint32_t GPUTEX_SCALE_EXEMPT = 0x1; // the decoders must not apply the global texture scale
constexpr uint32_t GPUTEX_MIPS_WANTED = 0x2;  // build mips under "mipenable" 2
constexpr uint32_t GPUTEX_UNPACKED = 0x4;     // has had device objects since it last lost them
constexpr uint32_t GPUTEX_KEEP = 0x8;         // survives a flush of all textures that is not total
constexpr uint32_t GPUTEX_WITH_DEPTH = 0x10;  // a render target with a depth-stencil buffer
constexpr uint32_t GPUTEX_RENDER_TARGET = 0x20;

// Creation flags of GPUTexture_Create; other bits are ignored.
constexpr uint32_t GPUTEX_CREATE_RENDER_TARGET = 0x2;
constexpr uint32_t GPUTEX_CREATE_WITH_DEPTH = 0x4; // with 0x2 only
constexpr uint32_t GPUTEX_CREATE_MIPS_WANTED = 0x20;
constexpr uint32_t GPUTEX_CREATE_KEEP = 0x40;

// The device objects of a GPUTexture (null while it has none).
struct GPUTextureDeviceObjects {
    TextureDesc desc;          // of the main texture
    DeviceHandle texture;      // the main texture (what stages sample)
    DeviceHandle multisampled; // render targets with multisampling
    DeviceHandle renderTarget; // the target view: the multisampled texture when there is one
    DeviceHandle depth;        // render targets with depth
    bool needsResolve;         // drawn into since the last resolve
    bool multisampled_;
    bool mipCapable; // 8-bit RGBA with pixels
    bool mipsBuilt;
};

class GPUTexture {
  public:
    int32_t format = 0;
    int32_t width = 0, height = 0;
    int32_t mipLimit = 0; // 0 full chain; n > 0 at most n levels below the top
    int32_t ownerId = -1; // texture-table id of the owner
    uint32_t flags = 0;
    GPUTextureDeviceObjects* device = nullptr;
    uint8_t* cpuCopy = nullptr;      // width x height texels; null for targets and encoded sources
    const uint8_t* source = nullptr; // encoded image bytes, decoded whenever device objects are made
    uint32_t sourceSize = 0;
    GPUTexture* next = nullptr; // the list of all GPUTexture objects, newest first
    GPUTexture* prev = nullptr; // and back, so that one leaves the list in constant time

    bool IsRenderTarget() const { return flags & GPUTEX_RENDER_TARGET; }
};

// Width, height, bits per texel and format (what texture creation reports to its caller).
struct TextureSizeRecord {
    int32_t width, height, bitsPerTexel, format;
};

// The maximum texture size of the device (2048 until a device says more).
extern int32_t g_MaxTextureSize;
// Texture debug messages (texture_debug_messages above 0).
extern bool g_TextureDebugMessages;
// Its level: textures of no group are logged only from level 2 on.
extern int32_t g_TextureDebugLevel;

// Services of the texture table and the image readers that this layer calls (null: nothing).
struct TextureHooks {
    void (*logUnpacked)(GPUTexture* texture); // called only while debug messages are on
    void (*logFlushed)(GPUTexture* texture);
    void (*updateGroupState)(int32_t textureId);
    bool (*isEmbeddedImage)(const void* pointer); // source data inside the built-in image table
};
extern TextureHooks g_TextureHooks;

// Encoded image kinds and their readers. RAW is read here; the others are installed by the image
// decoders. readSize gives the header's width and height (and the format, for DDS); decode gives
// pixels of the object's format in runner memory (MemFree) and their size, downscaled by the global
// texture scale when scaling is allowed.
enum ImageKind : int32_t {
    IMAGE_UNKNOWN,
    IMAGE_RAW,
    IMAGE_PNG,
    IMAGE_QOIF,
    IMAGE_GIF,
    IMAGE_JPEG,
    IMAGE_DDS,
    IMAGE_KINDS
};
struct ImageReader {
    bool (*readSize)(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height, int32_t* format);
    uint8_t* (*decode)(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height, bool scale);
};
extern ImageReader g_ImageReaders[IMAGE_KINDS];
// The kind named by the first bytes (RAW, PNG, "fioq"/"2zoq" QOIF, GIF, JPEG, DDS).
ImageKind Image_GetKind(const uint8_t* data, uint32_t size);

// A new object on the global list without device objects. Width or height 0 gives an empty object.
// Without 0x2 both sides are clamped to the maximum size and a CPU copy is allocated.
GPUTexture* GPUTexture_Create(int32_t width, int32_t height, int32_t mipLimit, uint32_t creationFlags,
                              int32_t format);
// A texture holding a copy of the pixels (width x height texels of the format, rows top first).
GPUTexture* GPUTexture_CreateFromPixels(const void* pixels, uint64_t length, int32_t width, int32_t height,
                                        TextureSizeRecord* size, int32_t format);
// A lazily decoded texture of the encoded source (which it keeps and later frees unless it lies in
// the game data or the built-in images); null when the first bytes name no known kind.
GPUTexture* Image_DecodeToTexture(const uint8_t* source, uint32_t size, TextureSizeRecord* sizeOut,
                                  bool scaleAllowed);

namespace Graphics {
// Copies pixels into the CPU copy, replicating the last column and row into a larger texture, and
// re-uploads it. False on a format mismatch or too little data.
bool CopySurface(GPUTexture* texture, int32_t width, int32_t height, const void* pixels, uint64_t length,
                 int32_t format);
} // namespace Graphics

// Re-uploads a rectangle of the CPU copy (clamped to the texture). False without a CPU copy.
bool GPUTexture_WriteRect(GPUTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h);
// Makes sure device objects exist and fit the mip mode (-1 never re-creates, 0 none, 1 always,
// 2 for textures marked mips-wanted); with resolve a dirty multisampled target is resolved.
void GPUTexture_Prepare(GPUTexture* texture, bool resolve, int32_t mipMode, const uint8_t* pixels,
                        int32_t width, int32_t height);
void GPUTexture_Prefetch(GPUTexture* texture);
void GPUTexture_Upload(GPUTexture* texture, const uint8_t* pixels, int32_t width, int32_t height);
// Makes the device objects (the worker of GPUTexture_Prepare).
void SetupD3DTexture(GPUTexture* texture, int32_t mipMode, const uint8_t* pixels, int32_t width,
                     int32_t height);
void GPUTexture_ReleaseDeviceObjects(GPUTexture* texture);
// Forgets the texture in the batch and the render-target stack, then drops its device objects.
void GPUTexture_Flush(GPUTexture* texture);
// Frees the texture; a texture that is still a colour target (other than the window target) is a
// script error and is kept. Answers whether it was freed.
bool GPUTexture_Free(GPUTexture* texture);
// The newest object of the global list (follow next).
GPUTexture* GPUTexture_First();
// Drops the device objects of every texture (device loss).
void GPUTexture_ReleaseAllDeviceObjects();

// The mip chain's next level: a box filter of 8-bit RGBA texels (pairs for rows or columns of one).
void GPUTexture_Downsample(const uint8_t* src, int32_t width, int32_t height, uint8_t* dst);
