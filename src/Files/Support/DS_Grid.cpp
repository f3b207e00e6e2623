#include "Files/Support/DS_Grid.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Random.h"
#include "Files/Support/DS_GCProxy.h"
#include "Files/Support/DS_Registry.h"

CDS_Grid::~CDS_Grid() {
    FreeCells();
    DS_ProxyDetach(&m_proxy);
}

namespace {
// Releases what the cells of a block about to be freed hold. Only counted values are touched: the
// cells are not reset, since writing every one would commit each page of a large grid whose cells
// were never written (a fresh block is zero pages, read as the number 0).
void ReleaseCellBlock(RValue* cells, int64_t n) {
    for (int64_t i = 0; i < n; ++i)
        if (IsCountedKind(cells[i].Kind())) FreeValue(&cells[i]);
}
bool IsZeroCell(const RValue* v) {
    return v->v64 == 0 && v->flags == 0 && v->kind == KIND_NUMBER;
}
} // namespace

void CDS_Grid::FreeCells() {
    ReleaseCellBlock(m_cells, CellCount());
    MemFree(m_cells);
    m_cells = nullptr;
}

namespace {
// w x h zeroed cells; null for an empty grid, or (with the memory manager's exhaustion message) when
// the size cannot be had. The byte count is checked: 16 * w * h can pass 64 bits.
RValue* AllocCells(int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return nullptr;
    uint64_t bytes;
    if (__builtin_mul_overflow(sizeof(RValue) * (uint64_t)w, (uint64_t)h, &bytes)) bytes = UINT64_MAX;
    return static_cast<RValue*>(MemAlloc(bytes, __FILE__, __LINE__, true));
}
} // namespace

void CDS_Grid::SetSize(int32_t w, int32_t h) {
    FreeCells();
    m_cells = AllocCells(w, h);
    bool refused = w > 0 && h > 0 && !m_cells;
    m_width = refused ? 0 : w;
    m_height = refused ? 0 : h;
}

void CDS_Grid::Resize(int32_t w, int32_t h) {
    RValue* cells = AllocCells(w, h);
    if (w > 0 && h > 0 && !cells) return; // refused: the grid keeps its size and contents
    RValue* old = m_cells;
    int32_t ow = m_width, oh = m_height;
    int64_t oldCount = CellCount();
    m_cells = cells;
    m_width = w;
    m_height = h;
    if (old && m_cells) {
        int32_t cw = std::min(ow, w), ch = std::min(oh, h);
        DsStoreScope scope(m_proxy);
        for (int32_t y = 0; y < ch; ++y)
            for (int32_t x = 0; x < cw; ++x) {
                const RValue* from = &old[(int64_t)x + (int64_t)y * ow];
                if (!IsZeroCell(from)) DS_CopyValueIn(Cell(x, y), from); // the new cells are 0 already
            }
    }
    ReleaseCellBlock(old, oldCount);
    MemFree(old);
}

void CDS_Grid::EnsureProxyFor(const RValue* value) {
    if (!m_proxy && DS_NeedsProxy(value)) DS_ProxyEnsure(&m_proxy, DS_KIND_GRID, this);
}

void CDS_Grid::Clear(const RValue* value) {
    RValue v;
    DS_CopyValueIn(&v, value);
    EnsureProxyFor(&v);
    DsStoreScope scope(m_proxy);
    int64_t n = CellCount();
    for (int64_t i = 0; i < n; ++i) {
        DS_ReleaseValue(&m_cells[i]);
        DS_CopyValueIn(&m_cells[i], &v);
    }
    DS_ReleaseValue(&v);
}

void CDS_Grid::CopyFrom(const CDS_Grid* source) {
    if (!source || source == this) return; // copying a grid onto itself leaves it as it is
    SetSize(source->m_width, source->m_height);
    if (!m_proxy && source->m_proxy) DS_ProxyEnsure(&m_proxy, DS_KIND_GRID, this);
    DsStoreScope scope(m_proxy);
    int64_t n = CellCount();
    for (int64_t i = 0; i < n; ++i)
        DS_CopyValueIn(&m_cells[i], &source->m_cells[i]);
}

namespace {
inline double AsNumber(const RValue* v) {
    return v->kind == KIND_NUMBER ? v->val : ValueToReal(v);
}
} // namespace

void CDS_Grid::ApplyOp(DsGridOp op, RValue* cell, const RValue* value) {
    const bool cellString = cell->kind == KIND_STRING, valueString = value->kind == KIND_STRING;
    switch (op) {
    case DS_GRID_ADD:
        if (cellString && valueString) {
            // The joined text has no length limit.
            char* joined = ConcatText(ValueStringText(cell), ValueStringText(value));
            SetStringValue(cell, joined);
            MemFree(joined);
            return;
        }
        if (!cellString && !valueString && cell->Kind() != KIND_STRUCT && value->Kind() != KIND_STRUCT) {
            double sum = AsNumber(cell) + AsNumber(value);
            DS_ReleaseValue(cell);
            InitReal(cell, sum);
            return;
        }
        break; // any other pair: as set
    case DS_GRID_MULTIPLY: {
        if (cellString || valueString) return;
        double product = AsNumber(cell) * AsNumber(value);
        DS_ReleaseValue(cell);
        InitReal(cell, product);
        return;
    }
    default:
        break;
    }
    if (!IsCountedKind(cell->Kind()) && !IsCountedKind(value->Kind()) && !DS_NeedsProxy(value)) {
        // Plain payloads on both sides: nothing to release, count or report to the collector.
        *cell = *value;
        if (cell->Kind() == KIND_PTR) cell->flags &= ~VALUE_FLAG_OWNS_PTR;
        return;
    }
    RValue v;
    DS_CopyValueIn(&v, value); // the value may be this very cell
    EnsureProxyFor(&v);
    DS_ReleaseValue(cell);
    DsStoreScope scope(m_proxy);
    DS_CopyValueIn(cell, &v);
    DS_ReleaseValue(&v);
}

DsGridArea CDS_Grid::Region(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
    if (!m_cells) return {0, 0, -1, -1};
    return {std::max(0, std::min(x1, x2)), std::max(0, std::min(y1, y2)),
            std::min(m_width - 1, std::max(x1, x2)), std::min(m_height - 1, std::max(y1, y2))};
}

DsGridArea CDS_Grid::DiskBox(double xm, double ym, double r) const {
    if (!m_cells || !(r >= 0) || std::isnan(xm) || std::isnan(ym)) return {0, 0, -1, -1};
    // Clamp in double precision before converting, so huge or infinite inputs stay defined.
    auto lo = [](double v) { return (int32_t)std::max(0.0, std::min(std::floor(v), 2147483647.0)); };
    auto hi = [](double v, int32_t limit) {
        return (int32_t)std::max(-1.0, std::min(std::ceil(v), (double)limit));
    };
    return {lo(xm - r), lo(ym - r), hi(xm + r, m_width - 1), hi(ym + r, m_height - 1)};
}

void CDS_Grid::ApplyRegion(DsGridOp op, const DsGridArea& a, const RValue* value) {
    RValue v;
    DS_CopyValueIn(&v, value);
    ForEachInArea(a, [&](int32_t, int32_t, RValue* c) {
        ApplyOp(op, c, &v);
        return true;
    });
    DS_ReleaseValue(&v);
}

void CDS_Grid::ApplyDisk(DsGridOp op, double xm, double ym, double r, const RValue* value) {
    RValue v;
    DS_CopyValueIn(&v, value);
    ForEachInDisk(xm, ym, r, [&](int32_t, int32_t, RValue* c) {
        ApplyOp(op, c, &v);
        return true;
    });
    DS_ReleaseValue(&v);
}

void CDS_Grid::ApplyGridRegion(DsGridOp op, const CDS_Grid* s, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                               int32_t xpos, int32_t ypos) {
    if (!s || !s->m_cells || !m_cells) return;
    int64_t sx0 = std::max(0, std::min(x1, x2)), sx1 = std::min(s->m_width - 1, std::max(x1, x2));
    int64_t sy0 = std::max(0, std::min(y1, y2)), sy1 = std::min(s->m_height - 1, std::max(y1, y2));
    int64_t dx0 = std::max(0, xpos), dy0 = std::max(0, ypos);
    if (xpos < 0) sx0 -= xpos;
    if (ypos < 0) sy0 -= ypos;
    sx1 = std::min<int64_t>(sx1, m_width - 1 - dx0 + sx0);
    sy1 = std::min<int64_t>(sy1, m_height - 1 - dy0 + sy0);
    if (sx0 > sx1 || sy0 > sy1) return;
    if (s->m_proxy && !m_proxy) DS_ProxyEnsure(&m_proxy, DS_KIND_GRID, this);
    const int64_t xstep = sx0 < dx0 ? -1 : 1, ystep = sy0 < dy0 ? -1 : 1;
    const int64_t xfirst = xstep < 0 ? sx1 : sx0, xlast = xstep < 0 ? sx0 : sx1;
    const int64_t yfirst = ystep < 0 ? sy1 : sy0, ylast = ystep < 0 ? sy0 : sy1;
    for (int64_t sx = xfirst;; sx += xstep) {
        for (int64_t sy = yfirst;; sy += ystep) {
            int64_t dx = sx + dx0 - sx0, dy = sy + dy0 - sy0;
            if (s->InBounds(sx, sy) && InBounds(dx, dy))
                ApplyOp(op, Cell((int32_t)dx, (int32_t)dy), s->Cell((int32_t)sx, (int32_t)sy));
            if (sy == ylast) break;
        }
        if (sx == xlast) break;
    }
}

void CDS_Grid::Shuffle() {
    if (!m_cells) return;
    for (int64_t n = 8 * CellCount(); n > 0; --n) {
        int32_t x1 = (int32_t)RandomIntBelow(m_width), x2 = (int32_t)RandomIntBelow(m_width);
        int32_t y1 = (int32_t)RandomIntBelow(m_height), y2 = (int32_t)RandomIntBelow(m_height);
        if (x1 == x2 && y1 == y2) continue;
        std::swap(*Cell(x1, y1), *Cell(x2, y2));
    }
}

void CDS_Grid::SortByColumn(int32_t column, bool ascending) {
    if (!m_cells || column < 0 || column >= m_width) return;
    std::vector<int32_t> rows((size_t)m_height);
    for (int32_t i = 0; i < m_height; ++i)
        rows[(size_t)i] = i;
    const int dir = ascending ? 1 : -1;
    // Merge sort: stays in bounds even when mixed kinds do not form a strict weak order.
    std::stable_sort(rows.begin(), rows.end(), [&](int32_t a, int32_t b) {
        return DS_Compare(Cell(column, a), Cell(column, b)) * dir < 0;
    });
    RValue* sorted =
        static_cast<RValue*>(MemAlloc(sizeof(RValue) * (uint64_t)CellCount(), __FILE__, __LINE__, false));
    for (int32_t j = 0; j < m_height; ++j)
        memcpy(&sorted[(int64_t)j * m_width], Cell(0, rows[(size_t)j]), sizeof(RValue) * (size_t)m_width);
    MemFree(m_cells);
    m_cells = sorted;
}

void CDS_Grid::SwapContents(CDS_Grid* other) {
    std::swap(m_cells, other->m_cells);
    std::swap(m_width, other->m_width);
    std::swap(m_height, other->m_height);
    DS_ProxySwap(&m_proxy, this, &other->m_proxy, other);
}
