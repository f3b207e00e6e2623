// Precise collision: whether a solid mask pixel of an instance's sprite frame lies under a shape
// (another instance, a segment, a point, a rectangle, an ellipse, or one masked tile). Each instance
// test has an integer-grid form (inclusive integer boxes) and a half-pixel form that samples pixel
// centres; the collision code picks one by the collision mode. Every test stops at its first solid
// sample.
//
// Sample coordinates are held in double precision, so the walks stay exact far from the origin and
// always end: where even a double cannot step by one pixel, a walk stops.
#include <algorithm>
#include <array>
#include <cmath>
#include "Files/Function/Function_Compare.h"
#include "Files/Sprite/Sprite_Class.h"

namespace {

// A float as an integer by truncation, far values (and NaN) held inside the int range.
int64_t Trunc(double v) {
    if (std::isnan(v)) return 0;
    return (int64_t)std::clamp(v, -2147483648.0, 2147483647.0);
}

int64_t Floor(double v) {
    return Trunc(std::floor(v));
}

// The half-pixel samples of [a, b]: floor(a) + 0.5, floor(a) + 1.5, ... below ceil(b).
template <typename F> bool HalfPixels(double a, double b, F visit) {
    if (std::isnan(a) || std::isnan(b)) return false;
    const double end = std::ceil(b);
    for (double v = std::floor(a) + 0.5; v < end; v += 1.0) {
        if (visit(v)) return true;
        if (v + 1.0 == v) break;
    }
    return false;
}

// ForWholeRange-number samples from first to last inclusive.
template <typename F> bool ForWholeRange(int64_t first, int64_t last, F visit) {
    for (int64_t v = first; v <= last; ++v)
        if (visit(v)) return true;
    return false;
}

// Below 2^51 every sample of a walk (a whole or half pixel) is exact: sample k is the first plus k.
constexpr double kExactWalk = 2251799813685248.0;

// The half-pixel samples HalfPixels visits over [a, b]: the first and their count. False where a
// sample would not be exact (HalfPixels itself then walks).
bool HalfPixelSpan(double a, double b, double* first, int64_t* count) {
    *first = 0;
    *count = 0;
    if (std::isnan(a) || std::isnan(b)) return true;
    const double f = std::floor(a), end = std::ceil(b);
    if (!(std::fabs(f) < kExactWalk && std::fabs(end) < kExactWalk)) return false;
    *first = f + 0.5;
    if (end > *first) *count = (int64_t)std::ceil(end - *first);
    return true;
}

// The samples Steps visits from `from` to `last`, when `from` is whole and every sample is exact.
bool WholeSteps(double from, double last, int64_t* count) {
    *count = 0;
    if (std::isnan(from) || std::isnan(last)) return true;
    if (!(std::fabs(from) < kExactWalk && std::fabs(last) < kExactWalk) || from != std::floor(from))
        return false;
    if (last < from) return true;
    int64_t n = (int64_t)std::floor(last - from) + 1;
    // The difference may round up to a whole number: each count is checked against the samples.
    while (n > 0 && from + (double)(n - 1) > last)
        --n;
    while (from + (double)n <= last)
        ++n;
    *count = n;
    return true;
}

// Where u lies against [lo, hi): below, inside or past it (NaN counts as past, outside).
int64_t Side(double u, double lo, double hi) {
    return u < lo ? 0 : u < hi ? 1 : 2;
}

// Visits the samples 0..n-1 a run at a time: visit(first, last) for each run of samples whose keys
// are equal, stopping at the first true visit. A scaled-up mask pixel covers many room pixels, and
// every sample of such a run gives the same answer, so the walk costs the pixels met, not the room
// pixels. Each key part must only ever rise or only ever fall along the samples, so that a key's
// samples form one run; each run's end is found by doubling steps, then halving.
template <typename K, typename F> bool Runs(int64_t n, K key, F visit) {
    for (int64_t k = 0; k < n;) {
        const auto here = key(k);
        int64_t last = k, step = 1;
        while (step < n - last && key(last + step) == here) {
            last += step;
            step *= 2;
        }
        int64_t past = std::min(n, last + step);
        while (past - last > 1) {
            const int64_t mid = last + (past - last) / 2;
            if (key(mid) == here)
                last = mid;
            else
                past = mid;
        }
        if (visit(k, last)) return true;
        k = past;
    }
    return false;
}

bool Rotated(float angle) {
    return angle < -g_CompareEpsilon || angle > g_CompareEpsilon;
}

bool UnitScale(float xs, float ys) {
    double e = g_CompareEpsilon;
    return xs >= 1 - e && xs <= 1 + e && ys >= 1 - e && ys <= 1 + e;
}

// An instance's sprite placed in the room: the local (image) point of a room point, the sprite box
// and the mask.
struct Placement {
    const CSprite* s;
    const uint8_t* bits;
    double x, y;     // position
    double xs, ys;   // scales
    double rxs, rys; // reciprocals (computed once)
    double sn, cs;   // of -angle, single precision
    bool turned;
    bool reciprocal; // the reciprocal form multiplies by 1 / scale
    double box[4];   // sprite box: [left, right) by [top, bottom) in image pixels

    Placement(const PreciseShape& p, bool rotate, bool useReciprocal)
        : s(p.sprite), bits(p.sprite->GetMaskBits(p.frame)), x(p.x), y(p.y), xs(p.xscale), ys(p.yscale),
          rxs(1.0f / p.xscale), rys(1.0f / p.yscale), turned(rotate), reciprocal(useReciprocal) {
        float theta = -p.angle * 3.1415927f / 180.0f;
        sn = std::sin(theta);
        cs = std::cos(theta);
        box[0] = s->bboxLeft;
        box[1] = (double)s->bboxRight + 1;
        box[2] = s->bboxTop;
        box[3] = (double)s->bboxBottom + 1;
        if (s->collisionKind == SPRITE_COLLISION_PRECISE) {
            box[0] = std::max(box[0], 0.0);
            box[1] = std::min(box[1], (double)s->width);
            box[2] = std::max(box[2], 0.0);
            box[3] = std::min(box[3], (double)s->height);
        }
    }
    void Local(double px, double py, double* u, double* v) const {
        double dx = px - x, dy = py - y, a = dx, b = dy;
        if (turned) {
            a = dy * sn + dx * cs;
            b = dy * cs - dx * sn;
        }
        if (reciprocal) {
            *u = a * rxs + s->originX;
            *v = b * rys + s->originY;
        } else {
            *u = a / xs + s->originX;
            *v = b / ys + s->originY;
        }
    }
    // Every local coordinate is a finite number, and each part of one follows the room point's
    // coordinates in one direction (what the run walks need).
    bool Finite() const {
        for (double d : {x, y, xs, ys, rxs, rys, sn, cs})
            if (!std::isfinite(d)) return false;
        return true;
    }
    // Unturned in effect: u follows the room x alone and v the room y alone.
    bool Straight() const { return !turned || (sn == 0 && cs == 1); }
    bool InBoxU(double u) const { return u >= box[0] && u < box[1]; }
    bool InBoxV(double v) const { return v >= box[2] && v < box[3]; }
    // The mask at whole pixel (iu, iv): solid inside the image where its bit is set, or everywhere
    // without a mask.
    bool Solid(int64_t iu, int64_t iv) const {
        if (!bits) return true;
        if (iu < 0 || iv < 0 || iu >= s->width || iv >= s->height) return false;
        return s->MaskPointSet((int32_t)iu, (int32_t)iv, bits);
    }
    // Solid with the bounds check applied even without a mask.
    bool SolidInImage(int64_t iu, int64_t iv) const {
        if (iu < 0 || iv < 0 || iu >= s->width || iv >= s->height) return false;
        return !bits || s->MaskPointSet((int32_t)iu, (int32_t)iv, bits);
    }
    // The local point of (px, py), floored, solid in the image.
    bool SolidAtFloor(double px, double py) const {
        double u, v;
        Local(px, py, &u, &v);
        // A NaN point lies nowhere (truncated it would read as pixel 0).
        if (std::isnan(u) || std::isnan(v)) return false;
        return SolidInImage(Floor(u), Floor(v));
    }
};

PreciseShape Moved(const PreciseShape& p, double dx, double dy) {
    PreciseShape q = p;
    q.x = (float)(p.x + dx);
    q.y = (float)(p.y + dy);
    return q;
}

// ---- Tiles ---------------------------------------------------------------------------------------

struct TileMap {
    const TileMaskQuad& t;
    double rmin, rmax, qmin, qmax;
    explicit TileMap(const TileMaskQuad& tile) : t(tile) {
        rmin = std::min({tile.r[0], tile.r[1], tile.r[2]});
        rmax = std::max({tile.r[0], tile.r[1], tile.r[2]});
        qmin = std::min({tile.q[0], tile.q[1], tile.q[2]});
        qmax = std::max({tile.q[0], tile.q[1], tile.q[2]});
    }
    void Map(double X, double Y, double* r, double* q) const {
        double fx = (X - t.x[0]) / ((double)t.x[1] - t.x[0]), fy = (Y - t.y[0]) / ((double)t.y[3] - t.y[0]);
        *r = t.r[0] + fx * ((double)t.r[1] - t.r[0]) + fy * ((double)t.r[3] - t.r[0]);
        *q = t.q[0] + fx * ((double)t.q[1] - t.q[0]) + fy * ((double)t.q[3] - t.q[0]);
    }
    // The tile's mask at room point (X, Y); strict: the range's upper ends are excluded.
    bool Solid(double X, double Y, bool strict) const {
        double r, q;
        Map(X, Y, &r, &q);
        if (std::isnan(r) || std::isnan(q) || r < rmin || q < qmin) return false;
        if (strict ? (r >= rmax || q >= qmax) : (r > rmax || q > qmax)) return false;
        if (!t.bits) return true;
        int64_t ir = Trunc(r), iq = Trunc(q);
        if (ir < 0 || iq < 0 || ir >= t.maskWidth || iq >= t.maskHeight) return false;
        int64_t stride = ((int64_t)t.maskWidth + 7) / 8;
        return (t.bits[iq * stride + ir / 8] >> (7 - ir % 8)) & 1;
    }
};

} // namespace

bool g_PreciseCollisionRuns = true;

// ---- Instance against instance -------------------------------------------------------------------

bool CSprite::CollideInstanceGrid(const PreciseShape& a, const PreciseShape& b) const {
    if (!b.sprite || frameCount <= 0 || b.sprite->frameCount <= 0) return false;
    if (a.xscale == 0 || a.yscale == 0 || b.xscale == 0 || b.yscale == 0) return false;
    const int64_t x0 = Trunc(std::max(a.box[0], b.box[0])), x1 = Trunc(std::min(a.box[2], b.box[2]));
    const int64_t y0 = Trunc(std::max(a.box[1], b.box[1])), y1 = Trunc(std::min(a.box[3], b.box[3]));
    if (UnitScale(a.xscale, a.yscale) && UnitScale(b.xscale, b.yscale) && !Rotated(a.angle) &&
        !Rotated(b.angle)) {
        const Placement pa(a, false, false), pb(b, false, false);
        const int64_t ax = Trunc(std::nearbyint(a.x)), ay = Trunc(std::nearbyint(a.y));
        const int64_t bx = Trunc(std::nearbyint(b.x)), by = Trunc(std::nearbyint(b.y));
        return ForWholeRange(x0, x1, [&](int64_t X) {
            return ForWholeRange(y0, y1, [&](int64_t Y) {
                return pa.Solid(X - ax + originX, Y - ay + originY) &&
                       pb.Solid(X - bx + b.sprite->originX, Y - by + b.sprite->originY);
            });
        });
    }
    // A mirrored axis refers to the pixel one to the left (or above).
    auto shifted = [](const PreciseShape& p) {
        return Moved(p, 1.0f / p.xscale < 0 ? -1 : 0, 1.0f / p.yscale < 0 ? -1 : 0);
    };
    const bool turned = Rotated(a.angle) || Rotated(b.angle);
    const PreciseShape sa = shifted(a), sb = shifted(b);
    const Placement pa(sa, turned, true), pb(sb, turned, true);
    auto passes = [&](const Placement& p, double X, double Y) {
        double u, v;
        p.Local(X, Y, &u, &v);
        if (turned && (u < 0 || v < 0 || u >= p.s->width || v >= p.s->height)) return false;
        return p.Solid(Trunc(u), Trunc(v));
    };
    if (g_PreciseCollisionRuns && pa.Finite() && pb.Finite()) {
        auto pixels = [](const Placement& p, double X, double Y, int64_t* key) {
            double u, v;
            p.Local(X, Y, &u, &v);
            key[0] = Side(u, 0, p.s->width), key[1] = Trunc(u);
            key[2] = Side(v, 0, p.s->height), key[3] = Trunc(v);
        };
        auto column = [&](int64_t X) {
            return Runs(
                y1 - y0 + 1,
                [&](int64_t j) {
                    std::array<int64_t, 8> key;
                    pixels(pa, (double)X, (double)(y0 + j), key.data());
                    pixels(pb, (double)X, (double)(y0 + j), key.data() + 4);
                    return key;
                },
                [&](int64_t j, int64_t) {
                    return passes(pa, (double)X, (double)(y0 + j)) && passes(pb, (double)X, (double)(y0 + j));
                });
        };
        if (!turned)
            return Runs(
                x1 - x0 + 1,
                [&](int64_t i) {
                    std::array<int64_t, 8> key;
                    pixels(pa, (double)(x0 + i), pa.y, key.data());
                    pixels(pb, (double)(x0 + i), pb.y, key.data() + 4);
                    key[2] = key[3] = key[6] = key[7] = 0;
                    return key;
                },
                [&](int64_t i, int64_t) { return column(x0 + i); });
        for (int64_t X = x0; X <= x1; ++X)
            if (column(X)) return true;
        return false;
    }
    return ForWholeRange(x0, x1, [&](int64_t X) {
        return ForWholeRange(y0, y1, [&](int64_t Y) {
            return passes(pa, (double)X, (double)Y) && passes(pb, (double)X, (double)Y);
        });
    });
}

bool CSprite::CollideInstance(const PreciseShape& a, const PreciseShape& b) const {
    if (!b.sprite || a.xscale == 0 || a.yscale == 0 || b.xscale == 0 || b.yscale == 0) return false;
    const Placement pa(a, Rotated(a.angle), true), pb(b, Rotated(b.angle), true);
    auto passes = [](const Placement& p, double X, double Y) {
        double u, v;
        p.Local(X, Y, &u, &v);
        if (!p.InBoxU(u) || !p.InBoxV(v)) return false;
        return p.Solid(Trunc(u), Trunc(v));
    };
    // An unturned sprite's column is the same for the whole column: tested once.
    auto columnOutside = [&](double X) {
        double ua, va, ub, vb;
        pa.Local(X, pa.y, &ua, &va);
        pb.Local(X, pb.y, &ub, &vb);
        return (!pa.turned && !pa.InBoxU(ua)) || (!pb.turned && !pb.InBoxU(ub));
    };
    const double left = std::max(a.box[0], b.box[0]), right = std::min(a.box[2], b.box[2]);
    const double top = std::max(a.box[1], b.box[1]), bottom = std::min(a.box[3], b.box[3]);
    double fx, fy;
    int64_t nx, ny;
    if (g_PreciseCollisionRuns && pa.Finite() && pb.Finite() && HalfPixelSpan(left, right, &fx, &nx) &&
        HalfPixelSpan(top, bottom, &fy, &ny)) {
        auto pixels = [](const Placement& p, double X, double Y, int64_t* key) {
            double u, v;
            p.Local(X, Y, &u, &v);
            key[0] = Side(u, p.box[0], p.box[1]), key[1] = Trunc(u);
            key[2] = Side(v, p.box[2], p.box[3]), key[3] = Trunc(v);
        };
        auto column = [&](double X) {
            return Runs(
                ny,
                [&](int64_t j) {
                    std::array<int64_t, 8> key;
                    pixels(pa, X, fy + (double)j, key.data());
                    pixels(pb, X, fy + (double)j, key.data() + 4);
                    return key;
                },
                [&](int64_t j, int64_t) {
                    return passes(pa, X, fy + (double)j) && passes(pb, X, fy + (double)j);
                });
        };
        if (pa.Straight() && pb.Straight())
            return Runs(
                nx,
                [&](int64_t i) {
                    std::array<int64_t, 8> key;
                    pixels(pa, fx + (double)i, pa.y, key.data());
                    pixels(pb, fx + (double)i, pb.y, key.data() + 4);
                    key[2] = key[3] = key[6] = key[7] = 0;
                    return key;
                },
                [&](int64_t i, int64_t) { return !columnOutside(fx + (double)i) && column(fx + (double)i); });
        for (int64_t i = 0; i < nx; ++i)
            if (!columnOutside(fx + (double)i) && column(fx + (double)i)) return true;
        return false;
    }
    return HalfPixels(left, right, [&](double X) {
        if (columnOutside(X)) return false;
        return HalfPixels(top, bottom, [&](double Y) { return passes(pa, X, Y) && passes(pb, X, Y); });
    });
}

// ---- Segments ------------------------------------------------------------------------------------

// Steps v from `from` to `last` a whole pixel at a time (stopping where a step no longer moves a
// double); true as soon as the test is.
template <typename F> static bool Steps(double from, double last, F test) {
    for (double v = from; v <= last; v += 1.0) {
        if (test(v)) return true;
        if (v + 1.0 == v) break;
    }
    return false;
}

bool CSprite::CollideLineGrid(const PreciseShape& a, float x1, float y1, float x2, float y2) const {
    const uint8_t* bits = GetMaskBits(a.frame);
    if (!bits) return true;
    if (frameCount <= 0) return false;
    if (x1 == x2 || y1 == y2) return CollideRectGrid(a, x1, std::min(y1, y2), x2, std::max(y1, y2));
    const Placement p(Moved(a, -0.5, -0.5), true, false);
    if (std::fabs(x2 - x1) < std::fabs(y2 - y1)) {
        // Ends ordered by y: X is interpolated from the lower end.
        double lx = y1 <= y2 ? x1 : x2, ly = std::min(y1, y2), hx = y1 <= y2 ? x2 : x1, hy = std::max(y1, y2);
        return ForWholeRange(Trunc(std::max((double)a.box[1], ly)), Trunc(std::min((double)a.box[3], hy)),
                             [&](int64_t Y) {
                                 double X = lx + ((double)Y - ly) * (hx - lx) / (hy - ly);
                                 return p.SolidAtFloor(X, (double)Y);
                             });
    }
    return ForWholeRange(Trunc(std::max((double)a.box[0], (double)x1)),
                         Trunc(std::min((double)a.box[2], (double)x2)), [&](int64_t X) {
                             double Y = y1 + ((double)X - x1) * ((double)y2 - y1) / ((double)x2 - x1);
                             return p.SolidAtFloor((double)X, Y);
                         });
}

bool CSprite::CollideLine(const PreciseShape& a, float x1, float y1, float x2, float y2) const {
    const uint8_t* bits = GetMaskBits(a.frame);
    if (!bits) return true;
    if (frameCount <= 0) return false;
    if (x1 == x2 && y1 == y2) {
        PreciseShape t = a;
        t.x = (float)Trunc(a.x);
        t.y = (float)Trunc(a.y);
        const Placement p(t, std::fabs(a.angle) >= 0.0001f, false);
        return p.SolidAtFloor(x1, y1);
    }
    const Placement p(a, true, false);
    // Along the longer axis, one sample a pixel from the box's near edge or the line's start.
    const bool alongX = std::fabs(x2 - x1) >= std::fabs(y2 - y1);
    if (alongX ? x1 > x2 : y1 > y2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    const double from =
        alongX ? std::max((double)a.box[0], (double)x1) : std::max((double)a.box[1], (double)y1);
    const double last =
        alongX ? std::min((double)a.box[2], (double)x2) : std::min((double)a.box[3], (double)y2);
    auto point = [&](double t, double* X, double* Y) {
        if (alongX) {
            *X = t;
            *Y = y1 + (t - x1) * ((double)y2 - y1) / ((double)x2 - x1);
        } else {
            *X = x1 + (t - y1) * ((double)x2 - x1) / ((double)y2 - y1);
            *Y = t;
        }
    };
    auto sample = [&](double t) {
        double X, Y;
        point(t, &X, &Y);
        return p.SolidAtFloor(X, Y);
    };
    int64_t count = 0;
    if (g_PreciseCollisionRuns && p.Finite() && p.Straight() && WholeSteps(from, last, &count))
        return Runs(
            count,
            [&](int64_t k) {
                double X, Y, u, v;
                point(from + (double)k, &X, &Y);
                p.Local(X, Y, &u, &v);
                return std::array<int64_t, 3>{std::isnan(u) || std::isnan(v), Floor(u), Floor(v)};
            },
            [&](int64_t k, int64_t) { return sample(from + (double)k); });
    return Steps(from, last, sample);
}

// ---- Points --------------------------------------------------------------------------------------

bool CSprite::CollidePointGrid(const PreciseShape& a, float px, float py) const {
    if (frameCount <= 0) return false;
    if (!GetMaskBits(a.frame)) return true;
    const Placement p(Moved(a, -0.5, -0.5), std::fabs(a.angle) >= 0.0001f, false);
    return p.SolidAtFloor(px, py);
}

bool CSprite::CollidePoint(const PreciseShape& a, float px, float py) const {
    if (frameCount <= 0) return false;
    if (!GetMaskBits(a.frame)) return true;
    PreciseShape t = a;
    t.x = (float)Trunc(a.x);
    t.y = (float)Trunc(a.y);
    const Placement p(t, std::fabs(a.angle) >= 0.0001f, false);
    return p.SolidAtFloor(px, py);
}

// ---- Rectangles and ellipses ---------------------------------------------------------------------

bool CSprite::CollideRectGrid(const PreciseShape& a, float left, float top, float right, float bottom) const {
    const uint8_t* bits = GetMaskBits(a.frame);
    if (!bits) return true;
    if (frameCount <= 0) return false;
    const int64_t x0 = Trunc(std::max(a.box[0], left)), x1 = Trunc(std::min(a.box[2], right));
    const int64_t y0 = Trunc(std::max(a.box[1], top)), y1 = Trunc(std::min(a.box[3], bottom));
    const bool plain = a.xscale == 1 && a.yscale == 1 && std::fabs(a.angle) < 0.0001f;
    const Placement p(Moved(a, -0.5, -0.5), true, false);
    auto sample = [&](int64_t X, int64_t Y) {
        if (plain)
            return p.SolidInImage(Trunc((double)X - ((double)a.x - 0.5) + originX),
                                  Trunc((double)Y - ((double)a.y - 0.5) + originY));
        return p.SolidAtFloor((double)X, (double)Y);
    };
    if (g_PreciseCollisionRuns && !plain && p.Finite()) {
        auto column = [&](int64_t X) {
            return Runs(
                y1 - y0 + 1,
                [&](int64_t j) {
                    double u, v;
                    p.Local((double)X, (double)(y0 + j), &u, &v);
                    return std::array<int64_t, 3>{std::isnan(u) || std::isnan(v), Floor(u), Floor(v)};
                },
                [&](int64_t j, int64_t) { return sample(X, y0 + j); });
        };
        if (p.Straight())
            return Runs(
                x1 - x0 + 1,
                [&](int64_t i) {
                    double u, v;
                    p.Local((double)(x0 + i), p.y, &u, &v);
                    return std::array<int64_t, 2>{std::isnan(u), Floor(u)};
                },
                [&](int64_t i, int64_t) { return column(x0 + i); });
        for (int64_t X = x0; X <= x1; ++X)
            if (column(X)) return true;
        return false;
    }
    return ForWholeRange(
        x0, x1, [&](int64_t X) { return ForWholeRange(y0, y1, [&](int64_t Y) { return sample(X, Y); }); });
}

bool CSprite::CollideRect(const PreciseShape& a, float left, float top, float right, float bottom) const {
    const uint8_t* bits = GetMaskBits(a.frame);
    if (!bits) return true;
    if (frameCount <= 0) return false;
    const bool turned = Rotated(a.angle);
    const Placement p(a, turned, true);
    auto outsideColumn = [&](double X) {
        if (X < left || X > right) return true;
        if (turned) return false;
        double u, v;
        p.Local(X, p.y, &u, &v);
        return !p.InBoxU(u);
    };
    auto sample = [&](double X, double Y) {
        if (Y < top || Y > bottom) return false;
        double u, v;
        p.Local(X, Y, &u, &v);
        if (!p.InBoxU(u) || !p.InBoxV(v)) return false;
        return p.SolidInImage(Trunc(u), Trunc(v));
    };
    const double x0 = std::max(a.box[0], left), x1 = std::min(a.box[2], right);
    const double y0 = std::max(a.box[1], top), y1 = std::min(a.box[3], bottom);
    double fx, fy;
    int64_t nx, ny;
    if (g_PreciseCollisionRuns && p.Finite() && HalfPixelSpan(x0, x1, &fx, &nx) &&
        HalfPixelSpan(y0, y1, &fy, &ny)) {
        auto column = [&](double X) {
            return Runs(
                ny,
                [&](int64_t j) {
                    const double Y = fy + (double)j;
                    double u, v;
                    p.Local(X, Y, &u, &v);
                    return std::array<int64_t, 6>{Y<top, Y> bottom, Side(u, p.box[0], p.box[1]), Trunc(u),
                                                  Side(v, p.box[2], p.box[3]), Trunc(v)};
                },
                [&](int64_t j, int64_t) { return sample(X, fy + (double)j); });
        };
        if (p.Straight())
            return Runs(
                nx,
                [&](int64_t i) {
                    const double X = fx + (double)i;
                    double u, v;
                    p.Local(X, p.y, &u, &v);
                    return std::array<int64_t, 4>{X<left, X> right, Side(u, p.box[0], p.box[1]), Trunc(u)};
                },
                [&](int64_t i, int64_t) { return !outsideColumn(fx + (double)i) && column(fx + (double)i); });
        for (int64_t i = 0; i < nx; ++i)
            if (!outsideColumn(fx + (double)i) && column(fx + (double)i)) return true;
        return false;
    }
    return HalfPixels(x0, x1, [&](double X) {
        if (outsideColumn(X)) return false;
        return HalfPixels(y0, y1, [&](double Y) { return sample(X, Y); });
    });
}

bool CSprite::CollideEllipse(const PreciseShape& a, float left, float top, float right, float bottom) const {
    const uint8_t* bits = GetMaskBits(a.frame);
    if (!bits) return true;
    if (frameCount <= 0) return false;
    const double cx = ((double)left + right) / 2, cy = ((double)top + bottom) / 2;
    const double rx = ((double)right - left) / 2, ry = ((double)bottom - top) / 2;
    const bool plain = a.xscale == 1 && a.yscale == 1 && std::fabs(a.angle) < 0.0001f;
    const Placement p(Moved(a, -0.5, -0.5), true, false);
    auto sample = [&](int64_t X, int64_t Y) {
        double nx = ((double)X - cx) / rx, ny = ((double)Y - cy) / ry;
        if (nx * nx + ny * ny > 1) return false;
        if (plain) return p.SolidInImage(X + originX - Trunc(a.x), Y + originY - Trunc(a.y));
        return p.SolidAtFloor((double)X, (double)Y);
    };
    const int64_t x0 = Trunc(std::max(a.box[0], left)), x1 = Trunc(std::min(a.box[2], right));
    const int64_t y0 = Trunc(std::max(a.box[1], top)), y1 = Trunc(std::min(a.box[3], bottom));
    if (g_PreciseCollisionRuns && !plain && p.Finite() && rx > 0 && ry > 0 && std::isfinite(rx) &&
        std::isfinite(ry)) {
        // Along a column the ellipse holds one run of rows, on each side of its centre row.
        auto column = [&](int64_t X) {
            const double nx = ((double)X - cx) / rx;
            return Runs(
                y1 - y0 + 1,
                [&](int64_t j) {
                    const double Y = (double)(y0 + j), ny = (Y - cy) / ry;
                    double u, v;
                    p.Local((double)X, Y, &u, &v);
                    return std::array<int64_t, 5>{Y<cy, nx * nx + ny * ny> 1, std::isnan(u) || std::isnan(v),
                                                  Floor(u), Floor(v)};
                },
                [&](int64_t j, int64_t) { return sample(X, y0 + j); });
        };
        if (p.Straight()) {
            // Columns over one mask column differ only in how many rows the ellipse holds, and the
            // column nearest the centre holds the rows of every other: it alone is tested.
            return Runs(
                x1 - x0 + 1,
                [&](int64_t i) {
                    double u, v;
                    p.Local((double)(x0 + i), p.y, &u, &v);
                    return std::array<int64_t, 3>{(double)(x0 + i) < cx, std::isnan(u), Floor(u)};
                },
                [&](int64_t i, int64_t last) { return column((double)(x0 + i) < cx ? x0 + last : x0 + i); });
        }
        for (int64_t X = x0; X <= x1; ++X)
            if (column(X)) return true;
        return false;
    }
    return ForWholeRange(
        x0, x1, [&](int64_t X) { return ForWholeRange(y0, y1, [&](int64_t Y) { return sample(X, Y); }); });
}

// ---- Tiles ---------------------------------------------------------------------------------------

bool CSprite::CollideTileInstance(const PreciseShape& a, const TileMaskQuad& tile) const {
    if (a.xscale == 0 || a.yscale == 0) return false;
    const TileMap map(tile);
    const Placement p(a, Rotated(a.angle), true);
    return HalfPixels(std::max(a.box[0], tile.x[0]), std::min(a.box[2], tile.x[2]), [&](double X) {
        return HalfPixels(std::max(a.box[1], tile.y[0]), std::min(a.box[3], tile.y[2]), [&](double Y) {
            double u, v;
            p.Local(X, Y, &u, &v);
            if (!p.InBoxU(u) || !p.InBoxV(v)) return false;
            if (p.bits && !p.Solid(Trunc(u), Trunc(v))) return false;
            return map.Solid(X, Y, true);
        });
    });
}

bool TileMask_CollideEllipse(const TileMaskQuad& tile, float left, float top, float right, float bottom) {
    const TileMap map(tile);
    const double cx = ((double)left + right) / 2, cy = ((double)top + bottom) / 2;
    const double rx = ((double)right - left) / 2, ry = ((double)bottom - top) / 2;
    const int64_t x0 = Trunc(std::floor(std::max(left, tile.x[0])) + 0.5),
                  x1 = Trunc(std::ceil(std::min(right, tile.x[2])));
    const int64_t y0 = Trunc(std::floor(std::max(top, tile.y[0])) + 0.5),
                  y1 = Trunc(std::ceil(std::min(bottom, tile.y[2])));
    return ForWholeRange(x0, x1, [&](int64_t X) {
        return ForWholeRange(y0, y1, [&](int64_t Y) {
            double nx = ((double)X - cx) / rx, ny = ((double)Y - cy) / ry;
            if (nx * nx + ny * ny > 1) return false;
            return map.Solid((double)X, (double)Y, false);
        });
    });
}

bool TileMask_CollideLine(const TileMaskQuad& tile, float x1, float y1, float x2, float y2) {
    const TileMap map(tile);
    if (x1 == x2 && y1 == y2) return map.Solid(x1, y1, false);
    if (std::fabs(x2 - x1) >= std::fabs(y2 - y1)) {
        return ForWholeRange(Trunc(std::max(tile.x[0], x1)), Trunc(std::min(tile.x[1], x2)), [&](int64_t X) {
            double Y = y1 + ((double)X - x1) * ((double)y2 - y1) / ((double)x2 - x1);
            return map.Solid((double)X, Y, false);
        });
    }
    double sx = x1, sy = y1, ex = x2, ey = y2;
    if (ey < sy) {
        sx = (double)Trunc(x2);
        sy = (double)Trunc(y2);
        ex = x1;
        ey = y1;
    }
    return ForWholeRange(Trunc(std::max((double)tile.y[0], sy)), Trunc(std::min((double)tile.y[2], ey)),
                         [&](int64_t Y) {
                             double X = sx + ((double)Y - sy) * (ex - sx) / (ey - sy);
                             return map.Solid(X, (double)Y, false);
                         });
}

bool TileMask_CollideRect(const TileMaskQuad& tile, float left, float top, float right, float bottom) {
    const TileMap map(tile);
    return HalfPixels(std::max(left, tile.x[0]), std::min(right, tile.x[2]), [&](double X) {
        return HalfPixels(std::max(top, tile.y[0]), std::min(bottom, tile.y[2]),
                          [&](double Y) { return map.Solid(X, Y, false); });
    });
}

bool Sprite_TileHitsEllipse(const float tile[8], float x1, float y1, float x2, float y2) {
    const float left = tile[0], top = tile[1], right = tile[4], bottom = tile[5];
    if (x2 < x1 || y2 < y1) return false;
    const int64_t c0 = Trunc(std::floor(std::max(x1, left)) + 0.5),
                  c1 = Trunc(std::ceil(std::min(x2, right)));
    const int64_t r0 = Trunc(std::floor(std::max(y1, top)) + 0.5),
                  r1 = Trunc(std::ceil(std::min(y2, bottom)));
    const double cx = ((double)x1 + x2) / 2, cy = ((double)y1 + y2) / 2;
    const double hx = ((double)x2 - x1) / 2, hy = ((double)y2 - y1) / 2;
    return ForWholeRange(c0, c1, [&](int64_t i) {
        return ForWholeRange(r0, r1, [&](int64_t j) {
            double nx = ((double)i - cx) / hx, ny = ((double)j - cy) / hy;
            return nx * nx + ny * ny <= 1;
        });
    });
}

bool Sprite_TileHitsLine(const float tile[8], float x1, float y1, float x2, float y2) {
    const double left = tile[0], top = tile[1], right = tile[2], bottom = tile[5];
    const double dx = (double)x2 - x1, dy = (double)y2 - y1;
    if (dx == 0 && dy == 0) return left <= x1 && x1 < right && top <= y2 && y2 < bottom;
    if (std::fabs(dx) < std::fabs(dy)) {
        double sx = x1, sy = y1, ex = x2, ey = y2;
        if (ey < sy) {
            sx = (double)Trunc(x2);
            sy = (double)Trunc(y2);
            ex = x1;
            ey = y1;
        }
        const int64_t r0 = Trunc(std::max(top, sy)), r1 = Trunc(std::min(bottom, ey));
        const double step = (ex - sx) / (ey - sy);
        double x = sx + ((double)r0 - sy) / (ey - sy) * (ex - sx);
        // The row tested stays the start row on every step.
        for (int64_t r = r0; r <= r1; ++r, x += step)
            if (left <= x && x <= right && top <= (double)r0 && (double)r0 <= bottom) return true;
        return false;
    }
    const int64_t c0 = Trunc(std::max(left, (double)x1)), c1 = Trunc(std::min(right, (double)x2));
    const double step = ((double)y1 - y2) / ((double)x1 - x2);
    double y = y1 + ((double)c0 - x1) / dx * dy;
    for (int64_t c = c0; c <= c1; ++c, y += step)
        if (left <= (double)c0 && (double)c0 <= right && top <= y && y <= bottom) return true;
    return false;
}
