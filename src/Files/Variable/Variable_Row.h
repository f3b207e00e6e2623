// Small pieces the built-in variable rows are written with: results handed back by getters, values
// read by setters, and the GETTER/SETTER lambdas that fit the table's routine types.
#pragma once
#include <cmath>
#include <cstdint>
#include "Files/Code/Code_Convert.h"
#include "Files/Code/Code_Value.h"

namespace variable_row {

inline bool Num(RValue* out, double v) {
    InitReal(out, v);
    return true;
}
inline bool Ref(RValue* out, uint32_t type, int32_t index) {
    out->kind = KIND_REF;
    out->flags = 0;
    out->v64 = static_cast<int64_t>((static_cast<uint64_t>(type) << 32) | static_cast<uint32_t>(index));
    return true;
}
inline bool Undefined(RValue* out) {
    out->kind = KIND_UNDEFINED;
    out->flags = 0;
    out->v64 = 0;
    return true;
}
inline double In(RValue* v) {
    return ValueToReal(v);
}
inline double Rounded(RValue* v) {
    return std::nearbyint(In(v));
}
// The rounded number as a 32-bit integer field takes it: a number beyond the range (or NaN) converts as
// the processor converts, never as an out-of-range cast.
inline int32_t RoundedInt32(RValue* v) {
    return TruncToInt32(Rounded(v));
}

} // namespace variable_row

// A getter row's routine: `i` is the instance, `idx` the array index, `out` the result.
#define GETTER(body)                                                                                         \
    [](CInstance* i, int idx, RValue* out) -> bool {                                                         \
        (void)i;                                                                                             \
        (void)idx;                                                                                           \
        body                                                                                                 \
    }
// A setter row's routine: `v` is the value assigned; the body may return false to refuse it.
#define SETTER(body)                                                                                         \
    [](CInstance* i, int idx, RValue* v) -> bool {                                                           \
        (void)i;                                                                                             \
        (void)idx;                                                                                           \
        (void)v;                                                                                             \
        body return true;                                                                                    \
    }
