/*
 * Manages textures whose pixels live in main memory and whose device copies are made on demand. A
 * texture starts from either a CPU copy or an encoded source, of which only the size is read at
 * first. GPUTexture_Prepare builds the device objects through SetupD3DTexture when they are absent
 * or their mip levels no longer suit, and resolves multisampled targets. Releasing the device
 * objects leaves the CPU side in place, so the texture can be built again; freeing ends both. Each
 * texture created here joins one linked list, which lets all device copies be dropped together.
 */
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Batch.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_RenderTarget.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"
#include <algorithm>
#include <cstring>
#include <initializer_list>

// Caps the sides of textures that GPUTexture_Create makes with a CPU copy. Render targets are not
// held to it.
int32_t g_MaxTextureSize = 2048;
bool g_TextureDebugMessages = false;
int32_t g_TextureDebugLevel = 0;
// Entries may be null, so each hook is tested before it is called.
TextureHooks g_TextureHooks = {};
// Indexed by ImageKind. RAW images are read here directly and need no entry.
ImageReader g_ImageReaders[IMAGE_KINDS] = {};

namespace {
GPUTexture* s_First = nullptr;

// The largest side a device texture may have.
constexpr int32_t kLargestTexture = 16384;

// Reads little-endian bytes one at a time, so the address needs no alignment. The top byte is
// widened to unsigned before the shift to keep it out of an int's sign bit.
uint32_t TextureReadU32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Source bytes inside the loaded data file are never freed by a texture.
bool IsGameDataPointer(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return g_GameData.image && b >= g_GameData.image && b < g_GameData.image + g_GameData.size;
}

// The RAW image: "RAW ", u32 width, u32 height, u32 pixel kind (1: 16-bit RGBA4, else 32-bit
// RGBA8), then the pixels. The header must fit and the pixels must be all there.
bool ReadRawHeader(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height, int32_t* format) {
    // The outputs are written only on success, so a caller keeps its own defaults for a bad
    // header.
    if (size < 16) return false;
    uint32_t w = TextureReadU32(data + 4), h = TextureReadU32(data + 8);
    int32_t f = TextureReadU32(data + 12) == 1 ? SURFACE_RGBA4UNORM : SURFACE_RGBA8UNORM;
    if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return false;
    // With both sides limited to 31 bits, even four bytes a texel fits in 64 bits. A 64 x 64 RGBA8
    // image needs 16384 bytes after the 16-byte header.
    uint64_t bytes = static_cast<uint64_t>(w) * h * SurfaceFormat_BytesPerPixel(f);
    if (bytes > size - 16u) return false;
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    *format = f;
    return true;
}

void Link(GPUTexture* t) {
    t->prev = nullptr;
    t->next = s_First;
    if (s_First) s_First->prev = t;
    s_First = t;
}

// Only the list head may have no predecessor, so a texture without one that is not s_First is
// taken as unlisted and left alone. That makes a second call harmless.
void Unlink(GPUTexture* t) {
    if (t->prev)
        t->prev->next = t->next;
    else if (s_First == t)
        s_First = t->next;
    else
        return; // not on the list
    if (t->next) t->next->prev = t->prev;
    t->next = t->prev = nullptr;
}

uint64_t CpuCopyBytes(int32_t format, int32_t w, int32_t h) {
    // Block formats still take a texel a byte, so that a copy of w x h bytes always fits.
    uint64_t texels = static_cast<uint64_t>(w) * h * SurfaceFormat_BytesPerPixel(format);
    // Either figure can be the larger. Format 1 at 8 x 8 takes 64 bytes by texels against 32 by
    // blocks, while format 3 at 2 x 2 takes 4 against 16.
    return std::max(texels, SurfaceFormat_ImageBytes(format, w, h));
}
} // namespace

// The range test relies on the numeric order of the SURFACE constants, so renumbering them changes
// the answer.
bool SurfaceFormat_IsDefaultRenderable(int32_t format) {
    return format == SURFACE_RGBA8UNORM ||
           (format >= SURFACE_R16FLOAT && format <= SURFACE_RGBA32FLOAT && format != SURFACE_RGBA4UNORM);
}

const char* SurfaceFormat_Name(int32_t format) {
    switch (format) {
    case SURFACE_RGBA8UNORM:
        return "surface_rgba8unorm";
    case SURFACE_R16FLOAT:
        return "surface_r16float";
    case SURFACE_R32FLOAT:
        return "surface_r32float";
    case SURFACE_RGBA4UNORM:
        return "surface_rgba4unorm";
    case SURFACE_R8UNORM:
        return "surface_r8unorm";
    case SURFACE_RG8UNORM:
        return "surface_rg8unorm";
    case SURFACE_RGBA16FLOAT:
        return "surface_rgba16float";
    case SURFACE_RGBA32FLOAT:
        return "surface_rgba32float";
    default:
        return "unknown";
    }
}

int32_t SurfaceFormat_BytesPerPixel(int32_t format) {
    switch (format) {
    case SURFACE_RGBA8UNORM:
    case SURFACE_R32FLOAT:
        return 4;
    case SURFACE_R16FLOAT:
    case SURFACE_RGBA4UNORM:
    case SURFACE_RG8UNORM:
        return 2;
    case SURFACE_RGBA16FLOAT:
        return 8;
    case SURFACE_RGBA32FLOAT:
        return 16;
    // Block formats and unknown values also land here and count as one byte, which CpuCopyBytes
    // relies on.
    default:
        return 1;
    }
}

// Zero means that the format is not stored in blocks; the size and pitch functions use that to
// choose their formula.
int32_t SurfaceFormat_BlockBytes(int32_t format) {
    switch (format) {
    case 1:
    case 2:
        return 8;
    case 3:
    case 4:
    case 5:
    case SURFACE_BC7:
        return 16;
    default:
        return 0;
    }
}

// Block images round each side up to whole 4 x 4 blocks: 5 x 5 in format 1 is 2 x 2 blocks of 8
// bytes, 32 in all. An empty size gives 0.
uint64_t SurfaceFormat_ImageBytes(int32_t format, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    if (int32_t block = SurfaceFormat_BlockBytes(format))
        return static_cast<uint64_t>((width + 3) / 4) * ((height + 3) / 4) * block;
    return static_cast<uint64_t>(width) * height * SurfaceFormat_BytesPerPixel(format);
}

// For block formats this is the distance between rows of blocks, not rows of texels: width 5 with
// 16-byte blocks gives 32.
int32_t SurfaceFormat_RowPitch(int32_t format, int32_t width) {
    if (int32_t block = SurfaceFormat_BlockBytes(format)) return (width + 3) / 4 * block;
    return width * SurfaceFormat_BytesPerPixel(format);
}

// Looks only at the leading bytes, so a known kind does not mean that the rest of the image is
// sound.
ImageKind Image_GetKind(const uint8_t* data, uint32_t size) {
    if (!data || size < 4) return IMAGE_UNKNOWN;
    if (memcmp(data, "RAW ", 4) == 0) return IMAGE_RAW;
    if (data[0] == 0x89 && data[1] == 0x50 && data[2] == 0x4E && data[3] == 0x47) return IMAGE_PNG;
    if (memcmp(data, "fioq", 4) == 0 || memcmp(data, "2zoq", 4) == 0) return IMAGE_QOIF;
    if (memcmp(data, "GIF8", 4) == 0) return IMAGE_GIF;
    if (data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return IMAGE_JPEG;
    if (memcmp(data, "DDS ", 4) == 0) return IMAGE_DDS;
    return IMAGE_UNKNOWN;
}

GPUTexture* GPUTexture_First() {
    return s_First;
}

GPUTexture* GPUTexture_Create(int32_t width, int32_t height, int32_t mipLimit, uint32_t creationFlags,
                              int32_t format) {
    GPUTexture* t = new GPUTexture;
    t->format = format;
    // Linked before the size test, so an empty texture is on the list too and must be freed like
    // the others.
    Link(t);
    if (width <= 0 || height <= 0) return t;
    if (creationFlags & GPUTEX_CREATE_RENDER_TARGET) {
        t->flags |= GPUTEX_RENDER_TARGET;
        if (creationFlags & GPUTEX_CREATE_WITH_DEPTH) t->flags |= GPUTEX_WITH_DEPTH;
        // A render target gets no CPU copy here, so its contents exist only on the device, and it
        // is limited to a single mip level when made with mips in mind by other callers.
        mipLimit = 0;
    } else {
        width = std::min(width, g_MaxTextureSize);
        height = std::min(height, g_MaxTextureSize);
        t->cpuCopy =
            static_cast<uint8_t*>(MemAlloc(CpuCopyBytes(format, width, height), __FILE__, __LINE__, true));
    }
    if (creationFlags & GPUTEX_CREATE_MIPS_WANTED) t->flags |= GPUTEX_MIPS_WANTED;
    if (creationFlags & GPUTEX_CREATE_KEEP) t->flags |= GPUTEX_KEEP;
    t->width = width;
    t->height = height;
    t->mipLimit = mipLimit;
    return t;
}

GPUTexture* GPUTexture_CreateFromPixels(const void* pixels, uint64_t length, int32_t width, int32_t height,
                                        TextureSizeRecord* size, int32_t format) {
    TextureSizeRecord record = {std::min(width, g_MaxTextureSize), std::min(height, g_MaxTextureSize),
                                8 * SurfaceFormat_BytesPerPixel(format), format};
    if (size) *size = record;
    GPUTexture* t = GPUTexture_Create(width, height, 0, 0, format);
    // The unclamped width and height are passed on because they describe the source rows;
    // CopySurface clips to the texture itself. Its result is not checked, so a texture comes back
    // even when the copy was refused.
    Graphics::CopySurface(t, width, height, pixels, length, format);
    return t;
}

// Reads only the dimensions. The pixels are decoded later, in SetupD3DTexture, so the source bytes
// must stay valid for the texture's lifetime. GPUTexture_Free releases them unless they belong to
// the game data or the embedded images. Null is returned only for an unrecognised kind.
GPUTexture* Image_DecodeToTexture(const uint8_t* source, uint32_t size, TextureSizeRecord* sizeOut,
                                  bool scaleAllowed) {
    ImageKind kind = Image_GetKind(source, size);
    if (kind == IMAGE_UNKNOWN) return nullptr;
    GPUTexture* t = new GPUTexture;
    t->source = source;
    t->sourceSize = size;
    int32_t w = 0, h = 0, format = SURFACE_RGBA8UNORM;
    bool ok = kind == IMAGE_RAW ? ReadRawHeader(source, size, &w, &h, &format)
                                : g_ImageReaders[kind].readSize &&
                                      g_ImageReaders[kind].readSize(source, size, &w, &h, &format);
    if (ok) {
        t->width = w;
        t->height = h;
        t->format = format;
        // Tells the decoder later not to scale the image. RAW and DDS sources never carry the
        // flag.
        if (!scaleAllowed && kind != IMAGE_RAW && kind != IMAGE_DDS) t->flags |= GPUTEX_SCALE_EXEMPT;
    } else {
        DebugConsole->Output("an error occured");
        // A recognised image with an unreadable header still yields a listed 1 x 1 texture, not
        // null, so callers cannot detect this failure from the pointer.
        t->width = t->height = 1;
        t->format = 0;
    }
    Link(t);
    if (sizeOut) *sizeOut = {t->width, t->height, t->format == SURFACE_RGBA8UNORM ? 32 : 16, t->format};
    return t;
}

// Copies tightly packed source rows into the CPU copy, clipped to the texture, then refreshes the
// device copy if there is one. An empty texture or source counts as success, while a format
// mismatch, missing pixels or too short a buffer fails before anything is written.
bool Graphics::CopySurface(GPUTexture* t, int32_t sw, int32_t sh, const void* pixels, uint64_t length,
                           int32_t format) {
    if (!t || t->width == 0 || t->height == 0 || sw <= 0 || sh <= 0) return true;
    if (format != t->format) {
        DebugConsole->Output(
            "Graphics::CopySurface - source buffer does not match format of destination texture\n");
        return false;
    }
    if (!t->cpuCopy || !pixels) return false;
    const int64_t bpp = SurfaceFormat_BytesPerPixel(format);
    const int32_t rows = std::min(sh, t->height);
    // Only the rows that will be read are counted, but at their full source width, since the
    // source stride stays sw even when columns are clipped.
    if (static_cast<uint64_t>(rows) * bpp * sw > length) {
        DebugConsole->Output(
            "Graphics::CopySurface - source buffer does not have enough data for specified width/height\n");
        return false;
    }
    const int32_t cols = std::min(sw, t->width);
    const uint8_t* src = static_cast<const uint8_t*>(pixels);
    const int64_t dstPitch = t->width * bpp;
    for (int32_t r = 0; r < rows; ++r) {
        uint8_t* row = t->cpuCopy + r * dstPitch;
        memcpy(row, src + r * sw * bpp, cols * bpp);
        // Repeats the last copied texel once to the right, so filtering at the picture's edge does
        // not pick up unrelated texels. A 3 x 3 source in a 4 x 4 texture fills column 3 from
        // column 2.
        if (sw < t->width) memcpy(row + sw * bpp, row + (sw - 1) * bpp, bpp);
    }
    if (sh < t->height) {
        uint8_t* row = t->cpuCopy + sh * dstPitch;
        // The same padding below: the last copied row is repeated once, and the next line fills
        // the corner texel.
        memcpy(row, row - dstPitch, cols * bpp);
        if (sw < t->width) memcpy(row + sw * bpp, row + (sw - 1) * bpp, bpp);
    }
    if (t->device && t->device->texture && g_GraphicsDevice)
        g_GraphicsDevice->UpdateTexture(t->device->texture, 0, 0, 0, t->width, t->height, t->cpuCopy,
                                        SurfaceFormat_RowPitch(t->format, t->width));
    return true;
}

bool GPUTexture_WriteRect(GPUTexture* t, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!t || !t->cpuCopy) return false;
    // With no device copy there is nothing to refresh; a later SetupD3DTexture takes the whole CPU
    // copy, including this change.
    if (!t->device || !t->device->texture || !g_GraphicsDevice) return true;
    int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    // The sums are made in 64 bits so that x + w cannot overflow. For x = -2 and w = 5 the clipped
    // span is 0 to 3, three texels wide.
    int64_t x1 = std::min<int64_t>(static_cast<int64_t>(x) + w, t->width);
    int64_t y1 = std::min<int64_t>(static_cast<int64_t>(y) + h, t->height);
    if (x1 <= x0 || y1 <= y0) return true;
    int32_t pitch = SurfaceFormat_RowPitch(t->format, t->width);
    // The pointer starts at the clipped corner, but the pitch remains that of the full texture
    // row.
    const uint8_t* at =
        t->cpuCopy + static_cast<int64_t>(y0) * pitch + x0 * SurfaceFormat_BytesPerPixel(t->format);
    g_GraphicsDevice->UpdateTexture(t->device->texture, 0, x0, y0, static_cast<int32_t>(x1 - x0),
                                    static_cast<int32_t>(y1 - y0), at, pitch);
    return true;
}

// Halves a 32-bit RGBA image by averaging, with each result truncated. An odd last column or row
// is dropped: width 5 gives 2, made from columns 0 to 3. At least one side must exceed 1, because
// the one-texel-wide case reads texels in pairs.
void GPUTexture_Downsample(const uint8_t* src, int32_t w, int32_t h, uint8_t* dst) {
    int32_t nw = std::max(w / 2, 1), nh = std::max(h / 2, 1);
    if (w > 1 && h > 1) {
        for (int32_t y = 0; y < nh; ++y)
            for (int32_t x = 0; x < nw; ++x)
                for (int32_t c = 0; c < 4; ++c) {
                    const uint8_t* a = src + ((2 * y) * w + 2 * x) * 4 + c;
                    uint32_t sum = a[0] + a[4] + a[w * 4] + a[w * 4 + 4];
                    dst[(y * nw + x) * 4 + c] = static_cast<uint8_t>(sum / 4);
                }
        return;
    }
    // One texel wide or high: pairs of consecutive texels.
    int32_t n = nw * nh;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t c = 0; c < 4; ++c)
            dst[i * 4 + c] = static_cast<uint8_t>((src[(2 * i) * 4 + c] + src[(2 * i + 1) * 4 + c]) / 2);
}

// Builds the device objects from whichever pixels are at hand and attaches them to the texture. It
// does not look for existing ones, so GPUTexture_Prepare releases those first. On an early return
// t->device is left as it was, and callers must allow for it being null.
void SetupD3DTexture(GPUTexture* t, int32_t mipMode, const uint8_t* pixels, int32_t width, int32_t height) {
    GraphicsDevice* dev = g_GraphicsDevice;
    if (!t || !dev) return;
    // 1. The pixels: the CPU copy, the caller's, or the source decoded now.
    uint8_t* decoded = nullptr;
    const uint8_t* data = nullptr;
    int32_t w = t->width, h = t->height;
    if (!t->source) {
        data = t->cpuCopy;
    } else if (pixels) {
        data = pixels;
        w = width;
        h = height;
    } else {
        ImageKind kind = Image_GetKind(t->source, t->sourceSize);
        int32_t format = 0;
        if (kind == IMAGE_RAW) {
            // The pixels follow the 16-byte header directly and are used in place, so there is
            // nothing to free.
            if (ReadRawHeader(t->source, t->sourceSize, &w, &h, &format)) data = t->source + 16;
        } else if (kind != IMAGE_UNKNOWN && g_ImageReaders[kind].decode) {
            // The decoder reports its own size, which may differ from t->width and t->height; the
            // levels and uploads below use w and h for that reason. The buffer belongs to this
            // function and is freed on every way out.
            decoded = g_ImageReaders[kind].decode(t->source, t->sourceSize, &w, &h,
                                                  !(t->flags & GPUTEX_SCALE_EXEMPT));
            data = decoded;
        }
        if (!data) w = h = 0;
    }
    if (t->source && !data) {
        MemFree(decoded);
        return; // nothing could be read: the stage white texture stands in when it is bound
    }
    bool target = t->IsRenderTarget();
    if (!target && (w <= 0 || h <= 0)) {
        MemFree(decoded);
        return;
    }
    // 2. Too large for any device.
    int32_t largest = std::min(kLargestTexture, std::max(dev->MaxTextureSize(), 1));
    if (w > largest || h > largest) {
        char text[512];
        snprintf(text, sizeof text,
                 "Attempting to create a texture of size %d x %d in SetupD3DTexture, this is bigger than the "
                 "maximum allowable dimension (%d)\n",
                 t->width, t->height, largest);
        MessageBox_ShowUTF8(text);
        MemFree(decoded);
        return;
    }
    if (target) {
        w = std::max(t->width, 1);
        h = std::max(t->height, 1);
    }
    // 3, 4. Mip levels for 8-bit RGBA pixels.
    GPUTextureDeviceObjects* d = new GPUTextureDeviceObjects{};
    d->mipCapable = t->format == SURFACE_RGBA8UNORM && data;
    int32_t levels = 1;
    if (d->mipCapable && (mipMode == 1 || (mipMode == 2 && (t->flags & GPUTEX_MIPS_WANTED)))) {
        // Counts halvings of the longer side: 256 x 64 takes eight steps down to 1, so nine
        // levels. A mipLimit of 3 would cut that to four, and 0 sets no limit.
        for (int32_t side = std::max(w, h); side > 1; side /= 2)
            ++levels;
        if (t->mipLimit > 0) levels = std::min(levels, t->mipLimit + 1);
    }
    // 5, 6. The description; a render target may get a multisampled colour texture.
    d->desc = {w, h, levels, t->format, 1, kBindShaderResource};
    int32_t samples = g_Display.msaaLevel;
    if (target) {
        if (samples > 0 && dev->MultisampleSupported(t->format, samples)) {
            TextureDesc ms = d->desc;
            ms.samples = samples;
            ms.bind = kBindRenderTarget;
            d->multisampled = dev->CreateTexture(ms);
            // Set only if the device really made the multisampled texture. Otherwise the main
            // texture becomes the render target, as in the plain case.
            d->multisampled_ = d->multisampled != 0;
        }
        d->desc.bind |= d->multisampled_ ? kBindResolve : kBindRenderTarget;
    }
    // 7. The main texture, with level 0's pixels.
    d->texture = dev->CreateTexture(d->desc);
    if (d->texture && data)
        dev->UpdateTexture(d->texture, 0, 0, 0, w, h, data, SurfaceFormat_RowPitch(t->format, w));
    // 8. The mip chain, box-filtered on the CPU.
    if (d->texture && levels > 1) {
        // Level 1 is the largest level written here, so buffers of its size hold all the later
        // ones.
        size_t scratch = static_cast<size_t>(std::max(w / 2, 1)) * std::max(h / 2, 1) * 4;
        uint8_t* a = static_cast<uint8_t*>(MemAlloc(scratch, __FILE__, __LINE__, false));
        uint8_t* b = static_cast<uint8_t*>(MemAlloc(scratch, __FILE__, __LINE__, false));
        const uint8_t* current = data;
        int32_t cw = w, ch = h;
        for (int32_t level = 1; level < levels && (cw > 1 || ch > 1); ++level) {
            // The two buffers alternate because each level is made from the one before, which must
            // stay intact while the next is written. Odd levels go to a, even ones to b.
            uint8_t* out = level % 2 ? a : b;
            GPUTexture_Downsample(current, cw, ch, out);
            cw = std::max(cw / 2, 1);
            ch = std::max(ch / 2, 1);
            dev->UpdateTexture(d->texture, level, 0, 0, cw, ch, out, cw * 4);
            current = out;
        }
        d->mipsBuilt = true;
        MemFree(a);
        MemFree(b);
    }
    // 10. Target views and the depth buffer.
    if (target) {
        // This is a second name for one of the two textures, not a texture of its own, and must
        // not be released separately.
        d->renderTarget = d->multisampled_ ? d->multisampled : d->texture;
        if (t->flags & GPUTEX_WITH_DEPTH) {
            // The depth buffer takes the same sample count as the colour texture, since the two
            // are bound together.
            TextureDesc depth = {
                w, h, 1, kFormatDepth24Stencil8, d->multisampled_ ? samples : 1, kBindDepthStencil};
            d->depth = dev->CreateTexture(depth);
        }
    }
    // Not before this point: the upload and the first mip level both read from the decoded pixels.
    MemFree(decoded);
    // 12. Attached; the first time it is unpacked the texture group hears of it.
    t->device = d;
    // The flag keeps the hooks to one call per unpacking. Releasing the device objects clears it,
    // so a rebuilt texture reports again.
    if (!(t->flags & GPUTEX_UNPACKED)) {
        t->flags |= GPUTEX_UNPACKED;
        if (g_TextureDebugMessages && g_TextureHooks.logUnpacked) g_TextureHooks.logUnpacked(t);
        if (g_TextureHooks.updateGroupState) g_TextureHooks.updateGroupState(t->ownerId);
    }
}

// Makes a texture ready for use, building or rebuilding its device objects as the mip mode
// requires. Mode 0 wants no mip levels, 1 wants them whenever the format allows, and 2 follows the
// texture's own GPUTEX_MIPS_WANTED flag.
void GPUTexture_Prepare(GPUTexture* t, bool resolve, int32_t mipMode, const uint8_t* pixels, int32_t width,
                        int32_t height) {
    if (!t || !g_GraphicsDevice) return;
    if (!t->device) {
        SetupD3DTexture(t, mipMode, pixels, width, height);
    } else {
        const GPUTextureDeviceObjects& d = *t->device;
        bool wanted = t->flags & GPUTEX_MIPS_WANTED;
        bool remake = false;
        if (mipMode == 1) remake = d.mipCapable && !d.mipsBuilt;
        if (mipMode == 0) remake = d.mipsBuilt;
        if (mipMode == 2) remake = (wanted && d.mipCapable && !d.mipsBuilt) || (d.mipsBuilt && !wanted);
        if (remake) {
            // Levels are fixed when a device texture is created, so a change of mode means making
            // it anew from the CPU copy or source.
            GPUTexture_ReleaseDeviceObjects(t);
            SetupD3DTexture(t, mipMode, pixels, width, height);
        }
    }
    // Read again, because the build above may have replaced the objects or failed and left null.
    GPUTextureDeviceObjects* d = t->device;
    if (resolve && d && d->multisampled_ && d->needsResolve) {
        Batch_Flush(); // drawing into the target reaches it before the copy
        g_GraphicsDevice->ResolveTexture(d->multisampled, d->texture);
        d->needsResolve = false;
    }
}

// Uses the mip setting of sampler stage 0, so the levels built match what that stage currently
// asks for.
void GPUTexture_Prefetch(GPUTexture* t) {
    GPUTexture_Prepare(t, true, static_cast<int32_t>(g_RenderStateManager.GetSamplerState(0, SS_MIPENABLE)),
                       nullptr, 0, 0);
}

// The pixels matter only if this call builds the device objects. If suitable ones exist already,
// they are ignored.
void GPUTexture_Upload(GPUTexture* t, const uint8_t* pixels, int32_t width, int32_t height) {
    GPUTexture_Prepare(t, true, static_cast<int32_t>(g_RenderStateManager.GetSamplerState(0, SS_MIPENABLE)),
                       pixels, width, height);
}

// Drops the device copy but keeps the CPU copy, the source and the place on the list. It may be
// called repeatedly, as a texture without device objects or the unpacked flag is left unchanged.
void GPUTexture_ReleaseDeviceObjects(GPUTexture* t) {
    if (!t) return;
    if (GPUTextureDeviceObjects* d = t->device) {
        GR_D3D_UnbindStagesOf(t); // a stage must not keep a texture whose device copy is gone
        if (GraphicsDevice* dev = g_GraphicsDevice) {
            // The renderTarget handle is left out because it repeats texture or multisampled, and
            // releasing it as well would release one of them twice.
            for (DeviceHandle h : {d->texture, d->multisampled, d->depth})
                if (h) dev->ReleaseTexture(h);
        }
        delete d;
        t->device = nullptr;
    }
    if (t->flags & GPUTEX_UNPACKED) {
        t->flags &= ~GPUTEX_UNPACKED;
        if (g_TextureDebugMessages && g_TextureHooks.logFlushed) g_TextureHooks.logFlushed(t);
        if (g_TextureHooks.updateGroupState) g_TextureHooks.updateGroupState(t->ownerId);
    }
}

// Unlike a bare release, this first makes the batch and the render target code drop their
// references to the texture.
void GPUTexture_Flush(GPUTexture* t) {
    if (!t) return;
    Batch_ForgetTexture(t);
    GR_D3D_ForgetRenderTarget(t);
    GPUTexture_ReleaseDeviceObjects(t);
}

// Destroys the texture along with the pixel memory it owns. False means that it was null or is
// still bound as a colour target; in the second case it remains allocated and listed, though the
// render state and batch have already forgotten it.
bool GPUTexture_Free(GPUTexture* t) {
    if (!t) return false;
    g_RenderStateManager.ForgetTexture(t);
    Batch_ForgetTexture(t);
    // The window target is exempt from the refusal and can be freed while bound.
    if (t != g_WindowTarget && GR_D3D_IsColourTarget(t)) {
        RaiseScriptError(
            "Cannot free this surface - call surface_reset_target before calling surface_free\n");
        return false;
    }
    GR_D3D_ForgetRenderTarget(t);
    GPUTexture_ReleaseDeviceObjects(t);
    // Source bytes are freed only when they lie outside both the loaded data file and the embedded
    // images, since neither block was allocated for this texture.
    if (t->source && !IsGameDataPointer(t->source) &&
        !(g_TextureHooks.isEmbeddedImage && g_TextureHooks.isEmbeddedImage(t->source)))
        MemFree(const_cast<uint8_t*>(t->source));
    MemFree(t->cpuCopy);
    Unlink(t);
    // Clears the shared pointers so that they do not outlive the texture.
    if (t == g_WindowTarget) g_WindowTarget = nullptr;
    if (t == g_StageWhiteTexture) g_StageWhiteTexture = nullptr;
    delete t;
    return true;
}

// Releasing does not unlink a texture, so following next afterwards is valid.
void GPUTexture_ReleaseAllDeviceObjects() {
    for (GPUTexture* t = s_First; t; t = t->next)
        GPUTexture_ReleaseDeviceObjects(t);
}
