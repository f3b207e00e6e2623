// The terrain's test room through the runner's own start-up, in an offscreen window: 2,000 digs into
// one dirt field (the submission of each dig's mark and hole to the field's decal surface), then the
// submission of drawing the field, a rebuild of its surface from the 2,000 saved decals (up to the
// device having finished it, read back), and the surface memory that the budget of 25 decal systems
// allows for fields of that size.
#include "game/worm_room_support.h"
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <vector>

namespace {
using namespace worm_room;

struct Value : RValue {
    Value() {
        flags = 0;
        InitUnsetValue(this);
    }
    explicit Value(double d) {
        flags = 0;
        InitReal(this, d);
    }
    Value(const Value& v) : Value() { CopyValue(this, &v); }
    Value& operator=(const Value& v) {
        if (this != &v) AssignValue(this, &v);
        return *this;
    }
    ~Value() { FreeValue(this); }
    double Real() const { return ValueToReal(this); }
};

Value Member(const RValue& object, const char* name) {
    Value out;
    if (object.Kind() == KIND_STRUCT)
        GetVariableOfObject(object.pObj, Variable_FindOrAdd(name), WholeValueIndex, &out, false, false);
    return out;
}
// object.method(args), run with the object as self.
Value Method(const RValue& object, const char* name, std::vector<Value> args) {
    std::vector<RValue*> ptrs;
    for (Value& a : args)
        ptrs.push_back(&a);
    Value callable = Member(object, name), result;
    CInstance* self = AsSelf(object.pObj);
    CallMethodValue(self, self, result, static_cast<int>(ptrs.size()), callable, ptrs.data());
    return result;
}
Value InstanceValue(int32_t id) {
    Value v;
    InitObjectValue(&v, SelfObject(FindInstanceById(id)));
    return v;
}

double Micros(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}
void Percentiles(benchmark::State& state, const char* name, std::vector<double> v) {
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    state.counters[std::string(name) + "_us_median"] = v[v.size() / 2];
    state.counters[std::string(name) + "_us_p99"] = v[v.size() * 99 / 100];
}

void BM_TwoThousandDigsIntoOneDirtField(benchmark::State& state) {
    std::vector<double> digs, draws, rebuilds;
    for (auto _ : state) {
        Runner runner(KILN_BINARY_DIR "/game/terrain_test.win", "", false);
        if (!runner.started) {
            state.SkipWithError("the runner did not start");
            break;
        }
        Call("instance_destroy", {static_cast<double>(Find(82))}); // no worm: only the digs below
        runner.Frames(2);
        const int32_t dirt = Find(16);
        const Value field = InstanceValue(dirt);
        const double x0 = Var(dirt, "x"), y0 = Var(dirt, "y");
        const double w = Var(dirt, "sprite_width"), h = Var(dirt, "sprite_height");
        const Value decals = Member(field, "surface_decals");
        uint32_t seed = 12345;
        auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
        for (int i = 0; i < 2000; ++i) {
            const double x = x0 + static_cast<double>(next() % static_cast<uint32_t>(w));
            const double y = y0 + static_cast<double>(next() % static_cast<uint32_t>(h));
            const auto t0 = std::chrono::steady_clock::now();
            Method(field, "dig", {Value(x), Value(y), Value(static_cast<double>(next() % 360))});
            digs.push_back(Micros(t0, std::chrono::steady_clock::now()));
        }
        for (int f = 0; f < 200; ++f) {
            const auto t0 = std::chrono::steady_clock::now();
            Method(decals, "draw_decals", {});
            draws.push_back(Micros(t0, std::chrono::steady_clock::now()));
        }
        for (int r = 0; r < 20; ++r) {
            Method(decals, "free_surfaces", {});
            const auto t0 = std::chrono::steady_clock::now();
            Method(decals, "draw_decals", {});
            Call("surface_getpixel", {Member(decals, "decal_surface").Real(), 0, 0});
            rebuilds.push_back(Micros(t0, std::chrono::steady_clock::now()));
        }
        const double sw = Member(decals, "width").Real(), sh = Member(decals, "height").Real();
        // 25 surfaces of this field's size, each with a mask surface of the same size, RGBA8.
        state.counters["budget_surface_MiB"] = 25 * 2 * sw * sh * 4 / (1024.0 * 1024.0);
        state.counters["field_surface_w"] = sw;
        state.counters["field_surface_h"] = sh;
    }
    Percentiles(state, "dig", digs);
    Percentiles(state, "draw", draws);
    Percentiles(state, "rebuild", rebuilds);
}
BENCHMARK(BM_TwoThousandDigsIntoOneDirtField)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
