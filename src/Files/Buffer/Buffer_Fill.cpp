// Fill: one value repeated over a range, at a stride or at the buffer's alignment, with the gaps
// between values as padding; and the surface transfers.
#include <algorithm>
#include <cstring>
#include <vector>
#include "Files/Buffer/IBuffer.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Support/Support_RepeatFill.h"

// With the gaps zeroed, a fill is periodic: zeros up to the first placement, then the value and
// its gap repeated, then zeros after the last whole value. Each part is written in one pass (a
// pattern doubled into place), and of a range that goes round a wrap buffer only its last lap is
// written, since it overwrites the laps before it. False when the period is too long to stage.
bool IBuffer::FillPeriodic(int32_t offset, int32_t size, const uint8_t* bytes, int32_t width,
                           int32_t stride) {
    const int64_t a = m_alignment, end = (int64_t)offset + size;
    const int64_t first = stride > 0 ? offset : ((int64_t)offset + a - 1) / a * a;
    const int64_t step = stride > 0 ? stride : ((int64_t)width + a - 1) / a * a;
    if (step > (16 << 20)) return false;
    // The values that fit whole: from first to last (the end of the last value).
    int64_t last = first;
    if (width > 0 && first + width <= end) last = first + (end - first - width) / step * step + width;
    std::vector<uint8_t> period((size_t)(width > 0 ? step : 1), 0);
    if (width > 0) memcpy(period.data(), bytes, (size_t)width);
    // Stream bytes [from, to) lying in one run of the block starting at block offset at.
    auto run = [&](int64_t from, int64_t to, uint8_t* at) {
        const int64_t z0 = std::min(to, std::max(from, first)), z1 = std::max(z0, std::min(to, last));
        memset(at, 0, (size_t)(z0 - from));
        if (z1 > z0)
            RepeatFill(at + (z0 - from), (uint64_t)(z1 - z0), period.data(), (uint64_t)step,
                       (uint64_t)((z0 - first) % step));
        memset(at + (z1 - from), 0, (size_t)(to - z1));
    };
    int64_t from = offset;
    if (m_kind == BUFFER_WRAP && end - from > m_size) from = end - m_size;
    while (from < end) {
        const int64_t at = m_kind == BUFFER_WRAP ? from % m_size : from;
        const int64_t to = std::min(end, from + (m_size - at));
        run(from, to, m_data + at);
        from = to;
    }
    RaiseUsed(end);
    return true;
}

void IBuffer::Fill(int32_t offset, int32_t size, int32_t type, RValue* value, int32_t stride, bool zeroPad) {
    if (m_size <= 0 || type < BUFFER_U8 || type > BUFFER_TEXT) return;
    uint8_t scratch[8];
    const uint8_t* bytes;
    int32_t width;
    if (!FormBytes(type, value, true, scratch, &bytes, &width)) return;
    const bool wrap = m_kind == BUFFER_WRAP;
    if (size < 0) size = m_size;
    if (wrap) {
        offset = (int32_t)(((int64_t)offset % m_size + m_size) % m_size);
    } else {
        if (offset < 0 || offset >= m_size) return;
        if (size > m_size - offset) size = m_size - offset;
    }
    if (stride > 0 && width > stride) width = stride;
    if (zeroPad && FillPeriodic(offset, size, bytes, width, stride)) return;
    // Positions run along the endless stream of a wrap buffer; Put and Pad fold them into the block.
    auto put = [&](int64_t at, const uint8_t* p, int64_t n) {
        if (wrap)
            PutWrapped(at, p, n);
        else
            memcpy(m_data + at, p, (size_t)n);
    };
    // Every byte of the range, value or padding, counts as used.
    auto markUsed = [&](int64_t from, int64_t to) {
        int64_t start = wrap ? from % m_size : from;
        RaiseUsed(start + (to - from) > m_size ? m_size : start + (to - from));
    };
    std::vector<uint8_t> zeros;
    auto pad = [&](int64_t from, int64_t to) {
        if (to <= from) return;
        if (zeroPad) {
            if (zeros.empty()) zeros.assign(4096, 0);
            for (int64_t at = from; at < to;) {
                int64_t n = to - at < 4096 ? to - at : 4096;
                put(at, zeros.data(), n);
                at += n;
            }
        }
        markUsed(from, to);
    };
    const int64_t end = (int64_t)offset + size;
    int64_t cursor = offset;
    int64_t next = offset; // the next stride placement
    const int64_t a = m_alignment;
    while (cursor < end) {
        int64_t place;
        if (stride > 0) {
            place = next;
            next += stride;
        } else {
            place = (cursor + a - 1) / a * a;
        }
        pad(cursor, place < end ? place : end);
        if (place >= end) break;
        // A value of no bytes (an empty text) places nothing: the rest is padding.
        if (width == 0 || width > end - place) {
            pad(place, end);
            break;
        }
        put(place, bytes, width);
        markUsed(place, place + width);
        cursor = place + width;
    }
}

void IBuffer::GetSurface(int32_t surface) {
    const BufferGraphicsHooks& g = g_BufferGraphicsHooks;
    int32_t w, h, format;
    if (!g.surfaceInfo || !g.readSurface || !g.surfaceInfo(surface, &w, &h, &format) || w <= 0 || h <= 0)
        return;
    const int64_t row = (int64_t)w * SurfaceFormat_BytesPerPixel(format);
    if (row * h > INT32_MAX) return;
    std::vector<uint8_t> pixels((size_t)(row * h));
    if (!g.readSurface(surface, pixels.data())) return;
    // Row by row: a buffer that cannot grow keeps the rows that fit.
    for (int32_t y = 0; y < h; ++y)
        WriteArray(BUFFER_U8, pixels.data() + row * y, (int32_t)row);
}

void IBuffer::SetSurface(int32_t surface, int32_t offset) {
    const BufferGraphicsHooks& g = g_BufferGraphicsHooks;
    int32_t w, h, format;
    if (!g.surfaceInfo || !g.writeSurface || !g.surfaceInfo(surface, &w, &h, &format) || offset < 0) return;
    const int64_t bytes = (int64_t)w * h * SurfaceFormat_BytesPerPixel(format);
    if ((int64_t)offset + bytes > m_size) return;
    g.writeSurface(surface, m_data + offset);
}
