// Image decoding: encoded image files held in memory (texture pages, external page files, sprite
// images, atlas pages) recognised by their first bytes (Image_GetKind), measured without decoding
// and decoded to 32-bit pixels: PNG (libpng), JPEG (libjpeg), GIF (giflib), QOIF (ours, plain or
// wrapped in bzip2), DDS holding one block-compressed level, and the RAW pixel dump.
//
// Decoded pixels are width x height words, rows top first, bytes R, G, B, A, in runner memory: the
// caller frees them with MemFree (except the shared PNG decoder's, see PNG_DecodeToRGBA). Every
// decoder is bounded by its input and by the pixel limit: a damaged or hostile file gives null,
// never a read or write outside the buffers. No decoder raises a script error (decoders also run on
// job workers); failures print on the debug console where a message is given below.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

// The longest encoded image file the decoders take: they measure their input in 32 bits. The
// loaders refuse a longer file before any of it is read.
constexpr size_t kImageFileMaxBytes = UINT32_MAX;

// The most pixels one decoded image may hold (width x height); larger images are refused before
// anything is allocated. 2^28 by default (a 16384 x 16384 page); tools and fuzz targets lower it.
void Image_SetPixelLimit(uint64_t pixels);
uint64_t Image_GetPixelLimit();

// The global texture scale (texture_global_scale): 1 at start. Scalable PNG images are halved once
// for each factor 2 of it. Read by job workers, written by the main thread.
extern std::atomic<int32_t> g_TextureGlobalScale;

// Size readers: the header's width and height (nothing kept, nothing decoded).
bool PNG_GetSize(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height);
bool JPEG_GetSize(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height);
bool GIF_GetSize(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height);
// Always true for 12 bytes or more: the header's two 16-bit sides (the magic is not looked at).
bool QOIF_GetSize(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height);
// "DDS ", a 124-byte header, a four-character-code pixel format: "DXT5" (format 5, BC3) or "DX10"
// with DXGI format 98 (format 16, BC7); anything else is refused. The top level's blocks must all be
// present in the data.
bool DDS_ReadHeader(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height, int32_t* format);

// Decoders.
// libpng from memory; every colour type and bit depth comes out as 8-bit RGBA (16-bit channels
// stripped, low bit depths and grey expanded, palettes expanded with their transparency, an opaque
// alpha added where the image has none), interlaced images de-interlaced.
uint8_t* ReadPNG(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height);
// ReadPNG, then halved by the global texture scale when scale is set (2x2 box filter in place).
uint8_t* PNG_Decode(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height, bool scale);
// The shared decoder (main thread): decodes the given data (what it held before is released first)
// and keeps the pixels until PNG_ReleaseDecoder; -1 sizes and null on failure.
uint8_t* PNG_DecodeToRGBA(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height, bool scale);
void PNG_ReleaseDecoder();
// Grey becomes opaque grey, three components opaque RGB, four components are copied as they are.
uint8_t* ReadJPEG(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height);
// The logical screen with the first image's raster placed on it; the transparent index of its
// graphics-control block gives alpha 0. With bleed, transparent pixels take the average colour of
// the opaque pixels around them. The flag is not used.
uint8_t* ReadGIF(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height, int32_t flag,
                 bool bleed);
// "fioq" or "2zoq" (bzip2-wrapped); the reported size is the decoded image's.
uint8_t* DecodeQoifImage(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height);
// A copy of the top level's block data (whole 4x4 blocks).
uint8_t* DDS_ReadData(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height, int32_t* format);
// Any kind as 8-bit RGBA: RAW (32-bit, or 16-bit RGBA4 widened), PNG (scaled when scale is set),
// QOIF, GIF (bleed on) and JPEG. Null for DDS, unknown data and failures.
uint8_t* Image_DecodeRGBA(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height, bool scale);

// The 2x2 box filter: destination (x, y) averages the source texels at (X, Y), (X+1, Y), (X, Y+1),
// (X+1, Y+1), X and Y stepping in 16.16 fixed point; dst may be src.
void Image_Downscale2x2(int32_t dstWidth, int32_t dstHeight, uint8_t* dst, int32_t srcWidth,
                        int32_t srcHeight, const uint8_t* src);
// Halves in place while the scale (taken by halves) is 2 or more and both sides are 2 or more.
void Image_ApplyScale(uint8_t* pixels, int32_t* width, int32_t* height, int32_t scale);

// Decode jobs on the job pool. The completion runs on the worker with the pixels (the receiver
// frees them) and their size, or null and -1, -1; the data must stay alive until then. The flag
// asks PNG jobs to apply the global texture scale. False when data, size or completion is missing or
// the job was not queued (the completion is not called then).
using ImageDecodeCompletion = void (*)(uint8_t* pixels, int32_t width, int32_t height, void* user);
bool PNG_SubmitDecodeJob(const uint8_t* data, uint32_t size, ImageDecodeCompletion completion, void* user,
                         int64_t taskToken, bool flag);
bool JPEG_SubmitDecodeJob(const uint8_t* data, uint32_t size, ImageDecodeCompletion completion, void* user,
                          int64_t taskToken, bool flag);
bool GIF_SubmitDecodeJob(const uint8_t* data, uint32_t size, ImageDecodeCompletion completion, void* user,
                         int64_t taskToken, bool flag);
bool QOIF_SubmitDecodeJob(const uint8_t* data, uint32_t size, ImageDecodeCompletion completion, void* user,
                          int64_t taskToken, bool flag);
// The job of the data's kind (PNG, QOIF, GIF, JPEG); -1 when the kind has none, else the decoder
// number (1 PNG, 2 QOIF, 3 GIF, 4 JPEG) with *queued telling whether the job went out.
int32_t Image_SubmitDecodeJob(const uint8_t* data, uint32_t size, ImageDecodeCompletion completion,
                              void* user, int64_t taskToken, bool flag, bool* queued);

// Installs the PNG, QOIF, GIF, JPEG and DDS readers into g_ImageReaders (runner start-up).
void ImageDecoders_Install();

// Writes 32-bit RGBA pixels (rows top first) as an 8-bit RGBA PNG file in the save area, its
// folders made; 1 on success, 0 with a "[write_png_file] ..." line on the debug console.
int32_t write_png_file(const char* name, const uint8_t* pixels, int32_t width, int32_t height);
