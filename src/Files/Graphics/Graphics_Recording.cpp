/*
 * Carries out the device operations on plain memory, with a map of textures and a map of buffers
 * keyed by handles from one shared counter. Where an operation logs, it passes its arguments to
 * Write, in most cases before checking the handles, so a log line shows what was asked and not
 * that it took effect. Clears stay pending on a texture as a colour, and the code that reads or
 * partly overwrites pixels calls FillPendingClear first. Operations that replace the whole image
 * drop the pending clear instead. State setters and draws leave the stored pixels alone.
 */
#include "Files/Graphics/Graphics_Recording.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
// These tables are indexed straight by enum value, so their order must follow the enums in the
// device header. A new enum value needs an entry here, or the log call reads past the end of the
// table.
const char* kTopologies[] = {"?", "points", "lines", "linestrip", "triangles", "tristrip"};
const char* kFactors[] = {"zero",        "one",       "srccolour",    "invsrccolour", "srcalpha",
                          "invsrcalpha", "destalpha", "invdestalpha", "destcolour",   "invdestcolour",
                          "srcalphasat", "constant",  "invconstant"};
const char* kOps[] = {"add", "revsubtract", "subtract", "min", "max"};
const char* kPrograms[] = {"coloured", "textured", "litoff", "liton"};
const char* kAttribs[] = {"float1", "float2", "float3", "float4", "unorm8x4", "uint8x4"};

// Clamping comes first so the cast cannot wrap; lround rounds halves away from zero, so 0.5 gives
// 127.5 and then 128.
uint8_t ToByte(float v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}
} // namespace

// Formats one log line. vsnprintf cuts the text at 511 characters plus the terminator. A silent
// device returns before formatting, so its log never grows; a logging one keeps lines until
// ClearLog.
void RecordingDevice::Write(const char* format, ...) {
    if (!m_logging) return;
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    m_log.emplace_back(text);
}

// Matches by leading characters, not by word: "bind" also returns the "bindsampler" lines and
// "clear" the "cleardepth" lines, so add the trailing space to tell them apart. An empty prefix
// returns the whole log.
std::vector<std::string> RecordingDevice::Lines(const char* prefix) const {
    std::vector<std::string> out;
    size_t n = strlen(prefix);
    for (const std::string& line : m_log)
        if (line.compare(0, n, prefix) == 0) out.push_back(line);
    return out;
}

// The pointer refers to the stored bytes themselves. Creating other buffers does not move them,
// since map nodes stay put, but ReleaseBuffer on this handle ends its life.
const std::vector<uint8_t>* RecordingDevice::BufferData(DeviceHandle buffer) const {
    auto it = m_buffers.find(buffer);
    return it == m_buffers.end() ? nullptr : &it->second;
}

const TextureDesc* RecordingDevice::TextureInfo(DeviceHandle texture) const {
    auto it = m_textures.find(texture);
    return it == m_textures.end() ? nullptr : &it->second.desc;
}

uint32_t RecordingDevice::FormatSupport(int32_t format) const {
    uint32_t sampled = kFormatTexture2D | kFormatSample;
    return SurfaceFormat_IsDefaultRenderable(format) ? sampled | kFormatRenderTarget | kFormatBlendable
                                                     : sampled;
}

DeviceHandle RecordingDevice::CreateTexture(const TextureDesc& desc) {
    // Handle 0 means failure, and nothing is logged or counted for it. m_next starts at 1, so a
    // successful creation does not collide with it.
    if (refuseTextures || desc.width <= 0 || desc.height <= 0) return 0;
    DeviceHandle h = m_next++;
    Texture& t = m_textures[h];
    t.desc = desc;
    // Depth textures get storage of the RGBA8 image size. The description keeps the real format,
    // so TextureInfo and the log still report depth.
    int32_t format = desc.format == kFormatDepth24Stencil8 ? SURFACE_RGBA8UNORM : desc.format;
    // Storage covers one sample per texel and level 0 only, whatever desc.samples and desc.levels
    // say. That is why a resolve can be a plain copy.
    t.pixels.assign(SurfaceFormat_ImageBytes(format, desc.width, desc.height), 0);
    Write("texture+ %u %dx%d fmt=%d levels=%d samples=%d bind=%u", h, desc.width, desc.height, desc.format,
          desc.levels, desc.samples, desc.bind);
    return h;
}

void RecordingDevice::ReleaseTexture(DeviceHandle texture) {
    m_textures.erase(texture);
    // Stage slots must not go on naming a released handle, or StageTexture would report a texture
    // that is gone.
    for (DeviceHandle& s : m_stages)
        if (s == texture) s = 0;
    Write("texture- %u", texture);
}

void RecordingDevice::UpdateTexture(DeviceHandle texture, int32_t level, int32_t x, int32_t y, int32_t w,
                                    int32_t h, const void* pixels, int32_t rowPitch) {
    Write("update %u level=%d %d,%d %dx%d", texture, level, x, y, w, h);
    auto it = m_textures.find(texture);
    if (it == m_textures.end() || level != 0 || !pixels) return;
    Texture& t = it->second;
    // A pending clear has to land before the new texels. Filled later, it would wipe out this
    // upload.
    FillPendingClear(t);
    if (SurfaceFormat_BlockBytes(t.desc.format)) {
        if (x == 0 && y == 0) {
            // Block formats store rows of 4x4 blocks, so the row count is rounded up: h = 10 gives
            // (10 + 3) / 4 = 3 block rows. The copy is one run that assumes rowPitch equals the
            // stored row size, and it is capped at the storage size. Uploads at another origin
            // change nothing.
            size_t bytes = std::min(t.pixels.size(), static_cast<size_t>(rowPitch) * ((h + 3) / 4));
            memcpy(t.pixels.data(), pixels, bytes);
        }
        return;
    }
    int32_t bpp = SurfaceFormat_BytesPerPixel(t.desc.format);
    for (int32_t r = 0; r < h; ++r) {
        // Rows above or below the texture are skipped one by one, while r still advances through
        // the source, so the remaining rows keep their place.
        if (y + r < 0 || y + r >= t.desc.height) continue;
        // Clips on the right only: at x = 60 in a 64 wide texture, w = 10 copies 4 texels. A
        // negative x skips the row altogether instead of clipping it.
        int32_t cols = std::min(w, t.desc.width - x);
        if (cols <= 0 || x < 0) continue;
        memcpy(&t.pixels[(static_cast<size_t>(y + r) * t.desc.width + x) * bpp],
               static_cast<const uint8_t*>(pixels) + static_cast<size_t>(r) * rowPitch,
               static_cast<size_t>(cols) * bpp);
    }
}

// Unlike UpdateTexture this does not clip: a rectangle that leaves the texture fails as a whole
// and out is left untouched. Block formats also fail, because their texels cannot be addressed
// singly. rowPitch is the distance between rows in out and may exceed w texels.
bool RecordingDevice::ReadTexture(DeviceHandle texture, int32_t x, int32_t y, int32_t w, int32_t h, void* out,
                                  int32_t rowPitch) {
    auto it = m_textures.find(texture);
    if (it == m_textures.end() || SurfaceFormat_BlockBytes(it->second.desc.format)) return false;
    Texture& t = it->second;
    FillPendingClear(t);
    if (x < 0 || y < 0 || x + w > t.desc.width || y + h > t.desc.height) return false;
    int32_t bpp = SurfaceFormat_BytesPerPixel(t.desc.format);
    for (int32_t r = 0; r < h; ++r)
        memcpy(static_cast<uint8_t*>(out) + static_cast<size_t>(r) * rowPitch,
               &t.pixels[(static_cast<size_t>(y + r) * t.desc.width + x) * bpp],
               static_cast<size_t>(w) * bpp);
    return true;
}

// Copies only when both textures hold the same number of bytes; otherwise the call is logged and
// has no other effect.
void RecordingDevice::ResolveTexture(DeviceHandle multisampled, DeviceHandle target) {
    Write("resolve %u %u", multisampled, target);
    auto from = m_textures.find(multisampled), to = m_textures.find(target);
    if (from != m_textures.end() && to != m_textures.end() &&
        from->second.pixels.size() == to->second.pixels.size()) {
        FillPendingClear(from->second);
        to->second.pixels = from->second.pixels;
        // The target's own earlier clear is now overwritten. If it stayed pending, the next read
        // would paint its colour over the resolved pixels.
        to->second.pendingClear = false;
    }
}

// Both textures must exist, match in size and format, and be single-sampled. A refused copy
// returns false before Write, so it leaves no log line.
bool RecordingDevice::CopyTexture(DeviceHandle from, DeviceHandle to) {
    auto a = m_textures.find(from), b = m_textures.find(to);
    if (a == m_textures.end() || b == m_textures.end() || a->second.desc.width != b->second.desc.width ||
        a->second.desc.height != b->second.desc.height || a->second.desc.format != b->second.desc.format ||
        a->second.desc.samples > 1 || b->second.desc.samples > 1)
        return false;
    Write("copy %u %u", from, to);
    // A source that is still a pending clear (the application surface, cleared and drawn on by draws that
    // do not rasterise, copied every frame) makes the copy the same pending clear: the pixels either
    // would be filled with are those of the one colour (a fill covers whole four-byte groups only, so
    // other sizes copy the filled pixels).
    if (a->second.pendingClear && a->second.pixels.size() % 4 == 0) {
        // The target's old bytes stay in place for now; they are overwritten when its pending
        // clear is filled.
        b->second.pendingClear = true;
        memcpy(b->second.clearColour, a->second.clearColour, sizeof b->second.clearColour);
        return true;
    }
    FillPendingClear(a->second);
    b->second.pixels = a->second.pixels;
    b->second.pendingClear = false;
    return true;
}

void RecordingDevice::BindTexture(int32_t stage, DeviceHandle texture) {
    // The mask keeps the index inside the eight slots, so stage 9 lands in slot 1, while the log
    // line shows the stage as passed.
    m_stages[stage & 7] = texture;
    Write("bind %d %u", stage, texture);
}

void RecordingDevice::SetRenderTargets(const DeviceHandle colour[4], DeviceHandle depth) {
    // Reads four handles whatever number of targets is in use, so the caller must pass a full
    // array, with 0 in the unused places.
    memcpy(m_targets, colour, sizeof m_targets);
    m_depthTarget = depth;
    Write("targets %u %u %u %u depth=%u", colour[0], colour[1], colour[2], colour[3], depth);
}

// Logs the colour as bytes, so 0.5 appears as 128. Only RGBA8 textures record the clear; for other
// formats the stored pixels stay as they were. A second clear before any read just replaces the
// remembered colour.
void RecordingDevice::ClearRenderTarget(DeviceHandle target, const float rgba[4]) {
    Write("clear %u %d,%d,%d,%d", target, ToByte(rgba[0]), ToByte(rgba[1]), ToByte(rgba[2]), ToByte(rgba[3]));
    auto it = m_textures.find(target);
    if (it == m_textures.end() || it->second.desc.format != SURFACE_RGBA8UNORM) return;
    Texture& t = it->second;
    const uint8_t px[4] = {ToByte(rgba[0]), ToByte(rgba[1]), ToByte(rgba[2]), ToByte(rgba[3])};
    memcpy(t.clearColour, px, 4);
    t.pendingClear = true;
}

void RecordingDevice::FillPendingClear(Texture& t) {
    if (!t.pendingClear) return;
    t.pendingClear = false;
    std::vector<uint8_t>& pixels = t.pixels;
    const size_t bytes = pixels.size() / 4 * 4;
    if (bytes == 0) return;
    // One pixel, then the filled part copied onto the rest, doubling: a few large copies, not a small
    // one per pixel.
    memcpy(pixels.data(), t.clearColour, 4);
    // The copied length never exceeds done, so source and destination do not overlap, as memcpy
    // requires. For 20 bytes the filled part grows from 4 to 8, 16 and then 20, the last step
    // being cut to the 4 bytes left.
    for (size_t done = 4; done < bytes; done *= 2)
        memcpy(pixels.data() + done, pixels.data(), std::min(done, bytes - done));
}

// No depth or stencil values are stored, and the stencil argument does not appear in the log line.
void RecordingDevice::ClearDepthStencil(DeviceHandle depth, float z, uint8_t stencil) {
    Write("cleardepth %u %g", depth, z);
}

void RecordingDevice::SetViewport(int32_t x, int32_t y, int32_t w, int32_t h) {
    Write("viewport %d %d %d %d", x, y, w, h);
}

void RecordingDevice::SetScissor(int32_t x, int32_t y, int32_t w, int32_t h) {
    Write("scissor %d %d %d %d", x, y, w, h);
}

void RecordingDevice::ApplyBlend(const BlendDesc& d) {
    Write("blend %s %s %s %s %s %s %s mask=%u", d.enable ? "on" : "off",
          kFactors[static_cast<int>(d.srcColour)], kFactors[static_cast<int>(d.destColour)],
          kOps[static_cast<int>(d.colourOp)], kFactors[static_cast<int>(d.srcAlpha)],
          kFactors[static_cast<int>(d.destAlpha)], kOps[static_cast<int>(d.alphaOp)], d.writeMask);
}

void RecordingDevice::ApplyDepthStencil(const DepthStencilDesc& d, uint32_t stencilRef) {
    Write("depth %s write=%d func=%d stencil=%s ref=%u", d.depthEnable ? "on" : "off", d.depthWrite ? 1 : 0,
          static_cast<int>(d.depthFunc), d.stencilEnable ? "on" : "off", stencilRef);
}

void RecordingDevice::ApplyRasterizer(const RasterizerDesc& d) {
    static const char* culls[] = {"none", "front", "back"};
    Write("raster %s cull=%s", d.wireframe ? "wire" : "solid", culls[static_cast<int>(d.cull)]);
}

DeviceHandle RecordingDevice::CreateSampler(const SamplerDesc& d) {
    DeviceHandle h = m_next++;
    // Samplers exist only as this count and their log line; their settings are not kept. In the
    // line, anisotropic takes precedence over mipLinear, so "aniso" hides the mip choice.
    ++m_samplers;
    Write("sampler+ %u min=%s mag=%s mip=%s u=%s v=%s aniso=%d lod=%g..%g bias=%g", h,
          d.minLinear ? "linear" : "point", d.magLinear ? "linear" : "point",
          d.anisotropic ? "aniso"
          : d.mipLinear ? "linear"
                        : "point",
          d.wrapU ? "wrap" : "clamp", d.wrapV ? "wrap" : "clamp", d.maxAnisotropy, d.minLod, d.maxLod,
          d.lodBias);
    return h;
}

void RecordingDevice::ReleaseSampler(DeviceHandle sampler) {
    // The test keeps the unsigned count from wrapping below zero. The handle itself is not looked
    // up.
    if (m_samplers) --m_samplers;
}

void RecordingDevice::BindSampler(int32_t stage, DeviceHandle sampler) {
    Write("bindsampler %d %u", stage, sampler);
}

DeviceHandle RecordingDevice::CreateBuffer(BufferKind kind, uint32_t size, bool dynamic) {
    DeviceHandle h = m_next++;
    // Contents start as zeros, and the size stays fixed from here on, because later writes are
    // checked against it.
    m_buffers[h].assign(size, 0);
    Write("buffer+ %u %s %u %s", h, kind == BufferKind::Vertex ? "vertex" : "constant", size,
          dynamic ? "dynamic" : "static");
    return h;
}

void RecordingDevice::ReleaseBuffer(DeviceHandle buffer) {
    m_buffers.erase(buffer);
}

void RecordingDevice::UpdateBuffer(DeviceHandle buffer, uint32_t offset, const void* data, uint32_t size) {
    Write("upload %u %u %u", buffer, offset, size);
    auto it = m_buffers.find(buffer);
    // The sum is taken in 64 bits: offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 in 32 bits
    // and pass the check. An upload that does not fit is dropped whole, though it has already been
    // logged.
    if (it != m_buffers.end() && static_cast<uint64_t>(offset) + size <= it->second.size())
        memcpy(it->second.data() + offset, data, size);
}

// Hands out the stored bytes directly, so writes show in BufferData at once and UnmapBuffer has
// nothing to do. Discard affects only the log: the old contents remain. A refused map is logged
// too, before null is returned.
void* RecordingDevice::MapBuffer(DeviceHandle buffer, uint32_t offset, uint32_t size, bool discard) {
    Write("map %u %u %u %s", buffer, offset, size, discard ? "discard" : "keep");
    auto it = m_buffers.find(buffer);
    if (refuseMaps || it == m_buffers.end() || static_cast<uint64_t>(offset) + size > it->second.size())
        return nullptr;
    return it->second.data() + offset;
}

void RecordingDevice::UnmapBuffer(DeviceHandle buffer) {}

void RecordingDevice::BindConstantBuffer(int32_t stage, int32_t slot, DeviceHandle buffer) {
    Write("cbuffer %d %d %u", stage, slot, buffer);
}

DeviceHandle RecordingDevice::CreateBuiltinProgram(BuiltinProgram which, uint32_t features) {
    DeviceHandle h = m_next++;
    // The mask keeps the index within the four names. Feature suffixes follow the name, as in
    // "program+ 5 textured alphatest fog".
    Write("program+ %u %s%s%s", h, kPrograms[static_cast<int>(which) & 3],
          features & kPixelAlphaTest ? " alphatest" : "", features & kPixelFog ? " fog" : "");
    return h;
}

// Succeeds for any source, which is not examined, and leaves error and stage unwritten.
DeviceHandle RecordingDevice::CreateProgram(const ProgramSource& source, const char** error, int32_t* stage) {
    DeviceHandle h = m_next++;
    Write("program+ %u user", h);
    return h;
}

void RecordingDevice::ReleaseProgram(DeviceHandle program) {}

DeviceHandle RecordingDevice::CreateInputLayout(const InputElement* elements, int32_t count) {
    DeviceHandle h = m_next++;
    char text[512];
    int n = snprintf(text, sizeof text, "layout+ %u", h);
    // snprintf returns the length it wanted, so n can pass 512 when the text is cut. Testing n
    // before the next round keeps text + n inside the array and the remaining size positive. Two
    // elements might give "layout+ 7 0:float3@0 1:unorm8x4@12".
    for (int32_t i = 0; i < count && n > 0 && n < static_cast<int>(sizeof text); ++i)
        n += snprintf(text + n, sizeof text - n, " %d:%s@%d", elements[i].location,
                      kAttribs[static_cast<int>(elements[i].format)], elements[i].offset);
    Write("%s", text);
    return h;
}

void RecordingDevice::ReleaseInputLayout(DeviceHandle layout) {}

void RecordingDevice::Draw(Topology topology, DeviceHandle program, DeviceHandle layout, DeviceHandle buffer,
                           uint32_t stride, uint32_t byteOffset, uint32_t count) {
    // Counted outside Write, so the total is right on a silent device as well.
    ++draws;
    Write("draw %s program=%u layout=%u buffer=%u stride=%u offset=%u count=%u",
          kTopologies[static_cast<int>(topology)], program, layout, buffer, stride, byteOffset, count);
}

void RecordingDevice::DrawToBackBuffer(DeviceHandle windowTarget, int32_t width, int32_t height,
                                       bool linear) {
    Write("backbuffer %u %dx%d %s", windowTarget, width, height, linear ? "linear" : "point");
}

uint32_t RecordingDevice::Present(int32_t syncInterval) {
    ++presents;
    Write("present %d", syncInterval);
    // SimulateDeviceLoss is reported once: the next Present returns kDeviceLost and clears the
    // flag, and the one after returns kDeviceOk. The lost frame is still counted and logged, and
    // textures and buffers survive it.
    if (m_lose) {
        m_lose = false;
        return kDeviceLost;
    }
    return kDeviceOk;
}

void RecordingDevice::ResizeBackBuffer(int32_t width, int32_t height) {
    Write("resize %dx%d", width, height);
}
