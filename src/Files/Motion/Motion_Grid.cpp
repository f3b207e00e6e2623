#include "Files/Motion/Motion_Grid.h"
#include "Files/Graphics/Graphics_Primitives.h"
#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Function/Function_ArgPad.h"
#include "Files/Object/Object_Collision.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Path/Path_Main.h"
#include "Files/Sprite/Sprite_Mask.h"
#include "Files/Support/DS_Grid.h"
#include "Files/Support/DS_Registry.h"

namespace {

// The grids by index; the table frees them as it goes, also when the process ends from inside a
// script (an uncaught exception calls exit) and skips the runner's shutdown.
struct GridTable : std::vector<CGrid*> {
    ~GridTable() {
        for (CGrid* g : *this)
            delete g;
    }
};
GridTable g_Grids;

// The breadth-first queue, shared by every grid and kept between searches so that a search allocates
// nothing once it is large enough. A ring of power-of-two size that holds at most capacity - 1 cells.
class SearchQueue {
  public:
    void Reset() { head = tail = count = 0; }
    bool Empty() const { return count == 0; }
    void Push(int32_t cell) {
        if (data.empty()) data.assign(4096, 0);
        size_t mask = data.size() - 1;
        if (((tail + 1) & mask) == head) Grow();
        data[tail] = cell;
        tail = (tail + 1) & (data.size() - 1);
        ++count;
    }
    int32_t Pop() {
        int32_t cell = data[head];
        head = (head + 1) & (data.size() - 1);
        --count;
        return cell;
    }
    void Free() {
        std::vector<int32_t>().swap(data);
        Reset();
    }

  private:
    // Doubles the storage; the waiting cells move, in order, to its front.
    void Grow() {
        std::vector<int32_t> bigger(data.size() * 2, 0);
        size_t mask = data.size() - 1;
        for (size_t k = 0; k < count; ++k)
            bigger[k] = data[(head + k) & mask];
        data.swap(bigger);
        head = 0;
        tail = count;
    }

    std::vector<int32_t> data;
    size_t head = 0, tail = 0, count = 0;
};
SearchQueue g_Queue;

// trunc(v) limited to lo..hi; false when v is not a number.
bool TruncIndex(float v, int32_t lo, int32_t hi, int32_t* out) {
    if (std::isnan(v)) return false;
    float t = std::trunc(v);
    *out = t <= (float)lo ? lo : t >= (float)hi ? hi : (int32_t)t;
    return true;
}

} // namespace

CGrid::CGrid(int32_t l, int32_t t, int32_t h, int32_t v, int32_t cw, int32_t ch)
    : left(l), top(t), cellWidth(cw), cellHeight(ch), hcells(h), vcells(v), cells((size_t)h * (size_t)v, 0),
      cellTotal(h * v) {}

void CGrid::Clear() {
    std::fill(cells.begin(), cells.end(), 0);
}

bool CGrid::CellOf(int32_t x, int32_t y, int32_t* cell) const {
    // Truncating division: a point less than one cell left of or above the grid still reads as
    // column or row 0.
    int64_t column = ((int64_t)x - left) / cellWidth, row = ((int64_t)y - top) / cellHeight;
    if (!InGrid(column, row)) return false;
    *cell = (int32_t)(column * vcells + row);
    return true;
}

void CGrid::SetRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value) {
    int64_t c0 = ((int64_t)std::min(x1, x2) - left) / cellWidth,
            c1 = ((int64_t)std::max(x1, x2) - left) / cellWidth;
    int64_t r0 = ((int64_t)std::min(y1, y2) - top) / cellHeight,
            r1 = ((int64_t)std::max(y1, y2) - top) / cellHeight;
    c0 = std::max<int64_t>(c0, 0);
    r0 = std::max<int64_t>(r0, 0);
    c1 = std::min<int64_t>(c1, hcells - 1);
    r1 = std::min<int64_t>(r1, vcells - 1);
    for (int64_t c = c0; c <= c1; ++c)
        for (int64_t r = r0; r <= r1; ++r)
            At((int32_t)c, (int32_t)r) = value;
}

void CGrid::AddInstance(CInstance* inst, bool precise) {
    // Integer collision mode puts box edges on whole pixels: no margin keeps them off the next cell.
    const float e = g_CollisionIntegerMode ? 0.0f : 0.0001f;
    Instance_PrepareCollision(inst, true);
    int32_t c0, c1, r0, r1;
    if (!TruncIndex((inst->bbox_left + e - (float)left) / (float)cellWidth, 0, hcells, &c0) ||
        !TruncIndex((inst->bbox_right - e - (float)left) / (float)cellWidth, -1, hcells - 1, &c1) ||
        !TruncIndex((inst->bbox_top + e - (float)top) / (float)cellHeight, 0, vcells, &r0) ||
        !TruncIndex((inst->bbox_bottom - e - (float)top) / (float)cellHeight, -1, vcells - 1, &r1))
        return;
    // A rotated-rectangle sprite does not fill its box, so without a mask of its own the instance is
    // always tested against each cell.
    bool needsPrecise = false;
    if (inst->mask_index < 0)
        if (CSprite* s = Sprite_Get(inst->sprite_index))
            needsPrecise = s->collisionKind == SPRITE_COLLISION_ROTATED_RECT;
    for (int32_t c = c0; c <= c1; ++c) {
        for (int32_t r = r0; r <= r1; ++r) {
            int32_t& cell = At(c, r);
            if (!precise && !needsPrecise) {
                cell = -1;
                continue;
            }
            if (cell < 0) continue;
            float x1 = (float)((int64_t)left + (int64_t)c * cellWidth);
            float y1 = (float)((int64_t)top + (int64_t)r * cellHeight);
            float x2 = (float)((int64_t)left + (int64_t)(c + 1) * cellWidth - 1);
            float y2 = (float)((int64_t)top + (int64_t)(r + 1) * cellHeight - 1);
            if (Instance_CollidesWithRectangle(inst, x1, y1, x2, y2, true)) cell = -1;
        }
    }
}

int32_t CGrid::StepBack(int32_t c, bool diagonal) const {
    const int32_t* v = cells.data();
    const int32_t V = vcells, want = v[c] - 1;
    const bool hasL = c / V > 0;
    const bool hasR = c / V < hcells - 1;
    const bool hasU = c % V > 0;
    const bool hasD = c % V < vcells - 1;
    struct Move {
        bool possible;
        int32_t cell;
    };
    const Move orthogonal[] = {{hasL, c - V}, {hasR, c + V}, {hasU, c - 1}, {hasD, c + 1}};
    for (const Move& m : orthogonal)
        if (m.possible && v[m.cell] == want) return m.cell;
    if (!diagonal) return -1;
    // Never past a blocked corner: both cells passed between must be unblocked.
    const bool openL = hasL && v[c - V] >= 0, openR = hasR && v[c + V] >= 0;
    const bool openU = hasU && v[c - 1] >= 0, openD = hasD && v[c + 1] >= 0;
    const Move diagonals[] = {{openL && openD, c - V + 1},
                              {openR && openD, c + V + 1},
                              {openL && openU, c - V - 1},
                              {openR && openU, c + V - 1}};
    for (const Move& m : diagonals)
        if (m.possible && v[m.cell] == want) return m.cell;
    return -1;
}

bool CGrid::FindPath(CPath* path, int32_t xs, int32_t ys, int32_t xg, int32_t yg, bool diagonal) {
    int32_t start, goal;
    if (!path || !CellOf(xs, ys, &start) || !CellOf(xg, yg, &goal)) return false;
    if (cells[start] < 0 || cells[goal] < 0) return false;
    int32_t* v = cells.data();
    const int32_t V = vcells, H = hcells;
    v[start] = 1;
    g_Queue.Reset();
    g_Queue.Push(start);
    bool found = false;
    while (!g_Queue.Empty()) {
        int32_t c = g_Queue.Pop();
        if (c == goal) {
            found = true;
            break;
        }
        int32_t column = c / V, row = c % V, d = v[c] + 1;
        // Which orthogonal neighbours were free and unreached before this step wrote any of them.
        bool l = column > 0 && v[c - V] == 0, r = column < H - 1 && v[c + V] == 0;
        bool u = row > 0 && v[c - 1] == 0, dn = row < V - 1 && v[c + 1] == 0;
        auto reach = [&](int32_t n) {
            if (v[n] != 0) return;
            v[n] = d;
            g_Queue.Push(n);
        };
        if (l) reach(c - V);
        if (r) reach(c + V);
        if (u) reach(c - 1);
        if (dn) reach(c + 1);
        if (diagonal) {
            if (l && dn) reach(c - V + 1);
            if (l && u) reach(c - V - 1);
            if (r && dn) reach(c + V + 1);
            if (r && u) reach(c + V - 1);
        }
    }
    if (found) {
        path->Clear();
        path->SetKind(0);
        path->SetClosed(false);
        path->AddPoint((float)xg, (float)yg, 100);
        const float cw = (float)cellWidth, ch = (float)cellHeight;
        for (int32_t c = goal; c != start;) {
            int32_t next = StepBack(c, diagonal);
            if (next < 0) break; // a consistent flood always has a way back; never loop on a bad one
            c = next;
            if (c != start)
                path->AddPoint((float)left + (float)(c / V) * cw + cw / 2,
                               (float)top + (float)(c % V) * ch + ch / 2, 100);
        }
        path->AddPoint((float)xs, (float)ys, 100);
        path->Reverse();
    }
    ForgetDistances(start, diagonal);
    return found;
}

// The cells a search reached hold their distances, and each was reached from a reached neighbour:
// a second flood from the start over them alone sets them free again, so a short search on a huge
// grid costs what it reached, not a pass over every cell.
void CGrid::ForgetDistances(int32_t start, bool diagonal) {
    int32_t* v = cells.data();
    const int32_t V = vcells, H = hcells;
    v[start] = 0;
    g_Queue.Reset();
    g_Queue.Push(start);
    while (!g_Queue.Empty()) {
        const int32_t c = g_Queue.Pop(), column = c / V, row = c % V;
        auto forget = [&](bool possible, int32_t n) {
            if (!possible || v[n] <= 0) return;
            v[n] = 0;
            g_Queue.Push(n);
        };
        const bool l = column > 0, r = column<H - 1, u = row> 0, dn = row < V - 1;
        forget(l, c - V);
        forget(r, c + V);
        forget(u, c - 1);
        forget(dn, c + 1);
        if (diagonal) {
            forget(l && dn, c - V + 1);
            forget(l && u, c - V - 1);
            forget(r && dn, c + V + 1);
            forget(r && u, c + V - 1);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The table

int32_t MPGrid_Create(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth,
                      int32_t cellHeight) {
    // Cells of no size would divide by zero in every operation; negative counts or a total past
    // 32 bits would size the cells wrongly.
    if (cellWidth <= 0 || cellHeight <= 0 || hcells < 0 || vcells < 0) return -1;
    if ((int64_t)hcells * vcells > INT32_MAX) return -1;
    CGrid* grid = nullptr;
    try {
        grid = new CGrid(left, top, hcells, vcells, cellWidth, cellHeight);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    for (size_t k = 0; k < g_Grids.size(); ++k)
        if (!g_Grids[k]) {
            g_Grids[k] = grid;
            return (int32_t)k;
        }
    g_Grids.push_back(grid);
    return (int32_t)g_Grids.size() - 1;
}

CGrid* MPGrid_Get(int32_t grid) {
    return grid >= 0 && (size_t)grid < g_Grids.size() ? g_Grids[grid] : nullptr;
}

void MPGrid_Destroy(int32_t grid) {
    if (CGrid* g = MPGrid_Get(grid)) {
        delete g;
        g_Grids[grid] = nullptr;
    }
}

void MPGrid_ClearAll(int32_t grid) {
    if (CGrid* g = MPGrid_Get(grid)) g->Clear();
}

void MPGrid_AddCell(int32_t grid, int32_t column, int32_t row) {
    CGrid* g = MPGrid_Get(grid);
    if (g && g->InGrid(column, row)) g->At(column, row) = -1;
}

void MPGrid_ClearCell(int32_t grid, int32_t column, int32_t row) {
    CGrid* g = MPGrid_Get(grid);
    if (g && g->InGrid(column, row)) g->At(column, row) = 0;
}

int32_t MPGrid_GetCell(int32_t grid, int32_t column, int32_t row) {
    CGrid* g = MPGrid_Get(grid);
    return g && g->InGrid(column, row) ? g->At(column, row) : -1;
}

void MPGrid_AddRectangle(int32_t grid, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (CGrid* g = MPGrid_Get(grid)) g->SetRectangle(x1, y1, x2, y2, -1);
}

void MPGrid_ClearRectangle(int32_t grid, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (CGrid* g = MPGrid_Get(grid)) g->SetRectangle(x1, y1, x2, y2, 0);
}

void MPGrid_AddInstance(int32_t grid, CInstance* instance, bool precise) {
    CGrid* g = MPGrid_Get(grid);
    if (g && instance) g->AddInstance(instance, precise);
}

bool MPGrid_Path(int32_t grid, CPath* path, int32_t xs, int32_t ys, int32_t xg, int32_t yg, bool diagonal) {
    CGrid* g = MPGrid_Get(grid);
    return g && g->FindPath(path, xs, ys, xg, yg, diagonal);
}

void MPGrid_Draw(int32_t grid) {
    const CGrid* g = MPGrid_Get(grid);
    if (!g) return;
    // Column by column, each cell a filled rectangle: red when blocked, green when free.
    for (int32_t cx = 0; cx < g->hcells; ++cx)
        for (int32_t cy = 0; cy < g->vcells; ++cy) {
            const int32_t colour = g->cells[static_cast<size_t>(cx) * g->vcells + cy] < 0 ? 255 : 32768;
            const float x = static_cast<float>(g->left + static_cast<int64_t>(cx) * g->cellWidth);
            const float y = static_cast<float>(g->top + static_cast<int64_t>(cy) * g->cellHeight);
            Draw_RectangleColour(x, y, x + static_cast<float>(g->cellWidth),
                                 y + static_cast<float>(g->cellHeight), colour, colour, colour, colour,
                                 false);
        }
}

namespace {
CDS_Grid* DsGridAt(int32_t index) {
    int32_t count = 0;
    CDS_Grid** table = DS_GetGridTable(&count);
    return index >= 0 && index < count && table ? table[index] : nullptr;
}

// The two grids of a conversion: false after raising `missing` or `mismatch`, or (silently) when
// the ds_grid has no cells.
bool ConversionPair(int32_t grid, int32_t dsGrid, const char* missing, const char* mismatch, CGrid** g,
                    CDS_Grid** ds) {
    *g = MPGrid_Get(grid);
    *ds = DsGridAt(dsGrid);
    if (!*g || !*ds) {
        RaiseScriptErrorText(missing);
        return false;
    }
    if ((*g)->hcells != (*ds)->m_width || (*g)->vcells != (*ds)->m_height) {
        RaiseScriptErrorText(mismatch);
        return false;
    }
    return (*ds)->HasCells();
}
} // namespace

void MPGrid_FromDsGrid(int32_t grid, int32_t dsGrid, const RValue* callable) {
    CGrid* g;
    CDS_Grid* ds;
    if (!ConversionPair(grid, dsGrid, "ds_grid_to_mp_grid :: Invalid source or destination grid",
                        "ds_grid_to_mp_grid :: Error, grid sizes do not match", &g, &ds))
        return;
    RValue function;
    if (callable) function = *callable; // the caller's copy may live in scratch space that calls reuse
    for (int32_t y = 0; y < g->vcells; ++y) {
        for (int32_t x = 0; x < g->hcells; ++x) {
            if (!callable) {
                double n = ValueToReal(ds->Cell(x, y));
                g->At(x, y) = n != 0 ? -1 : 0; // NaN is not 0
                continue;
            }
            CallbackArgs<4> args; // the three arguments and the result
            CopyValue(&args[0], ds->Cell(x, y));
            InitReal(&args[1], x);
            InitReal(&args[2], y);
            InvokeMethodValue(nullptr, nullptr, &args[3], &function, 3, args.data());
            bool blocked = ValueToBool(&args[3]);
            // The function may destroy or resize either grid: stop rather than write into freed cells.
            if (MPGrid_Get(grid) != g || DsGridAt(dsGrid) != ds || g->hcells != ds->m_width ||
                g->vcells != ds->m_height || !ds->HasCells())
                return;
            g->At(x, y) = blocked ? -1 : 0;
        }
    }
}

void MPGrid_ToDSGrid(int32_t grid, int32_t dsGrid) {
    CGrid* g;
    CDS_Grid* ds;
    if (!ConversionPair(grid, dsGrid, "Invalid source or destination grid",
                        "Error, grid sizes do not match (mp_grid_to_ds_grid) ", &g, &ds))
        return;
    for (int32_t x = 0; x < g->hcells; ++x)
        for (int32_t y = 0; y < g->vcells; ++y) {
            RValue* cell = ds->Cell(x, y);
            FreeValue(cell);
            InitReal(cell, g->At(x, y) < 0 ? -1 : 0);
        }
}

int32_t MPGrid_Count(int32_t* maxIndex, int32_t* tableSize) {
    int32_t live = 0, highest = -1;
    for (size_t k = 0; k < g_Grids.size(); ++k)
        if (g_Grids[k]) {
            ++live;
            highest = (int32_t)k;
        }
    if (maxIndex) *maxIndex = highest;
    if (tableSize) *tableSize = (int32_t)g_Grids.size();
    return live;
}

void MPGrid_FreeAll() {
    for (CGrid* g : g_Grids)
        delete g;
    std::vector<CGrid*>().swap(g_Grids);
    g_Queue.Free();
}
