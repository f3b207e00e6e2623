// CDS_Grid: a two-dimensional table of script values addressed by (x, y); cell (x, y) is
// cells[x + y * width]. Every area operation (regions, disks, grid regions) clips to the grid, so
// no coordinate a script passes can reach outside the cells.
#pragma once
#include <cstdint>
#include "Files/Code/Code_Value.h"
#include "Platform/MemoryManager.h"

class DS_GCProxy;

enum DsGridOp : int32_t { DS_GRID_SET = 1, DS_GRID_ADD = 2, DS_GRID_MULTIPLY = 3 };

// A clipped, inclusive rectangle of cells; empty when x0 > x1 or y0 > y1.
struct DsGridArea {
    int32_t x0, y0, x1, y1;
    bool Empty() const { return x0 > x1 || y0 > y1; }
};

class CDS_Grid {
  public:
    RValue* m_cells = nullptr; // null when width or height is 0 or below
    int32_t m_width = 0;
    int32_t m_height = 0;
    DS_GCProxy* m_proxy = nullptr;

    CDS_Grid(int32_t width, int32_t height) { SetSize(width, height); }
    ~CDS_Grid();
    CDS_Grid(const CDS_Grid&) = delete;
    CDS_Grid& operator=(const CDS_Grid&) = delete;
    static void* operator new(size_t size) { return MemNewBlock(size); }
    static void operator delete(void* p) { MemFree(p); }

    bool HasCells() const { return m_cells != nullptr; }
    bool InBounds(int64_t x, int64_t y) const {
        return m_cells && x >= 0 && x < m_width && y >= 0 && y < m_height;
    }
    RValue* Cell(int32_t x, int32_t y) const { return &m_cells[(int64_t)x + (int64_t)y * m_width]; }
    int64_t CellCount() const { return m_cells ? (int64_t)m_width * m_height : 0; }

    // Releases every cell and makes w x h cells holding 0 (none when either is 0 or below).
    void SetSize(int32_t w, int32_t h);
    // New size keeping the cells inside both sizes.
    void Resize(int32_t w, int32_t h);
    void Clear(const RValue* value);
    void CopyFrom(const CDS_Grid* source);
    // The single-cell operation behind set, add and multiply.
    void ApplyOp(DsGridOp op, RValue* cell, const RValue* value);
    void ApplyOpAt(DsGridOp op, int32_t x, int32_t y, const RValue* value) { ApplyOp(op, Cell(x, y), value); }

    // The region between two corners, clipped to the grid.
    DsGridArea Region(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    // The bounding box of a disk, clipped; InDisk tells the cells of the disk within it.
    DsGridArea DiskBox(double xm, double ym, double r) const;
    static bool InDisk(int32_t x, int32_t y, double xm, double ym, double r) {
        double dx = x - xm, dy = y - ym;
        return dx * dx + dy * dy <= r * r;
    }
    // Visits an area x outer, y inner, both ascending; f(x, y, cell) returns false to stop.
    template <typename F> void ForEachInArea(const DsGridArea& a, F&& f) const {
        for (int32_t x = a.x0; x <= a.x1; ++x)
            for (int32_t y = a.y0; y <= a.y1; ++y)
                if (!f(x, y, Cell(x, y))) return;
    }
    template <typename F> void ForEachInDisk(double xm, double ym, double r, F&& f) const {
        DsGridArea a = DiskBox(xm, ym, r);
        ForEachInArea(
            a, [&](int32_t x, int32_t y, RValue* c) { return InDisk(x, y, xm, ym, r) ? f(x, y, c) : true; });
    }

    void ApplyRegion(DsGridOp op, const DsGridArea& a, const RValue* value);
    void ApplyDisk(DsGridOp op, double xm, double ym, double r, const RValue* value);
    // op with each cell of a source region onto this grid at (xpos, ypos); the source may be this
    // grid: the visiting order reads every source cell before it is overwritten.
    void ApplyGridRegion(DsGridOp op, const CDS_Grid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                         int32_t xpos, int32_t ypos);
    void Shuffle();
    void SortByColumn(int32_t column, bool ascending);

    char* WriteToString() const;
    bool ReadFromString(const char* text, bool legacy);

    // Every cell, rows (y) outer, columns (x) inner.
    template <typename F> void ForEachValue(F&& f) const {
        int64_t n = CellCount();
        for (int64_t i = 0; i < n; ++i)
            f(&m_cells[i]);
    }
    void SwapContents(CDS_Grid* other);
    void EnsureProxyFor(const RValue* value);

  private:
    void FreeCells();
};
