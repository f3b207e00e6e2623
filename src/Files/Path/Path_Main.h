// Paths: a polyline or smooth curve through control points, each with a speed factor, and the global
// path table that script code and instances reach by index.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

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
    int AddPoint(float x, float y, float speed);
    // Reverses the point order (each point keeps its speed); nothing with fewer than two points.
    void Reverse();
    void SetKind(uint32_t kind); // 0 straight, 1 smooth; other values become straight
    void SetClosed(bool closed);
    void SetPrecision(int32_t precision); // kept in 0..8
    int32_t GetKind() const { return kind; }
    bool GetClosed() const { return closed; }
    int32_t GetPrecision() const { return precision; }
    int32_t GetNumber() const { return static_cast<int32_t>(points.size()); }
    float GetLength() const { return length; }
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
    // Rebuilds the computed polyline and the length; every change to the points or settings calls it.
    void Compute();

  private:
    void ComputeSmooth();
    void SubdivideCurve(int level, PathPoint a, PathPoint b, PathPoint c);
    void AddComputedPoint(PathPoint p);

    std::vector<PathPoint> points;
    std::vector<PathComputedPoint> computed;
    int32_t kind = 0;
    bool closed = true;
    int32_t precision = 4;
    float length = 0;
};

// The path table. Deleted paths leave their slot empty so other indices never change.
void Path_Init();
void Path_Shutdown();
int32_t Path_Add(); // a new empty path named "__newpath<index>"; returns its index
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
// Hands the PATH chunk to Path_Load.
void RegisterPathFunctions();
