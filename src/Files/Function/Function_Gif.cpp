/*
 * Collects GIF frames in memory as palette-indexed images and encodes them all in one pass at the
 * end. Gif_Open takes a slot in g_GifFiles and ties a giflib record to a growing buffer, whose
 * index travels in the record's UserData. Gif_AddPixels turns RGBA pixels into palette indices,
 * through NeuQuant or the fixed cube, and hangs the frame on the record. Gif_Finish writes
 * everything through WriteToBuffer, empties the slot and hands the buffer to its caller, while
 * Gif_FreeAll drops captures still open. The F_ routines wrap these steps for scripts.
 */
#include "Files/Function/Function_Gif.h"
#include <gif_lib.h>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Console.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Value.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_SurfaceServices.h"

namespace {

// The position in this vector is the GIF index scripts hold. A null entry is a free slot that
// Gif_Open may hand out again, so an index is good only until Gif_Finish or Gif_FreeAll.
std::vector<GifFileType*> g_GifFiles;

// A frame's pixel count is bounded so its raster and pixel copies stay well inside memory.
constexpr int64_t kMaxGifPixels = 1ll << 26;

// Output callback for giflib. UserData is a buffer index cast to a pointer, not an address, so it
// must never be dereferenced. giflib takes a count shorter than asked as a write error, hence the
// return of the full length.
int WriteToBuffer(GifFileType* gif, const GifByteType* bytes, int length) {
    const int32_t buffer = static_cast<int32_t>(reinterpret_cast<intptr_t>(gif->UserData));
    if (length > 0) Buffer_WriteBytes(buffer, bytes, length);
    return length;
}

// Gives each cube entry the middle of its cell, so the error is spread to both sides. Red 0
// becomes 15 and red 7 becomes 239; blue has only four wider cells, from 31 to 223.
void FillCube(ColorMapObject* map) {
    for (int r = 0; r < 8; ++r)
        for (int g = 0; g < 8; ++g)
            for (int b = 0; b < 4; ++b) {
                GifColorType& c = map->Colors[r * 32 + g * 4 + b];
                c.Red = static_cast<GifByteType>(std::floor((r + 0.5) * 255 * 0.125));
                c.Green = static_cast<GifByteType>(std::floor((g + 0.5) * 255 * 0.125));
                c.Blue = static_cast<GifByteType>(std::floor((b + 0.5) * 255 * 0.25));
            }
}

// Must use the same layout as FillCube. Integer division keeps the top three bits of red and green
// and the top two of blue: (200, 100, 50) gives 6, 3 and 0, so 6 * 32 + 3 * 4 + 0 = 204.
uint8_t CubeOf(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<uint8_t>((r * 8 / 256) * 32 + (g * 8 / 256) * 4 + (b * 4 / 256));
}

// The NeuQuant colour quantiser (floating-point form, three reserved colours: black, white and
// the background taken from the first sample).
class NeuQuant {
  public:
    static constexpr int kSize = 256, kReserved = 3, kCycles = 100, kSampleFactor = 30;
    // Working palette in floating point. Entries 0 to 2 are the reserved colours, which Learn
    // never moves by training.
    double net[kSize][3]; // blue, green, red
    double bias[kSize], freq[kSize];
    int map[kSize][4]; // blue, green, red, network position
    // For each green value, the place in the sorted map where Map starts its search.
    int index[256];

    // Spreads the trainable entries along a grey ramp, from 0 at entry 3 to just under 254 at
    // entry 255. Entry 2 stays black until Learn sees its first sample.
    void Init() {
        for (int i = 0; i < kSize; ++i) {
            double v = i == 1 ? 255.0 : i >= kReserved ? 255.0 * (i - 3) / 253.0 : 0.0;
            net[i][0] = net[i][1] = net[i][2] = v;
            freq[i] = 1.0 / kSize;
            bias[i] = 0;
        }
    }

    // Finds two winners by sum of channel differences. The truly nearest entry gains frequency and
    // loses bias, while the returned one is nearest after bias is subtracted. Entries that win
    // often are thus held back and neglected ones get their turn. A distance is at most 765, so
    // both positions are always set.
    int Contest(double b, double g, double r) {
        double best = FLT_MAX, bestBiased = FLT_MAX;
        int bestPos = -1, bestBiasedPos = -1;
        for (int i = kReserved; i < kSize; ++i) {
            const double d = std::fabs(b - net[i][0]) + std::fabs(g - net[i][1]) + std::fabs(r - net[i][2]);
            if (d < best) {
                best = d;
                bestPos = i;
            }
            const double biased = d - bias[i];
            if (biased < bestBiased) {
                bestBiased = biased;
                bestBiasedPos = i;
            }
            freq[i] -= freq[i] / 1024.0;
            bias[i] += freq[i];
        }
        freq[bestPos] += 1.0 / 1024.0;
        bias[bestPos] -= 1.0;
        return bestBiasedPos;
    }

    // Pulls an entry the fraction a of the way to the colour: at 1 it lands on it, at 0.5 a
    // channel of 100 moves to 150 for a sample of 200.
    void Move(int i, double a, double b, double g, double r) {
        net[i][0] -= (net[i][0] - b) * a;
        net[i][1] -= (net[i][1] - g) * a;
        net[i][2] -= (net[i][2] - r) * a;
    }

    // Trains the palette on about one pixel in thirty. Both the pull and the neighbourhood shrink
    // as it goes, so early samples arrange the palette and late ones only refine it.
    void Learn(const uint32_t* pixels, int64_t count) {
        const int64_t samples = count / kSampleFactor;
        // Small frames would make the decay interval zero: it is at least one sample.
        const int64_t delta = std::max<int64_t>(1, samples / kCycles);
        double alpha = 1024.0;
        int biasedRadius = 2048;
        int radius = biasedRadius >> 6;
        if (radius <= 1) radius = 0;
        int64_t step = 503;
        // The step is a prime that does not divide the count, so the two share no factor and the
        // walk reaches every pixel before repeating one. For 640 x 480, 307200 is not a multiple
        // of 499 and the step is 499.
        if (count % 499 != 0)
            step = 499;
        else if (count % 491 != 0)
            step = 491;
        else if (count % 487 != 0)
            step = 487;
        int64_t pos = 0;
        for (int64_t s = 0; s < samples; ++s) {
            const uint32_t p = pixels[pos];
            const double b = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, r = p & 0xFF;
            // The first sample is the frame's top-left pixel; its colour is kept exactly as the
            // third reserved entry.
            if (s == 0) {
                net[2][0] = b;
                net[2][1] = g;
                net[2][2] = r;
            }
            bool reserved = false;
            for (int i = 0; i < kReserved; ++i)
                if (net[i][0] == b && net[i][1] == g && net[i][2] == r) reserved = true;
            // A colour already held exactly by a reserved entry needs no training, but the
            // position and the decay below still advance.
            if (!reserved) {
                const int j = Contest(b, g, r);
                const double a = alpha / 1024.0;
                Move(j, a, b, g, r);
                if (radius > 0) {
                    // Both bounds are exclusive. The lower one stops at 2, so entry 3 is the
                    // lowest that can move and the reserved colours survive. With j = 10 and
                    // radius 32, entries 11 to 41 and 9 to 3 follow the winner.
                    const int hi = std::min(j + radius, kSize), lo = std::max(j - radius, 2);
                    const double r2 = static_cast<double>(radius) * radius;
                    for (int q = 0;; ++q) {
                        const int up = j + 1 + q, down = j - 1 - q;
                        if (up >= hi && down <= lo) break;
                        // The pull falls off with the square of the distance: at radius 32, q = 0
                        // gets the full a and q = 16 gets three quarters of it.
                        const double f = a * (r2 - static_cast<double>(q) * q) / r2;
                        if (up < hi) Move(up, f, b, g, r);
                        if (down > lo) Move(down, f, b, g, r);
                    }
                }
            }
            pos += step;
            while (pos >= count)
                pos -= count;
            // Decay runs about a hundred times per frame: 307200 pixels give 10240 samples, so one
            // every 102. The first one takes the radius from 32 to 30.
            if ((s + 1) % delta == 0) {
                alpha -= alpha / 39.0;
                biasedRadius -= biasedRadius / 30;
                radius = biasedRadius >> 6;
                if (radius <= 1) radius = 0;
            }
        }
    }

    // Rounds the trained colours to bytes. It must follow Learn and precede BuildIndex, which
    // sorts the map filled here.
    void Fix() {
        for (int i = 0; i < kSize; ++i) {
            for (int c = 0; c < 3; ++c) {
                int v = static_cast<int>(net[i][c] + 0.5);
                map[i][c] = std::clamp(v, 0, 255);
            }
            map[i][3] = i;
        }
    }

    // Sorts the map by green, then records for each green the middle of its run. If positions 0 to
    // 3 have green 0 and position 4 has green 10, index[0] is 2 and index[1] to index[9] are 4.
    void BuildIndex() {
        int previous = 0, start = 0;
        for (int i = 0; i < kSize; ++i) {
            int smallest = i;
            for (int j = i + 1; j < kSize; ++j)
                if (map[j][1] < map[smallest][1]) smallest = j;
            if (smallest != i)
                for (int c = 0; c < 4; ++c)
                    std::swap(map[i][c], map[smallest][c]);
            const int g = map[i][1];
            if (g != previous) {
                index[previous] = (start + i) / 2;
                for (int k = previous + 1; k < g; ++k)
                    index[k] = i;
                previous = g;
                start = i;
            }
        }
        index[previous] = (start + 255) / 2;
        for (int k = previous + 1; k < 256; ++k)
            index[k] = 255;
    }

    // The position in the sorted map of the nearest colour (sum of channel differences).
    int Map(int b, int g, int r) const {
        // Starts above the largest possible distance, 765, so the first entry examined is always
        // accepted and the result is a valid position.
        int best = 1000, result = -1;
        int i = index[g], j = i - 1;
        while (i < kSize || j >= 0) {
            if (i < kSize) {
                int d = map[i][1] - g;
                // Green only grows in this direction, so once its difference alone reaches the
                // best distance nothing further up can win and this side is closed.
                if (d >= best)
                    i = kSize;
                else {
                    d = std::abs(d) + std::abs(map[i][0] - b);
                    if (d < best) {
                        d += std::abs(map[i][2] - r);
                        if (d < best) {
                            best = d;
                            result = i;
                        }
                    }
                    ++i;
                }
            }
            if (j >= 0) {
                int d = g - map[j][1];
                if (d >= best)
                    j = -1;
                else {
                    d = std::abs(d) + std::abs(map[j][0] - b);
                    if (d < best) {
                        d += std::abs(map[j][2] - r);
                        if (d < best) {
                            best = d;
                            result = j;
                        }
                    }
                    --j;
                }
            }
        }
        return result;
    }
};

GifFileType* GifAt(int32_t gif) {
    if (gif < 0 || static_cast<size_t>(gif) >= g_GifFiles.size()) return nullptr;
    return g_GifFiles[static_cast<size_t>(gif)];
}

} // namespace

uint8_t Gif_CubeIndex(uint32_t colour) {
    return CubeOf(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

int32_t Gif_Open(int32_t width, int32_t height, bool hasBackground, uint32_t background) {
    // The format holds 16-bit sizes.
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535 ||
        static_cast<int64_t>(width) * height > kMaxGifPixels)
        return -1;
    // Takes the lowest free slot; when none is free the vector doubles and the new entries are
    // null. The slot is filled only at the end, so a failure on the way leaves it free.
    size_t slot = 0;
    while (slot < g_GifFiles.size() && g_GifFiles[slot])
        ++slot;
    if (slot == g_GifFiles.size()) g_GifFiles.resize(g_GifFiles.empty() ? 1 : g_GifFiles.size() * 2, nullptr);
    const int32_t buffer = Buffer_Create(16384, BUFFER_GROW, 1);
    if (buffer < 0) return -1;
    int error = 0;
    GifFileType* gif =
        EGifOpen(reinterpret_cast<void*>(static_cast<intptr_t>(buffer)), WriteToBuffer, &error);
    if (!gif) {
        Buffer_Free(buffer);
        return -1;
    }
    // Nothing is encoded yet: the screen fields wait in the record until Gif_Finish writes them.
    gif->SWidth = width;
    gif->SHeight = height;
    gif->SColorResolution = 8;
    gif->SBackGroundColor = hasBackground ? Gif_CubeIndex(background) : 0;
    gif->ExtensionBlockCount = 0;
    gif->ExtensionBlocks = nullptr;
    gif->SColorMap = GifMakeMapObject(256, nullptr);
    FillCube(gif->SColorMap);
    g_GifFiles[slot] = gif;
    return static_cast<int32_t>(slot);
}

int32_t Gif_AddPixels(int32_t index, const uint8_t* pixels, int32_t sw, int32_t sh, int32_t delay, int32_t x,
                      int32_t y, bool quantise) {
    GifFileType* gif = GifAt(index);
    if (!gif) return -1;
    const int32_t w = gif->SWidth, h = gif->SHeight;
    const int64_t n = static_cast<int64_t>(w) * h;
    SavedImage frame;
    memset(&frame, 0, sizeof frame);
    frame.ImageDesc.Width = w;
    frame.ImageDesc.Height = h;
    frame.ImageDesc.ColorMap =
        quantise ? GifMakeMapObject(256, nullptr) : GifMakeMapObject(256, gif->SColorMap->Colors);
    // Every frame has the full GIF size. In cube mode, pixels beyond the surface keep the
    // background index; in quantised mode they count as black, since area starts at zero.
    std::vector<GifByteType> raster(static_cast<size_t>(n), static_cast<GifByteType>(gif->SBackGroundColor));
    // Coordinates are 64-bit because the script's offset plus a pixel position may exceed 32 bits.
    auto onSurface = [&](int64_t sx, int64_t sy) { return sx >= 0 && sy >= 0 && sx < sw && sy < sh; };
    if (pixels && !quantise) {
        for (int32_t j = 0; j < h; ++j)
            for (int32_t i = 0; i < w; ++i) {
                const int64_t sx = static_cast<int64_t>(x) + i, sy = static_cast<int64_t>(y) + j;
                if (!onSurface(sx, sy)) continue;
                const uint8_t* p = pixels + 4 * (sy * sw + sx);
                raster[static_cast<size_t>(j) * w + i] = CubeOf(p[0], p[1], p[2]);
            }
    } else if (pixels) {
        std::vector<uint32_t> area(static_cast<size_t>(n), 0);
        for (int32_t j = 0; j < h; ++j)
            for (int32_t i = 0; i < w; ++i) {
                const int64_t sx = static_cast<int64_t>(x) + i, sy = static_cast<int64_t>(y) + j;
                if (!onSurface(sx, sy)) continue;
                const uint8_t* p = pixels + 4 * (sy * sw + sx);
                area[static_cast<size_t>(j) * w + i] = p[0] | (p[1] << 8) | (p[2] << 16);
            }
        // 503 is the largest step Learn can choose, so one step never exceeds the pixel count.
        if (n < 503) RaiseScriptError("Gif too small");
        NeuQuant* q = new NeuQuant();
        q->Init();
        q->Learn(area.data(), n);
        q->Fix();
        q->BuildIndex();
        // The palette is copied after BuildIndex has reordered the map, so its positions agree
        // with those Map returns.
        for (int k = 0; k < 256; ++k) {
            GifColorType& c = frame.ImageDesc.ColorMap->Colors[k];
            c.Red = static_cast<GifByteType>(q->map[k][2]);
            c.Green = static_cast<GifByteType>(q->map[k][1]);
            c.Blue = static_cast<GifByteType>(q->map[k][0]);
        }
        for (int64_t k = 0; k < n; ++k) {
            const uint32_t p = area[static_cast<size_t>(k)];
            raster[static_cast<size_t>(k)] =
                static_cast<GifByteType>(q->Map((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
        }
        delete q;
    }
    frame.RasterBits = raster.data();
    // giflib copies the raster and the colour map, so the local vector and map can go right after.
    SavedImage* saved = GifMakeSavedImage(gif, &frame);
    frame.RasterBits = nullptr;
    GifFreeMapObject(frame.ImageDesc.ColorMap);
    if (!saved) return 0;
    // The blocks go straight onto the saved image, which owns and frees them.
    static const GifByteType loop[3] = {1, 0, 0};
    GifAddExtensionBlock(&saved->ExtensionBlockCount, &saved->ExtensionBlocks, APPLICATION_EXT_FUNC_CODE, 11,
                         reinterpret_cast<unsigned char*>(const_cast<char*>("NETSCAPE2.0")));
    GifAddExtensionBlock(&saved->ExtensionBlockCount, &saved->ExtensionBlocks, CONTINUE_EXT_FUNC_CODE, 3,
                         const_cast<GifByteType*>(loop));
    const int32_t d = std::clamp(delay, 0, 65535);
    // The delay is stored low byte first: 300 hundredths of a second become 44 and 1. The leading
    // zero leaves the transparency flag off.
    GifByteType control[4] = {0, static_cast<GifByteType>(d & 0xFF), static_cast<GifByteType>(d >> 8), 0xFF};
    GifAddExtensionBlock(&saved->ExtensionBlockCount, &saved->ExtensionBlocks, GRAPHICS_EXT_FUNC_CODE, 4,
                         control);

    return 0;
}

int32_t Gif_Finish(int32_t index) {
    GifFileType* gif = GifAt(index);
    if (!gif) return -1;
    // Read before the close, which frees the record.
    const int32_t buffer = static_cast<int32_t>(reinterpret_cast<intptr_t>(gif->UserData));
    // The whole file, frame by frame; then the frames and the record are freed (the library's own
    // close leaves the frames to the caller).
    EGifSetGifVersion(gif, true);
    // The screen description keeps a copy of the global colour map: ours is freed after it.
    ColorMapObject* global = gif->SColorMap;
    const int screen = EGifPutScreenDesc(gif, gif->SWidth, gif->SHeight, gif->SColorResolution,
                                         gif->SBackGroundColor, global);
    if (gif->SColorMap != global) GifFreeMapObject(global);
    if (screen == GIF_OK)
        for (int i = 0; i < gif->ImageCount; ++i) {
            SavedImage& sp = gif->SavedImages[i];
            for (int j = 0; j < sp.ExtensionBlockCount; ++j) {
                ExtensionBlock& e = sp.ExtensionBlocks[j];
                // A continuation block joins the extension before it, so the loop data shares the
                // leader and trailer of the application block, while the graphics control block
                // gets its own.
                if (e.Function != CONTINUE_EXT_FUNC_CODE) EGifPutExtensionLeader(gif, e.Function);
                EGifPutExtensionBlock(gif, e.ByteCount, e.Bytes);
                if (j + 1 == sp.ExtensionBlockCount ||
                    sp.ExtensionBlocks[j + 1].Function != CONTINUE_EXT_FUNC_CODE)
                    EGifPutExtensionTrailer(gif);
            }
            const GifImageDesc& d = sp.ImageDesc;
            if (EGifPutImageDesc(gif, d.Left, d.Top, d.Width, d.Height, d.Interlace, d.ColorMap) != GIF_OK)
                break;
            bool ok = true;
            for (int y = 0; y < d.Height && ok; ++y)
                ok = EGifPutLine(gif, sp.RasterBits + static_cast<size_t>(y) * d.Width, d.Width) == GIF_OK;
            if (!ok) break;
        }
    GifFreeSavedImages(gif);
    int error = 0;
    EGifCloseFile(gif, &error); // writes the trailer and frees the record
    g_GifFiles[static_cast<size_t>(index)] = nullptr;
    return buffer;
}

void Gif_FreeAll() {
    // Nothing will read these captures: their frames are dropped unencoded (a long recording would
    // otherwise be compressed whole at the game's end), and each goes before the buffer it writes into.
    for (GifFileType*& gif : g_GifFiles) {
        if (!gif) continue;
        const int32_t buffer = static_cast<int32_t>(reinterpret_cast<intptr_t>(gif->UserData));
        GifFreeSavedImages(gif);
        int error = 0;
        EGifCloseFile(gif, &error); // writes the trailer into the buffer and frees the record
        gif = nullptr;
        Buffer_Free(buffer);
    }
}

// ---------------------------------------------------------------------------------------------
// Builtins

void F_GifOpen(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FreeValue(&result);
    InitReal(&result, -1);
    if (argc < 2) {
        RaiseScriptError("gif_open: must specify dimensions for gif");
        return;
    }
    const int32_t w = ArgInt32(args, 0), h = ArgInt32(args, 1);
    const bool hasColour = argc > 2;
    const uint32_t colour = hasColour ? static_cast<uint32_t>(ArgInt32(args, 2)) : 0;
    InitReal(&result, Gif_Open(w, h, hasColour, colour));
}

void F_GifAddSurface(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FreeValue(&result);
    InitReal(&result, -1);
    if (argc < 3) return;
    const int32_t gif = ArgInt32(args, 0);
    const int32_t surface = ArgRefIndex(args, 1, REF_SURFACE, nullptr, true, true);
    const int32_t delay = ArgInt32(args, 2);
    const int32_t x = argc >= 5 ? ArgInt32(args, 3) : 0, y = argc >= 5 ? ArgInt32(args, 4) : 0;
    // Quantising is the default; only an explicit sixth argument of 0 picks the cube.
    const bool quantise = !(argc >= 6 && ArgInt32(args, 5) == 0);
    if (!GifAt(gif)) return;
    const BufferGraphicsHooks& g = g_BufferGraphicsHooks;
    int32_t sw = 0, sh = 0, format = 0;
    if (!g.surfaceInfo || !g.readSurface || !g.surfaceInfo(surface, &sw, &sh, &format) || sw <= 0 || sh <= 0)
        return;
    if (format != SURFACE_RGBA8UNORM) {
        DebugConsole->Output("gif_add_surface - can't add surface with format %s, must be %s\n",
                             SurfaceFormat_GetName(format), "surface_rgba8unorm");
        return;
    }
    if (static_cast<int64_t>(sw) * sh > kMaxGifPixels) return;
    std::vector<uint8_t> pixels(static_cast<size_t>(sw) * static_cast<size_t>(sh) * 4u);
    // From here the call reports success, even when the surface cannot be read.
    InitReal(&result, 0);
    if (!g.readSurface(surface, pixels.data())) return; // the frame is dropped
    Gif_AddPixels(gif, pixels.data(), sw, sh, delay, x, y, quantise);
}

void F_GifSave(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FreeValue(&result);
    InitReal(&result, -1);
    if (argc < 2) return;
    const int32_t gif = ArgInt32(args, 0);
    const char* name = ArgString(args, 1);
    const std::string file = name ? name : "";
    const int32_t buffer = Gif_Finish(gif);
    if (buffer < 0) return;
    // Saves only the bytes written, since a growing buffer may be larger than its content.
    if (IBuffer* b = Buffer_Get(buffer)) b->Save(file.c_str(), 0, b->m_usedSize);
    Buffer_Free(buffer);
    InitReal(&result, 0);
}

void F_GifSaveBuffer(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FreeValue(&result);
    InitReal(&result, -1);
    if (argc < 1) return;
    // The buffer passes to the script, unlike in F_GifSave, which frees it.
    InitReal(&result, Gif_Finish(ArgInt32(args, 0)));
}
