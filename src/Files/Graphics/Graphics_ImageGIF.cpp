// GIF through giflib, from memory: the logical screen with the first image placed on it.
#include "Files/Code/Code_Console.h"
#include "Files/Graphics/Graphics_Image.h"
#include "Platform/MemoryManager.h"
#include <cstring>
#include <gif_lib.h>

namespace {
// Decodes a GIF held in memory into an RGBA buffer the size of its logical screen, or reports just
// that size. Both entry points build a GifReader on the stack: its constructor opens giflib over
// the caller's bytes through GifReadFromMemory, its destructor closes giflib and frees the raster.
// GIF_GetSize needs nothing beyond the open, while ReadGIF runs ReadAll first, then turns the kept
// palette indices into colours and, on request, lets Bleed fill the transparent texels. The bytes
// are not copied, so they must outlive the reader.
struct MemoryReader {
    const uint8_t* data;
    uint32_t size;
    // Bytes consumed so far; it stays at or below size, so size - at cannot wrap.
    uint32_t at;
};

// Reads nothing when fewer bytes remain than asked for.
int GifReadFromMemory(GifFileType* gif, GifByteType* out, int length) {
    MemoryReader* r = static_cast<MemoryReader*>(gif->UserData);
    // Compared with the remainder because at + length could wrap in 32 bits. With size 10 and at
    // 8, a request for 3 returns 0, which giflib takes as a failed read.
    if (length < 0 || static_cast<uint32_t>(length) > r->size - r->at) return 0;
    memcpy(out, r->data + r->at, static_cast<size_t>(length));
    r->at += static_cast<uint32_t>(length);
    return length;
}

class GifReader {
  public:
    GifReader(const uint8_t* data, uint32_t size) : m_in{data, size, 0} {
        int error = 0;
        // giflib reads the signature and screen descriptor during the open, so m_in must already
        // be set, and SWidth and SHeight are known once m_gif is non-null.
        m_gif = DGifOpen(&m_in, GifReadFromMemory, &error);
    }
    ~GifReader() {
        int error = 0;
        if (m_gif) DGifCloseFile(m_gif, &error);
        MemFree(m_raster);
    }
    // giflib holds the address of m_in, and the destructor frees the raster; a copy would break
    // both.
    GifReader(const GifReader&) = delete;
    GifReader& operator=(const GifReader&) = delete;

    // Reads every record; the first image's raster, placement, colours and transparent index are
    // kept. False on any read error.
    bool ReadAll() {
        if (!m_gif) return false;
        int transparent = -1;
        for (;;) {
            GifRecordType type;
            if (DGifGetRecordType(m_gif, &type) != GIF_OK) return false;
            // A file without any image also succeeds here, with m_haveImage still false.
            if (type == TERMINATE_RECORD_TYPE) return true;
            if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* block = nullptr;
                if (DGifGetExtension(m_gif, &code, &block) != GIF_OK) return false;
                // A graphics-control block before the first image: bit 0 of its flags marks byte 3
                // as the transparent index.
                if (!m_haveImage && code == GRAPHICS_EXT_FUNC_CODE && block && block[0] == 4)
                    transparent = (block[1] & 1) ? block[4] : -1;
                // Sub-blocks are drained to the null that ends them; otherwise the next record
                // type would be read from the middle of the extension.
                while (block)
                    if (DGifGetExtensionNext(m_gif, &block) != GIF_OK) return false;
            } else if (type == IMAGE_DESC_RECORD_TYPE) {
                if (DGifGetImageDesc(m_gif) != GIF_OK) return false;
                if (m_haveImage) {
                    if (!SkipImage()) return false;
                    continue;
                }
                m_transparent = transparent;
                if (!ReadFirstImage()) return false;
            }
        }
    }

    GifFileType* m_gif = nullptr;
    bool m_haveImage = false;
    int32_t m_left = 0, m_top = 0, m_width = 0, m_height = 0;
    uint8_t* m_raster = nullptr;
    GifColorType m_colours[256] = {};
    int32_t m_colourCount = 0; // 0: no table
    int32_t m_transparent = -1;

  private:
    bool ReadFirstImage() {
        const GifImageDesc& d = m_gif->Image;
        // The image's size is independent of the screen's, so it gets its own check before the
        // raster is allocated.
        if (d.Width <= 0 || d.Height <= 0 ||
            static_cast<uint64_t>(d.Width) * static_cast<uint64_t>(d.Height) > Image_GetPixelLimit())
            return false;
        m_haveImage = true;
        m_left = d.Left;
        m_top = d.Top;
        m_width = d.Width;
        m_height = d.Height;
        // The image's own table wins over the screen's. With neither, the count stays 0 and
        // ReadGIF draws nothing.
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : m_gif->SColorMap;
        if (map && map->Colors) {
            m_colourCount = map->ColorCount < 0 ? 0 : map->ColorCount > 256 ? 256 : map->ColorCount;
            // Copied because giflib frees an image's table when it reads the next descriptor.
            memcpy(m_colours, map->Colors, sizeof(GifColorType) * static_cast<size_t>(m_colourCount));
        }
        m_raster = static_cast<uint8_t*>(
            MemAlloc(static_cast<uint64_t>(m_width) * m_height, __FILE__, __LINE__, true));
        static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
        // Interlaced rows arrive in four passes: for height 10 they are 0 and 8, then 4, then 2
        // and 6, then 1, 3, 5, 7 and 9.
        for (int pass = 0; pass < (d.Interlace ? 4 : 1); ++pass) {
            int start = d.Interlace ? kStart[pass] : 0, step = d.Interlace ? kStep[pass] : 1;
            for (int y = start; y < m_height; y += step)
                if (DGifGetLine(m_gif, m_raster + static_cast<size_t>(y) * m_width, m_width) != GIF_OK)
                    return false;
        }
        return true;
    }

    bool SkipImage() {
        int codeSize = 0;
        GifByteType* block = nullptr;
        // Steps over the compressed blocks without decoding them.
        if (DGifGetCode(m_gif, &codeSize, &block) != GIF_OK) return false;
        while (block)
            if (DGifGetCodeNext(m_gif, &block) != GIF_OK) return false;
        return true;
    }

    MemoryReader m_in;
};

// Transparent texels take, per channel, the average of the opaque texels in the 3x3 block around
// them (clipped at the border); only transparent texels change, so the order does not matter.
void Bleed(uint8_t* p, int32_t w, int32_t h) {
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* t = p + (static_cast<size_t>(y) * w + x) * 4;
            // Alpha is never written here, so a texel already filled still counts as transparent
            // for its neighbours.
            if (t[3] != 0) continue;
            uint32_t sum[3] = {}, n = 0;
            for (int32_t yy = y - 1; yy <= y + 1; ++yy)
                for (int32_t xx = x - 1; xx <= x + 1; ++xx) {
                    if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
                    const uint8_t* s = p + (static_cast<size_t>(yy) * w + xx) * 4;
                    if (s[3] == 0) continue;
                    sum[0] += s[0];
                    sum[1] += s[1];
                    sum[2] += s[2];
                    ++n;
                }
            if (n == 0) continue;
            for (int c = 0; c < 3; ++c)
                t[c] = static_cast<uint8_t>(sum[c] / n);
        }
}
} // namespace

bool GIF_GetSize(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height) {
    if (!data) return false;
    GifReader r(data, size);
    if (!r.m_gif || r.m_gif->SWidth <= 0 || r.m_gif->SHeight <= 0) return false;
    *width = r.m_gif->SWidth;
    *height = r.m_gif->SHeight;
    return true;
}

uint8_t* ReadGIF(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height, int32_t, bool bleed) {
    if (!data) return nullptr;
    GifReader r(data, size);
    // ReadAll must come first: it returns false for a null m_gif, which keeps the later operands
    // from dereferencing it.
    if (!r.ReadAll() || r.m_gif->SWidth <= 0 || r.m_gif->SHeight <= 0 ||
        static_cast<uint64_t>(r.m_gif->SWidth) * static_cast<uint64_t>(r.m_gif->SHeight) >
            Image_GetPixelLimit()) {
        DebugConsole->Output("ReadGIF :: a GIF error occured\n");
        return nullptr;
    }
    const int32_t w = r.m_gif->SWidth, h = r.m_gif->SHeight;
    uint8_t* pixels =
        static_cast<uint8_t*>(MemAlloc(static_cast<uint64_t>(w) * h * 4, __FILE__, __LINE__, true));
    if (r.m_haveImage && r.m_colourCount > 0) {
        // The first image's raster where it lies on the screen; indices past the table are black.
        for (int32_t y = 0; y < r.m_height; ++y) {
            int32_t sy = r.m_top + y;
            if (sy < 0 || sy >= h) continue;
            for (int32_t x = 0; x < r.m_width; ++x) {
                int32_t sx = r.m_left + x;
                // An image at left 5 and 10 wide on a 12-wide screen keeps its columns 0 to 6.
                if (sx < 0 || sx >= w) continue;
                int32_t i = r.m_raster[static_cast<size_t>(y) * r.m_width + x];
                uint8_t* out = pixels + (static_cast<size_t>(sy) * w + sx) * 4;
                if (i < r.m_colourCount) {
                    out[0] = r.m_colours[i].Red;
                    out[1] = r.m_colours[i].Green;
                    out[2] = r.m_colours[i].Blue;
                }
                // Without a transparent index the value is -1, which no raster byte equals, so
                // every drawn texel is opaque.
                out[3] = i == r.m_transparent ? 0 : 255;
            }
        }
        if (bleed) Bleed(pixels, w, h);
    }
    *width = w;
    *height = h;
    return pixels;
}
