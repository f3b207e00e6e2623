// A path added to the path table with the given points and settings, for the tests of paths and of
// what follows them.
#pragma once
#include <initializer_list>
#include "Files/Path/Path_Main.h"

inline int32_t MakePath(std::initializer_list<PathPoint> points, bool closed, uint32_t kind = 0,
                        int32_t precision = 4) {
    const int32_t index = Path_Add();
    CPath* p = Path_Get(index);
    p->SetClosed(closed);
    p->SetKind(kind);
    p->SetPrecision(precision);
    for (const PathPoint& pt : points)
        p->AddPoint(pt.x, pt.y, pt.speed);
    return index;
}
