/*
 * Expands a tilemap's run-length cells into a buffer the element owns and gives that buffer a new
 * size. Expansion happens on demand: the first caller that needs cells fills the buffer, and later
 * calls find it at the right length and leave it alone. Resizing expands first, copies the corner
 * both grids share, then lets go of the stream.
 */
#include "Files/Tilemap/Tilemap_Element.h"
#include <cstring>
#include "Files/Code/Code_Console.h"

uint32_t GlobalTileMask = 0x7FFFFFFF;

int64_t Tilemap_DecodeCells(const uint8_t* stream, uint64_t streamBytes, uint32_t* out, int64_t count) {
    int64_t produced = 0; // cells the stream describes, written or not
    uint64_t at = 0;
    while (produced < count && at < streamBytes) {
        uint8_t c = stream[at++];
        // A control byte of 0x83 writes the u32 after it 4 times (3 + 1); 0x02 takes the next two
        // u32s as they are.
        int64_t run = c & 0x7F;
        if (c & 0x80) {
            if (streamBytes - at < 4) break;
            uint32_t value;
            memcpy(&value, stream + at, 4);
            at += 4;
            ++run;
            for (int64_t k = 0; k < run && produced + k < count; ++k)
                out[produced + k] = value;
        } else {
            // A literal run shorter than its count in the stream gives what the stream holds.
            int64_t whole = static_cast<int64_t>((streamBytes - at) / 4);
            if (run > whole) run = whole;
            // What no longer fits is not written, but the whole run is still counted, so the
            // result can exceed count.
            int64_t fit = run < count - produced ? run : count - produced;
            if (fit > 0) memcpy(out + produced, stream + at, static_cast<size_t>(fit) * 4);
            at += static_cast<uint64_t>(run) * 4;
        }
        produced += run;
    }
    if (produced != count)
        OutputConsole->Output("size mismatch got %lld expected %lld - sz=%lld\n",
                              static_cast<long long>(produced), static_cast<long long>(count),
                              static_cast<long long>(count - produced));
    return produced;
}

bool Tilemap_Resize(CLayerTilemapElement* e, int32_t width, int32_t height) {
    if (!e) return false;
    if (width == e->width && height == e->height) return true;
    int32_t w = width > 1 ? width : 1, h = height > 1 ? height : 1;
    if (static_cast<int64_t>(w) * h > kMaxTilemapCells) return false;
    // Cells still in the data image are read from there; the image itself is never written.
    bool had = Tilemap_EnsureCells(e);
    std::vector<uint32_t> cells(static_cast<size_t>(w) * static_cast<size_t>(h), 0u);
    if (had) {
        int32_t rows = h < e->height ? h : e->height, cols = w < e->width ? w : e->width;
        for (int32_t y = 0; y < rows; ++y)
            memcpy(&cells[static_cast<size_t>(y) * static_cast<size_t>(w)],
                   &e->cells[static_cast<size_t>(y) * static_cast<size_t>(e->width)],
                   static_cast<size_t>(cols) * sizeof(uint32_t));
    }
    e->cells.swap(cells);
    // The stream describes the old grid and must not be decoded into the new one.
    e->encoded = nullptr;
    e->encodedBytes = 0;
    e->width = w;
    e->height = h;
    return true;
}

bool Tilemap_EnsureCells(CLayerTilemapElement* e) {
    if (!e || e->width <= 0 || e->height <= 0) return false;
    int64_t n = static_cast<int64_t>(e->width) * e->height;
    if (n > kMaxTilemapCells) return false;
    // The length alone marks cells as decoded, so code that changes width or height has to replace
    // cells too, or the next call overwrites them.
    if (static_cast<int64_t>(e->cells.size()) == n) return true;
    // Zeroed first because the decoder leaves cells beyond a short stream untouched.
    e->cells.assign(static_cast<size_t>(n), 0u);
    if (e->encoded) Tilemap_DecodeCells(e->encoded, e->encodedBytes, e->cells.data(), n);
    return true;
}
