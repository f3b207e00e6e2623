// Paths: a polyline or smooth curve through control points, each with a speed factor, and the global
// path table that script code and instances reach by index.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>
#include "Files/Graphics/Graphics_DrawSink.h"

class FormReader;

// Script references to paths carry this type code.
constexpr int32_t REF_PATH = 0x1000004;

struct PathPoint {
    float x, y, speed; // speed is a percentage: 100 leaves the follower's path speed unchanged
};

struct PathComputedPoint {
    float x, y, speed;
    float distance; // polyline length from the first computed point to this one
};

class CPath {
  public:
    void Init();
    // Frees the points and the polyline; kind, closed and precision stay.
    void Clear();
    // Kind, closed, precision and a copy of the other's points.
    void Assign(const CPath& other);
    int AddPoint(float x, float y, float speed);
    // Point editing; indices outside the point list change nothing (InsertPoint takes 0..count).
    void InsertPoint(int32_t index, float x, float y, float speed);
    void ChangePoint(int32_t index, float x, float y, float speed);
    void DeletePoint(int32_t index);
    // Appends copies of the other's points (a path appended to itself doubles); nothing for null.
    void Append(const CPath* other);
    // Reverses the point order (each point keeps its speed); nothing with fewer than two points.
    void Reverse();
    // Transforms of the control points' x and y about the centre of their bounding box (Shift needs
    // none). Rotate takes degrees; a positive angle turns counter-clockwise on the screen.
    void Shift(float dx, float dy);
    void Flip();
    void Mirror();
    void Rotate(float degrees);
    void Rescale(float sx, float sy);
    // The centre of the control points' bounding box; (0, 0) without points.
    void GetCentre(float* x, float* y) const;
    void SetKind(uint32_t kind); // 0 straight, 1 smooth; other values become straight
    void SetClosed(bool closed);
    void SetPrecision(int32_t precision); // kept in 0..8
    int32_t GetKind() const { return kind; }
    bool GetClosed() const { return closed; }
    int32_t GetPrecision() const { return precision; }
    int32_t GetNumber() const { return static_cast<int32_t>(points.size()); }
    float GetLength() const {
        Refresh();
        return length;
    }
    // Control point k; (0, 0) with speed 1 outside 0..count-1.
    PathPoint GetPoint(int32_t k) const {
        return k >= 0 && k < GetNumber() ? points[static_cast<std::size_t>(k)] : PathPoint{0, 0, 1};
    }
    // Position at fraction t (clamped to 0..1) of the path's length; (0, 0) speed 100 without points.
    void GetPosition(float t, float* x, float* y, float* speed) const;
    float GetX(float t) const;
    float GetY(float t) const;
    float GetSpeed(float t) const;
    // Fills the path from a PATH chunk record at `at` (kind and precision kept as stored); false when
    // the record does not fit the image.
    bool LoadFromChunk(FormReader& r, uint64_t at);
    // Rebuilds the computed polyline and the length; every change to the points or settings calls it,
    // or marks it due (point edits), and then the next read of the polyline does.
    void Compute();

    // The line strip that draws the path: length / 4 vertices (rounded, ties to even; one more when
    // closed) spread evenly from the start to the end, in `colour` (0xAABBGGRR) at `depth`, moved so
    // the start lies on (x, y), or by (x, y) when absolute. Empty when the path is too short.
    std::vector<DrawVertex> DrawVertices(float x, float y, bool absolute, float depth, uint32_t colour) const;
    // Hands that strip to the draw sink in the current draw colour and depth.
    void Draw(float x, float y, bool absolute) const;

  private:
    // Brings the polyline up to date after point edits that left it due: edits of single points in a
    // long path (a path built or reshaped point by point) each cost what the point costs, not a pass
    // over the whole path, and the next read rebuilds it once, as each edit would have.
    void Refresh() const {
        if (stale) const_cast<CPath*>(this)->Compute(); // paths are never made const
    }
    // Position at fraction t, the segment search starting at *segment (0 for a fresh search) and left
    // there: a caller walking increasing fractions pays one pass in all.
    void PositionFrom(float t, std::size_t* segment, float* x, float* y, float* speed) const;
    bool ExtendComputed();
    void ComputeSmooth();
    void AddSmoothPiece(std::size_t i);
    void SubdivideCurve(int level, PathPoint a, PathPoint b, PathPoint c);
    void AddComputedPoint(PathPoint p);

    std::vector<PathPoint> points;
    std::vector<PathComputedPoint> computed;
    int32_t kind = 0;
    bool closed = true;
    int32_t precision = 4;
    float length = 0;
    bool stale = false; // the polyline and length lag the points (see Refresh)
    // A closed smooth path's computed points from which its last two pieces run (valid after a
    // rebuild of at least two points).
    std::size_t smoothTail[2] = {0, 0};
};

// The path table. Deleted paths leave their slot empty so other indices never change.
void Path_Init();
void Path_Shutdown();
int32_t Path_Add(); // a new empty path named "__newpath<index>"; returns its index
// A copy of the path in a new slot named "__newpath<index>"; -1 when the index names no path.
int32_t Path_Duplicate(int32_t index);
// Copies the source into the target (a path is made in an empty target slot, which keeps its name);
// false when either index is out of range, the source is empty, or both are the same (an error).
bool Path_Assign(int32_t target, int32_t source);
// The lowest index whose path has exactly this name; -1 when none.
int32_t Path_FindByName(const char* name);
// Appends the index of every slot that holds a path, ascending.
void Path_GetIds(std::vector<int32_t>& out);
bool Path_Delete(int32_t index);
CPath* Path_Get(int32_t index); // null when out of range or empty
bool Path_Exists(int32_t index);
const char* Path_GetName(int32_t index);
int32_t Path_Count();
// The table's array of path pointers (for checked reference arguments).
CPath* const* Path_Table();

// The PATH chunk reader: the table becomes exactly the chunk's entries. A damaged chunk leaves an empty
// table and returns false.
bool Path_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize);
// Hands the PATH chunk to Path_Load and registers the path builtins.
void RegisterPathFunctions();
