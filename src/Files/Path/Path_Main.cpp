#include "Files/Path/Path_Main.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Path.h"
#include "Files/Runner/Runner_Form.h"

namespace {
// Gives computed point i its distance along the polyline (the previous point's plus the segment
// between them) and returns it.
float Measure(std::vector<PathComputedPoint>& computed, size_t i) {
    float distance = 0;
    if (i > 0) {
        float dx = computed[i].x - computed[i - 1].x, dy = computed[i].y - computed[i - 1].y;
        distance = computed[i - 1].distance + std::sqrt(dx * dx + dy * dy);
    }
    computed[i].distance = distance;
    return distance;
}
PathPoint Mid(PathPoint a, PathPoint b) {
    return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.speed + b.speed) / 2};
}
float DistSq(PathPoint a, PathPoint b) {
    return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
}
} // namespace

void CPath::Init() {
    points.clear();
    computed.clear();
    kind = 0;
    closed = true;
    precision = 4;
    length = 0;
    stale = false;
}

void CPath::Clear() {
    std::vector<PathPoint>().swap(points);
    std::vector<PathComputedPoint>().swap(computed);
    length = 0;
    stale = false;
}

void CPath::Assign(const CPath& other) {
    if (&other == this) return;
    kind = other.kind;
    closed = other.closed;
    precision = other.precision;
    points = other.points;
    Compute();
}

int CPath::AddPoint(float x, float y, float speed) {
    points.push_back({x, y, speed});
    // A polyline already due is rebuilt whole when next read.
    if (!stale && !ExtendComputed()) Compute();
    return static_cast<int>(points.size()) - 1;
}

// A point added at the end changes only the end of the polyline: the open straight path gains a
// segment, the closed one its last two; the smooth open path gains the piece around its former last
// point, the closed one rebuilds the last two pieces and adds one. What comes before is kept, and the
// tail is built and measured as a full rebuild would, so paths built point by point (planners, or a
// script adding thousands of points) cost a pass over the new points, not the whole path, each time.
// False when the path is too short for that (a full rebuild is as cheap).
bool CPath::ExtendComputed() {
    const size_t n = points.size(), before = n - 1;
    size_t from;
    if (kind != 1) {
        if (before == 0 || computed.size() != (closed ? before + 1 : before)) return false;
        if (closed) computed.pop_back();
        from = computed.size();
        AddComputedPoint(points.back());
        if (closed) AddComputedPoint(points[0]);
    } else if (!closed) {
        if (before < 2 || computed.empty()) return false;
        computed.pop_back();
        from = computed.size();
        SubdivideCurve(std::clamp(precision, 0, 8), Mid(points[n - 3], points[n - 2]), points[n - 2],
                       Mid(points[n - 2], points[n - 1]));
        AddComputedPoint(points.back());
    } else {
        if (before < 2 || smoothTail[0] > computed.size()) return false;
        computed.resize(smoothTail[0]);
        from = computed.size();
        for (size_t i = before - 2; i < n; ++i)
            AddSmoothPiece(i);
        if (!computed.empty()) computed.push_back(computed.front());
    }
    for (size_t i = from; i < computed.size(); ++i)
        length = Measure(computed, i);
    if (computed.empty()) length = 0;
    return true;
}

void CPath::InsertPoint(int32_t index, float x, float y, float speed) {
    if (index < 0 || index > GetNumber()) return;
    if (index == GetNumber()) {
        AddPoint(x, y, speed); // the same point at the same place, added as AddPoint adds it
        return;
    }
    points.insert(points.begin() + index, PathPoint{x, y, speed});
    stale = true;
}

void CPath::ChangePoint(int32_t index, float x, float y, float speed) {
    if (index < 0 || index >= GetNumber()) return;
    points[static_cast<size_t>(index)] = {x, y, speed};
    stale = true;
}

void CPath::DeletePoint(int32_t index) {
    if (index < 0 || index >= GetNumber()) return;
    points.erase(points.begin() + index);
    stale = true;
}

void CPath::Append(const CPath* other) {
    if (!other || other->points.empty()) return;
    const std::vector<PathPoint> added = other->points; // a copy: the path may be this one
    points.insert(points.end(), added.begin(), added.end());
    Compute();
}

void CPath::Reverse() {
    if (points.size() < 2) return;
    std::reverse(points.begin(), points.end());
    Compute();
}

void CPath::GetCentre(float* x, float* y) const {
    *x = 0;
    *y = 0;
    if (points.empty()) return;
    float x0 = points[0].x, x1 = x0, y0 = points[0].y, y1 = y0;
    for (const PathPoint& p : points) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    *x = (x0 + x1) / 2;
    *y = (y0 + y1) / 2;
}

void CPath::Shift(float dx, float dy) {
    for (PathPoint& p : points) {
        p.x += dx;
        p.y += dy;
    }
    Compute();
}

void CPath::Flip() {
    float cx, cy;
    GetCentre(&cx, &cy);
    for (PathPoint& p : points)
        p.y = 2 * cy - p.y;
    Compute();
}

void CPath::Mirror() {
    float cx, cy;
    GetCentre(&cx, &cy);
    for (PathPoint& p : points)
        p.x = 2 * cx - p.x;
    Compute();
}

void CPath::Rotate(float degrees) {
    float cx, cy;
    GetCentre(&cx, &cy);
    const float r = degrees * 3.1415927f / 180.0f;
    const float c = std::cos(r), s = std::sin(r);
    for (PathPoint& p : points) {
        const float dx = p.x - cx, dy = p.y - cy;
        p.x = cx + dx * c + dy * s;
        p.y = cy + dy * c - dx * s;
    }
    Compute();
}

void CPath::Rescale(float sx, float sy) {
    float cx, cy;
    GetCentre(&cx, &cy);
    for (PathPoint& p : points) {
        p.x = cx + (p.x - cx) * sx;
        p.y = cy + (p.y - cy) * sy;
    }
    Compute();
}

std::vector<DrawVertex> CPath::DrawVertices(float x, float y, bool absolute, float depth,
                                            uint32_t colour) const {
    std::vector<DrawVertex> out;
    Refresh();
    const float wanted = length * 0.25f;
    if (!(wanted >= 0.5f) || !std::isfinite(wanted)) return out;
    // One vertex per four pixels of path, within what one drawing may hold.
    constexpr float kMaxVertices = 1 << 20;
    int32_t count = static_cast<int32_t>(std::nearbyint(std::min(wanted, kMaxVertices)));
    if (count == 0) return out;
    if (closed) ++count;
    float ox = x, oy = y;
    if (!absolute) {
        ox -= GetX(0);
        oy -= GetY(0);
    }
    out.reserve(static_cast<size_t>(count));
    std::size_t segment = 0;
    for (int32_t i = 0; i < count; ++i) {
        // Spread from the start to the end, so the strip reaches the end (and closes a closed path).
        const float t = count > 1 ? static_cast<float>(i) / static_cast<float>(count - 1) : 0.0f;
        float px, py, speed;
        PositionFrom(t, &segment, &px, &py, &speed);
        out.push_back({px + ox, py + oy, depth, colour});
    }
    return out;
}

void CPath::Draw(float x, float y, bool absolute) const {
    IDrawSink* sink = DrawSink_Get();
    const std::vector<DrawVertex> v =
        DrawVertices(x, y, absolute, sink->Depth(), DrawSink_PackColour(sink->Colour(), sink->Alpha()));
    // Long strips go in pieces that share their joining vertex.
    const int32_t max = std::max(2, sink->MaxBatchVertices());
    const int32_t total = static_cast<int32_t>(v.size());
    for (int32_t at = 0; at < total; at += max - 1) {
        sink->LineStrip(v.data() + at, std::min(max, total - at));
        if (total - at <= max) break;
    }
}

void CPath::SetKind(uint32_t k) {
    kind = k <= 1 ? static_cast<int32_t>(k) : 0;
    Compute();
}

void CPath::SetClosed(bool c) {
    closed = c;
    Compute();
}

void CPath::SetPrecision(int32_t p) {
    precision = std::clamp(p, 0, 8);
    Compute();
}

void CPath::AddComputedPoint(PathPoint p) {
    computed.push_back({p.x, p.y, p.speed, 0});
}

void CPath::SubdivideCurve(int level, PathPoint a, PathPoint b, PathPoint c) {
    if (level == 0) return;
    PathPoint m{(a.x + 2 * b.x + c.x) / 4, (a.y + 2 * b.y + c.y) / 4, (a.speed + 2 * b.speed + c.speed) / 4};
    if (DistSq(b, a) > 16) SubdivideCurve(level - 1, a, Mid(a, b), m);
    AddComputedPoint(m);
    if (DistSq(b, c) > 16) SubdivideCurve(level - 1, m, Mid(b, c), c);
}

// The curve piece around control point i + 1 (indices taken round the path).
void CPath::AddSmoothPiece(size_t i) {
    const size_t n = points.size();
    // Where the last two pieces of a closed path begin, for ExtendComputed.
    if (closed && i + 2 >= n) smoothTail[i + 2 - n] = computed.size();
    PathPoint p0 = points[i % n], p1 = points[(i + 1) % n], p2 = points[(i + 2) % n];
    // A precision read from a file is kept as stored, but the depth is bounded as the setter
    // bounds it: a negative or huge depth with a non-finite point would recurse without end.
    SubdivideCurve(std::clamp(precision, 0, 8), Mid(p0, p1), p1, Mid(p1, p2));
}

void CPath::ComputeSmooth() {
    size_t n = points.size();
    if (n == 0) return;
    if (!closed) AddComputedPoint(points[0]);
    size_t pieces = closed ? n : (n >= 2 ? n - 2 : 0);
    for (size_t i = 0; i < pieces; ++i)
        AddSmoothPiece(i);
    if (closed) {
        if (!computed.empty()) computed.push_back(computed.front());
    } else {
        AddComputedPoint(points[n - 1]);
    }
}

void CPath::Compute() {
    stale = false;
    computed.clear();
    if (kind == 1) {
        ComputeSmooth();
    } else {
        for (const PathPoint& p : points)
            AddComputedPoint(p);
        if (closed && !points.empty()) AddComputedPoint(points[0]);
    }
    length = 0;
    for (size_t i = 0; i < computed.size(); ++i)
        length = Measure(computed, i);
}

void CPath::GetPosition(float t, float* x, float* y, float* speed) const {
    std::size_t segment = 0;
    PositionFrom(t, &segment, x, y, speed);
}

void CPath::PositionFrom(float t, std::size_t* segment, float* x, float* y, float* speed) const {
    Refresh();
    *x = 0;
    *y = 0;
    *speed = 100;
    if (computed.empty()) return;
    const PathComputedPoint* r = &computed.front();
    if (computed.size() == 1 || length == 0) {
    } else if (!(t > 0)) { // NaN reads as the start
    } else if (t >= 1) {
        r = &computed.back();
    } else {
        // The first segment whose end lies beyond d; the last one when none does.
        float d = length * t;
        size_t count = computed.size(), s = count - 2;
        if (std::isfinite(length)) {
            // A finite length means every distance is finite and none falls below the one before, so
            // the segment is found by halves: an instance on a path of 100,000 points looks it up
            // at every step.
            const auto first = computed.begin() + static_cast<std::ptrdiff_t>(std::min(*segment, s) + 1);
            const auto end = computed.begin() + static_cast<std::ptrdiff_t>(count - 1);
            const auto beyond = std::upper_bound(
                first, end, d, [](float v, const PathComputedPoint& c) { return v < c.distance; });
            s = static_cast<size_t>(beyond - computed.begin()) - 1;
        } else {
            // A NaN or endless distance orders nothing: the segments are walked from the hint.
            for (size_t k = *segment; k + 2 < count; ++k)
                if (d < computed[k + 1].distance) {
                    s = k;
                    break;
                }
        }
        *segment = s;
        const PathComputedPoint &a = computed[s], &b = computed[s + 1];
        float span = b.distance - a.distance;
        float f = span != 0 ? (d - a.distance) / span : 0;
        *x = a.x + (b.x - a.x) * f;
        *y = a.y + (b.y - a.y) * f;
        *speed = a.speed + (b.speed - a.speed) * f;
        return;
    }
    *x = r->x;
    *y = r->y;
    *speed = r->speed;
}

bool CPath::LoadFromChunk(FormReader& r, uint64_t at) {
    kind = r.S32(at + 4, "path kind");
    closed = r.U32(at + 8, "path closed") != 0;
    precision = r.S32(at + 12, "path precision");
    uint32_t count = r.U32(at + 16, "path point count");
    if (!r.ok()) return false;
    // The points must lie inside the image before a count from the file sizes anything.
    const uint8_t* data = r.Span(at + 20, 12ull * count, "path points");
    if (!data) return false;
    points.assign(count, PathPoint{0, 0, 0});
    for (uint32_t k = 0; k < count; ++k) {
        uint64_t p = at + 20 + 12ull * k;
        points[k] = {r.F32(p, "path x"), r.F32(p + 4, "path y"), r.F32(p + 8, "path speed")};
    }
    Compute();
    return r.ok();
}

float CPath::GetX(float t) const {
    float x, y, s;
    GetPosition(t, &x, &y, &s);
    return x;
}
float CPath::GetY(float t) const {
    float x, y, s;
    GetPosition(t, &x, &y, &s);
    return y;
}
float CPath::GetSpeed(float t) const {
    float x, y, s;
    GetPosition(t, &x, &y, &s);
    return s;
}

namespace {
struct PathTable {
    std::vector<CPath*> paths;
    std::vector<std::string*> names;
    // A process that ends from inside a script (an uncaught exception calls exit) skips the
    // runner's shutdown: the table still frees what it owns as it goes.
    ~PathTable() {
        for (CPath* p : paths)
            delete p;
        for (std::string* n : names)
            delete n;
    }
};
PathTable g_Paths;
} // namespace

void Path_Init() {
    for (CPath* p : g_Paths.paths)
        delete p;
    for (std::string* n : g_Paths.names)
        delete n;
    g_Paths.paths.clear();
    g_Paths.names.clear();
}

void Path_Shutdown() {
    Path_Init();
}

int32_t Path_Add() {
    int32_t index = static_cast<int32_t>(g_Paths.paths.size());
    CPath* p = new CPath;
    p->Init();
    g_Paths.paths.push_back(p);
    g_Paths.names.push_back(new std::string("__newpath" + std::to_string(index)));
    return index;
}

int32_t Path_Duplicate(int32_t index) {
    const CPath* source = Path_Get(index);
    if (!source) return -1;
    const int32_t copy = Path_Add();
    g_Paths.paths[static_cast<size_t>(copy)]->Assign(*source);
    return copy;
}

bool Path_Assign(int32_t target, int32_t source) {
    if (target == source) {
        RaiseScriptErrorText("ERROR: Can not assign a path to itself!");
        return false;
    }
    const CPath* from = Path_Get(source);
    if (!from || target < 0 || target >= Path_Count()) return false;
    CPath*& to = g_Paths.paths[static_cast<size_t>(target)];
    if (!to) {
        to = new CPath;
        to->Init();
    }
    to->Assign(*from);
    return true;
}

int32_t Path_FindByName(const char* name) {
    if (!name) return -1;
    for (int32_t i = 0; i < Path_Count(); ++i) {
        const std::string* n = g_Paths.names[static_cast<size_t>(i)];
        if (g_Paths.paths[static_cast<size_t>(i)] && n && *n == name) return i;
    }
    return -1;
}

void Path_GetIds(std::vector<int32_t>& out) {
    for (int32_t i = 0; i < Path_Count(); ++i)
        if (g_Paths.paths[static_cast<size_t>(i)]) out.push_back(i);
}

bool Path_Delete(int32_t index) {
    if (!Path_Exists(index)) return false;
    delete g_Paths.paths[index];
    delete g_Paths.names[index];
    g_Paths.paths[index] = nullptr;
    g_Paths.names[index] = nullptr;
    return true;
}

CPath* Path_Get(int32_t index) {
    if (index < 0 || index >= Path_Count()) return nullptr;
    return g_Paths.paths[index];
}

bool Path_Exists(int32_t index) {
    return Path_Get(index) != nullptr;
}

const char* Path_GetName(int32_t index) {
    if (!Path_Exists(index) || !g_Paths.names[index]) return "<undefined>";
    return g_Paths.names[index]->c_str();
}

int32_t Path_Count() {
    return static_cast<int32_t>(g_Paths.paths.size());
}

CPath* const* Path_Table() {
    return g_Paths.paths.data();
}

bool Path_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint64_t imageSize) {
    Path_Init();
    FormReader r(image, imageSize);
    uint64_t base = r.OffsetOf(payload);
    if (length < 4) return true; // an empty chunk holds no paths
    uint32_t count = r.U32(base, "path count");
    if (!r.ok() || static_cast<uint64_t>(count) > (length - 4) / 4) {
        fprintf(stderr, "PATH: %u paths do not fit a chunk of %u bytes\n", count, length);
        return false;
    }
    g_Paths.paths.assign(count, nullptr);
    g_Paths.names.assign(count, nullptr);
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t at = r.U32(base + 4 + 4ull * k, "path offset");
        if (at == 0) continue;
        uint32_t nameAt = r.U32(at, "path name");
        const char* name = nameAt ? r.Text(nameAt, "path name") : nullptr;
        CPath* p = new CPath;
        p->Init();
        g_Paths.paths[k] = p;
        if (!r.ok() || !p->LoadFromChunk(r, at)) {
            // A damaged chunk leaves no paths behind, not a table half made from it.
            fprintf(stderr, "PATH: path %u: %s\n", k, r.error());
            Path_Init();
            return false;
        }
        if (name) g_Paths.names[k] = new std::string(name);
    }
    return true;
}

void RegisterPathFunctions() {
    GameData_SetChunkReader("PATH", Path_Load);
}
