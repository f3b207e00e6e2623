// What all decoders share: the pixel limit, the global texture scale and its box filter, decoding
// any kind to RGBA, the decode jobs and the readers the texture layer calls.
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Platform/Job.h"
#include "Platform/MemoryManager.h"
#include <cstring>

// Turns encoded image bytes into pixels by dispatching on the kind that Image_GetKind reports,
// either at once through Image_DecodeRGBA or on a worker through Submit and RunDecodeJob. Small
// adapters give each format's decoder one common signature, so the same function serves both the
// job path and the reader table filled by ImageDecoders_Install. That table must be installed
// before the texture layer can look up a kind other than RAW in it. The pixel limit and the
// texture scale are shared between threads and therefore atomic.
std::atomic<int32_t> g_TextureGlobalScale{1};

namespace {
// At the default, a decoded RGBA image takes at most 2^28 * 4 bytes, which is 1 GiB.
std::atomic<uint64_t> s_PixelLimit{1ull << 28};

// Reads little-endian byte by byte, so the pointer needs no alignment. The top byte is widened to
// unsigned first, because shifting it as an int could reach the sign bit.
uint32_t DecodeU32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// RAW: "RAW ", width, height, pixel kind (1: 16-bit RGBA4, blue in the low nibble), pixels. The
// pixels must all be there.
uint8_t* DecodeRaw(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height) {
    // The header is 16 bytes; this check also keeps size - 16u below from wrapping around.
    if (size < 16) return nullptr;
    uint32_t w = DecodeU32(data + 4), h = DecodeU32(data + 8);
    bool sixteen = DecodeU32(data + 12) == 1;
    if (w == 0 || h == 0 || static_cast<uint64_t>(w) * h > Image_GetPixelLimit()) return nullptr;
    uint64_t count = static_cast<uint64_t>(w) * h;
    // Compared in 64 bits. A 2 x 2 image of 16-bit texels needs 8 bytes after the header, so the
    // file must have at least 24.
    if (count * (sixteen ? 2 : 4) > size - 16u) return nullptr;
    uint8_t* out = static_cast<uint8_t*>(MemAlloc(count * 4, __FILE__, __LINE__, false));
    if (!sixteen) {
        memcpy(out, data + 16, count * 4);
    } else {
        for (uint64_t i = 0; i < count; ++i) {
            // Multiplying by 17 spreads 0..15 evenly over 0..255. For t = 0xF84C, red is 8 * 17 =
            // 136, green 68, blue 204 and alpha 255.
            uint32_t t = data[16 + 2 * i] | (data[17 + 2 * i] << 8);
            out[4 * i + 0] = static_cast<uint8_t>(((t >> 8) & 15) * 17);
            out[4 * i + 1] = static_cast<uint8_t>(((t >> 4) & 15) * 17);
            out[4 * i + 2] = static_cast<uint8_t>((t & 15) * 17);
            out[4 * i + 3] = static_cast<uint8_t>(((t >> 12) & 15) * 17);
        }
    }
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    return out;
}

// ---- Decode jobs

using Decoder = uint8_t* (*)(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height, bool flag);

// The encoded bytes are borrowed, not copied, so they must outlive the decode.
struct DecodeJob {
    const uint8_t* data;
    uint32_t size;
    bool flag;
    Decoder decode;
    ImageDecodeCompletion completion;
    void* user;
};

// Owns the job record and deletes it after the completion returns. The pixels pass to the
// completion, which must free them.
void RunDecodeJob(void* p) {
    DecodeJob* job = static_cast<DecodeJob*>(p);
    int32_t w = -1, h = -1;
    uint8_t* pixels = job->decode(job->data, job->size, &w, &h, job->flag);
    // A decoder may have stored a size before it failed, so both sides are reset.
    if (!pixels) w = h = -1;
    job->completion(pixels, w, h, job->user);
    delete job;
}

bool Submit(Decoder decode, const uint8_t* data, uint32_t size, ImageDecodeCompletion completion, void* user,
            int64_t taskToken, bool flag) {
    if (!data || size == 0 || !completion) return false;
    DecodeJob* job = new DecodeJob{data, size, flag, decode, completion, user};
    // A negative result means the job was not queued: RunDecodeJob will not run, and the record
    // has to be deleted here.
    if (Job_Submit(RunDecodeJob, job, taskToken) >= 0) return true;
    delete job;
    return false;
}

uint8_t* PngJob(const uint8_t* d, uint32_t n, int32_t* w, int32_t* h, bool flag) {
    return PNG_Decode(d, n, w, h, flag);
}
// Only PNG honours the flag; this adapter and those for GIF and QOIF drop it.
uint8_t* JpegJob(const uint8_t* d, uint32_t n, int32_t* w, int32_t* h, bool) {
    return ReadJPEG(d, n, w, h);
}
uint8_t* GifJob(const uint8_t* d, uint32_t n, int32_t* w, int32_t* h, bool) {
    return ReadGIF(d, n, w, h, 0, true);
}
uint8_t* QoifJob(const uint8_t* d, uint32_t n, int32_t* w, int32_t* h, bool) {
    return DecodeQoifImage(d, n, w, h);
}

// ---- The texture layer's readers (size and decode per kind)

bool PngSize(const uint8_t* d, uint32_t n, int32_t* w, int32_t* h, int32_t*) {
    return PNG_GetSize(d, n, w, h);
}
bool JpegSize(const uint8_t* d, uint32_t n, int32_t* w, int32_t* h, int32_t*) {
    return JPEG_GetSize(d, n, w, h);
}
bool GifSize(const uint8_t* d, uint32_t n, int32_t* w, int32_t* h, int32_t*) {
    return GIF_GetSize(d, n, w, h);
}
bool QoifSize(const uint8_t* d, uint32_t n, int32_t* w, int32_t* h, int32_t*) {
    return QOIF_GetSize(d, n, w, h);
}
// The format is discarded here because the table's decode signature has no place for it;
// DDS_ReadHeader reports it through readSize. The blocks are never scaled.
uint8_t* DdsDecode(const uint8_t* d, uint32_t n, int32_t* w, int32_t* h, bool) {
    int32_t format;
    return DDS_ReadData(d, n, w, h, &format);
}
} // namespace

void Image_SetPixelLimit(uint64_t pixels) {
    s_PixelLimit.store(pixels);
}

uint64_t Image_GetPixelLimit() {
    return s_PixelLimit.load();
}

// Steps are source size over destination size. From 5 columns to 2 the step is 2.5, so x = 1
// starts at column 2 and averages columns 2 and 3; column 4 is not used. In-place use works when
// neither side grows, since texels still to be read never lie before the one being written.
void Image_Downscale2x2(int32_t dw, int32_t dh, uint8_t* dst, int32_t sw, int32_t sh, const uint8_t* src) {
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
    const uint64_t sx = (static_cast<uint64_t>(sw) << 16) / dw, sy = (static_cast<uint64_t>(sh) << 16) / dh;
    for (int32_t y = 0; y < dh; ++y) {
        uint64_t Y = (y * sy) >> 16;
        uint64_t Y1 = Y + 1 < static_cast<uint64_t>(sh) ? Y + 1 : Y; // a source one texel high
        for (int32_t x = 0; x < dw; ++x) {
            uint64_t X = (x * sx) >> 16;
            // At the last column the texel is paired with itself, which keeps the read inside the
            // row.
            uint64_t X1 = X + 1 < static_cast<uint64_t>(sw) ? X + 1 : X;
            const uint8_t* a = src + (Y * sw + X) * 4;
            const uint8_t* b = src + (Y * sw + X1) * 4;
            const uint8_t* c = src + (Y1 * sw + X) * 4;
            const uint8_t* d = src + (Y1 * sw + X1) * 4;
            uint8_t* out = dst + (static_cast<size_t>(y) * dw + x) * 4;
            uint8_t sum[4];
            for (int k = 0; k < 4; ++k)
                sum[k] = static_cast<uint8_t>((a[k] + b[k] + c[k] + d[k]) / 4);
            memcpy(out, sum, 4);
        }
    }
}

// The buffer keeps its allocated size; only its leading part stays meaningful. With scale 4, 100 x
// 60 becomes 50 x 30 and then 25 x 15; scale 3 halves once, because 3 / 2 is 1.
void Image_ApplyScale(uint8_t* pixels, int32_t* width, int32_t* height, int32_t scale) {
    while (scale >= 2 && *width >= 2 && *height >= 2) {
        int32_t w = *width / 2, h = *height / 2;
        Image_Downscale2x2(w, h, pixels, *width, *height, pixels);
        *width = w;
        *height = h;
        scale /= 2;
    }
}

uint8_t* Image_DecodeRGBA(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height, bool scale) {
    switch (Image_GetKind(data, size)) {
    case IMAGE_RAW:
        return DecodeRaw(data, size, width, height);
    case IMAGE_PNG:
        return PNG_Decode(data, size, width, height, scale);
    case IMAGE_QOIF:
        return DecodeQoifImage(data, size, width, height);
    case IMAGE_GIF:
        return ReadGIF(data, size, width, height, 0, true);
    case IMAGE_JPEG:
        return ReadJPEG(data, size, width, height);
    // DDS ends here too, as its data stays block-compressed and is not RGBA.
    default:
        return nullptr;
    }
}

bool PNG_SubmitDecodeJob(const uint8_t* data, uint32_t size, ImageDecodeCompletion completion, void* user,
                         int64_t taskToken, bool flag) {
    return Submit(PngJob, data, size, completion, user, taskToken, flag);
}
bool JPEG_SubmitDecodeJob(const uint8_t* data, uint32_t size, ImageDecodeCompletion completion, void* user,
                          int64_t taskToken, bool flag) {
    return Submit(JpegJob, data, size, completion, user, taskToken, flag);
}
bool GIF_SubmitDecodeJob(const uint8_t* data, uint32_t size, ImageDecodeCompletion completion, void* user,
                         int64_t taskToken, bool flag) {
    return Submit(GifJob, data, size, completion, user, taskToken, flag);
}
bool QOIF_SubmitDecodeJob(const uint8_t* data, uint32_t size, ImageDecodeCompletion completion, void* user,
                          int64_t taskToken, bool flag) {
    return Submit(QoifJob, data, size, completion, user, taskToken, flag);
}

// The returned number tells the kind, not success: a PNG whose job was refused still gives 1 with
// *queued false. RAW and DDS give -1.
int32_t Image_SubmitDecodeJob(const uint8_t* data, uint32_t size, ImageDecodeCompletion completion,
                              void* user, int64_t taskToken, bool flag, bool* queued) {
    *queued = false;
    switch (Image_GetKind(data, size)) {
    case IMAGE_PNG:
        *queued = PNG_SubmitDecodeJob(data, size, completion, user, taskToken, flag);
        return 1;
    case IMAGE_QOIF:
        *queued = QOIF_SubmitDecodeJob(data, size, completion, user, taskToken, flag);
        return 2;
    case IMAGE_GIF:
        *queued = GIF_SubmitDecodeJob(data, size, completion, user, taskToken, flag);
        return 3;
    case IMAGE_JPEG:
        *queued = JPEG_SubmitDecodeJob(data, size, completion, user, taskToken, flag);
        return 4;
    default:
        return -1;
    }
}

// The RAW entry is left untouched. PngJob's flag acts as the table's scale argument here.
void ImageDecoders_Install() {
    g_ImageReaders[IMAGE_PNG] = {PngSize, PngJob};
    g_ImageReaders[IMAGE_QOIF] = {QoifSize, QoifJob};
    g_ImageReaders[IMAGE_GIF] = {GifSize, GifJob};
    g_ImageReaders[IMAGE_JPEG] = {JpegSize, JpegJob};
    g_ImageReaders[IMAGE_DDS] = {DDS_ReadHeader, DdsDecode};
}
