// Motion-planning grids: a rectangle of the room cut into equal cells that are free (0) or blocked
// (-1), marked by hand, by rectangles, by instances or from a ds_grid, and a breadth-first search
// that writes the shortest route between two points into a path. Grids live in a table by index.
#pragma once
#include <cstdint>
#include <vector>
#include "Files/Code/Code_Value.h"

class CInstance;
class CPath;

class CGrid {
  public:
    CGrid(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth, int32_t cellHeight);
    virtual ~CGrid() = default;

    int32_t left, top;
    int32_t cellWidth, cellHeight; // always above 0: the table refuses other grids
    int32_t hcells, vcells;        // columns (H) and rows (V)
    // H x V values, column by column: cell (cx, cy) is cells[cx * V + cy]. Between operations every
    // cell is 0 or -1; during a search reached cells hold their distance from the start plus 1.
    std::vector<int32_t> cells;
    int32_t cellTotal;

    bool InGrid(int64_t column, int64_t row) const {
        return column >= 0 && column < hcells && row >= 0 && row < vcells;
    }
    int32_t& At(int32_t column, int32_t row) { return cells[(size_t)column * (size_t)vcells + (size_t)row]; }

    void Clear();
    // Every cell touched by the rectangle between the two corners becomes `value`.
    void SetRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value);
    // Blocks the cells under the instance: by its box, or by a precise test against each cell.
    void AddInstance(CInstance* instance, bool precise);
    // Writes start, cell centres, goal into the path (straight, open); false, path untouched, when
    // either point is outside the grid or blocked or the goal cannot be reached.
    bool FindPath(CPath* path, int32_t xs, int32_t ys, int32_t xg, int32_t yg, bool diagonal);

  private:
    // The cell holding room point (x, y); false outside the grid.
    bool CellOf(int32_t x, int32_t y, int32_t* cell) const;
    // During a search: the neighbour one nearer the start than cell c (left, right, up, down, then
    // the diagonals); -1 when there is none.
    int32_t StepBack(int32_t c, bool diagonal) const;
    // After a search: every reached cell free (0) again.
    void ForgetDistances(int32_t start, bool diagonal);
};

// The grid table. An index is valid when it is in range and its slot holds a grid; operations on an
// invalid index do nothing (or give the result for a missing grid).
// A new grid with every cell free; -1 when the cell size is not above 0, a count is negative or
// the cells would not fit a 32-bit total.
int32_t MPGrid_Create(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth,
                      int32_t cellHeight);
CGrid* MPGrid_Get(int32_t grid);
void MPGrid_Destroy(int32_t grid);
void MPGrid_ClearAll(int32_t grid);
void MPGrid_AddCell(int32_t grid, int32_t column, int32_t row);
void MPGrid_ClearCell(int32_t grid, int32_t column, int32_t row);
int32_t MPGrid_GetCell(int32_t grid, int32_t column, int32_t row); // -1 for an invalid grid or cell
void MPGrid_AddRectangle(int32_t grid, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void MPGrid_ClearRectangle(int32_t grid, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void MPGrid_AddInstance(int32_t grid, CInstance* instance, bool precise);
bool MPGrid_Path(int32_t grid, CPath* path, int32_t xs, int32_t ys, int32_t xg, int32_t yg, bool diagonal);
// Draws every cell as a filled rectangle in the draw alpha: red blocked, green free.
void MPGrid_Draw(int32_t grid);
// From a ds_grid: non-zero cells (or those the callable, called with value, x, y, answers true for)
// become blocked. Raises for invalid grids or differing sizes.
void MPGrid_FromDsGrid(int32_t grid, int32_t dsGrid, const RValue* callable);
// Into a ds_grid: every ds cell receives -1 or 0.
void MPGrid_ToDSGrid(int32_t grid, int32_t dsGrid);
// Live grids; the highest index holding one (-1 when none) and the table size go to the outputs.
int32_t MPGrid_Count(int32_t* maxIndex, int32_t* tableSize);
// Deletes every grid and frees the table and the search queue (game end).
void MPGrid_FreeAll();
