// The game script library on the runner: the script files run through the runner's own start-up on a
// data file built with the builder, and their functions are called as the game's code calls them.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include "scripts_support.h"
#include "support/console_capture.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_GCThread.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Struct.h"
#include "Files/Debug/Debug_Profiler.h"
#include "Files/Function/Function_Game_Instance.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Object/Object_Instance.h"
#include "Files/Run/Run_Body.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/MemoryManager.h"

namespace scripts_library_test {
using namespace scripts_test;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const V U; // undefined

// Objects of the fixture's room.
enum : int32_t { kWall = 0, kFarWall = 1, kPost = 2, kBody = 3 };
constexpr int32_t kWallId = 100001, kFarWallId = 100002, kPostId = 100003, kBodyA = 100004, kBodyB = 100005;

// One room: a wall whose left face is at x = 60 across y = 0, a far wall whose left face is at x = 100
// across y = 100, and a post (a child of the far wall) at x 150..190 across y = 0.
kiln::WorldDescription World(kiln::GameDescription& g) {
    kiln::SpriteDesc s;
    s.name = "sBlock";
    s.width = s.height = 4;
    std::vector<uint8_t> opaque(4 * 4 * 4, 255);
    kiln::MakeMasks(s, {opaque});
    kiln::AddSpriteFrames(g.graphics, s, {opaque});
    g.sprites.push_back(s);
    kiln::WorldDescription w;
    kiln::ObjectDesc wall, far, post;
    wall.name = "oWall";
    wall.sprite = 0;
    far.name = "oFarWall";
    far.sprite = 0;
    post.name = "oPost";
    post.sprite = 0;
    post.parent = kFarWall;
    kiln::ObjectDesc body;
    body.name = "oBody";
    w.objects = {wall, far, post, body};
    kiln::RoomDesc room;
    room.name = "rLibrary";
    room.width = 400;
    room.height = 300;
    auto place = [](int32_t x, int32_t y, int32_t object, int32_t id) {
        kiln::RoomInstanceDesc i;
        i.x = x;
        i.y = y;
        i.object = object;
        i.id = id;
        i.xscale = 10;
        i.yscale = 5;
        return i;
    };
    room.instances = {place(60, -10, kWall, kWallId), place(100, 90, kFarWall, kFarWallId),
                      place(150, -10, kPost, kPostId), place(300, 200, kBody, kBodyA),
                      place(320, 200, kBody, kBodyB)};
    room.physics = true; // the soft weld's bodies
    room.gravityY = 0;
    w.rooms = {room};
    g.roomOrder = {0};
    g.lastInstanceId = 100010;
    return w;
}

class Library : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ScriptFiles f = GameWithScriptFiles({"Vector2", "Bezier", "UtilityFunctions", "Audio",
                                             "PhysImpactSystem", "get_total_gravity", "DecalSystem"});
        kiln::WorldDescription w = World(f.game);
        s_runner = new StartedRunner(WriteFile("library_world.win", Build(f, w)));
    }
    static void TearDownTestSuite() {
        delete s_runner;
        s_runner = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_runner && s_runner->started); }
    static StartedRunner* s_runner;
};
StartedRunner* Library::s_runner = nullptr;

// A value naming an instance by its reference, as a routine holds one.
V InstanceRef(int32_t id) {
    V r;
    InitRefValue(&r, REF_INSTANCE, id);
    return r;
}

V Vec(double x, double y) {
    return New("Vector2", {x, y});
}

// x and y of a struct.
std::pair<double, double> XY(const V& v) {
    return {Member(v, "x").Real(), Member(v, "y").Real()};
}

void ExpectXY(const V& v, double x, double y, double tolerance, const std::string& what) {
    ASSERT_EQ(v.Kind(), (uint32_t)KIND_STRUCT) << what;
    auto [vx, vy] = XY(v);
    EXPECT_NEAR(vx, x, tolerance) << what;
    EXPECT_NEAR(vy, y, tolerance) << what;
}

// A number that may be an infinity or a not-a-number.
void ExpectNumber(double got, double want, const std::string& what) {
    if (std::isnan(want))
        EXPECT_TRUE(std::isnan(got)) << what << " gave " << got;
    else if (std::isinf(want))
        EXPECT_EQ(got, want) << what;
    else
        EXPECT_NEAR(got, want, 1e-9) << what;
}

// ---- Vector2 ----------------------------------------------------------------------------------------

TEST_F(Library, Vector2ConstructionAndItsMissingArguments) {
    ExpectXY(New("Vector2", {}), 0, 0, 0, "no arguments");
    ExpectXY(New("Vector2", {5}), 5, 0, 0, "one argument");
    ExpectXY(New("Vector2", {U, 3}), 0, 3, 0, "undefined and 3");
    // The methods live once on the constructor's statics, the prototype of every vector.
    V a = Vec(1, 2), b = Vec(3, 4);
    ASSERT_NE(a.pObj->m_prototype, nullptr);
    EXPECT_EQ(a.pObj->m_prototype, b.pObj->m_prototype);
    // The constructor's routine run on a struct of another prototype (no `new` linked it) makes the
    // statics its prototype all the same, and its methods reach it.
    V other;
    NewStructValue(&other);
    SetStructPrototype(other.pObj, b.pObj);
    CScriptRef* ctor = CompiledMethodOf(&static_cast<const RValue&>(GlobalVar("Vector2")));
    ASSERT_NE(ctor, nullptr);
    V x(3), y(4), result;
    RValue* args[2] = {&x, &y};
    ctor->m_compiledRoutine(AsSelf(other.pObj), Global(), result, 2, args);
    EXPECT_EQ(other.pObj->m_prototype, a.pObj->m_prototype);
    EXPECT_EQ(CallMethod(other, "length", {}).Real(), 5);
}

TEST_F(Library, Vector2MethodsReturnNewVectorsAndLeaveTheirOperandsAlone) {
    struct Case {
        const char* method;
        std::vector<V> args;
        double x, y;
    };
    const Case cases[] = {
        {"add", {Vec(10, 20)}, 13, 24},
        {"subtract", {Vec(10, 20)}, -7, -16},
        {"multiply", {Vec(10, 20)}, 30, 80},
        {"multiplyBy", {2}, 6, 8},
        {"divide", {Vec(2, 8)}, 1.5, 0.5},
        {"divideBy", {2}, 1.5, 2},
        {"negate", {}, -3, -4},
        {"normalize", {}, 0.6, 0.8},
        {"withMagnitude", {10}, 6, 8},
        {"withMagnitude", {-5}, -3, -4}, // a negative length points the other way
        {"reflect", {Vec(0, 1)}, 3, -4},
        {"limit", {Vec(0, 0), Vec(2, 10)}, 2, 4},
        {"limit", {Vec(10, 0), Vec(2, 8)}, 2, 4}, // a low bound above the high bound gives the high bound
        {"interpolate", {Vec(13, 24), 0.5}, 8, 14},
        {"interpolate", {Vec(13, 24), 2}, 23, 44}, // the amount is not clamped
        {"interpolate", {Vec(13, 24), -1}, -7, -16},
    };
    for (const Case& c : cases) {
        V v = Vec(3, 4);
        std::vector<V> args = c.args;
        V r = CallMethod(v, c.method, args);
        ExpectXY(r, c.x, c.y, 1e-5, c.method);
        ExpectXY(v, 3, 4, 0, std::string(c.method) + " leaves self");
        if (r.Kind() == KIND_STRUCT) {
            EXPECT_EQ(r.pObj->m_prototype, v.pObj->m_prototype) << c.method;
        }
        if (!args.empty() && args[0].Kind() == KIND_STRUCT) {
            auto before = XY(c.args[0]);
            auto after = XY(args[0]);
            EXPECT_EQ(before, after) << c.method << " leaves its argument";
        }
    }
    // Reflecting on a normal that is not normalised: (1, 0) on (2, 0) gives (-7, 0).
    ExpectXY(CallMethod(Vec(1, 0), "reflect", {Vec(2, 0)}), -7, 0, 0, "reflect on (2, 0)");
}

TEST_F(Library, Vector2MeasuresAndTheZeroVector) {
    V v = Vec(3, 4);
    EXPECT_NEAR(CallMethod(v, "length", {}).Real(), 5, 1e-6);
    EXPECT_EQ(CallMethod(v, "lengthSquared", {}).Real(), 25);
    EXPECT_NEAR(CallMethod(Vec(0, -5), "dir", {}).Real(), 90, 1e-4); // up on screen
    V zero = Vec(0, 0);
    EXPECT_EQ(CallMethod(zero, "length", {}).Real(), 0);
    EXPECT_EQ(CallMethod(zero, "dir", {}).Real(), 0);
    ExpectXY(CallMethod(zero, "normalize", {}), 1, 0, 0, "zero normalised");
    ExpectXY(CallMethod(zero, "withMagnitude", {7}), 7, 0, 0, "zero with magnitude 7");
    ExpectXY(CallMethod(Vec(0, -5), "normalize", {}), 0, -1, 1e-6, "(0, -5) normalised");
}

TEST_F(Library, Vector2EqualsWithinTheEpsilon) {
    struct Case {
        double x, y;
        bool equal;
    } cases[] = {{1, 2, true}, {1.000001, 2, true}, {1, 2.000001, true}, {1.1, 2, false}, {1, 3, false}};
    for (const Case& c : cases) {
        V r = CallMethod(Vec(1, 2), "equals", {Vec(c.x, c.y)});
        EXPECT_EQ(r.Kind(), (uint32_t)KIND_BOOL);
        EXPECT_EQ(ValueToBool(&r), c.equal) << c.x << ", " << c.y;
    }
}

TEST_F(Library, Vector2CopyToArrayWritesIntoTheCallersArray) {
    V a = Array({});
    CallMethod(Vec(3, 4), "copyToArray", {a});
    EXPECT_EQ(Numbers(a), (std::vector<double>{3, 4}));
    V b = Array({});
    CallMethod(Vec(3, 4), "copyToArray", {b, 3});
    EXPECT_EQ(Numbers(b), (std::vector<double>{0, 0, 0, 3, 4})) << "grown to five, the caller sees it";
}

TEST_F(Library, Vector2UtilsChangeTheirFirstArgumentInPlace) {
    V utils = GlobalVar("g_Vector2Utils");
    auto fn = [&](const char* name) { return Member(utils, name); };
    struct Case {
        const char* fn;
        std::vector<V> rest;
        double x, y;
    };
    const Case cases[] = {
        {"add", {Vec(10, 20)}, 13, 24},
        {"subtract", {Vec(10, 20)}, -7, -16},
        {"multiply", {Vec(10, 20)}, 30, 80},
        {"multiplyBy", {2}, 6, 8},
        {"divide", {Vec(2, 8)}, 1.5, 0.5},
        {"divideBy", {2}, 1.5, 2},
        {"negate", {}, -3, -4},
        {"normalize", {}, 0.6, 0.8},
        {"withMagnitude", {10}, 6, 8},
        {"reflect", {Vec(2, 0)}, -21, 4},
        {"limit", {Vec(0, 0), Vec(2, 10)}, 2, 4},
        {"interpolate", {Vec(13, 24), 2}, 23, 44},
    };
    for (const Case& c : cases) {
        V v = Vec(3, 4);
        std::vector<V> args = {v};
        args.insert(args.end(), c.rest.begin(), c.rest.end());
        V r = CallWith(Global(), fn(c.fn), args);
        EXPECT_EQ(r.Kind(), (uint32_t)KIND_UNDEFINED) << c.fn;
        ExpectXY(v, c.x, c.y, 1e-5, c.fn);
    }
    V a = Vec(3, 4), b = Vec(6, 8);
    EXPECT_EQ(CallWith(Global(), fn("dot"), {a, b}).Real(), 50);
    EXPECT_NEAR(CallWith(Global(), fn("distance"), {a, b}).Real(), 5, 1e-6);
    EXPECT_EQ(CallWith(Global(), fn("distanceSquared"), {a, b}).Real(), 25);
    ExpectXY(b, 6, 8, 0, "measures change nothing");
    V zero = Vec(0, 0);
    CallWith(Global(), fn("normalize"), {zero});
    ExpectXY(zero, 1, 0, 0, "zero normalised in place");
    // The same vector twice: add doubles it, subtract zeroes it.
    V d = Vec(3, 4);
    CallWith(Global(), fn("add"), {d, d});
    ExpectXY(d, 6, 8, 0, "add(v, v)");
    CallWith(Global(), fn("subtract"), {d, d});
    ExpectXY(d, 0, 0, 0, "subtract(v, v)");
}

// ---- Bezier ------------------------------------------------------------------------------------------

TEST_F(Library, BezierPolynomialsAndEvaluation) {
    struct Case {
        const char* fn;
        std::vector<V> args;
        double want;
    } cases[] = {
        {"cubic_bezier_interp", {0, 100, 200, 300, 0.5}, 150},
        {"cubic_bezier_interp", {0, 0, 100, 100, 0.5}, 50},
        {"cubic_bezier_interp", {7, 1, 2, 9, 0}, 7},
        {"cubic_bezier_interp", {7, 1, 2, 9, 1}, 9},
        {"cubic_bezier_derivative", {0, 100, 200, 300, 0.3}, 300},
        {"cubic_bezier_derivative", {0, 0, 100, 100, 0}, 0},
        {"quad_bezier_interp", {0, 10, 20, 0.5}, 10},
        {"quad_bezier_interp", {0, 10, 0, 0.5}, 5},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(Call(c.fn, c.args).Real(), c.want, 1e-9) << c.fn;

    V b = New("Bezier", {3, 4, 10, 20, 30, 40, 77, 88});
    EXPECT_EQ(CallMethod(b, "get_x", {0}).Real(), 3);
    EXPECT_EQ(CallMethod(b, "get_x", {1}).Real(), 77);
    EXPECT_EQ(CallMethod(b, "get_y", {0}).Real(), 4);
    EXPECT_EQ(CallMethod(b, "get_y", {1}).Real(), 88);
    EXPECT_EQ(Member(b, "default_segments").Real(), 16);
}

TEST_F(Library, BezierStraightCurveLengthAndDirections) {
    V b = New("Bezier", {0, 0, 100, 0, 200, 0, 300, 0});
    EXPECT_NEAR(CallMethod(b, "get_length", {}).Real(), 300, 1e-3);
    for (double t : {0.0, 0.25, 0.5, 1.0}) {
        EXPECT_NEAR(CallMethod(b, "get_tangent_dir", {t}).Real(), 0, 1e-6) << t;
        EXPECT_NEAR(CallMethod(b, "get_normal_dir", {t}).Real(), 90, 1e-6) << t;
    }
    // A curve heading at 300 degrees: the normal is not wrapped.
    V d = New("Bezier", {0, 0, 50, 86.6025403784, 100, 173.205080757, 150, 259.807621135});
    double tangent = CallMethod(d, "get_tangent_dir", {0.5}).Real();
    EXPECT_NEAR(tangent, 300, 1e-3);
    EXPECT_NEAR(CallMethod(d, "get_normal_dir", {0.5}).Real(), tangent + 90, 1e-9);
}

TEST_F(Library, BezierPieceCounts) {
    V b = New("Bezier", {0, 0, 0, 100, 100, 100, 100, 0}); // a bend: more pieces, a longer chord sum
    struct Case {
        V pieces;
        double want; // < 0: compare with another count's length
        double sameAs;
    } cases[] = {
        {0, 0, 0},      // step is an infinity: no chord at all
        {1, 100, 0},    // one chord from P1 to P4
        {-3, 100, 0},   // a negative count would never end: it samples one piece
        {-0.5, 100, 0}, //
        {U, -1, 16},    // the default, 16 pieces
    };
    for (const Case& c : cases) {
        double got = CallMethod(b, "get_length", {c.pieces}).Real();
        if (c.want >= 0)
            EXPECT_NEAR(got, c.want, 1e-3) << (c.pieces.Kind() == KIND_NUMBER ? c.pieces.val : -999);
        else
            EXPECT_NEAR(got, CallMethod(b, "get_length", {c.sameAs}).Real(), 1e-9);
    }
    EXPECT_GT(CallMethod(b, "get_length", {64}).Real(), CallMethod(b, "get_length", {4}).Real());
    // The drawing methods sample the same way: a negative count ends too.
    CallMethod(b, "draw_linestrip", {-3});
    CallMethod(b, "draw_control_points", {});
}

TEST_F(Library, BezierMoveAndSetControlPoint) {
    V b = New("Bezier", {1, 2, 3, 4, 5, 6, 7, 8});
    auto points = [&] {
        std::vector<double> p;
        for (const char* n : {"x1", "y1", "x2", "y2", "x3", "y3", "x4", "y4"})
            p.push_back(Member(b, n).Real());
        return p;
    };
    CallMethod(b, "set_control_point", {5, 100, 100});
    CallMethod(b, "set_control_point", {0, 100, 100});
    EXPECT_EQ(points(), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}))
        << "indices outside 1..4 change nothing";
    CallMethod(b, "set_control_point", {4, 70, 80});
    EXPECT_EQ(points(), (std::vector<double>{1, 2, 3, 4, 5, 6, 70, 80}));
    CallMethod(b, "set_control_point", {2.000001, 30, 40}); // matched as the language's == matches
    EXPECT_EQ(points(), (std::vector<double>{1, 2, 30, 40, 5, 6, 70, 80}));
    CallMethod(b, "move", {10, -1});
    EXPECT_EQ(points(), (std::vector<double>{11, 1, 40, 39, 15, 5, 80, 79}));
}

// ---- numeric and angle helpers ------------------------------------------------------------------

TEST_F(Library, NumericAndAngleHelpers) {
    struct Case {
        const char* fn;
        std::vector<V> args;
        double want;
    } cases[] = {
        {"round_to", {7, 5}, 5},
        {"round_to", {8, 5}, 10},
        {"round_to", {-7, 5}, -5},
        {"round_to", {15, 10}, 20}, // halves go to the even multiple
        {"round_to", {5, 10}, 0},
        {"round_to", {3, 0}, kNaN},
        {"rlerp", {350, 10, 0.5}, 0},
        {"rlerp", {10, 350, 0.5}, 0},
        {"rlerp", {0, 180, 0.5}, 270}, // a half turn goes the negative way
        {"rlerp", {0, 90, 2}, 180},    // the amount is not clamped
        {"time_rlerp", {350, 10, 0.5}, 0},
        {"huelerp", {250, 10, 0.5}, 2.5},
        {"huelerp", {10, 250, 0.5}, 2.5},
        {"huelerp", {0, 127, 0.5}, 63.5},
        {"huelerp", {0, 128, 0.5}, 191.5},
        {"map_range", {5, 0, 10, 100, 200}, 150},
        {"map_range", {15, 0, 10, 100, 200}, 250},
        {"map_range", {15, 0, 10, 100, 200, V::Bool(true)}, 200},
        {"map_range", {15, 0, 10, 200, 100, V::Bool(true)}, 100},
        {"map_range", {-5, 0, 10, 200, 100, 1}, 200},
        {"map_range", {15, 0, 10, 100, 200, U}, 250},
        {"map_range", {3, 2, 2, 0, 1}, kInf},
        {"map_range", {3, 2, 2, 0, 1, V::Bool(true)}, 1},
        {"map_range", {1, 2, 2, 0, 1}, -kInf},
        {"map_range", {2, 2, 2, 0, 1, V::Bool(true)}, kNaN},
        {"normalise_angle", {180}, 180},
        {"normalise_angle", {-180}, 180},
        {"normalise_angle", {540}, 180},
        {"normalise_angle", {190}, -170},
        {"normalise_angle", {-190}, 170},
        {"normalise_angle", {360}, 0},
        {"clamp_angle", {50, 0, 90}, 50},
        {"clamp_angle", {100, 0, 90}, 90},
        {"clamp_angle", {-30, 0, 90}, 0},
        {"clamp_angle", {225, 0, 90}, 90}, // a tie: the upper bound
        {"clamp_angle", {400, 0, 90}, 400},
        {"clamp_angle", {200, 0, 270}, 270},
        {"get_angular_velocity", {10, 0, 0, -10, 0, 0}, -45},
        {"get_angular_velocity", {10, 0, 0, 10, 0, 0}, 45},
        {"time_lerp", {0, 10, 0.25}, 2.5},
        {"time_lerp", {0, 10, 2}, 20},
        {"sign2", {0}, 1},
        {"sign2", {-0.5}, -1},
        {"sign2", {3}, 1},
        {"xoff", {10, 0, 90}, 0},
        {"yoff", {10, 0, 90}, -10},
        {"xoff", {0, 10, 90}, 10},
        {"yoff", {3, 4, 0}, 4},
    };
    for (const auto& c : cases) {
        std::string what = c.fn;
        for (const V& a : c.args)
            what += " " + (a.Kind() == KIND_NUMBER ? std::to_string(a.val) : std::string("?"));
        V r = Call(c.fn, c.args);
        ExpectNumber(r.Real(), c.want, what);
    }
}

TEST_F(Library, BetweenAndRandomSign) {
    struct Case {
        double v, a, b;
        bool want;
    } cases[] = {{5, 10, 0, true},
                 {10, 0, 10, true},
                 {10.000001, 0, 10, true},
                 {10.1, 0, 10, false},
                 {-0.1, 0, 10, false}};
    for (const Case& c : cases) {
        V r = Call("between", {c.v, c.a, c.b});
        EXPECT_EQ(ValueToBool(&r), c.want) << c.v << " " << c.a << " " << c.b;
    }
    CallBuiltinNamed("random_set_seed", {12345});
    bool seen[2] = {false, false};
    for (int i = 0; i < 64; ++i) {
        double one = Call("random_sign", {}).Real(), five = Call("random_sign", {5}).Real();
        ASSERT_TRUE(one == 1 || one == -1) << one;
        ASSERT_TRUE(five == 5 || five == -5) << five;
        seen[one > 0] = true;
    }
    EXPECT_TRUE(seen[0] && seen[1]) << "both signs come up";
}

TEST_F(Library, VelocityAtAPointOfATurningBody) {
    V r = Call("get_velocity_at_point", {10, 0, 0, 0, 90});
    std::vector<double> d = Numbers(r);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_NEAR(d[0], -10, 1e-4);
    EXPECT_NEAR(d[1], 10, 1e-4);
    d = Numbers(Call("get_velocity_at_point", {10, 0, 0, 0, 90, 1, 2}));
    ASSERT_EQ(d.size(), 2u);
    EXPECT_NEAR(d[0], -9, 1e-4);
    EXPECT_NEAR(d[1], 12, 1e-4);
}

// ---- line geometry ---------------------------------------------------------------------------------

TEST_F(Library, SegmentsAndLines) {
    struct Case {
        const char* fn;
        std::vector<V> args;
        double x, y; // NaN x: undefined
    } cases[] = {
        {"get_line_intersection", {0, 0, 10, 0, 5, -5, 5, 5}, 5, 0},
        {"get_line_intersection", {0, 0, 1, 0, 5, -1, 5, 1}, 5, 0}, // outside both pairs of points
        {"get_line_intersection", {0, 0, 10, 0, 0, 5, 10, 5}, kNaN, 0},
        {"get_line_intersection", {0, 0, 1, 0, 0, 1, 1, 1.000001}, kNaN, 0}, // det within the epsilon
        {"get_closest_line_point", {0, 0, 0, 5, 5}, 5, 0},
        {"get_closest_line_point", {0, 0, 0, -5, 5}, -5, 0},
        {"get_closest_line_point", {0, 0, 90, 5, 5}, 0, 5},
        {"get_closest_line_point", {3, 4, 45, 3, 4}, 3, 4},
        {"get_closest_line_segment_point", {0, 0, 10, 0, 5, 5}, 5, 0},
        {"get_closest_line_segment_point", {0, 0, 10, 0, -3, 4}, 0, 0},
        {"get_closest_line_segment_point", {0, 0, 10, 0, 13, 4}, 10, 0},
        {"get_closest_line_segment_point", {0, 0, 10, 0, 0, 4}, 0, 0},
        {"get_closest_line_segment_point", {2, 2, 2, 2, -5, 9}, 2, 2}, // zero length
        {"get_closest_line_segment_point", {2, 2, 2, 2, 9, -5}, 2, 2},
        {"get_closest_line_segment_point", {2, 2, 2, 2, 2, 9}, 2, 2},
    };
    for (const auto& c : cases) {
        V r = Call(c.fn, c.args);
        if (std::isnan(c.x)) {
            EXPECT_EQ(r.Kind(), (uint32_t)KIND_UNDEFINED) << c.fn;
            continue;
        }
        ExpectXY(r, c.x, c.y, 1e-4, c.fn);
    }
    // The segment's start and end come back as new structs of the arguments as given.
    V start = Call("get_closest_line_segment_point", {0.5, 0, 10, 0, -3, 4});
    EXPECT_EQ(Member(start, "x").Real(), 0.5);
}

// ---- ray casts -----------------------------------------------------------------------------------------

TEST_F(Library, RaycastHalvesTowardTheFirstContact) {
    struct Case {
        std::vector<V> args;
        double x, y;
        int32_t collided;
    } cases[] = {
        // Halvings [0, 50], [50, 75], [50, 62.5], [50, 56.25], [56.25, 59.375], [59.375, 60.9375],
        // [59.375, 60.15625]: the last clear point.
        {{0, 0, 100, 0, kWall}, 59.375, 0, kWallId},
        // A contact beyond every tested midpoint: within a pixel of the end, and no instance recorded.
        {{0.5, 100, 100.5, 100, kFarWall}, 99.71875, 100, -4},
        // A clear segment: its end.
        {{0, 50, 100, 50, kWall}, 100, 50, -4},
        // Shorter than one pixel: the start, without a test, even inside a target.
        {{70, 0, 70.5, 0, kWall}, 70, 0, -4},
    };
    for (const auto& c : cases) {
        V r = Call("raycast", c.args);
        ExpectXY(r, c.x, c.y, 1e-9, "raycast to x " + std::to_string(c.x));
        EXPECT_EQ(Member(r, "collided").Real(), c.collided) << c.x;
    }
    // A start inside a target: the search closes in on the start.
    V inside = Call("raycast", {70, 0, 170, 0, kWall});
    ExpectXY(inside, 70, 0, 1, "start inside");
    EXPECT_EQ(Member(inside, "collided").Real(), kWallId);
}

TEST_F(Library, CollisionLineArrayTakesTheFirstTargetThatHits) {
    EXPECT_EQ(Call("collision_line_array", {0, 0, 200, 0, Array({kPost, kWall})}).Real(), kPostId)
        << "the first element's hit wins, though the wall is nearer";
    EXPECT_EQ(Call("collision_line_array", {0, 0, 200, 0, Array({kWall, kPost})}).Real(), kWallId);
    EXPECT_EQ(Call("collision_line_array", {0, 0, 200, 0, Array({})}).Real(), -4);
    EXPECT_EQ(Call("collision_line_array", {0, 0, 200, 0, kFarWall}).Real(), kPostId) << "descendants count";
    EXPECT_EQ(Call("collision_line_array", {0, 50, 200, 50, kWall}).Real(), -4);
}

TEST_F(Library, RaycastLengthdirWithSideRays) {
    // Nothing in the way: every ray ends at distance 100 and the centre ray's struct wins.
    V clear = Call("raycast_lengthdir", {0, 50, 100, 0, kWall, 10});
    ExpectXY(clear, 100, 50, 1e-4, "clear");
    EXPECT_EQ(Member(clear, "collided").Real(), -4);
    ExpectXY(Call("raycast_lengthdir", {0, 50, 100, 0, kWall}), 100, 50, 1e-4, "one ray");
    // A wall across all three rays: the centre ray, reaching w further and pulled back by w, is nearer.
    V wall = Call("raycast_lengthdir", {0, 0, 100, 0, kWall, 5});
    ExpectXY(wall, 59.8828125 - 5, 0, 1e-9, "wall ahead"); // the halvings of [0, 105], less w
    EXPECT_EQ(Member(wall, "collided").Real(), kWallId);
    // Only the right-hand side ray (d - 90, toward +y on screen) meets the wall: its struct wins, its
    // point brought back onto the centre line.
    V side = Call("raycast_lengthdir", {0, -15, 100, 0, kWall, 8});
    ASSERT_EQ(side.Kind(), (uint32_t)KIND_STRUCT);
    EXPECT_NEAR(Member(side, "y").Real(), -15, 1e-4);
    EXPECT_LT(Member(side, "x").Real(), 60);
    EXPECT_GT(Member(side, "x").Real(), 59);
    EXPECT_EQ(Member(side, "collided").Real(), kWallId);
}

// ---- arrays, data structures, gamepads ------------------------------------------------------------

TEST_F(Library, ArrayHelpers) {
    V abc = CallBuiltinNamed("@@NewKWLArray@@", {});
    {
        V a, b;
        NewStringValue(&a, "a");
        NewStringValue(&b, "b");
        abc = Array({a, b, a});
        EXPECT_EQ(Call("array_find", {abc, a}).Real(), 0);
        EXPECT_EQ(Call("array_find", {abc, b}).Real(), 1);
    }
    EXPECT_EQ(Call("array_find", {Array({1, 2, 3}), 2.000001}).Real(), 1);
    EXPECT_EQ(Call("array_find", {Array({}), 1}).Real(), -1);
    EXPECT_EQ(Call("array_find", {5, 5}).Real(), -1);
    V in = Call("in_array", {Array({1, 2, 3}), 4});
    EXPECT_FALSE(ValueToBool(&in));
    in = Call("in_array", {Array({1, 2, 3}), 3});
    EXPECT_TRUE(ValueToBool(&in));

    EXPECT_EQ(Call("array_random", {Array({})}).Kind(), (uint32_t)KIND_UNDEFINED);
    EXPECT_EQ(Call("array_random", {Array({7})}).Real(), 7);

    V s = Array({1, 2, 3, 4});
    EXPECT_EQ(Call("array_shuffle", {s}).Kind(), (uint32_t)KIND_UNDEFINED);
    std::vector<double> shuffled = Numbers(s);
    std::sort(shuffled.begin(), shuffled.end());
    EXPECT_EQ(shuffled, (std::vector<double>{1, 2, 3, 4})) << "a permutation in the same array";
    V empty = Array({});
    Call("array_shuffle", {empty});
    EXPECT_TRUE(Numbers(empty).empty());

    EXPECT_EQ(Call("array_average", {Array({1, 2, 3, 4})}).Real(), 2.5);
    EXPECT_TRUE(std::isnan(Call("array_average", {Array({})}).Real()));
    EXPECT_NEAR(Call("array_angle_average", {Array({350, 10})}).Real(), 0, 1e-9);
    EXPECT_NEAR(Call("array_angle_average", {Array({200, 200})}).Real(), -160, 1e-9);
    EXPECT_NEAR(Call("array_angle_average", {Array({0, 180})}).Real(), 90, 1e-9);
    EXPECT_EQ(Call("array_angle_average", {Array({})}).Real(), 0);

    EXPECT_EQ(Numbers(Call("array_combine", {Array({1, 2}), Array({3, 4})})),
              (std::vector<double>{1, 2, 4, 3}));
    EXPECT_EQ(Numbers(Call("array_combine", {Array({1, 2}), Array({})})), (std::vector<double>{1, 2}));
    EXPECT_EQ(Numbers(Call("array_combine", {U, Array({3, 4})})), (std::vector<double>{4, 3}));
}

TEST_F(Library, MapAndListHelpers) {
    V map = CallBuiltinNamed("ds_map_create", {});
    V key, other;
    NewStringValue(&key, "k");
    NewStringValue(&other, "other");
    EXPECT_EQ(Call("ds_map_get_default", {map, key, 5}).Real(), 5) << "absent";
    CallBuiltinNamed("ds_map_set", {map, key, U});
    EXPECT_EQ(Call("ds_map_get_default", {map, key, 5}).Real(), 5) << "holds undefined";
    CallBuiltinNamed("ds_map_set", {map, key, 0});
    EXPECT_EQ(Call("ds_map_get_default", {map, key, 5}).Real(), 0) << "0 is a value";
    CallBuiltinNamed("ds_map_set", {map, other, 12});
    V copy = Call("ds_map_copy_json", {map});
    EXPECT_NE(copy.Real(), map.Real());
    EXPECT_EQ(CallBuiltinNamed("ds_map_find_value", {copy, other}).Real(), 12);

    V list = CallBuiltinNamed("ds_list_create", {});
    EXPECT_EQ(Call("ds_list_first", {list}).Kind(), (uint32_t)KIND_UNDEFINED);
    EXPECT_EQ(Call("ds_list_last", {list}).Kind(), (uint32_t)KIND_UNDEFINED);
    CallBuiltinNamed("ds_list_add", {list, 1, 2, 3});
    EXPECT_EQ(Call("ds_list_first", {list}).Real(), 1);
    EXPECT_EQ(Call("ds_list_last", {list}).Real(), 3);
    Call("ds_list_add_map", {list, copy});
    EXPECT_EQ(Call("ds_list_last", {list}).Real(), copy.Real());
    V isMap = CallBuiltinNamed("ds_list_is_map", {list, 3});
    EXPECT_TRUE(ValueToBool(&isMap)) << "the entry is marked as a map";
    CallBuiltinNamed("ds_list_destroy", {list});
    V exists = CallBuiltinNamed("ds_exists", {copy, 1});
    EXPECT_FALSE(ValueToBool(&exists)) << "destroying the list destroyed the map";
    CallBuiltinNamed("ds_map_destroy", {map});
}

TEST_F(Library, InstanceIsAncestorAndGamepads) {
    struct Case {
        double instance, object;
        bool want;
    } cases[] = {{kPostId, kPost, true},
                 {kPostId, kFarWall, true},
                 {kPostId, kWall, false},
                 {kFarWallId, kPost, false},
                 {kWallId, kWall, true}};
    for (const Case& c : cases) {
        V r = Call("instance_is_ancestor", {c.instance, c.object});
        EXPECT_EQ(ValueToBool(&r), c.want) << c.instance << " " << c.object;
    }
    for (double slot : {0.0, 3.0, 99.0, -1.0}) {
        V r = Call("gamepad_check_any", {slot});
        EXPECT_FALSE(ValueToBool(&r)) << "no gamepad in slot " << slot;
    }
}

// ---- SoftWeld ------------------------------------------------------------------------------------------

V InstanceVar(int32_t id, const char* name) {
    V target = id, out;
    GetVariableOfTargetSelfOther(&target, Variable_FindOrAdd(name), WholeValueIndex, &out, Global(),
                                 Global());
    return out;
}
void SetInstanceVar(int32_t id, const char* name, double value) {
    V target = id, v = value;
    SetVariableOfTargetValueChecked(&target, Variable_FindOrAdd(name), WholeValueIndex, &v);
}
void SetGlobal(const char* name, const V& value) {
    V v = value;
    SetGlobalVariable(Variable_FindOrAdd(name), WholeValueIndex, &v);
}

TEST_F(Library, SoftWeldDrivesItsMotorBackTowardTheWeldedPose) {
    V fixture = CallBuiltinNamed("physics_fixture_create", {});
    CallBuiltinNamed("physics_fixture_set_circle_shape", {fixture, 4});
    CallBuiltinNamed("physics_fixture_set_density", {fixture, 1});
    CallBuiltinNamed("physics_fixture_bind", {fixture, kBodyA});
    CallBuiltinNamed("physics_fixture_bind", {fixture, kBodyB});
    double mass = InstanceVar(kBodyB, "phy_mass").Real();
    ASSERT_GT(mass, 0);

    // The damping argument is clamped to 0..1.
    struct DampingCase {
        double given, stored;
    } damping[] = {{1.5, 1}, {-0.2, 0}, {0.25, 0.25}};
    for (const auto& d : damping) {
        V w = New("SoftWeld", {kBodyA, kBodyB, 310, 200, 2, d.given});
        EXPECT_EQ(Member(w, "damping").Real(), d.stored) << d.given;
        EXPECT_EQ(Member(w, "displacement").Real(), 0);
        EXPECT_GE(Member(w, "j").Real(), 0);
        CallMethod(w, "delete_joint", {});
    }

    V weld = New("SoftWeld", {kBodyA, kBodyB, 310, 200, 2, 0.25});
    V j = Member(weld, "j");
    struct Case {
        double rotation;  // of the second body, degrees
        double magnitude; // |displacement| after wrapping
    } cases[] = {{30, 30}, {-30, 30}, {190, 170}, {0, 0}};
    for (const Case& c : cases) {
        SetInstanceVar(kBodyB, "phy_rotation", c.rotation);
        SetInstanceVar(kBodyB, "phy_angular_velocity", 100);
        double angle = CallBuiltinNamed("physics_joint_get_value", {j, 8}).Real() * 180 / M_PI;
        CallMethod(weld, "apply_forces", {});
        double displacement = Member(weld, "displacement").Real();
        EXPECT_NEAR(std::fabs(displacement), c.magnitude, 1e-3) << c.rotation;
        double wrapped = std::fmod(angle, 360.0);
        if (wrapped < 0) wrapped += 360;
        if (wrapped > 180) wrapped -= 360;
        EXPECT_NEAR(displacement, wrapped, 1e-3) << c.rotation;
        EXPECT_NEAR(CallBuiltinNamed("physics_joint_get_value", {j, 7}).Real(), -displacement, 1e-3)
            << "motor speed";
        EXPECT_NEAR(CallBuiltinNamed("physics_joint_get_value", {j, 10}).Real(),
                    std::fabs(displacement) * mass * 2, 1e-2)
            << "torque limit";
        EXPECT_NEAR(InstanceVar(kBodyB, "phy_angular_velocity").Real(), 75, 1e-3) << "damped by a quarter";
    }

    // Springiness 0: no torque, only the damping.
    V limp = New("SoftWeld", {kBodyA, kBodyB, 310, 200, 0, 1});
    SetInstanceVar(kBodyB, "phy_rotation", 30);
    SetInstanceVar(kBodyB, "phy_angular_velocity", 100);
    CallMethod(limp, "apply_forces", {});
    EXPECT_EQ(CallBuiltinNamed("physics_joint_get_value", {Member(limp, "j"), 10}).Real(), 0);
    EXPECT_NEAR(InstanceVar(kBodyB, "phy_angular_velocity").Real(), 0, 1e-6);

    // Paused: nothing changes, the displacement included.
    SetInstanceVar(kBodyB, "phy_rotation", 45);
    SetInstanceVar(kBodyB, "phy_angular_velocity", 100);
    double before = Member(weld, "displacement").Real();
    SetGlobal("paused", V::Bool(true));
    CallMethod(weld, "apply_forces", {});
    SetGlobal("paused", V::Bool(false));
    EXPECT_EQ(Member(weld, "displacement").Real(), before);
    EXPECT_NEAR(InstanceVar(kBodyB, "phy_angular_velocity").Real(), 100, 1e-3);

    // delete_joint keeps the id; a second delete is ignored.
    CallMethod(weld, "delete_joint", {});
    CallMethod(weld, "delete_joint", {});
    EXPECT_EQ(Member(weld, "j").Real(), j.Real());
    CallMethod(limp, "delete_joint", {});
}

// ---- the kit's with-statement and the offsets that default to self's angle ----------------------

kit::Var k_x{"x"}, k_visits{"kit_visits"};

// with (target) { global.kit_visits += x; }  returning the number of passes; self comes back.
KIT_ROUTINE(VisitAll) {
    KIT_BEGIN("kwl_Script_visit_all", 1);
    CInstance* before = self;
    double passes = 0;
    K.SetGlobal(k_visits, 0);
    for (kit::With with(K, K.Arg(0)); with.Next();) {
        passes += 1;
        K.SetGlobal(k_visits, K.Global(k_visits) + K.Self(k_x));
    }
    EXPECT_EQ(self, before);
    return K.Return(passes);
}

TEST_F(Library, KitWithVisitsAnObjectsInstancesAndItsDescendants) {
    struct Case {
        double target, passes, sum;
    } cases[] = {{kFarWall, 2, 250}, {kWall, 1, 60}, {kPostId, 1, 150}, {-4, 0, 0}};
    for (const Case& c : cases) {
        V result;
        V arg = c.target;
        RValue* args[] = {&arg};
        VisitAll(Global(), Global(), result, 1, args);
        EXPECT_EQ(result.Real(), c.passes) << c.target;
        EXPECT_EQ(GlobalVar("kit_visits").Real(), c.sum) << c.target;
    }
}

TEST_F(Library, OffsetsTurnByTheCallersAngleWhenNoneIsGiven) {
    CInstance* wall = g_WithInstances.findInstance(kWallId);
    ASSERT_NE(wall, nullptr);
    SetInstanceVar(kWallId, "image_angle", 90);
    // Compiled callers call the routine directly, with their own self (the globals are bound to the
    // global object).
    auto run = [&](const char* name, std::vector<V> args) {
        std::vector<RValue*> ptrs;
        for (V& a : args)
            ptrs.push_back(&a);
        V result;
        const kit::Routine* r = Scripts_FindRoutine(name);
        reinterpret_cast<PFUNC_KWLScript>(r->routine)(wall, wall, result, static_cast<int>(ptrs.size()),
                                                      ptrs.data());
        return result.Real();
    };
    for (const std::vector<V>& args : {std::vector<V>{10, 0}, std::vector<V>{10, 0, U}}) {
        EXPECT_NEAR(run("kwl_Script_xoff", args), 0, 1e-9);
        EXPECT_NEAR(run("kwl_Script_yoff", args), -10, 1e-9);
    }
    SetInstanceVar(kWallId, "image_angle", 0);
}

// ---- the kit's member access, arguments and struct literals -----------------------------------------

kit::Var k_count{"kit_count"}, k_name{"kit_name"}, k_literal{"___struct___kit_test"}, k_a{"kit_a"};

// target.kit_count = arg1; self.kit_count = arg1 + 1; the two read back (plain members take the direct
// path, anything else the general one), and the target's kit_name replaced by a number.
KIT_ROUTINE(WriteAndRead) {
    KIT_BEGIN("kwl_Script_kit_write_and_read", 2);
    K.Set(K.Arg(0), k_count, K.Arg(1));
    K.SetSelf(k_count, K.Arg(1) + kit::Val(1));
    kit::Val sum = K.Get(K.Arg(0), k_count) + K.Self(k_count);
    K.Set(K.Arg(0), k_name, 7);
    return K.Return(sum);
}

// The arguments joined in order, the ones not passed read as undefined (as 0 here).
KIT_ROUTINE(JoinArgs) {
    KIT_BEGIN("kwl_Script_kit_join_args", 3);
    double sum = 0;
    for (int i = 0; i < K.ArgCount(); ++i)
        sum = sum * 10 + (kit::Val(K.Arg(i)).IsUndefined() ? 0 : kit::Val(K.Arg(i)).Real());
    return K.Return(sum);
}

KIT_ROUTINE(LiteralBody) {
    KIT_BEGIN("kwl_Script_kit_literal_body", 1);
    K.SetSelf(k_a, K.Arg(0));
    return K.Return();
}

KIT_ROUTINE(MakeLiteral) {
    KIT_BEGIN("kwl_Script_kit_make_literal", 1);
    return K.Return(K.Literal(k_literal, LiteralBody, K.Arg(0)));
}

V RunKit(PFUNC_KWLScript routine, CInstance* self, std::vector<V> args) {
    std::vector<RValue*> ptrs;
    for (V& a : args)
        ptrs.push_back(&a);
    V result;
    routine(self, self, result, static_cast<int>(ptrs.size()), ptrs.data());
    return result;
}

TEST_F(Library, KitMembersKeepTheLanguagesRulesOnStructsAndInstances) {
    V plain = New("Vector2", {1, 2});
    V proto = New("Vector2", {1, 2});
    SetStructPrototype(plain.pObj, proto.pObj);
    // Inherited and string members go the general way; a string member replaced by a number is released
    // (the sanitizer build sees a leak or a double release).
    AddStructMemberReal(proto.pObj, "kit_count", 40, 7);
    AddStructMemberString(plain.pObj, "kit_name", "a name that is not a number", 7);
    CInstance* wall = g_WithInstances.findInstance(kWallId);
    ASSERT_NE(wall, nullptr);
    struct Case {
        V target;
        CInstance* self;
        double value;
    } cases[] = {
        {plain, AsSelf(plain.pObj), 3}, // self is the target: the write to self wins
        {plain, Global(), 5},           // a struct target, global self
        {V(kWallId), Global(), 9},      // an instance by id
        {V(kWallId), wall, 2},          // the instance by id and as self
    };
    const double expected[] = {8, 11, 19, 6};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(RunKit(WriteAndRead, c.self, {c.target, c.value}).Real(), expected[i]) << i;
    }
    EXPECT_EQ(Member(plain, "kit_name").Real(), 7);
    EXPECT_EQ(Member(proto, "kit_count").Real(), 40) << "a write lands on the struct, not its prototype";
    EXPECT_EQ(InstanceVar(kWallId, "kit_count").Real(), 3);

    // Arguments in the routine's own block and past it, and fewer than declared.
    EXPECT_EQ(RunKit(JoinArgs, Global(), {1, 2}).Real(), 120);
    EXPECT_EQ(RunKit(JoinArgs, Global(), {1, 2, 3, 4, 5, 6}).Real(), 123456);
    EXPECT_EQ(RunKit(JoinArgs, Global(), {1, 2, 3, 4, 5, 6, 7, 8, 9}).Real(), 123456789);

    // A literal's method is made once and kept; replaced from outside, it is made again.
    V first = RunKit(MakeLiteral, Global(), {5});
    V method = GlobalVar("___struct___kit_test");
    V second = RunKit(MakeLiteral, Global(), {6});
    EXPECT_EQ(Member(first, "kit_a").Real(), 5);
    EXPECT_EQ(Member(second, "kit_a").Real(), 6);
    EXPECT_EQ(GlobalVar("___struct___kit_test").pObj, method.pObj);
    V number(1);
    SetVariableOnTarget(g_GlobalObject, Variable_FindOrAdd("___struct___kit_test"), WholeValueIndex, &number);
    EXPECT_EQ(Member(RunKit(MakeLiteral, Global(), {7}), "kit_a").Real(), 7);
}

// ---- `new` of a compiled constructor from the kit and from the builtin ---------------------------------

kit::Script k_vector2{"kwl_Script_Vector2"};
kit::Var k_Vector2{"Vector2"}, k_made{"kit_made"}, k_raising{"kit_raising_ctor"}, k_plainFn{"kit_plain_fn"};

// What a constructor sees while it runs: the builtin current then, and the call's other.
std::string g_seenDuringCtor;
KIT_ROUTINE(RaisingCtor) {
    KIT_BEGIN("kwl_Script_kit_raising_ctor", 1);
    g_seenDuringCtor =
        std::string(BuiltinNameOrUnknown(g_CurrentBuiltin)) + " other " +
        std::to_string(reinterpret_cast<uintptr_t>(other) == reinterpret_cast<uintptr_t>(Global()));
    K.SetSelf(k_made, K.Arg(0));
    RaiseScriptError("kit constructor failed with %d", kit::Val(K.Arg(0)).Int());
    return K.Return(9);
}

// new Vector2(args...) by the script and by its global; new of what the global k_raising holds.
KIT_ROUTINE(NewByScript) {
    KIT_BEGIN("kwl_Script_kit_new_by_script", 2);
    return K.Return(K.New(k_vector2, K.Arg(0), K.Arg(1)));
}
KIT_ROUTINE(NewByGlobalOneArg) {
    KIT_BEGIN("kwl_Script_kit_new_by_global", 1);
    return K.Return(K.NewFrom(K.Global(k_Vector2), K.Arg(0)));
}
KIT_ROUTINE(NewRaising) {
    KIT_BEGIN("kwl_Script_kit_new_raising", 1);
    return K.Return(K.NewFrom(K.Global(k_raising), K.Arg(0)));
}
KIT_ROUTINE(LiteralRaising) {
    KIT_BEGIN("kwl_Script_kit_literal_raising", 1);
    return K.Return(K.Literal(k_raising, RaisingCtor, K.Arg(0)));
}

V Text(const char* text) {
    V v;
    NewStringValue(&v, text);
    return v;
}

// What one `new` left: the struct's text form, class name, prototype, whether the constructor's method is
// bound to it, whether the collector's table holds it (young), the collector's object count it added, the
// builtin and other the constructor saw, and the error reported.
struct Made {
    std::string text, className, seen, error;
    const ZPObjectBase* prototype = nullptr;
    bool bound = false, tabled = false;
    int32_t added = 0;
    bool operator==(const Made&) const = default;
};
template <typename F> Made MakeOne(const char* global, F make) {
    Made m;
    g_seenDuringCtor.clear();
    const int32_t live = GCObjectTable::LiveCount();
    // The error is shown on the output console; the game goes on after it (no dialog, no end).
    const ScriptErrorHooks hooks = g_ScriptErrorHooks;
    const bool dialogOff = g_ErrorDialogOff;
    g_ScriptErrorHooks.endGameAfterError = nullptr;
    g_ErrorDialogOff = true;
    V made;
    {
        ConsoleCapture console;
        made = make();
        m.error = console.output.Text();
    }
    g_ScriptErrorHooks = hooks;
    g_ErrorDialogOff = dialogOff;
    g_ErrorGameEnding = 0;
    g_ErrorOccurred = 0;
    m.added = GCObjectTable::LiveCount() - live;
    m.seen = g_seenDuringCtor;
    if (made.Kind() != KIND_STRUCT || !made.pObj) {
        m.text = "not a struct";
        return m;
    }
    char* text = StructToText(made.pObj);
    m.text = text ? text : "";
    MemFree(text);
    m.className = made.pObj->m_className ? made.pObj->m_className : "";
    m.prototype = made.pObj->m_prototype;
    V method = GlobalVar(global);
    if (const CScriptRef* ref =
            method.Kind() == KIND_STRUCT ? static_cast<const CScriptRef*>(method.pObj) : nullptr)
        m.bound = ref->m_boundSelf.Kind() == KIND_STRUCT && ref->m_boundSelf.pObj == made.pObj;
    m.tabled = made.pObj->m_gcSlot >= 0 && GCObjectTable::Get(made.pObj->m_gcSlot) == made.pObj &&
               made.pObj->Generation() == 0;
    return m;
}

// The kit runs a compiled constructor itself; the builtin `new` is the general path. Both must make the
// same struct (members, class name, statics, bound method, the collector's entry), give the constructor
// the same builtin and other, report the same error and leave the same error text.
TEST_F(Library, KitNewOfACompiledConstructorIsTheBuiltinsNew) {
    // A compiled constructor that is no script: its method value, flagged a constructor, in its global.
    V raising;
    NewMethodValue(&raising, RaisingCtor, nullptr);
    raising.pObj->m_flags |= OBJ_FLAG_CONSTRUCTOR;
    SetGlobalVariable(k_raising.Id(), WholeValueIndex, &raising);
    struct Case {
        const char* name;
        const char* global;
        std::function<V()> general, kit;
    } cases[] = {
        {"by script", "Vector2",
         [] {
             return New("Vector2", {3, 4});
         },
         [] {
             return RunKit(NewByScript, Global(), {3, 4});
         }},
        {"by global, an argument missing", "Vector2", [] { return New("Vector2", {5}); },
         [] { return RunKit(NewByGlobalOneArg, Global(), {5}); }},
        {"a string argument", "Vector2",
         [] {
             return New("Vector2", {Text("s"), 1});
         },
         [] {
             return RunKit(NewByScript, Global(), {Text("s"), 1});
         }},
        {"raising", "kit_raising_ctor", [] { return New("kit_raising_ctor", {7}); },
         [] { return RunKit(NewRaising, Global(), {7}); }},
        {"a literal, raising", "kit_raising_ctor", [] { return New("kit_raising_ctor", {8}); },
         [] { return RunKit(LiteralRaising, Global(), {8}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeOne(c.global, c.general); // a constructor's first run fills its statics
        const Made general = MakeOne(c.global, c.general), kit = MakeOne(c.global, c.kit);
        EXPECT_EQ(kit.text, general.text);
        EXPECT_EQ(kit.className, general.className);
        EXPECT_EQ(kit.prototype, general.prototype);
        EXPECT_EQ(kit.error, general.error);
        EXPECT_EQ(kit.seen, general.seen);
        EXPECT_TRUE(kit.bound && general.bound);
        EXPECT_TRUE(kit.tabled && general.tabled);
        EXPECT_EQ(kit.added, general.added);
    }
    EXPECT_NE(MakeOne("kit_raising_ctor", [] { return RunKit(NewRaising, Global(), {7}); })
                  .error.find("kit constructor failed with 7"),
              std::string::npos);
    // A method that is no constructor is the builtin's to report, from the kit too.
    V plain;
    NewMethodValue(&plain, RaisingCtor, nullptr);
    SetGlobalVariable(k_raising.Id(), WholeValueIndex, &plain);
    const Made general = MakeOne("kit_raising_ctor", [] { return New("kit_raising_ctor", {7}); });
    const Made kit = MakeOne("kit_raising_ctor", [] { return RunKit(NewRaising, Global(), {7}); });
    EXPECT_EQ(kit, general);
    EXPECT_NE(kit.error.find("target function for 'new' must be a constructor"), std::string::npos);
}

KIT_ROUTINE(OtherLiteralBody) {
    KIT_BEGIN("kwl_Script_kit_other_literal_body", 1);
    K.SetSelf(k_count, K.Arg(0));
    return K.Return();
}

// A literal whose global holds a method at the cell its name's hint finds is run as it is run when the hint
// finds nothing and the global is looked up: its own compiled constructor is kept and run; another
// routine's constructor is replaced by its own (and never runs); its own method that is no constructor
// goes to `new`.
TEST_F(Library, KitLiteralsFoundAtTheHintAreTheLiteralsLookedUp) {
    const int32_t id = Variable_FindOrAdd("___struct___kit_test");
    struct Case {
        const char* name;
        PFUNC_KWLScript routine;
        bool constructor;
    } cases[] = {
        {"its own constructor", LiteralBody, true},
        {"another routine's constructor", OtherLiteralBody, true},
        {"its own method, no constructor", LiteralBody, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = [&](bool hinted) {
            RunKit(MakeLiteral, Global(), {1}); // the name's hint now finds the global's cell
            V held;
            NewMethodValue(&held, c.routine, nullptr);
            if (c.constructor) held.pObj->m_flags |= OBJ_FLAG_CONSTRUCTOR;
            SetVariableOnTarget(g_GlobalObject, id, WholeValueIndex, &held);
            const int32_t hint = k_literal.BucketHint();
            if (!hinted) k_literal.BucketHint() = hint + 1;
            const Made made =
                MakeOne("___struct___kit_test", [] { return RunKit(MakeLiteral, Global(), {9}); });
            EXPECT_EQ(k_literal.BucketHint(), hint);
            V now = GlobalVar("___struct___kit_test");
            EXPECT_EQ(MethodValueRoutine(&now), LiteralBody);
            // The struct's prototype is compared as being the statics of the method now held, each run's own.
            Made m = made;
            m.prototype = made.prototype == static_cast<const CScriptRef*>(now.pObj)->m_staticObject
                              ? nullptr
                              : made.prototype;
            return std::make_pair(m,
                                  c.routine == LiteralBody ? now.pObj == held.pObj : now.pObj != held.pObj);
        };
        const auto [kept, keptHeld] = run(true);
        const auto [looked, lookedHeld] = run(false);
        EXPECT_EQ(kept.text, looked.text);
        EXPECT_EQ(kept.className, looked.className);
        // `new` reports a method that is no constructor (the literal's own routine is none in the script
        // table); of two such runs here only the first leaves its report on the console, so the reports
        // are compared only where none is made.
        if (c.constructor && c.routine == LiteralBody) {
            EXPECT_EQ(kept.error + looked.error, "");
        }
        EXPECT_EQ(kept.prototype, looked.prototype);
        EXPECT_EQ(kept.bound, looked.bound);
        EXPECT_EQ(kept.tabled, looked.tabled);
        EXPECT_EQ(kept.added, looked.added);
        EXPECT_TRUE(keptHeld);
        EXPECT_TRUE(lookedHeld);
        EXPECT_NE(kept.text.find("9"), std::string::npos) << kept.text;
        EXPECT_EQ(kept.text.find("kit_count"), std::string::npos) << kept.text;
    }
}

// A constructor's start links the struct to the statics the runtime gives its script now. Once those are
// forgotten and the script holds others (its table rebuilt), the kit's `new` links the new ones, as the
// builtin's does, and never the ones it found before; after the old ones come back, so do their methods.
TEST_F(Library, KitConstructorsLinkTheStaticsTheRuntimeGivesNow) {
    const int32_t id = k_vector2.Id();
    CScript* script = Script_Get(id - FUNCTION_INDEX_SCRIPT_BASE);
    ASSERT_NE(script, nullptr);
    ZPObjectBase* const loaded = GetScriptStaticObject(id);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(RunKit(NewByScript, Global(), {1, 2}).pObj->m_prototype, loaded);
    struct Restore {
        CScript* script;
        ZPObjectBase* statics;
        ~Restore() {
            script->m_staticObject = statics;
            ResetScriptStaticsCache();
        }
    } restore{script, script->m_staticObject};
    ZPObjectBase* const replacement = NewStaticStruct();
    script->m_staticObject = replacement;
    ResetScriptStaticsCache();
    ASSERT_EQ(GetScriptStaticObject(id), replacement);
    const V kit = RunKit(NewByScript, Global(), {3, 4}), general = New("Vector2", {3, 4});
    EXPECT_EQ(kit.pObj->m_prototype, replacement);
    EXPECT_EQ(general.pObj->m_prototype, replacement);
    EXPECT_EQ(Member(kit, "x").Real(), 3);
    EXPECT_EQ(Member(kit, "y").Real(), 4);
    script->m_staticObject = restore.statics;
    ResetScriptStaticsCache();
    const V back = RunKit(NewByScript, Global(), {3, 4});
    EXPECT_EQ(back.pObj->m_prototype, loaded);
    EXPECT_EQ(CallMethod(back, "lengthSquared", {}).Real(), 25);
}

kit::Var k_collecting{"kit_collecting_ctor"}, k_made_after{"kit_made_after"};

// A constructor that runs a whole collection between its two writes.
KIT_ROUTINE(CollectingCtor) {
    KIT_BEGIN("kwl_Script_kit_collecting_ctor", 2);
    K.SetSelf(k_made, K.Arg(0));
    GCCollectNow();
    K.SetSelf(k_made_after, K.Arg(1));
    return K.Return();
}
KIT_ROUTINE(NewCollecting) {
    KIT_BEGIN("kwl_Script_kit_new_collecting", 2);
    return K.Return(K.NewFrom(K.Global(k_collecting), K.Arg(0), K.Arg(1)));
}

// A collection while a constructor runs keeps the struct being made: the kit's `new` leaves the struct the
// builtin's leaves (both members, class name, prototype, its method bound to it), and a collection after it
// finds nothing of it to free while it is held.
TEST_F(Library, KitNewKeepsItsStructThroughACollectionInTheConstructor) {
    V method;
    NewMethodValue(&method, CollectingCtor, nullptr);
    method.pObj->m_flags |= OBJ_FLAG_CONSTRUCTOR;
    SetGlobalVariable(k_collecting.Id(), WholeValueIndex, &method);
    const auto general = [] { return New("kit_collecting_ctor", {1, 2}); };
    const auto kit = [] { return RunKit(NewCollecting, Global(), {1, 2}); };
    MakeOne("kit_collecting_ctor", general);
    const Made a = MakeOne("kit_collecting_ctor", general), b = MakeOne("kit_collecting_ctor", kit);
    EXPECT_EQ(b.text, a.text);
    EXPECT_NE(b.text.find("kit_made_after"), std::string::npos) << b.text;
    EXPECT_EQ(b.className, a.className);
    EXPECT_EQ(b.prototype, a.prototype);
    EXPECT_TRUE(a.bound && b.bound);
    EXPECT_EQ(b.error, a.error);
    V held = kit();
    GCCollectNow();
    EXPECT_EQ(Member(held, "kit_made").Real(), 1);
    EXPECT_EQ(Member(held, "kit_made_after").Real(), 2);
}

// The closest point of a segment on numbers is worked without get_closest_line_point's own struct; the
// same call with one argument of another number kind (a 64-bit integer) takes that routine's call. Both
// answer a struct of the same literal with the same members to the bit, inside, at and past either end, on
// a segment of no length and with a NaN; an argument that is no number raises the error of the routine
// called with it, named in its text.
TEST_F(Library, ClosestSegmentPointOnNumbersMatchesTheRoutinesCall) {
    struct Case {
        double x1, y1, x2, y2, px, py;
    } cases[] = {
        {0, 0, 10, 0, 5, 5},  {0, 0, 10, 0, -3, 4},         {0, 0, 10, 0, 13, 4},
        {0, 0, 10, 0, 10, 7}, {0.5, 0.25, 7.3, -2.1, 3, 9}, {-40.2, 13.7, 80.9, 120.4, 17, -6},
        {2, 2, 2, 2, -5, 9},  {3, 4, 3, 4, 3, 4},           {1e6, -1e6, -1e6, 1e6, 0, 0},
        {0, 0, 0, 10, 1, 10}, {kNaN, 0, 10, 0, 5, 5},       {0, 0, 10, 0, 5, 0},
    };
    auto bits = [](const V& point) {
        std::vector<int64_t> out;
        for (const char* name : {"x", "y"}) {
            const V m = Member(point, name);
            out.insert(out.end(), {m.v64, m.kind});
        }
        return out;
    };
    for (const Case& c : cases) {
        V py64;
        py64.kind = KIND_INT64;
        py64.v64 = static_cast<int64_t>(c.py);
        const V numbers = Call("get_closest_line_segment_point", {c.x1, c.y1, c.x2, c.y2, c.px, c.py});
        const V general = Call("get_closest_line_segment_point", {c.x1, c.y1, c.x2, c.y2, c.px, py64});
        const std::string what = std::to_string(c.x1) + " " + std::to_string(c.px);
        ASSERT_EQ(numbers.Kind(), (uint32_t)KIND_STRUCT) << what;
        ASSERT_EQ(general.Kind(), (uint32_t)KIND_STRUCT) << what;
        EXPECT_EQ(bits(numbers), bits(general)) << what;
        EXPECT_STREQ(numbers.pObj->m_className, general.pObj->m_className) << what;
        EXPECT_EQ(numbers.pObj->m_prototype, general.pObj->m_prototype) << what;
    }
    V text;
    NewStringValue(&text, "a text");
    // The error comes from inside get_closest_line_point, as that routine raises it when called alone.
    auto raise = [](const char* fn, std::vector<V> args) {
        return MakeOne("___struct___1", [&] { return Call(fn, args); }).error;
    };
    const std::string raised = raise("get_closest_line_segment_point", {0, 0, 10, 0, text, 5});
    EXPECT_NE(raised.find("point_direction argument 3 incorrect type (string)"), std::string::npos) << raised;
    EXPECT_EQ(raised, raise("get_closest_line_point", {0, 0, 0, text, 5}));
}

kit::Var k_wx{"x"}, k_whealth{"health"}, k_wfresh{"kit_fresh"};

// self.x = arg0; self.kit_fresh = arg0; self.health = arg1.
KIT_ROUTINE(WriteNamesOnSelf) {
    KIT_BEGIN("kwl_Script_kit_write_names_on_self", 2);
    K.SetSelf(k_wx, K.Arg(0));
    K.SetSelf(k_wfresh, K.Arg(0));
    K.SetSelf(k_whealth, K.Arg(1));
    return K.Return();
}
// arg0.x = arg1; arg0.kit_fresh = arg1.
KIT_ROUTINE(WriteNamesOnTarget) {
    KIT_BEGIN("kwl_Script_kit_write_names_on_target", 2);
    K.Set(K.Arg(0), k_wx, K.Arg(1));
    K.Set(K.Arg(0), k_wfresh, K.Arg(1));
    return K.Return();
}

int g_kitAccessorSets = 0;
RValue& CountSets(CInstance*, CInstance*, RValue& result, int, RValue**) {
    ++g_kitAccessorSets;
    return result;
}

// The runtime's general writes the kit's are checked against: self's variable (the runner's global
// built-in of that name first) and a target's.
void GeneralSelfWrites(ZPObjectBase* self, const V& value, const V& health) {
    for (const kit::Var* name : {&k_wx, &k_wfresh, &k_whealth}) {
        V copy = name == &k_whealth ? health : value;
        if (!SetBuiltinGlobalVariableAt(name->Id(), WholeValueIndex, &copy))
            SetVariableOnTarget(self, name->Id(), WholeValueIndex, &copy);
    }
}
void GeneralTargetWrites(const V& target, const V& value) {
    for (const kit::Var* name : {&k_wx, &k_wfresh}) {
        V copy = value;
        SetVariableOfTargetValueChecked(&target, name->Id(), WholeValueIndex, &copy);
    }
}

// What the writes left: x and kit_fresh as the object holds them (an own member's bits, or the instance's
// x), the runner's health and the accessor's setter calls.
std::vector<int64_t> WritesLeft(ZPObjectBase* object) {
    std::vector<int64_t> left;
    for (const kit::Var* name : {&k_wx, &k_wfresh}) {
        if (IsInstanceBuiltin(object, name->Id())) {
            V out;
            GetVariableOfObject(object, name->Id(), WholeValueIndex, &out, false, false);
            left.insert(left.end(), {out.v64, out.kind});
        } else if (const RValue* cell = object->OwnMember(name->Id())) {
            left.insert(left.end(), {cell->v64, cell->flags, cell->kind});
        } else {
            left.push_back(-1);
        }
    }
    V health;
    GetBuiltinGlobalVariableAt(k_whealth.Id(), WholeValueIndex, &health);
    left.insert(left.end(), {health.v64, int64_t{g_kitAccessorSets}});
    return left;
}

// A struct holding n members of its own (none under the names the writes below take).
V Crowded(int n) {
    V s;
    NewObjectValue(&s);
    for (int i = 0; i < n; ++i)
        AddStructMemberReal(s.pObj, ("kit_crowd" + std::to_string(i)).c_str(), i, 7);
    return s;
}

// A write of self's or a target's member in the kit leaves what the runtime's general write leaves, on
// structs (a vector's x, a member made by the write, an accessor inherited under x from a small or a grown
// prototype, a string member, a map whose room is full or grown) and on an instance (x is its built-in
// variable), with numbers, NaN, booleans, strings, undefined and structs; `health` on any self is the
// runner's.
TEST_F(Library, KitWritesOfMembersMatchTheGeneralWrite) {
    V text;
    NewStringValue(&text, "a member's text");
    V nan = V(-kNaN);
    const V values[] = {V(4), nan, V(-0.0), V::Bool(true), text, U, Vec(5, 6)};
    CInstance* wall = g_WithInstances.findInstance(kWallId);
    ASSERT_NE(wall, nullptr);
    const std::function<V()> makers[] = {
        [] { return Vec(1, 2); },
        [] {
            V s;
            NewObjectValue(&s);
            return s;
        },
        [] {
            V s, proto;
            NewObjectValue(&s);
            NewObjectValue(&proto);
            InitObjectValue(proto.pObj->GetMemberRef(k_wx.Id()),
                            NewAccessorProperty(nullptr, nullptr, reinterpret_cast<void*>(&CountSets)));
            SetStructPrototype(s.pObj, proto.pObj);
            return s;
        },
        [] { // the accessor among the many members of a grown map, as a constructor's statics hold methods
            V s, proto;
            NewObjectValue(&s);
            NewObjectValue(&proto);
            for (int i = 0; i < 24; ++i)
                *proto.pObj->GetMemberRef(Variable_FindOrAdd(("kit_static_" + std::to_string(i)).c_str())) =
                    V(i);
            InitObjectValue(proto.pObj->GetMemberRef(k_wx.Id()),
                            NewAccessorProperty(nullptr, nullptr, reinterpret_cast<void*>(&CountSets)));
            SetStructPrototype(s.pObj, proto.pObj);
            return s;
        },
        [] {
            V s = Vec(1, 2);
            AddStructMemberString(s.pObj, "x", "held", 7);
            return s;
        },
        [] { return V::Object(g_WithInstances.findInstance(kWallId)); },
        // Members of its own already: every own cell of the map's room taken, and a map grown past its room.
        [] { return Crowded(6); },
        [] { return Crowded(12); },
    };
    for (size_t m = 0; m < std::size(makers); ++m) {
        for (size_t v = 0; v < std::size(values); ++v) {
            SCOPED_TRACE(testing::Message() << "object " << m << ", value " << v);
            const V health(static_cast<double>(10 * m + v));
            std::vector<int64_t> left[2][2]; // [self, target][kit, general]
            for (int on = 0; on < 2; ++on) {
                for (int path = 0; path < 2; ++path) {
                    SetInstanceVar(kWallId, "x", 60);
                    SetInstanceVar(kWallId, "kit_fresh", 0);
                    g_kitAccessorSets = 0;
                    V object = makers[m]();
                    if (on == 0 && path == 0)
                        RunKit(WriteNamesOnSelf, AsSelf(object.pObj), {values[v], health});
                    else if (on == 0)
                        GeneralSelfWrites(object.pObj, values[v], health);
                    else if (path == 0)
                        RunKit(WriteNamesOnTarget, Global(), {object, values[v]});
                    else
                        GeneralTargetWrites(object, values[v]);
                    left[on][path] = WritesLeft(object.pObj);
                }
                EXPECT_EQ(left[on][0], left[on][1]) << (on == 0 ? "on self" : "on a target");
            }
        }
    }
    SetInstanceVar(kWallId, "x", 60);
}

// A fresh struct's first write under a prototype with no member of the name keeps that answer for the next
// struct: a prototype that gets an accessor of the name later (also while another member is taken out, so
// that it holds as many as before), loses it, gets it again, or is freed and made again at the same address
// with one, has the accessor's setter run by the kit's writes as by the general ones, with a collection in
// between; one whose member of the name is a plain number leaves the struct its own member, as the general
// write does.
TEST_F(Library, FirstWritesSeeAnAccessorThePrototypeGetsLater) {
    const int32_t other = Variable_FindOrAdd("kit_static_0");
    auto giveAccessor = [](ZPObjectBase* p) {
        InitObjectValue(p->GetMemberRef(k_wx.Id()),
                        NewAccessorProperty(nullptr, nullptr, reinterpret_cast<void*>(&CountSets)));
    };
    auto takeOut = [](ZPObjectBase* p, int32_t id) {
        if (RValue* cell = p->m_varMap->Remove(id)) {
            FreeValue(cell);
            InitUndefinedValue(cell);
            p->m_varMap->FreeCell(cell);
        }
    };
    // Both writes of a fresh struct under p, the kit's and the general ones, leave the same; the setter ran
    // for x exactly when p holds the accessor.
    auto expectWrites = [](ZPObjectBase* p, bool accessor) {
        std::vector<int64_t> left[2];
        for (int path = 0; path < 2; ++path) {
            g_kitAccessorSets = 0;
            V s;
            NewObjectValue(&s);
            SetStructPrototype(s.pObj, p);
            if (path == 0)
                RunKit(WriteNamesOnSelf, AsSelf(s.pObj), {V(4), V(50)});
            else
                GeneralSelfWrites(s.pObj, V(4), V(50));
            EXPECT_EQ(g_kitAccessorSets, accessor ? 1 : 0) << (path == 0 ? "kit" : "general");
            EXPECT_EQ(s.pObj->OwnMember(k_wx.Id()) == nullptr, accessor) << (path == 0 ? "kit" : "general");
            left[path] = WritesLeft(s.pObj);
            s.pObj->m_prototype = nullptr;
        }
        EXPECT_EQ(left[0], left[1]);
    };
    V proto;
    NewObjectValue(&proto);
    ZPObjectBase* p = proto.pObj;
    AddToGlobalContainer(p);
    for (int i = 0; i < 24; ++i) // a grown map, as a constructor's statics hold their methods
        *p->GetMemberRef(Variable_FindOrAdd(("kit_static_" + std::to_string(i)).c_str())) = V(i);
    const struct {
        const char* what;
        std::function<void()> change;
        bool accessor;
    } steps[] = {
        {"no member x", [] {}, false},
        {"asked again", [] {}, false},
        {"after a collection", [] { GCCollectNow(); }, false},
        {"x given an accessor, another member taken out",
         [&] {
             giveAccessor(p);
             takeOut(p, other);
         },
         true},
        {"asked again", [] {}, true},
        {"the accessor taken out, the other member back",
         [&] {
             takeOut(p, k_wx.Id());
             *p->GetMemberRef(other) = V(0);
         },
         false},
        {"the accessor given again", [&] { giveAccessor(p); }, true},
        // A plain member of the name on the prototype: no memo of an absent member ever holds for it.
        {"x a plain number on the prototype instead",
         [&] {
             takeOut(p, k_wx.Id());
             *p->GetMemberRef(k_wx.Id()) = V(3);
         },
         false},
        {"asked again", [] {}, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        expectWrites(p, step.accessor);
    }
    RemoveFromGlobalContainer(p);

    // A small prototype freed and made again from the pool at the same address, its map again in the
    // object's room with as many members, one of them now the accessor.
    GCCollectNow();
    V small;
    NewObjectValue(&small);
    ZPObjectBase* q = small.pObj;
    *q->GetMemberRef(other) = V(1);
    expectWrites(q, false);
    ZPObjectBase::Reclaim(q);
    V again;
    NewObjectValue(&again);
    ASSERT_EQ(again.pObj, q) << "the pool gives the object freed last first";
    giveAccessor(q);
    SCOPED_TRACE("made again at the same address");
    expectWrites(q, true);
}

kit::Var k_hinted{"kit_hinted"};

// self.kit_hinted = arg0, then arg1 twice: read in between, the name keeps the member's bucket, where the
// writes after find it.
// The name the two routines below write: kit_hinted, or x (a struct's member under an instance's float
// field name).
kit::Var k_hinted_x{"x"};
const kit::Var* g_hintedName = &k_hinted;
KIT_ROUTINE(WriteHintedOnSelf) {
    KIT_BEGIN("kwl_Script_kit_write_hinted_on_self", 2);
    K.SetSelf(*g_hintedName, K.Arg(0));
    K.Self(*g_hintedName);
    K.SetSelf(*g_hintedName, K.Arg(1));
    K.SetSelf(*g_hintedName, K.Arg(1));
    return K.Return();
}
// arg0.kit_hinted = arg1, then arg2 twice.
KIT_ROUTINE(WriteHintedOnTarget) {
    KIT_BEGIN("kwl_Script_kit_write_hinted_on_target", 3);
    K.Set(K.Arg(0), *g_hintedName, K.Arg(1));
    K.Get(K.Arg(0), *g_hintedName);
    K.Set(K.Arg(0), *g_hintedName, K.Arg(2));
    K.Set(K.Arg(0), *g_hintedName, K.Arg(2));
    return K.Return();
}

// What an object's kit_hinted holds after the writes: its own cell's kind, flags and bits (a string's
// text), and how often an accessor's setter ran.
std::string HintedLeft(ZPObjectBase* object) {
    const RValue* cell = object->OwnMember(g_hintedName->Id());
    if (!cell) return "none " + std::to_string(g_kitAccessorSets);
    const std::string bits =
        cell->Kind() == KIND_STRING ? std::string(cell->pString->text) : std::to_string(cell->v64);
    return std::to_string(cell->kind) + " " + std::to_string(cell->flags) + " " + bits + " " +
           std::to_string(g_kitAccessorSets);
}

// Writes of a member that already lies at the name's hinted bucket are made in place; they leave what the
// general write leaves, whatever the member held (plain kinds, undefined, a string, an array, a struct, an
// accessor of its own) and whatever is written, on self and on a struct target: a plain struct, one whose
// map has grown (the member's bucket moves), the wall instance held as a struct value; under x too (the
// structs' member of a float field's name).
TEST_F(Library, KitWritesAtTheHintedBucketMatchTheGeneralWrite) {
    V text, other;
    NewStringValue(&text, "written");
    NewStringValue(&other, "held");
    V accessor;
    InitObjectValue(&accessor, NewAccessorProperty(nullptr, nullptr, reinterpret_cast<void*>(&CountSets)));
    const V held[] = {V(1), V::Bool(false), U, other, Array({1}), Vec(1, 2), accessor};
    const V values[] = {V(4), V(-0.0), V(-kNaN), V::Bool(true), U, text, Vec(7, 8)};
    const std::function<V()> makers[] = {
        [] { return Vec(0, 0); },
        [] {
            V s = Vec(0, 0);
            for (int i = 0; i < 40; ++i)
                AddStructMemberReal(s.pObj, ("kit_grow_" + std::to_string(i)).c_str(), i, 7);
            return s;
        },
        [] { return V::Object(g_WithInstances.findInstance(kWallId)); },
    };
    for (const kit::Var* name : {&k_hinted, &k_hinted_x}) {
        g_hintedName = name;
        const int32_t id = name->Id();
        // The instance's x is its built-in variable, which other tests cover.
        for (size_t m = 0; m < std::size(makers) - (name == &k_hinted_x ? 1 : 0); ++m) {
            for (size_t h = 0; h <= std::size(held); ++h) {
                for (size_t v = 0; v < std::size(values); ++v) {
                    SCOPED_TRACE(testing::Message()
                                 << name->Text() << ", object " << m << ", held " << h << ", value " << v);
                    std::string left[2][2]; // [self, target][kit, general]
                    for (int on = 0; on < 2; ++on) {
                        for (int path = 0; path < 2; ++path) {
                            V object = makers[m]();
                            ZPObjectBase* o = object.pObj;
                            if (RValue* cell = o->OwnMember(id)) InitUndefinedValue(cell);
                            if (h < std::size(held)) {
                                V copy = held[h];
                                if (copy.Kind() == KIND_STRUCT && copy.pObj->m_kind == OBJECT_KIND_ACCESSOR)
                                    InitObjectValue(o->GetMemberRef(id), copy.pObj);
                                else
                                    SetVariableOnTarget(o, id, WholeValueIndex, &copy);
                            }
                            g_kitAccessorSets = 0;
                            if (path == 0 && on == 0) {
                                RunKit(WriteHintedOnSelf, AsSelf(o), {values[0], values[v]});
                            } else if (path == 0) {
                                RunKit(WriteHintedOnTarget, Global(), {object, values[0], values[v]});
                            } else {
                                for (const V* w : {&values[0], &values[v], &values[v]}) {
                                    V copy = *w;
                                    SetVariableOnTarget(o, id, WholeValueIndex, &copy);
                                }
                            }
                            left[on][path] = HintedLeft(o);
                        }
                        EXPECT_EQ(left[on][0], left[on][1]) << (on == 0 ? "on self" : "on a target");
                    }
                }
            }
        }
    }
    g_hintedName = &k_hinted;
    if (RValue* cell = g_WithInstances.findInstance(kWallId)->OwnMember(k_hinted.Id()))
        InitUndefinedValue(cell);
}

kit::Var k_held{"kit_held"};

KIT_ROUTINE(ReadHeld) {
    KIT_BEGIN("kwl_Script_kit_read_held", 1);
    return K.Return(K.Get(K.Arg(0), k_held));
}
KIT_ROUTINE(ReadHeldOnSelf) {
    KIT_BEGIN("kwl_Script_kit_read_held_on_self", 0);
    return K.Return(K.Self(k_held));
}

// Members holding an instance's reference, undefined or null are read in their cell directly; what the
// kit reads must be what the general path reads, bit for bit, also through a prototype or a missing
// member.
TEST_F(Library, KitReadsOfReferencesUndefinedAndNullMatchTheGeneralPath) {
    CInstance* wall = g_WithInstances.findInstance(kWallId);
    ASSERT_NE(wall, nullptr);
    const int32_t held = Variable_FindOrAdd("kit_held");
    V ref, undefined, null;
    InitRefValue(&ref, REF_INSTANCE, kPostId);
    null.kind = KIND_NULL;
    V own = New("Vector2", {1, 2}), inherits = New("Vector2", {1, 2}), bare = New("Vector2", {1, 2});
    SetStructPrototype(inherits.pObj, own.pObj);
    V target = kWallId;
    for (const V* value : {&ref, &undefined, &null}) {
        V copy = *value, instanceCopy = *value;
        SetVariableOnTarget(own.pObj, held, WholeValueIndex, &copy);
        SetVariableOfTargetValueChecked(&target, held, WholeValueIndex, &instanceCopy);
        struct Case {
            const char* what;
            V read;
            V general;
        } cases[] = {
            {"own struct member", RunKit(ReadHeld, Global(), {own}), Member(own, "kit_held")},
            {"inherited member", RunKit(ReadHeld, Global(), {inherits}), Member(inherits, "kit_held")},
            {"missing member", RunKit(ReadHeld, Global(), {bare}), Member(bare, "kit_held")},
            {"instance by id", RunKit(ReadHeld, Global(), {target}), InstanceVar(kWallId, "kit_held")},
            {"self", RunKit(ReadHeldOnSelf, wall, {}), InstanceVar(kWallId, "kit_held")},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(c.read.Kind(), c.general.Kind() == KIND_UNSET ? KIND_UNDEFINED : c.general.Kind())
                << c.what << " " << value->Kind();
            if (c.general.Kind() != KIND_UNSET) {
                EXPECT_EQ(c.read.v64, c.general.v64) << c.what;
            }
        }
        for (int i : {0, 1, 3, 4})
            EXPECT_EQ(cases[i].read.Kind(), value->Kind()) << cases[i].what;
        if (value->Kind() == KIND_REF) {
            EXPECT_EQ(RefValueIndex(&cases[4].read), kPostId);
        }
    }
}

kit::Var k_spot{"kit_spot"};
KIT_ROUTINE(ReadSpotOnSelf) {
    KIT_BEGIN("kwl_Script_kit_read_spot_on_self", 0);
    return K.Return(K.Self(k_spot));
}

// Self's member read starts in the bucket its name was last found in: on structs whose maps hold the
// member in other buckets (one grown past its first buckets), with a member of a counted kind and with
// none, read in turns, the kit reads what the general read gives.
TEST_F(Library, KitSelfReadsFindTheMemberWhereverItsMapHoldsIt) {
    V small = New("Vector2", {1, 2}), grown = New("Vector2", {1, 2}), text = New("Vector2", {1, 2}),
      bare = New("Vector2", {1, 2});
    for (int i = 0; i < 24; ++i)
        AddStructMemberReal(grown.pObj, ("kit_pad" + std::to_string(i)).c_str(), i, 7);
    AddStructMemberReal(small.pObj, "kit_spot", 1.5, 7);
    AddStructMemberReal(grown.pObj, "kit_spot", 2.5, 7);
    AddStructMemberString(text.pObj, "kit_spot", "a counted member", 7);
    for (const V* target : {&small, &grown, &small, &text, &grown, &bare, &small, &bare, &text}) {
        V read = RunKit(ReadSpotOnSelf, AsSelf(target->pObj), {});
        V general = Member(*target, "kit_spot");
        ASSERT_EQ(read.Kind(), general.Kind() == KIND_UNSET ? KIND_UNDEFINED : general.Kind());
        if (read.Kind() == KIND_STRING) {
            EXPECT_STREQ(read.pString->text, "a counted member");
        } else if (read.Kind() == KIND_NUMBER) {
            EXPECT_EQ(read.v64, general.v64);
        }
    }
}

kit::Var k_subtract{"subtract"};
KIT_ROUTINE(ReadSubtract) {
    KIT_BEGIN("kwl_Script_kit_read_subtract", 1);
    return K.Return(K.Get(K.Arg(0), k_subtract));
}
KIT_ROUTINE(ReadXOnSelf) {
    KIT_BEGIN("kwl_Script_kit_read_x_on_self", 0);
    return K.Return(K.Self(k_x));
}

// Members holding strings, structs and methods, inherited ones and a struct's members under built-in
// names are copied where they lie, as the general read copies them: the same kind and bits, a string with
// the same count taken, whatever lies elsewhere (arrays, unset and missing members) the general way.
TEST_F(Library, KitReadsOfCountedAndInheritedMembersMatchTheGeneralPath) {
    const int32_t held = Variable_FindOrAdd("kit_held");
    V proto = New("Vector2", {1, 2}), child = New("Vector2", {3, 4}), inner = New("Vector2", {5, 6});
    V grown = New("Vector2", {7, 8}), text = New("Vector2", {0, 0}), list = New("Vector2", {0, 0});
    V unset = New("Vector2", {0, 0}), bare = New("Vector2", {0, 0});
    SetStructPrototype(child.pObj, proto.pObj);
    AddStructMemberObject(proto.pObj, "kit_held", inner.pObj, 7);
    AddStructMemberObject(grown.pObj, "kit_held", inner.pObj, 7);
    AddStructMemberString(text.pObj, "kit_held", "a counted member", 7);
    V array = Array({1, 2, 3}), undefinedCell;
    SetVariableOnTarget(list.pObj, held, WholeValueIndex, &array);
    undefinedCell.kind = KIND_UNSET;
    SetVariableOnTarget(unset.pObj, held, WholeValueIndex, &undefinedCell);
    CInstance* wall = g_WithInstances.findInstance(kWallId);
    ASSERT_NE(wall, nullptr);
    V onWall = New("Vector2", {9, 9}), target = kWallId;
    SetVariableOfTargetValueChecked(&target, held, WholeValueIndex, &onWall);
    // An object whose members are a slot array (as a call's locals are).
    ZPObjectBase* slotted = AllocObjectFromPool(held + 1, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, true);
    V slots = V::Object(slotted), slotText = Member(text, "kit_held");
    AssignValue(&slotted->m_slots[held], &slotText);
    struct Case {
        const char* what;
        V object;             // the struct read, or the instance's id
        PFUNC_KWLScript read; // the kit's read of it
        const char* name;
    } cases[] = {
        {"own struct", grown, ReadHeld, "kit_held"},
        {"inherited struct", child, ReadHeld, "kit_held"},
        {"string", text, ReadHeld, "kit_held"},
        {"array", list, ReadHeld, "kit_held"},
        {"unset", unset, ReadHeld, "kit_held"},
        {"missing", bare, ReadHeld, "kit_held"},
        {"inherited method", child, ReadSubtract, "subtract"},
        {"instance's struct", target, ReadHeld, "kit_held"},
        {"slot array", slots, ReadHeld, "kit_held"},
        {"instance held as a struct", V::Object(SelfObject(wall)), ReadHeld, "kit_held"},
    };
    // Grown between reads: the hint the first reads leave points elsewhere in the grown map.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Case& c : cases) {
            const bool byId = c.object.Kind() != KIND_STRUCT;
            V general = byId ? InstanceVar(kWallId, c.name) : Member(c.object, c.name);
            const int32_t countBefore = general.Kind() == KIND_STRING ? general.pString->refcount : 0;
            V read = RunKit(c.read, Global(), {c.object});
            ASSERT_EQ(read.Kind(), general.Kind()) << c.what;
            EXPECT_EQ(read.v64, general.v64) << c.what;
            EXPECT_EQ(read.flags, general.flags) << c.what;
            if (read.Kind() == KIND_STRING) {
                EXPECT_EQ(read.pString->refcount, countBefore + 1) << c.what;
            }
            if (!byId && c.read == ReadHeld) {
                V own = RunKit(ReadHeldOnSelf, AsSelf(c.object.pObj), {});
                EXPECT_EQ(own.Kind(), general.Kind()) << c.what << " on self";
                EXPECT_EQ(own.v64, general.v64) << c.what << " on self";
            }
        }
        for (int i = 0; i < 40; ++i)
            AddStructMemberReal(grown.pObj, ("kit_grow" + std::to_string(i)).c_str(), i, 7);
    }
    slotted->ReleaseMembers(nullptr);
    // Kinds past the named ones (told by their low bits) are read as the general read reads them.
    for (uint32_t kind : {32u, 0x01000005u, 0x0100000Du, static_cast<uint32_t>(KIND_UNSET)}) {
        V odd = New("Vector2", {0, 0});
        AddStructMemberReal(odd.pObj, "kit_held", 1.5, 7);
        odd.pObj->OwnMember(held)->kind = kind;
        V general = Member(odd, "kit_held");
        for (const V& read :
             {RunKit(ReadHeld, Global(), {odd}), RunKit(ReadHeldOnSelf, AsSelf(odd.pObj), {})}) {
            EXPECT_EQ(read.kind, general.kind) << kind;
            EXPECT_EQ(read.v64, general.v64) << kind;
        }
    }
    // A struct's own x is a member (an instance's x is its built-in variable).
    EXPECT_EQ(RunKit(ReadXOnSelf, AsSelf(child.pObj), {}).Real(), 3);
    EXPECT_EQ(RunKit(ReadXOnSelf, wall, {}).Real(), InstanceVar(kWallId, "x").Real());
}

// An object whose members are a slot array (a call's locals, an accessor) keeps every member there, by
// whatever route a member is made past its slots: the value written is what the general read and the kit's
// reads (of the object as a value and as self) give afterwards, and no map member is made beside the slots.
// A negative id names no member: writing it leaves nothing any read finds.
TEST_F(Library, MembersMadeOnASlotArrayStayInItAndReadBackTheSameEveryWay) {
    const int32_t held = Variable_FindOrAdd("kit_held");
    ASSERT_GT(held, 1);
    auto plain = [](ZPObjectBase* o, int32_t id, const V& value) {
        V in = value;
        EXPECT_TRUE(SetVariableOnTarget(o, id, WholeValueIndex, &in));
    };
    auto into = [](RValue* cell, const V& value) { AssignValue(cell, &value); };
    struct Route {
        const char* what;
        std::function<void(ZPObjectBase*, int32_t, const V&)> write;
    } routes[] = {
        {"whole write", plain},
        {"member ref", [&](ZPObjectBase* o, int32_t id, const V& v) { into(o->GetMemberRef(id), v); }},
        {"variable ref", [&](ZPObjectBase* o, int32_t id, const V& v) { into(o->GetVariableRef(id), v); }},
        {"variable read for a write",
         [&](ZPObjectBase* o, int32_t id, const V& v) { into(o->GetVariable(id), v); }},
        {"new member", [&](ZPObjectBase* o, int32_t id, const V& v) { into(o->NewVariableRef(id), v); }},
        {"map member ref", [&](ZPObjectBase* o, int32_t id, const V& v) { into(GetMapMemberRef(o, id), v); }},
        {"variable_struct_set",
         [](ZPObjectBase* o, int32_t, const V& v) {
             V name;
             NewStringValue(&name, "kit_held");
             CallBuiltinNamed("variable_struct_set", {V::Object(o), name, v});
         }},
    };
    V text;
    NewStringValue(&text, "a counted member");
    for (const Route& route : routes) {
        for (const V& value : {V(7), text, V::Bool(true), V(kNaN)}) {
            SCOPED_TRACE(testing::Message() << route.what << ", kind " << value.Kind());
            ZPObjectBase* slotted = AllocObjectFromPool(1, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, true);
            V object = V::Object(slotted);
            const int32_t refs = text.pString->refcount;
            route.write(slotted, held, value);
            EXPECT_EQ(slotted->m_varMap, nullptr);
            ASSERT_NE(slotted->OwnMember(held), nullptr);
            {
                const V general = Member(object, "kit_held");
                ASSERT_EQ(general.Kind(), value.Kind());
                if (value.Kind() == KIND_STRING) {
                    EXPECT_STREQ(general.pString->text, "a counted member");
                } else {
                    EXPECT_EQ(general.v64, value.v64);
                }
                for (const V& read :
                     {RunKit(ReadHeld, Global(), {object}), RunKit(ReadHeldOnSelf, AsSelf(slotted), {})}) {
                    EXPECT_EQ(read.Kind(), general.Kind());
                    EXPECT_EQ(read.v64, general.v64);
                }
            }
            // The first slot is untouched.
            EXPECT_EQ(slotted->m_slots[0].kind, static_cast<uint32_t>(DEFAULT_MEMBER_KIND));
            slotted->ReleaseMembers(nullptr);
            if (value.Kind() == KIND_STRING) {
                EXPECT_EQ(text.pString->refcount, refs);
            }
        }
    }
    ZPObjectBase* slotted = AllocObjectFromPool(2, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, true);
    into(slotted->GetMemberRef(-3), text);
    into(slotted->GetVariableRef(-3), V(4));
    EXPECT_EQ(slotted->OwnMember(-3), nullptr);
    EXPECT_EQ(slotted->m_varMap, nullptr);
    EXPECT_EQ(slotted->m_slotCount, 2u);
    slotted->ReleaseMembers(nullptr);
}

kit::Builtin k_string_copy{"string_copy"}, k_string_length{"string_length"};
kit::Var k_glob{"kit_glob"}, k_builtin_name{"point_distance"};

// string_copy with three arguments, or two (the third padded as undefined).
KIT_ROUTINE(CopyPart) {
    KIT_BEGIN("kwl_Script_kit_copy_part", 3);
    if (K.ArgCount() == 2) return K.Return(K.Call(k_string_copy, K.Arg(0), K.Arg(1)));
    return K.Return(K.Call(k_string_copy, K.Arg(0), K.Arg(1), K.Arg(2)));
}
KIT_ROUTINE(ReadGlob) {
    KIT_BEGIN("kwl_Script_kit_read_glob", 0);
    return K.Return(K.Global(k_glob));
}
KIT_ROUTINE(ReadBuiltinName) {
    KIT_BEGIN("kwl_Script_kit_read_builtin_name", 0);
    return K.Return(K.Global(k_builtin_name));
}

// A routine's builtin calls and global reads give what the general calls and reads give: with fewer
// arguments than the builtin declares, and for every kind a global can hold.
TEST_F(Library, KitCallsAndGlobalReadsMatchTheGeneralPath) {
    V text;
    NewStringValue(&text, "worm segment");
    for (std::vector<V> args : {std::vector<V>{text, 6, 3}, std::vector<V>{text, 6}}) {
        V kit = RunKit(CopyPart, Global(), args);
        V general = CallBuiltinNamed("string_copy", args);
        ASSERT_EQ(kit.Kind(), general.Kind()) << args.size();
        EXPECT_STREQ(kit.pString->text, general.pString->text) << args.size();
    }

    const int32_t glob = Variable_FindOrAdd("kit_glob");
    V number(2.5), string, structure = New("Vector2", {1, 2}), array = Array({1, 2, 3}), undefined;
    NewStringValue(&string, "a global");
    for (const V* value : {&number, &string, &structure, &array, &undefined}) {
        V copy = *value;
        SetVariableOnTarget(g_GlobalObject, glob, WholeValueIndex, &copy);
        V kit = RunKit(ReadGlob, Global(), {});
        V general = GlobalVar("kit_glob");
        ASSERT_EQ(kit.Kind(), general.Kind()) << value->Kind();
        if (value->Kind() == KIND_STRING) {
            EXPECT_STREQ(kit.pString->text, "a global");
        } else {
            EXPECT_EQ(kit.v64, general.v64) << value->Kind();
        }
    }
    EXPECT_EQ(RunKit(ReadGlob, Global(), {}).Kind(), KIND_UNDEFINED);
    // A global never set but named like a builtin reads as that builtin's method.
    V method = RunKit(ReadBuiltinName, Global(), {});
    ASSERT_EQ(method.Kind(), KIND_STRUCT);
    EXPECT_EQ(CallWith(Global(), method, {0, 0, 3, 4}).Real(), 5);
}

kit::Builtin k_exists{"instance_exists"}, k_draw_vertex{"draw_vertex"},
    k_draw_vertex_colour{"draw_vertex_colour"}, k_draw_vertex_texture{"draw_vertex_texture"},
    k_draw_vertex_texture_colour{"draw_vertex_texture_colour"};

// instance_exists(arg0), or string_length(arg0) when arg1 is true: builtins that only measure their
// argument, called with a value the routine holds.
KIT_ROUTINE(MeasureArg) {
    KIT_BEGIN("kwl_Script_kit_measure_arg", 2);
    const kit::Val v = K.Arg(0);
    if (kit::Val(K.Arg(1)).Truth()) return K.Return(K.Call(k_string_length, v));
    return K.Return(K.Call(k_exists, v));
}
// The vertex builtins called with the routine's arguments: arg0 picks the builtin, the rest are its own.
KIT_ROUTINE(AddVertex) {
    KIT_BEGIN("kwl_Script_kit_add_vertex", 7);
    const kit::Val a = K.Arg(1), b = K.Arg(2), c = K.Arg(3), d = K.Arg(4), e = K.Arg(5), f = K.Arg(6);
    switch (kit::Val(K.Arg(0)).Int()) {
    case 0:
        return K.Return(K.Call(k_draw_vertex, a, b));
    case 1:
        return K.Return(K.Call(k_draw_vertex_colour, a, b, c, d));
    case 2:
        return K.Return(K.Call(k_draw_vertex_texture, a, b, c, d));
    default:
        return K.Return(K.Call(k_draw_vertex_texture_colour, a, b, c, d, e, f));
    }
}

// What a call left: its result, whether it raised an error and the error's text.
struct Called {
    V result;
    bool raised = false;
    std::string error;
};
template <typename F> Called CallQuietly(F call) {
    Called c;
    const ScriptErrorHooks hooks = g_ScriptErrorHooks;
    const bool dialogOff = g_ErrorDialogOff;
    g_ScriptErrorHooks.endGameAfterError = nullptr;
    g_ErrorDialogOff = true;
    {
        ConsoleCapture console;
        ScriptErrorSuppressScope quiet;
        c.result = call();
        c.raised = quiet.Raised();
        c.error = console.output.Text();
    }
    g_ScriptErrorHooks = hooks;
    g_ErrorDialogOff = dialogOff;
    g_ErrorGameEnding = 0;
    g_ErrorOccurred = 0;
    return c;
}

// instance_exists and string_length answer from their kernels on the routine's own value, read where it
// lies: the answers, and what is raised, are the builtins' own, for live, destroyed and missing instances,
// object indexes, strings, undefined, arrays and structs.
TEST_F(Library, KitCallsOfMeasuringBuiltinsMatchTheGeneralCall) {
    const auto ref = InstanceRef;
    const int32_t made =
        static_cast<int32_t>(CallBuiltinNamed("instance_create_depth", {5, 5, 0, kWall}).Real());
    const int32_t gone =
        static_cast<int32_t>(CallBuiltinNamed("instance_create_depth", {5, 5, 0, kWall}).Real());
    ASSERT_GE(gone, 100000);
    CallBuiltinNamed("instance_destroy", {ref(gone)});
    V text, empty;
    NewStringValue(&text, "a body");
    NewStringValue(&empty, "");
    const struct Case {
        const char* what;
        V value;
    } cases[] = {
        {"live instance", ref(kWallId)},
        {"made instance", ref(made)},
        {"its id as a number", V(made)},
        {"destroyed instance", ref(gone)},
        {"its id as a number, destroyed", V(gone)},
        {"no such instance", ref(kWallId + static_cast<int32_t>(kInstanceIdMemoSize))},
        {"object index", V(kWall)},
        {"object without instances", V(kBody + 40)},
        {"noone", V(-4)},
        {"string", text},
        {"empty string", empty},
        {"undefined", U},
        {"array", Array({1, 2})},
        {"struct", Vec(1, 2)},
        {"NaN", V(kNaN)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* builtin : {"instance_exists", "string_length"}) {
            SCOPED_TRACE(builtin);
            const bool length = builtin[0] == 's';
            const Called general = CallQuietly([&] { return CallBuiltinNamed(builtin, {c.value}); });
            const Called kit = CallQuietly([&] {
                return RunKit(MeasureArg, Global(), {c.value, V(length)});
            });
            EXPECT_EQ(kit.result.Kind(), general.result.Kind());
            EXPECT_EQ(kit.result.v64, general.result.v64);
            EXPECT_EQ(kit.raised, general.raised);
            EXPECT_EQ(kit.error, general.error);
        }
    }
    CallBuiltinNamed("instance_destroy", {ref(made)});
}

// The vertex builtins on numbers add the vertex the routine adds, in a plain primitive and in one on a
// texture page (whose coordinates are mapped), and answer nothing; a call with a value that is no number
// (a string, a boolean, undefined) is the routine's, with its error.
TEST_F(Library, KitCallsOfVertexBuiltinsAddTheRoutinesVertex) {
    const char* names[] = {"draw_vertex", "draw_vertex_colour", "draw_vertex_texture",
                           "draw_vertex_texture_colour"};
    const int counts[] = {2, 4, 4, 6};
    V word, yes;
    NewStringValue(&word, "red");
    InitBoolValue(&yes, 1);
    const std::vector<std::vector<V>> rows = {
        {10.25, -3.5, 0.5, 0.75, 16711935, 0.5},
        {1e30, -1e-30, 2, -1, 255.9, 1.5},
        {kNaN, kInf, -kInf, kNaN, -1, -0.25},
        {0, 0, 1, 1, 1099511627781.0, kNaN},
        {3, 4, 0.25, 0.5, -16777216.5, 2},
        {1, 2, word, 0.5, word, 1},
        {1, 2, 0.5, yes, yes, yes},
        {U, 2, 0.5, 0.5, U, U},
    };
    V texture = CallBuiltinNamed("sprite_get_texture", {0, 0});
    for (const bool onPage : {false, true}) {
        for (int b = 0; b < 4; ++b) {
            for (size_t r = 0; r < rows.size(); ++r) {
                SCOPED_TRACE(std::string(names[b]) + (onPage ? " on a page, row " : ", row ") +
                             std::to_string(r));
                auto begin = [&] {
                    if (onPage)
                        CallBuiltinNamed("draw_primitive_begin_texture", {5, texture});
                    else
                        CallBuiltinNamed("draw_primitive_begin", {5});
                };
                std::vector<V> args(rows[r].begin(), rows[r].begin() + counts[b]);
                begin();
                const Called general = CallQuietly([&] { return CallBuiltinNamed(names[b], args); });
                const int32_t generalCount = g_DrawState.primCount;
                const BatchTexturedVertex generalVertex = g_DrawState.primVertices[0];
                begin();
                std::vector<V> kitArgs = {V(b)};
                for (const V& v : rows[r])
                    kitArgs.push_back(v);
                const Called kit = CallQuietly([&] { return RunKit(AddVertex, Global(), kitArgs); });
                ASSERT_EQ(g_DrawState.primCount, generalCount);
                if (generalCount > 0) {
                    EXPECT_EQ(memcmp(&g_DrawState.primVertices[0], &generalVertex, sizeof generalVertex), 0);
                }
                EXPECT_EQ(kit.result.Kind(), general.result.Kind());
                EXPECT_EQ(kit.raised, general.raised);
                EXPECT_EQ(kit.error, general.error);
                CallBuiltinNamed("draw_primitive_end", {});
            }
        }
        EXPECT_EQ(g_DrawState.primHasPage, onPage) << "the texture is on a page";
    }
}

// ---- the kit's calls of global functions ---------------------------------------------------------------

kit::Var k_fn{"kit_fn"}, k_fn_seen{"kit_fn_seen"}, k_y{"y"};

// kit_fn(a, b), the arguments passed on.
KIT_ROUTINE(CallFn) {
    KIT_BEGIN("kwl_Script_kit_call_fn", 2);
    return K.Return(K.CallGlobal(k_fn, K.Arg(0), K.Arg(1)));
}
// a * 2, with the frames it runs under recorded ("inner < outer"), as an error's call stack lists them.
std::string g_framesSeen;
KIT_ROUTINE(Twice) {
    KIT_BEGIN("kwl_Script_kit_twice", 2);
    g_framesSeen.clear();
    for (ScriptFrame* f = g_ScriptFrameTop; f; f = f->prev)
        g_framesSeen += std::string(g_framesSeen.empty() ? "" : " < ") + f->name;
    return K.Return(K.Arg(0) * kit::Val(2));
}
// Replaces the global it was called through, then answers a + 1: the call in progress completes.
KIT_ROUTINE(ReplacesItself) {
    KIT_BEGIN("kwl_Script_kit_replaces_itself", 2);
    K.SetGlobal(k_fn, kit::Scope::Method(Twice));
    return K.Return(K.Arg(0) + kit::Val(1));
}
// The same for self's member of that name.
KIT_ROUTINE(ReplacesOwn) {
    KIT_BEGIN("kwl_Script_kit_replaces_own", 2);
    K.SetSelf(k_fn, kit::Scope::Method(Twice));
    return K.Return(K.Arg(0) + kit::Val(1));
}
// a <= 1 ? 1 : a * kit_fn(a - 1): recursion through the global.
KIT_ROUTINE(Factorial) {
    KIT_BEGIN("kwl_Script_kit_factorial", 2);
    const kit::Val a = K.Arg(0);
    if (a <= kit::Val(1)) return K.Return(1);
    return K.Return(a * K.CallGlobal(k_fn, a - kit::Val(1)));
}
// self.y + a, and b (a string) written to global.kit_fn_seen.
KIT_ROUTINE(SelfYPlus) {
    KIT_BEGIN("kwl_Script_kit_self_y_plus", 2);
    K.SetGlobal(k_fn_seen, K.Arg(1));
    return K.Return(K.Self(k_y) + K.Arg(0));
}

// A global holding a compiled routine's method is called where it lies: read afresh on every call (so a
// replacement, also by the callee itself, takes effect from the next call), under the caller's frame,
// with a bound method's own self, recursively; any other value goes the general way.
TEST_F(Library, KitCallsOfGlobalFunctionsFollowTheGlobal) {
    V bound = Vec(10, 20);
    V text;
    NewStringValue(&text, "passed on");
    V power;
    NewBuiltinMethodValue(&power, Builtin("power"));
    struct Case {
        const char* what;
        V fn;
        V a, b;
        double first, second; // the results of two calls in a row
    } cases[] = {
        {"unbound method", kit::Scope::Method(Twice), 4, 0, 8, 8},
        {"replaced by the callee", kit::Scope::Method(ReplacesItself), 4, 0, 5, 8},
        {"recursion", kit::Scope::Method(Factorial), 5, 0, 120, 120},
        {"bound method", kit::Scope::Method(SelfYPlus, bound.pObj), 1, text, 21, 21},
        {"builtin's method", power, 3, 2, 9, 9},
        {"builtin's index", V(Builtin("power")), 3, 2, 9, 9},
    };
    for (const Case& c : cases) {
        SetGlobal("kit_fn", c.fn);
        EXPECT_EQ(RunKit(CallFn, Global(), {c.a, c.b}).Real(), c.first) << c.what;
        EXPECT_EQ(RunKit(CallFn, Global(), {c.a, c.b}).Real(), c.second) << c.what;
    }
    EXPECT_EQ(std::string(GlobalVar("kit_fn_seen").pString->text), "passed on");
    SetGlobal("kit_fn", kit::Scope::Method(Twice));
    RunKit(CallFn, Global(), {3, 0});
    EXPECT_EQ(g_framesSeen, "kwl_Script_kit_twice < kwl_Script_kit_call_fn");
}

// self.kit_fn(a, b): a method member of self called by name.
KIT_ROUTINE(CallOwn) {
    KIT_BEGIN("kwl_Script_kit_call_own", 2);
    return K.Return(K.CallSelf(k_fn, K.Arg(0), K.Arg(1)));
}

// A method of a compiled routine in self's own member is called where it lies, read afresh on every
// call; an inherited one, a bound one, a builtin's and a member that is no method give what the general
// read and call give.
TEST_F(Library, KitCallsOfSelfsMethodsFollowTheMember) {
    V power;
    NewBuiltinMethodValue(&power, Builtin("power"));
    V bound = Vec(10, 20);
    struct Case {
        const char* what;
        V fn;
        bool inherited;
        V a;
        double first, second;
    } cases[] = {
        {"own method", kit::Scope::Method(Twice), false, 4, 8, 8},
        {"inherited method", kit::Scope::Method(Twice), true, 4, 8, 8},
        {"bound method", kit::Scope::Method(SelfYPlus, bound.pObj), false, 1, 21, 21},
        {"builtin's method", power, false, 3, 9, 9},
        {"builtin's index", V(Builtin("power")), false, 3, 9, 9},
    };
    const int32_t fn = Variable_FindOrAdd("kit_fn");
    for (const Case& c : cases) {
        V self = Vec(0, 2), proto = Vec(0, 0);
        V copy = c.fn;
        SetStructPrototype(self.pObj, proto.pObj);
        SetVariableOnTarget(c.inherited ? proto.pObj : self.pObj, fn, WholeValueIndex, &copy);
        EXPECT_EQ(RunKit(CallOwn, AsSelf(self.pObj), {c.a, 2}).Real(), c.first) << c.what;
        EXPECT_EQ(RunKit(CallOwn, AsSelf(self.pObj), {c.a, 2}).Real(), c.second) << c.what;
    }
    // Replaced by the callee: the call in progress completes, the next one takes the new method.
    V self = Vec(0, 0);
    V replaces = kit::Scope::Method(ReplacesOwn);
    SetVariableOnTarget(self.pObj, fn, WholeValueIndex, &replaces);
    EXPECT_EQ(RunKit(CallOwn, AsSelf(self.pObj), {4, 0}).Real(), 5);
    EXPECT_EQ(RunKit(CallOwn, AsSelf(self.pObj), {4, 0}).Real(), 8);
    EXPECT_EQ(g_framesSeen, "kwl_Script_kit_twice < kwl_Script_kit_call_own");
}

// ---- a routine's own copies of its arguments and errors raised inside a called routine ------------------

// What a routine with three declared arguments was given: each argument as a text, then its own writes
// (argument 0 defaulted, argument 1 replaced by a string), which stay its own.
std::vector<std::string> g_argsSeen;
KIT_ROUTINE(SeeArgs) {
    KIT_BEGIN("kwl_Script_kit_see_args", 3);
    g_argsSeen.clear();
    for (int i = 0; i < K.ArgCount(); ++i) {
        const RValue& a = K.Arg(i);
        g_argsSeen.push_back(a.Kind() == KIND_STRING   ? std::string("s:") + a.pString->text
                             : a.Kind() == KIND_NUMBER ? "n:" + std::to_string(a.val)
                                                       : "k:" + std::to_string(a.Kind()));
    }
    K.Default(0, 99);
    V replaced;
    NewStringValue(&replaced, "replaced");
    AssignValue(&K.Arg(1), &replaced);
    return K.Return(K.ArgCount());
}

// A call that passes exactly the declared count copies its arguments one by one into the routine's
// block; any other count pads or extends it. Either way the routine sees the same values (a missing or
// null one as undefined), its writes never reach the caller's values, and its copies are released.
TEST_F(Library, KitArgumentCopiesMatchWhateverTheCountPassed) {
    V text, array = Array({1, 2}), one(1), two(2), three(3);
    NewStringValue(&text, "text");
    const int32_t textRefs = text.pString->refcount;
    struct Case {
        const char* what;
        std::vector<const V*> args; // null: a null pointer in the argument list
        bool noList;                // the list itself null (with the count given)
        std::vector<std::string> seen;
    } cases[] = {
        {"numbers, as declared", {&one, &two, &three}, false, {"n:1.000000", "n:2.000000", "n:3.000000"}},
        {"counted, as declared", {&text, &array, &U}, false, {"s:text", "k:2", "k:5"}},
        {"a null one, as declared", {&text, nullptr, &three}, false, {"s:text", "k:5", "n:3.000000"}},
        {"no list, as declared", {&one, &two, &three}, true, {"k:5", "k:5", "k:5"}},
        {"fewer", {&text}, false, {"s:text", "k:5", "k:5"}},
        {"more", {&one, &text, &three, &text}, false, {"n:1.000000", "s:text", "n:3.000000", "s:text"}},
    };
    for (const Case& c : cases) {
        std::vector<RValue*> ptrs;
        for (const V* a : c.args)
            ptrs.push_back(const_cast<V*>(a));
        V result;
        SeeArgs(Global(), Global(), result, static_cast<int>(ptrs.size()), c.noList ? nullptr : ptrs.data());
        EXPECT_EQ(result.Real(), static_cast<double>(c.seen.size())) << c.what;
        EXPECT_EQ(g_argsSeen, c.seen) << c.what;
        EXPECT_EQ(g_ScriptFrameTop, nullptr) << c.what;
        EXPECT_STREQ(text.pString->text, "text") << c.what;
        EXPECT_EQ(text.pString->refcount, textRefs) << c.what;
        ASSERT_EQ(array.Kind(), KIND_ARRAY) << c.what;
    }
}

// Raises an error on line 7 naming its first argument.
KIT_ROUTINE(Faulty) {
    KIT_BEGIN("kwl_Script_kit_faulty", 2);
    K.Line(7);
    RaiseScriptError("kit fault %d", kit::Val(K.Arg(0)).Int());
    return K.Return(1);
}
// kit_fn(a, b) from line 3, as a global's method, self's method and a method value.
KIT_ROUTINE(GlobalFromLine3) {
    KIT_BEGIN("kwl_Script_kit_global_from_3", 2);
    K.Line(3);
    return K.Return(K.CallGlobal(k_fn, K.Arg(0), K.Arg(1)));
}
KIT_ROUTINE(OwnFromLine3) {
    KIT_BEGIN("kwl_Script_kit_own_from_3", 2);
    K.Line(3);
    return K.Return(K.CallSelf(k_fn, K.Arg(0), K.Arg(1)));
}
KIT_ROUTINE(ValueFromLine3) {
    KIT_BEGIN("kwl_Script_kit_value_from_3", 2);
    K.Line(3);
    return K.Return(K.CallValue(K.Global(k_fn), K.Arg(0), K.Arg(1)));
}

// What a script exception would be made of, and the C++ exception that leaves the routines with it.
struct KitThrown {
    std::string script, message, stack;
    int32_t line;
};

// Script errors thrown as KitThrown while it lives, as inside a script's try block.
struct ThrowingErrors {
    ScriptErrorHooks saved = g_ScriptErrorHooks;
    ThrowingErrors() {
        g_ScriptErrorHooks.tryActive = [] { return true; };
        g_ScriptErrorHooks.throwException = [](const ScriptErrorThrowInfo& info) {
            KitThrown t{info.script, info.message, "", info.line};
            for (int32_t i = 0; i < info.stackCount; ++i)
                t.stack += std::string(i ? " < " : "") + info.stack[i];
            throw t;
        };
    }
    ~ThrowingErrors() {
        g_ScriptErrorHooks = saved;
        ScriptError_Reset();
    }
    ThrowingErrors(const ThrowingErrors&) = delete;
    ThrowingErrors& operator=(const ThrowingErrors&) = delete;
};

// An error raised inside a routine called from another reports the callee's name and line under the
// caller's, whichever way the call found the routine; leaving both by an exception unlinks their frames
// and releases their argument copies.
TEST_F(Library, KitErrorsInsideCalledRoutinesNameTheirFrames) {
    ThrowingErrors throwing;
    V text;
    NewStringValue(&text, "held");
    const int32_t refs = text.pString->refcount;
    V self = Vec(0, 0), method = kit::Scope::Method(Faulty);
    SetVariableOnTarget(self.pObj, Variable_FindOrAdd("kit_fn"), WholeValueIndex, &method);
    SetGlobal("kit_fn", kit::Scope::Method(Faulty));
    struct Case {
        const char* caller;
        PFUNC_KWLScript routine;
    } cases[] = {
        {"kwl_Script_kit_global_from_3", GlobalFromLine3},
        {"kwl_Script_kit_own_from_3", OwnFromLine3},
        {"kwl_Script_kit_value_from_3", ValueFromLine3},
    };
    for (const Case& c : cases) {
        try {
            RunKit(c.routine, AsSelf(self.pObj), {5, text});
            ADD_FAILURE() << c.caller << " raised nothing";
        } catch (const KitThrown& t) {
            EXPECT_EQ(t.message, "kit fault 5") << c.caller;
            EXPECT_EQ(t.script, "kwl_Script_kit_faulty") << c.caller;
            EXPECT_EQ(t.line, 7) << c.caller;
            EXPECT_EQ(t.stack, std::string("kwl_Script_kit_faulty (line 7) < ") + c.caller + " (line 3)");
        }
        EXPECT_EQ(g_ScriptFrameTop, nullptr) << c.caller;
        EXPECT_EQ(text.pString->refcount, refs) << c.caller;
    }
}

// kit_fn(a, b) run directly, and called as self's method, from line 3.
KIT_ROUTINE(RunFromLine3) {
    KIT_BEGIN("kwl_Script_kit_run_from_3", 2);
    K.Line(3);
    return K.Return(K.Run(Faulty, K.Arg(0), K.Arg(1)));
}
KIT_ROUTINE(MethodFromLine3) {
    KIT_BEGIN("kwl_Script_kit_method_from_3", 2);
    K.Line(3);
    return K.Return(K.CallMethod(K.SelfValue(), k_fn, K.Arg(0), K.Arg(1)));
}

// A routine run directly or called as a struct's method: an error raised inside it names its frame under
// the caller's, and leaving both by an exception unlinks their frames and releases the argument copies.
TEST_F(Library, KitErrorsInsideDirectAndMethodCallsNameTheirFrames) {
    ThrowingErrors throwing;
    V text;
    NewStringValue(&text, "held");
    const int32_t refs = text.pString->refcount;
    V self = Vec(0, 0), proto = Vec(0, 0), method = kit::Scope::Method(Faulty);
    SetStructPrototype(self.pObj, proto.pObj);
    SetVariableOnTarget(proto.pObj, Variable_FindOrAdd("kit_fn"), WholeValueIndex, &method);
    const std::pair<const char*, PFUNC_KWLScript> cases[] = {
        {"kwl_Script_kit_run_from_3", RunFromLine3}, {"kwl_Script_kit_method_from_3", MethodFromLine3}};
    for (const auto& [caller, routine] : cases) {
        try {
            RunKit(routine, AsSelf(self.pObj), {5, text});
            ADD_FAILURE() << caller << " raised nothing";
        } catch (const KitThrown& t) {
            EXPECT_EQ(t.message, "kit fault 5") << caller;
            EXPECT_EQ(t.stack, std::string("kwl_Script_kit_faulty (line 7) < ") + caller + " (line 3)");
        }
        EXPECT_EQ(g_ScriptFrameTop, nullptr) << caller;
        EXPECT_EQ(text.pString->refcount, refs) << caller;
    }
}

// kit_see_args run directly with one, three or four arguments (a C++ number among them); answers its
// own argument 1 afterwards.
KIT_ROUTINE(RunSeeArgs) {
    KIT_BEGIN("kwl_Script_kit_run_see_args", 3);
    const int n = kit::Val(K.Arg(2)).Int();
    if (n == 1)
        K.Run(SeeArgs, K.Arg(0));
    else if (n == 3)
        K.Run(SeeArgs, K.Arg(0), K.Arg(1), 3);
    else
        K.Run(SeeArgs, K.Arg(0), K.Arg(1), 3, K.Arg(0));
    return K.Return(K.Arg(1));
}

// A routine run directly sees the caller's arguments as its own copies, padded when fewer than declared:
// its writes to them (a default, a replaced argument) never reach the caller's values, and the counted
// ones are released after it.
TEST_F(Library, KitDirectCallsGiveTheCalleeItsOwnCopies) {
    V text, array = Array({1, 2});
    NewStringValue(&text, "text");
    const int32_t refs = text.pString->refcount;
    const std::pair<int, std::vector<std::string>> cases[] = {
        {1, {"s:text", "k:5", "k:5"}},
        {3, {"s:text", "k:2", "n:3.000000"}},
        {4, {"s:text", "k:2", "n:3.000000", "s:text"}},
    };
    for (const auto& [count, seen] : cases) {
        V kept = RunKit(RunSeeArgs, Global(), {text, array, V(static_cast<double>(count))});
        EXPECT_EQ(g_argsSeen, seen) << count;
        EXPECT_EQ(kept.Kind(), KIND_ARRAY) << count << ": the callee's write reached the caller";
        EXPECT_EQ(kept.pArray, array.pArray) << count;
        EXPECT_STREQ(text.pString->text, "text") << count;
        EXPECT_EQ(text.pString->refcount, refs) << count;
        EXPECT_EQ(g_ScriptFrameTop, nullptr) << count;
    }
}

// Sets kit_held on the struct it is given, replaces its own copy of the argument by a number and answers
// the struct.
KIT_ROUTINE(TakeStructAndReplace) {
    KIT_BEGIN("kwl_Script_kit_take_struct_and_replace", 1);
    kit::Val given = K.Arg(0);
    K.Set(given, k_held, 5);
    const V number(9);
    AssignValue(&K.Arg(0), &number);
    return K.Return(given);
}
kit::Var k_add{"add"};
// Passes its struct argument on: run directly (arg1 0), through a method value (1), as the argument of a
// vector's method (2). Answers what the callee answered; g_kitKept tells whether its own copy still holds
// the struct.
bool g_kitKept = false;
KIT_ROUTINE(PassStructOn) {
    KIT_BEGIN("kwl_Script_kit_pass_struct_on", 2);
    const kit::Val s = K.Arg(0);
    const int how = kit::Val(K.Arg(1)).Int();
    kit::Val got = how == 0   ? K.Run(TakeStructAndReplace, s)
                   : how == 1 ? K.CallValue(kit::Scope::Method(TakeStructAndReplace), s)
                              : K.CallMethod(Vec(1, 2), k_add, s);
    g_kitKept = s.Kind() == KIND_STRUCT && s.pObj == K.Arg(0).pObj;
    return K.Return(got);
}

// A struct argument is passed to the callee where the caller holds it: the callee works on its own copy
// (replacing it leaves the caller's alone) of the same struct.
TEST_F(Library, KitStructArgumentsReachTheCalleeAsItsOwnCopies) {
    for (int how = 0; how < 3; ++how) {
        V s = Vec(3, 4);
        g_kitKept = false;
        const V got = RunKit(PassStructOn, Global(), {s, V(how)});
        EXPECT_TRUE(g_kitKept) << how << ": the caller's copy changed";
        if (how < 2) {
            EXPECT_EQ(got.pObj, s.pObj) << how;
            EXPECT_EQ(Member(s, "kit_held").Real(), 5) << how;
        } else {
            ExpectXY(got, 4, 6, 0, "add");
        }
    }
}

// arg0.kit_fn(arg1, arg2), or arg0.x(arg1, arg2) when arg3 is true: a target's method called by name.
kit::Var k_cx{"x"};
KIT_ROUTINE(CallTarget) {
    KIT_BEGIN("kwl_Script_kit_call_target", 4);
    if (kit::Val(K.Arg(3)).Truth()) return K.Return(K.CallMethod(K.Arg(0), k_cx, K.Arg(1), K.Arg(2)));
    return K.Return(K.CallMethod(K.Arg(0), k_fn, K.Arg(1), K.Arg(2)));
}

// What a call gave: the result's kind and bits, or the error it raised.
std::string Outcome(const std::function<V()>& call) {
    try {
        V r = call();
        return "kind " + std::to_string(r.Kind()) + ": " + std::to_string(r.v64);
    } catch (const KitThrown& t) {
        return "error: " + t.message;
    }
}

// ---- the frame's release of its arguments, by the routine's declared count ------------------------

// Both routines below declare three arguments: the kit's frame releases its places for that count, the
// hand-written one's frame by the count it holds. Each writes a counted value (g_ownText) into its last
// declared place, the place the routine's own writes (a default, a replaced argument) take, answers its
// count of places and raises when g_ownRaises is set.
V g_ownText;
bool g_ownRaises = false;
double OwnArgsBody(RValue& last, int count) {
    AssignValue(&last, &g_ownText);
    if (g_ownRaises) RaiseScriptError("own args raised with %d", count);
    return count;
}
KIT_ROUTINE(KitOwnArgs) {
    KIT_BEGIN("kwl_Script_kit_own_args", 3);
    return K.Return(OwnArgsBody(K.Arg(2), K.ArgCount()));
}
RValue& GeneralOwnArgs(CInstance* self, CInstance* other, RValue& result, int argc, RValue** argv) {
    KWL_SCRIPT_BEGIN("kwl_Script_general_own_args", 3);
    (void)other;
    result.val = OwnArgsBody(KWL_ARG(2), kwl_frame_.ArgCount());
    result.kind = KIND_NUMBER;
    return result;
}

// Whatever count a call gives (none, fewer than declared, as many, more, more than the frame's own places
// hold) and whichever places hold counted values, the frame ends holding no reference: the caller's
// strings and arrays and the value the routine wrote into its own place are back to their counts, also
// when an exception leaves the routine; the frame is unlinked. The kit's frame answers and releases what
// the general frame does.
TEST_F(Library, KitFramesReleaseTheirArgumentsAsTheGeneralFrameDoes) {
    ThrowingErrors throwing;
    V text, array = Array({1, 2});
    NewStringValue(&text, "passed");
    NewStringValue(&g_ownText, "own");
    const int32_t textRefs = text.pString->refcount, ownRefs = g_ownText.pString->refcount;
    const int32_t arrayRefs = array.pArray->refcount;
    const struct Case {
        int count;
        int counted; // every how-manieth given place holds the string (the others numbers), 0 for none
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {3, 1}, {3, 3}, {4, 4}, {10, 3}, {11, 1}, {12, 5}};
    const std::pair<const char*, PFUNC_KWLScript> routines[] = {{"kit", KitOwnArgs},
                                                                {"general", GeneralOwnArgs}};
    for (const bool raises : {false, true}) {
        for (const Case& c : cases) {
            std::string answers[2];
            for (int r = 0; r < 2; ++r) {
                const std::string what = std::string(routines[r].first) + " count " +
                                         std::to_string(c.count) + " every " + std::to_string(c.counted) +
                                         (raises ? " raising" : "");
                std::vector<V> args;
                for (int i = 0; i < c.count; ++i)
                    args.push_back(c.counted && (i + 1) % c.counted == 0 ? text
                                   : i % 2                               ? array
                                                                         : V(static_cast<double>(i)));
                g_ownRaises = raises;
                try {
                    const V got = RunKit(routines[r].second, Global(), args);
                    answers[r] = got.Kind() == KIND_NUMBER ? std::to_string(got.val) : "not a number";
                } catch (const KitThrown& t) {
                    answers[r] = t.message + " in " + t.stack;
                }
                g_ownRaises = false;
                args.clear();
                EXPECT_EQ(text.pString->refcount, textRefs) << what;
                EXPECT_EQ(array.pArray->refcount, arrayRefs) << what;
                EXPECT_EQ(g_ownText.pString->refcount, ownRefs) << what;
                EXPECT_EQ(g_ScriptFrameTop, nullptr) << what;
            }
            const std::string places = std::to_string(static_cast<double>(c.count > 3 ? c.count : 3));
            EXPECT_EQ(answers[0], raises
                                      ? "own args raised with " + std::to_string(c.count > 3 ? c.count : 3) +
                                            " in kwl_Script_kit_own_args (line 0)"
                                      : places)
                << c.count;
            EXPECT_EQ(answers[1], raises
                                      ? "own args raised with " + std::to_string(c.count > 3 ? c.count : 3) +
                                            " in kwl_Script_general_own_args (line 0)"
                                      : places)
                << c.count;
        }
    }
    FreeValue(&g_ownText);
}

// ---- self and other are the scope's own -----------------------------------------------------------------

kit::Var k_selfSeen{"kit_self_seen"};
// Answers its self as a struct value (the with's instance when called from a with's body).
KIT_ROUTINE(AnswerSelf) {
    KIT_BEGIN("kwl_Script_kit_answer_self", 0);
    return K.Return(K.SelfValue());
}
// with (arg0) { global.kit_self_seen = answer_self(); } then answers answer_self() after the with: a
// with's body and the routines it calls run on its instance, and self comes back after it.
KIT_ROUTINE(WithThenSelf) {
    KIT_BEGIN("kwl_Script_kit_with_then_self", 1);
    for (kit::With with(K, K.Arg(0)); with.Next();)
        K.SetGlobal(k_selfSeen, K.Run(AnswerSelf));
    return K.Return(K.Run(AnswerSelf));
}
// Runs WithThenSelf on arg0 and answers its own self after it, then the callee's answer in global.
KIT_ROUTINE(CallerOfWith) {
    KIT_BEGIN("kwl_Script_kit_caller_of_with", 1);
    const kit::Val inner = K.Run(WithThenSelf, K.Arg(0));
    K.SetGlobal(k_selfSeen, K.Array(K.Global(k_selfSeen), inner, K.SelfValue()));
    return K.Return(K.Run(AnswerSelf));
}

// A with switches self for its body and the calls made from it and gives it back, in the routine that
// runs it only: its caller's self is untouched.
TEST_F(Library, KitWithSwitchesSelfForItsBodyAndCallsOnly) {
    V self = Vec(7, 8);
    const V got = RunKit(CallerOfWith, AsSelf(self.pObj), {V(static_cast<double>(kPostId))});
    ASSERT_EQ(got.Kind(), KIND_STRUCT);
    EXPECT_EQ(got.pObj, self.pObj);
    const V seen = GlobalVar("kit_self_seen");
    ASSERT_EQ(seen.Kind(), KIND_ARRAY);
    ASSERT_EQ(seen.pArray->length, 3);
    const RValue* e = seen.pArray->pItems;
    ASSERT_EQ(e[0].Kind(), KIND_STRUCT);
    EXPECT_EQ(e[0].pObj->m_kind, OBJECT_KIND_INSTANCE);
    EXPECT_EQ(reinterpret_cast<CInstance*>(e[0].pObj)->id, kPostId);
    EXPECT_EQ(e[1].pObj, self.pObj) << "the with's routine has its self back after the with";
    EXPECT_EQ(e[2].pObj, self.pObj) << "the caller's self";
    EXPECT_EQ(g_ScriptFrameTop, nullptr);
}

// target.name(args) in the kit gives what the general read of the member and the general call of what it
// read give, with the target as self: a method of a compiled routine the struct holds, inherits one or two
// prototypes up or holds over an inherited one, under a built-in variable's name, in a slot array, on an
// instance held as a struct value; a bound method (its own self); a builtin's method and index; a member
// that is no method, none at all, an instance by id and no target (the same errors). Read again after the
// prototype's map has grown (the name's hint then points elsewhere), and the frames the callee runs under.
TEST_F(Library, KitCallsOfTargetsMethodsMatchTheGeneralReadAndCall) {
    ThrowingErrors throwing;
    const int32_t fn = Variable_FindOrAdd("kit_fn"), x = Variable_FindOrAdd("x");
    auto with = [](V object, int32_t id, V value) {
        SetVariableOnTarget(object.pObj, id, WholeValueIndex, &value);
        return object;
    };
    auto inheriting = [](V object, V proto) {
        SetStructPrototype(object.pObj, proto.pObj);
        return object;
    };
    // A vector with many members of its own besides x and y, which crowd the buckets kit_fn's lookup asks.
    auto crowded = [](double y) {
        V v = Vec(0, y);
        for (int i = 0; i < 10; ++i)
            AddStructMemberReal(v.pObj, ("kit_own" + std::to_string(i)).c_str(), i, 7);
        return v;
    };
    V twice = kit::Scope::Method(Twice), selfY = kit::Scope::Method(SelfYPlus), text, power;
    NewStringValue(&text, "no method");
    NewBuiltinMethodValue(&power, Builtin("power"));
    V top = with(Vec(0, 0), fn, selfY), mid = inheriting(Vec(0, 0), top);
    V bound = kit::Scope::Method(SelfYPlus, Vec(10, 20).pObj);
    ZPObjectBase* slotted = AllocObjectFromPool(fn + 1, DEFAULT_MEMBER_KIND, OBJECT_KIND_STRUCT, true);
    AssignValue(&slotted->m_slots[fn], &twice);
    CInstance* wall = g_WithInstances.findInstance(kWallId);
    ASSERT_NE(wall, nullptr);
    V onWall = V::Object(SelfObject(wall));
    SetVariableOnTarget(SelfObject(wall), fn, WholeValueIndex, &selfY);
    struct Case {
        const char* what;
        V target;
        bool underX; // called by the name x
        V a, b;
    } cases[] = {
        {"own method", with(Vec(0, 2), fn, selfY), false, 4, 1},
        {"inherited", inheriting(Vec(0, 3), top), false, 4, 1},
        {"two prototypes up", inheriting(Vec(0, 5), mid), false, 4, 1},
        {"own over inherited", inheriting(with(Vec(0, 7), fn, twice), top), false, 4, 1},
        {"own among many", with(crowded(2), fn, selfY), false, 4, 1},
        {"inherited past many own", inheriting(crowded(3), top), false, 4, 1},
        {"bound", with(Vec(0, 0), fn, bound), false, 1, 1},
        {"builtin's method", with(Vec(0, 0), fn, power), false, 3, 2},
        {"builtin's index", with(Vec(0, 0), fn, V(Builtin("power"))), false, 3, 2},
        {"under x", with(Vec(0, 0), x, twice), true, 6, 1},
        {"slot array", V::Object(slotted), false, 4, 1},
        {"instance as a struct", onWall, false, 4, 1},
        {"instance by id", V(kWallId), false, 4, 1},
        {"a string", with(Vec(0, 0), fn, text), false, 4, 1},
        {"missing", Vec(0, 0), false, 4, 1},
        {"undefined target", V(), false, 4, 1},
    };
    for (int pass = 0; pass < 2; ++pass) {
        for (const Case& c : cases) {
            const char* name = c.underX ? "x" : "kit_fn";
            const bool isStruct = c.target.Kind() == KIND_STRUCT;
            const std::string general = Outcome([&] {
                V member = isStruct ? Member(c.target, name) : V();
                if (!isStruct) {
                    GetVariableOfTargetSelfOther(&c.target, fn, WholeValueIndex, &member, Global(), Global());
                    if (member.Kind() == KIND_UNSET) member = V();
                }
                return CallWith(isStruct ? AsSelf(c.target.pObj) : Global(), member, {c.a, c.b});
            });
            const std::string kit = Outcome([&] {
                return RunKit(CallTarget, Global(), {c.target, c.a, c.b, V::Bool(c.underX)});
            });
            EXPECT_EQ(kit, general) << c.what << ", pass " << pass;
            EXPECT_EQ(g_ScriptFrameTop, nullptr) << c.what;
        }
        for (int i = 0; i < 40; ++i)
            AddStructMemberReal(top.pObj, ("kit_grow" + std::to_string(i)).c_str(), i, 7);
    }
    // Results that show the calls are the methods' with the target as self.
    EXPECT_EQ(RunKit(CallTarget, Global(), {cases[0].target, 4, 1, V::Bool(false)}).Real(), 6);
    EXPECT_EQ(RunKit(CallTarget, Global(), {cases[2].target, 4, 1, V::Bool(false)}).Real(), 9);
    EXPECT_EQ(RunKit(CallTarget, Global(), {cases[5].target, 4, 1, V::Bool(false)}).Real(), 7);
    EXPECT_EQ(RunKit(CallTarget, Global(), {cases[6].target, 1, 1, V::Bool(false)}).Real(), 21);
    EXPECT_EQ(RunKit(CallTarget, Global(), {cases[9].target, 6, 1, V::Bool(true)}).Real(), 12);
    EXPECT_EQ(g_framesSeen, "kwl_Script_kit_twice < kwl_Script_kit_call_target");
    // Replaced by the callee: the call in progress completes, the next one takes the new method.
    V replacing = with(Vec(0, 0), fn, kit::Scope::Method(ReplacesOwn));
    EXPECT_EQ(RunKit(CallTarget, Global(), {replacing, 4, 0, V::Bool(false)}).Real(), 5);
    EXPECT_EQ(RunKit(CallTarget, Global(), {replacing, 4, 0, V::Bool(false)}).Real(), 8);
    slotted->ReleaseMembers(nullptr);
}

kit::Script ks_Vector2{"kwl_Script_Vector2"};

KIT_ROUTINE(NewVectorById) {
    KIT_BEGIN("kwl_Script_kit_new_vector_by_id", 2);
    return K.Return(K.New(ks_Vector2, K.Arg(0), K.Arg(1)));
}

// `new` by a constructor's script id in the kit makes what the runtime's `new` by the id makes, whatever
// the global named like the script holds: its method as loaded, nothing (`new` makes it), a method that
// is no constructor, or a value that is no method (the same errors).
TEST_F(Library, KitNewByScriptIdMatchesTheRuntimesNew) {
    const ScriptErrorHooks saved = g_ScriptErrorHooks;
    struct Restore {
        ScriptErrorHooks hooks;
        V global;
        ~Restore() {
            g_ScriptErrorHooks = hooks;
            ScriptError_Reset();
            SetGlobal("Vector2", global);
        }
    } restore{saved, GlobalVar("Vector2")};
    g_ScriptErrorHooks.tryActive = [] { return true; };
    g_ScriptErrorHooks.throwException = [](const ScriptErrorThrowInfo& info) {
        throw KitThrown{info.script, info.message, "", info.line};
    };
    V unset;
    InitUnsetValue(&unset);
    V plain;
    NewObjectValue(&plain);
    const V holds[] = {restore.global, unset, Member(Vec(0, 0), "add"), plain, V(5)};
    for (size_t h = 0; h < std::size(holds); ++h) {
        std::string outcome[2];
        for (int path = 0; path < 2; ++path) {
            SetGlobal("Vector2", holds[h]);
            try {
                V made = path == 0 ? RunKit(NewVectorById, Global(), {3, -0.0})
                                   : CallBuiltinNamed("@@NewKWLObject@@", {V(ks_Vector2.Id()), 3, -0.0});
                ASSERT_EQ(made.Kind(), KIND_STRUCT) << h;
                const V y = Member(made, "y");
                outcome[path] = std::to_string(Member(made, "x").Real()) +
                                (std::signbit(y.Real()) ? " -" : " +") + " " + made.pObj->m_className + " " +
                                std::to_string(reinterpret_cast<uintptr_t>(
                                    static_cast<ZPObjectBase*>(made.pObj->m_prototype))) +
                                " " + std::to_string(GlobalVar("Vector2").Kind());
            } catch (const KitThrown& t) {
                outcome[path] = t.message;
            }
        }
        EXPECT_EQ(outcome[0], outcome[1]) << h;
        // The method as loaded, or made by `new`, constructs; the others are errors.
        EXPECT_EQ(outcome[0].rfind("3.000000 - kwl_Script_Vector2", 0) == 0, h < 2)
            << h << ": " << outcome[0];
    }
}

// `if (a == undefined) a = 99; return a;`, the default given as a C++ number, as a double and as a value.
KIT_ROUTINE(DefaultOf) {
    KIT_BEGIN("kwl_Script_kit_default_of", 1);
    K.Default(0, 99);
    return K.Return(K.Arg(0));
}
KIT_ROUTINE(DefaultOfDouble) {
    KIT_BEGIN("kwl_Script_kit_default_of_double", 1);
    K.Default(0, 99.0);
    return K.Return(K.Arg(0));
}
KIT_ROUTINE(DefaultOfValue) {
    KIT_BEGIN("kwl_Script_kit_default_of_value", 1);
    K.Default(0, kit::Val(99));
    return K.Return(K.Arg(0));
}

// A default replaces exactly the arguments the language's equality finds equal to undefined: for every
// kind an argument can have, and for one not passed; a number default answers what a default value does.
TEST_F(Library, KitDefaultsReplaceWhatEqualsUndefined) {
    V int64, ref, text, undefined;
    int64.kind = KIND_INT64;
    int64.v64 = 7;
    InitRefValue(&ref, REF_INSTANCE, kPostId);
    NewStringValue(&text, "a text");
    const V values[] = {V(0),      V::Bool(false), V::Bool(true), int64,    ref,
                        Vec(1, 2), text,           Array({1}),    undefined};
    for (const V& v : values) {
        const bool replaced = ValueEquals(v, V());
        V got = RunKit(DefaultOf, Global(), {v});
        for (PFUNC_KWLScript other : {DefaultOfDouble, DefaultOfValue}) {
            const V general = RunKit(other, Global(), {v});
            EXPECT_EQ(general.kind, got.kind) << v.Kind();
            EXPECT_EQ(general.v64, got.v64) << v.Kind();
        }
        ASSERT_EQ(got.Kind(), replaced ? KIND_NUMBER : v.Kind()) << v.Kind();
        if (replaced) {
            EXPECT_EQ(got.val, 99);
        } else if (v.Kind() == KIND_STRING) {
            EXPECT_STREQ(got.pString->text, "a text");
        } else {
            EXPECT_EQ(got.v64, v.v64) << v.Kind();
        }
    }
    for (PFUNC_KWLScript routine : {DefaultOf, DefaultOfDouble, DefaultOfValue})
        EXPECT_EQ(RunKit(routine, Global(), {}).Real(), 99);
}

// ---- the kit's builtin kernels, kept by the builtin's name -----------------------------------------------

kit::Builtin k_point_distance{"point_distance"}, k_max{"max"};

KIT_ROUTINE(Measure) {
    KIT_BEGIN("kwl_Script_kit_measure", 4);
    return K.Return(K.Call(k_point_distance, K.Arg(0), K.Arg(1), K.Arg(2), K.Arg(3)));
}
KIT_ROUTINE(Largest) {
    KIT_BEGIN("kwl_Script_kit_largest", 2);
    return K.Return(K.Call(k_max, K.Arg(0), K.Arg(1)));
}
kit::Builtin k_min{"min"}, k_clamp{"clamp"};
KIT_ROUTINE(Smallest) {
    KIT_BEGIN("kwl_Script_kit_smallest", 2);
    return K.Return(K.Call(k_min, K.Arg(0), K.Arg(1)));
}
KIT_ROUTINE(Clamped) {
    KIT_BEGIN("kwl_Script_kit_clamped", 3);
    return K.Return(K.Call(k_clamp, K.Arg(0), K.Arg(1), K.Arg(2)));
}

int g_routineRuns = 0;
TRoutine g_heldRoutine = nullptr;
// The builtin's own routine, counted: what runs when the kernel does not.
void CountedRoutine(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    ++g_routineRuns;
    g_heldRoutine(result, self, other, argc, args);
}
void SevenRoutine(RValue& result, CInstance*, CInstance*, int, RValue*) {
    ++g_routineRuns;
    InitReal(&result, 7);
}

// A routine's call of a builtin on numbers runs the kernel the table gives at that moment, though the
// builtin's name keeps it from call to call: a routine put in the builtin's place runs from the next
// call on and the kernel comes back with the builtin's own routine, for a fixed count (point_distance) and
// for any count (max); while the profiler counts builtin calls, the routine runs. Each state is called twice:
// the first call after a change reads the table again, the second runs what the name kept.
TEST_F(Library, KitBuiltinCallsRunWhatTheTableGivesNow) {
    struct Case {
        const char* name;
        PFUNC_KWLScript routine;
        std::vector<V> args;
        double want;
    } cases[] = {{"point_distance", Measure, {0, 0, 3, 4}, 5},
                 {"max", Largest, {2, 9}, 9},
                 {"min", Smallest, {2, 9}, 2},
                 {"clamp", Clamped, {5, 1, 3}, 3}};
    for (Case& c : cases) {
        int32_t index = -1;
        ASSERT_TRUE(FindFunctionIndex(c.name, &index));
        BuiltinFunctionEntry& entry = g_BuiltinFunctions[index];
        const TRoutine original = entry.routine;
        const NumericKernel kernel = entry.numeric;
        g_routineRuns = 0;
        EXPECT_EQ(RunKit(c.routine, Global(), c.args).Real(), c.want) << c.name;
        ReplaceBuiltinFunction(c.name, SevenRoutine);
        EXPECT_EQ(RunKit(c.routine, Global(), c.args).Real(), 7) << c.name;
        EXPECT_EQ(RunKit(c.routine, Global(), c.args).Real(), 7) << c.name << ", called again";
        EXPECT_EQ(g_routineRuns, 2) << c.name;
        ReplaceBuiltinFunction(c.name, original);
        entry.numeric = kernel; // as registration left it
        // The builtin's routine behind a counter, its kernel kept: the kernel runs, unless profiled.
        g_heldRoutine = original;
        entry.routine = CountedRoutine;
        for (const CountedKernelRow& row : g_CountedKernels)
            if (entry.argc < 0 && row.routine == original) SetCountedKernel(CountedRoutine, row.kernel);
        EXPECT_EQ(RunKit(c.routine, Global(), c.args).Real(), c.want) << c.name;
        EXPECT_EQ(g_routineRuns, 2) << c.name << ": the kernel ran";
        CProfiler::Init("", 0);
        CProfiler::SetEnabled(true);
        CProfiler::BeginFrame();
        ASSERT_TRUE(ProfilerActive);
        EXPECT_EQ(RunKit(c.routine, Global(), c.args).Real(), c.want) << c.name;
        EXPECT_EQ(RunKit(c.routine, Global(), c.args).Real(), c.want) << c.name << ", called again";
        CProfiler::EndFrame();
        CProfiler::Shutdown();
        EXPECT_EQ(g_routineRuns, 4) << c.name << ": the profiled calls ran the routine";
        entry.routine = original;
        SetCountedKernel(CountedRoutine, nullptr);
        EXPECT_EQ(RunKit(c.routine, Global(), c.args).Real(), c.want) << c.name;
        EXPECT_EQ(g_routineRuns, 4) << c.name;
    }
}

// min and max of one to five numbers (C++ numbers among them) and clamp of three, called by a routine on
// numbers (their kernels run), give the builtin's own result, kind and bits: ties keep the earliest (0 and
// -0), a NaN where it stands, infinities, bounds given the wrong way round. A value that is no number (a
// string, a boolean) takes the builtin's own call, with its result or error.
template <int N> KIT_ROUTINE(MinMaxOf) {
    KIT_BEGIN("kwl_Script_kit_min_max_of", 6);
    const bool max = kit::Val(K.Arg(0)).Truth();
    const kit::Builtin& b = max ? k_max : k_min;
    if constexpr (N == 1)
        return K.Return(K.Call(b, K.Arg(1)));
    else if constexpr (N == 2)
        return K.Return(K.Call(b, K.Arg(1), K.Arg(2)));
    else if constexpr (N == 3)
        return K.Return(K.Call(b, K.Arg(1), 0.5, K.Arg(3)));
    else
        return K.Return(K.Call(b, K.Arg(1), K.Arg(2), K.Arg(3), -2, K.Arg(5)));
}
KIT_ROUTINE(ClampMixed) {
    KIT_BEGIN("kwl_Script_kit_clamp_mixed", 3);
    return K.Return(K.Call(k_clamp, K.Arg(0), 1, K.Arg(2)));
}
TEST_F(Library, KitMinMaxAndClampOfNumbersMatchTheBuiltins) {
    V text;
    NewStringValue(&text, "7");
    const std::vector<V> numbers[] = {{3, 1, 2, 4, 5},
                                      {-0.0, 0.0, -0.0, 0, 0},
                                      {0.0, -0.0, 0, -0.0, 0},
                                      {kNaN, 1, 2, 3, 4},
                                      {1, kNaN, 2, kNaN, 0},
                                      {kInf, -kInf, 0, 1, 2},
                                      {2, 2, 2, 2, 2},
                                      {1e300, -1e300, 5e-324, 0, -5e-324},
                                      {V::Bool(true), 3, 0, 1, 2},
                                      {1, text, 0, 1, 2}};
    using Routine = PFUNC_KWLScript;
    const std::pair<int, Routine> counts[] = {
        {1, MinMaxOf<1>}, {2, MinMaxOf<2>}, {3, MinMaxOf<3>}, {5, MinMaxOf<5>}};
    auto outcome = [](auto call) {
        ThrowingErrors throwing;
        try {
            const V r = call();
            return std::to_string(r.kind) + ":" + std::to_string(r.v64);
        } catch (const KitThrown& t) {
            return "error: " + t.message;
        }
    };
    for (const std::vector<V>& n : numbers) {
        for (const bool max : {false, true}) {
            for (const auto& entry : counts) {
                const auto count = entry.first;
                const auto routine = entry.second; // a plain local: lambdas below capture it
                const std::vector<V> given = count == 1   ? std::vector<V>{n[0]}
                                             : count == 2 ? std::vector<V>{n[0], n[1]}
                                             : count == 3 ? std::vector<V>{n[0], 0.5, n[2]}
                                                          : std::vector<V>{n[0], n[1], n[2], -2, n[4]};
                const std::string kit = outcome([&] {
                    std::vector<V> args = {V::Bool(max), n[0], n[1], n[2], n[3], n[4]};
                    return RunKit(routine, Global(), args);
                });
                const std::string general =
                    outcome([&] { return CallBuiltinNamed(max ? "max" : "min", given); });
                EXPECT_EQ(kit, general) << (max ? "max" : "min") << " of " << count << " from " << n[0].Real()
                                        << " " << n[1].Real();
            }
        }
        const std::string kit = outcome([&] { return RunKit(ClampMixed, Global(), {n[0], 0, n[1]}); });
        const std::string general = outcome([&] { return CallBuiltinNamed("clamp", {n[0], 1, n[1]}); });
        EXPECT_EQ(kit, general) << "clamp of " << n[0].Real() << " " << n[1].Real();
    }
}

// point_distance computed in place by a routine gives the builtin's own numbers, bit for bit.
TEST_F(Library, KitPointDistanceInPlaceMatchesTheBuiltin) {
    const std::vector<V> cases[] = {{0, 0, 3, 4},         {1.5, -2.25, -7.125, 9.5}, {0, 0, -0.0, 0},
                                    {kNaN, 0, 1, 1},      {0, 0, kInf, 1},           {1e30, 1e30, -1e30, 2},
                                    {1e-30, 0, 3e-30, 0}, {16777217, 0, 0, 0},       {-kInf, kInf, 0, 0}};
    for (const std::vector<V>& c : cases) {
        const V kit = RunKit(Measure, Global(), c), general = CallBuiltinNamed("point_distance", c);
        EXPECT_EQ(kit.kind, general.kind) << c[0].Real();
        EXPECT_EQ(kit.v64, general.v64) << c[0].Real() << " " << c[1].Real() << " " << c[2].Real();
    }
}

kit::Builtin k_point_direction{"point_direction"}, k_dot_product{"dot_product"};
template <const kit::Builtin& B> KIT_ROUTINE(OfFourNumbers) {
    KIT_BEGIN("kwl_Script_kit_of_four_numbers", 4);
    return K.Return(K.Call(B, K.Arg(0), K.Arg(1), K.Arg(2), K.Arg(3)));
}

// Every builtin of four numbers that a routine calls runs its own kernel, point_distance's computed in
// place or another's by the table's pointer: each gives the builtin's own result, kind and bits.
TEST_F(Library, KitKernelsOfFourNumbersMatchTheBuiltins) {
    const struct {
        const char* name;
        PFUNC_KWLScript routine;
    } builtins[] = {{"point_distance", OfFourNumbers<k_point_distance>},
                    {"point_direction", OfFourNumbers<k_point_direction>},
                    {"dot_product", OfFourNumbers<k_dot_product>}};
    const std::vector<V> cases[] = {{0, 0, 3, 4},    {1.5, -2.25, -7.125, 9.5}, {kNaN, 0, 1, 1},
                                    {0, 0, kInf, 1}, {1e30, 1e30, -1e30, 2},    {-0.0, 0, 0, -0.0}};
    for (const auto& b : builtins) {
        for (const std::vector<V>& c : cases) {
            const V kit = RunKit(b.routine, Global(), c), general = CallBuiltinNamed(b.name, c);
            EXPECT_EQ(kit.kind, general.kind) << b.name << " " << c[0].Real();
            EXPECT_EQ(kit.v64, general.v64) << b.name << " " << c[0].Real() << " " << c[1].Real();
        }
    }
}

// The profiler counting builtin calls for the scope's life.
struct CountingBuiltinCalls {
    CountingBuiltinCalls() {
        CProfiler::Init("", 0);
        CProfiler::SetEnabled(true);
        CProfiler::BeginFrame();
    }
    ~CountingBuiltinCalls() {
        CProfiler::EndFrame();
        CProfiler::Shutdown();
    }
    CountingBuiltinCalls(const CountingBuiltinCalls&) = delete;
    CountingBuiltinCalls& operator=(const CountingBuiltinCalls&) = delete;
};

kit::Builtin k_instance_exists{"instance_exists"};
KIT_ROUTINE(ExistsOf) {
    KIT_BEGIN("kwl_Script_kit_exists_of", 1);
    return K.Return(K.Call(k_instance_exists, K.Arg(0)));
}

// instance_exists of an instance by its id (a number or an instance reference) answers from the builtin's
// value kernel, in the kit as in the builtin's routine; every argument gives what the builtin gives: live,
// unknown and destroyed instances, object indexes and their references, self, noone, all, undefined,
// strings, NaN; while the profiler counts builtin calls the routine runs.
TEST_F(Library, KitInstanceExistsMatchesTheBuiltin) {
    V made = CallBuiltinNamed("instance_create_depth", {10, 10, 0, V(kBody)});
    ASSERT_EQ(made.Kind(), KIND_REF);
    const int32_t madeId = made.v32;
    V gone = CallBuiltinNamed("instance_create_depth", {10, 10, 0, V(kBody)});
    CallBuiltinNamed("instance_destroy", {gone});
    V text, digits, objectRef, unknownRef;
    NewStringValue(&text, "wall");
    NewStringValue(&digits, "100001");
    InitRefValue(&objectRef, REF_OBJECT, kPost);
    InitRefValue(&unknownRef, REF_INSTANCE, 199999);
    const V args[] = {V(kWallId), made,     V(madeId), V(madeId + 0.5), gone,     V(gone.v32), unknownRef,
                      V(199999),  V(kPost), objectRef, V(-1),           V(-4),    V(-3),       U,
                      text,       digits,   V(kNaN),   V::Bool(true),   Array({})};
    for (int profiled = 0; profiled < 2; ++profiled) {
        std::optional<CountingBuiltinCalls> counting;
        if (profiled) {
            counting.emplace();
            ASSERT_TRUE(ProfilerActive);
        }
        for (size_t i = 0; i < std::size(args); ++i) {
            const V kit = RunKit(ExistsOf, AsSelf(g_WithInstances.findInstance(kWallId)), {args[i]});
            V arg = args[i], general;
            RValue* ptr = &arg;
            CInstance* wall = g_WithInstances.findInstance(kWallId);
            CallBuiltinByIndex(wall, wall, general, 1, Builtin("instance_exists"), &ptr);
            EXPECT_EQ(kit.kind, general.kind) << i;
            EXPECT_EQ(kit.v64, general.v64) << i;
        }
    }
    EXPECT_EQ(RunKit(ExistsOf, Global(), {made}).Real(), 1);
    EXPECT_EQ(RunKit(ExistsOf, Global(), {gone}).Real(), 0);
    CallBuiltinNamed("instance_destroy", {made});
}

// The kernel a builtin's name keeps stands only while nothing changed what its call runs: once a load
// gives the name another index, that index's builtin runs from the next call; while the profiler counts
// builtin calls the routine runs, and once it stops the kernel runs again.
TEST_F(Library, KitBuiltinNamesFollowTheirIndexAndTheProfiler) {
    int32_t distance = -1, direction = -1;
    ASSERT_TRUE(FindFunctionIndex("point_distance", &distance));
    ASSERT_TRUE(FindFunctionIndex("point_direction", &direction));
    const NumericKernel directionKernel = g_BuiltinFunctions[direction].numeric;
    ASSERT_NE(directionKernel, nullptr);
    const std::vector<V> args = {0, 0, 3, 4};
    const double in[] = {0, 0, 3, 4};
    const double wantDirection = directionKernel(in);
    EXPECT_EQ(RunKit(Measure, Global(), args).Real(), 5);
    k_point_distance.Record()->id = direction; // what a load that numbers the builtins anew does
    BuiltinCallsChanged();
    V read = RunKit(Measure, Global(), args), again = RunKit(Measure, Global(), args);
    k_point_distance.Record()->id = distance;
    BuiltinCallsChanged();
    EXPECT_EQ(read.Real(), wantDirection);
    EXPECT_EQ(again.Real(), wantDirection);
    EXPECT_EQ(RunKit(Measure, Global(), args).Real(), 5);

    BuiltinFunctionEntry& entry = g_BuiltinFunctions[distance];
    const TRoutine original = entry.routine;
    g_heldRoutine = original;
    entry.routine = CountedRoutine; // the kernel kept: only a call that takes the routine counts
    g_routineRuns = 0;
    for (const bool profiled : {false, true, false}) {
        if (profiled) {
            CProfiler::Init("", 0);
            CProfiler::SetEnabled(true);
            CProfiler::BeginFrame();
        }
        // Twice: the first call after a change reads the table again, the second runs what it kept.
        for (int call = 0; call < 2; ++call)
            EXPECT_EQ(RunKit(Measure, Global(), args).Real(), 5) << profiled << " call " << call;
        if (profiled) {
            CProfiler::EndFrame();
            CProfiler::Shutdown();
        }
    }
    entry.routine = original;
    EXPECT_EQ(g_routineRuns, 2) << "the profiled calls alone ran the routine";
}

// ---- the kit's reads of instances' built-in variables ---------------------------------------------------

// Float fields the kit reads in place, and variables that keep their getter.
kit::Var k_builtins[] = {kit::Var{"x"},
                         kit::Var{"y"},
                         kit::Var{"xprevious"},
                         kit::Var{"yprevious"},
                         kit::Var{"xstart"},
                         kit::Var{"ystart"},
                         kit::Var{"hspeed"},
                         kit::Var{"vspeed"},
                         kit::Var{"direction"},
                         kit::Var{"speed"},
                         kit::Var{"friction"},
                         kit::Var{"gravity"},
                         kit::Var{"gravity_direction"},
                         kit::Var{"depth"},
                         kit::Var{"image_xscale"},
                         kit::Var{"image_yscale"},
                         kit::Var{"image_angle"},
                         kit::Var{"image_alpha"},
                         kit::Var{"image_speed"},
                         kit::Var{"id"},
                         kit::Var{"object_index"},
                         kit::Var{"bbox_left"},
                         kit::Var{"image_index"},
                         kit::Var{"visible"},
                         kit::Var{"alarm"}};

KIT_ROUTINE(ReadBuiltinOfSelf) {
    KIT_BEGIN("kwl_Script_kit_read_builtin_of_self", 1);
    return K.Return(K.Self(k_builtins[K.Arg(0).val > 0 ? static_cast<size_t>(K.Arg(0).val) : 0]));
}
KIT_ROUTINE(ReadBuiltinOfTarget) {
    KIT_BEGIN("kwl_Script_kit_read_builtin_of_target", 2);
    return K.Return(K.Get(K.Arg(0), k_builtins[K.Arg(1).val > 0 ? static_cast<size_t>(K.Arg(1).val) : 0]));
}

// A built-in variable whose getter is a float field of the instance is read in place: for every such
// variable of the table the same bits as the getter's, and through the kit, on self and on a target by
// id or as a struct value, the same value as the general read, for those and for variables that keep their
// getter.
TEST_F(Library, KitReadsOfBuiltinVariablesMatchTheirGetters) {
    CInstance* wall = g_WithInstances.findInstance(kWallId);
    ASSERT_NE(wall, nullptr);
    ZPObjectBase* object = SelfObject(wall);
    // Values a float does not hold exactly, written through the setters (and put back afterwards).
    std::vector<V> saved;
    for (size_t i = 0; i < std::size(k_builtins); ++i)
        saved.push_back(InstanceVar(kWallId, k_builtins[i].Text()));
    for (int32_t i = 0; i < 19; ++i)
        SetInstanceVar(kWallId, k_builtins[i].Text(), 0.1 + 1.37 * i);

    int fields = 0;
    for (int32_t id = 0; id < InstanceBuiltinCount; ++id) {
        if (g_BuiltinVariables[id].floatField == 0) continue;
        ++fields;
        V direct, viaGetter;
        ASSERT_TRUE(ReadBuiltinFloatField(object, id, &direct));
        g_BuiltinVariables[id].getter(wall, WholeValueIndex, &viaGetter);
        EXPECT_EQ(direct.Kind(), viaGetter.Kind()) << g_BuiltinVariables[id].name;
        EXPECT_EQ(direct.v64, viaGetter.v64) << g_BuiltinVariables[id].name;
    }
    EXPECT_EQ(fields, 19);

    for (size_t i = 0; i < std::size(k_builtins); ++i) {
        const char* name = k_builtins[i].Text();
        V general = InstanceVar(kWallId, name);
        // The first read on self finds the field; the second takes what the name kept.
        V onSelf = RunKit(ReadBuiltinOfSelf, wall, {V(static_cast<double>(i))});
        V onSelfAgain = RunKit(ReadBuiltinOfSelf, wall, {V(static_cast<double>(i))});
        V onTarget = RunKit(ReadBuiltinOfTarget, Global(), {V(kWallId), V(static_cast<double>(i))});
        V onStructValue =
            RunKit(ReadBuiltinOfTarget, Global(), {V::Object(object), V(static_cast<double>(i))});
        for (const V* read : {&onSelf, &onSelfAgain, &onTarget, &onStructValue}) {
            EXPECT_EQ(read->Kind(), general.Kind()) << name;
            EXPECT_EQ(read->v64, general.v64) << name;
        }
        if (i < 19) {
            EXPECT_NE(g_BuiltinVariables[k_builtins[i].Id()].floatField, 0) << name;
        }
    }
    // A name given another id (what a load that numbers the names anew does) reads the variable of its new
    // id on self: another float field, a built-in variable with a getter, a member, and its own again.
    kit::Var& x = k_builtins[0];
    const int32_t xId = x.Id();
    SetInstanceVar(kWallId, "kit_renumbered", 7.25);
    for (const char* other : {"y", "id", "kit_renumbered", "x"}) {
        x.Record()->id = Variable_FindOrAdd(other);
        V general = InstanceVar(kWallId, other);
        for (int pass = 0; pass < 2; ++pass) {
            V onSelf = RunKit(ReadBuiltinOfSelf, wall, {V(0)});
            EXPECT_EQ(onSelf.Kind(), general.Kind()) << "x as " << other;
            EXPECT_EQ(onSelf.v64, general.v64) << "x as " << other;
        }
    }
    x.Record()->id = xId;
    for (int32_t i = 0; i < 19; ++i)
        SetInstanceVar(kWallId, k_builtins[i].Text(), saved[i].Real());
}

kit::Var k_mark{"kit_mark"};
KIT_ROUTINE(ReadMarkOfTarget) {
    KIT_BEGIN("kwl_Script_kit_read_mark_of_target", 1);
    return K.Return(K.Get(K.Arg(0), k_mark));
}

// An object index read through the kit names the instance the general read finds (the first of the
// object's own or its children's): built-in variables and members, for an object with two instances and
// for a parent with an instance of its own and one of its child's.
TEST_F(Library, KitReadsByObjectIndexAreTheGeneralReads) {
    SetInstanceVar(kWallId, "kit_mark", 6);
    SetInstanceVar(kBodyA, "kit_mark", 7);
    SetInstanceVar(kBodyB, "kit_mark", 8);
    SetInstanceVar(kPostId, "kit_mark", 9);
    SetInstanceVar(kFarWallId, "kit_mark", 10);
    for (int32_t object : {kWall, kFarWall, kBody}) {
        const V target(static_cast<double>(object));
        for (size_t i = 0; i <= std::size(k_builtins); ++i) {
            const int32_t id = i < std::size(k_builtins) ? k_builtins[i].Id() : k_mark.Id();
            V general;
            GetVariableOfTargetSelfOther(&target, id, WholeValueIndex, &general, nullptr, nullptr);
            V read = i < std::size(k_builtins)
                         ? RunKit(ReadBuiltinOfTarget, Global(), {target, V(static_cast<double>(i))})
                         : RunKit(ReadMarkOfTarget, Global(), {target});
            EXPECT_EQ(read.Kind(), general.Kind()) << object << " " << i;
            EXPECT_EQ(read.v64, general.v64) << object << " " << i;
        }
    }
    const double parent = RunKit(ReadMarkOfTarget, Global(), {V(static_cast<double>(kFarWall))}).Real();
    EXPECT_TRUE(parent == 9 || parent == 10) << parent;
    const double first = RunKit(ReadMarkOfTarget, Global(), {V(static_cast<double>(kBody))}).Real();
    EXPECT_TRUE(first == 7 || first == 8) << first;
}

kit::Var k_never{"kit_never_set"}, k_phy_speed_x{"phy_speed_x"};
KIT_ROUTINE(ReadPhySpeedOfTarget) {
    KIT_BEGIN("kwl_Script_kit_read_phy_speed_of_target", 1);
    return K.Return(K.Get(K.Arg(0), k_phy_speed_x));
}
KIT_ROUTINE(ReadNameOfTarget) {
    KIT_BEGIN("kwl_Script_kit_read_name_of_target", 1);
    return K.Return(K.Get(K.Arg(0), k_name));
}
KIT_ROUTINE(ReadNeverOfTarget) {
    KIT_BEGIN("kwl_Script_kit_read_never_of_target", 1);
    return K.Return(K.Get(K.Arg(0), k_never));
}

// A new instance of the body object with a circle fixture of its own (its id).
int32_t MakeBody() {
    const int32_t body =
        static_cast<int32_t>(CallBuiltinNamed("instance_create_depth", {320, 240, 0, kBody}).Real());
    V fixture = CallBuiltinNamed("physics_fixture_create", {});
    CallBuiltinNamed("physics_fixture_set_circle_shape", {fixture, 4});
    CallBuiltinNamed("physics_fixture_set_density", {fixture, 1});
    CallBuiltinNamed("physics_fixture_bind", {fixture, V(body)});
    CallBuiltinNamed("physics_fixture_delete", {fixture});
    return body;
}

// An instance named by its reference is read from the instance the id map last found for that id. The
// kit's reads are the general read's, bit for bit and in the errors raised: for a live instance (read
// twice, the second time from what the first found), one whose destruction is pending, one destroyed,
// ids sharing their lookup entries with those that name no instance, and an object's index as a
// reference; of members holding a number, a string and none, and built-in variables with a float field
// and with a getter (a physics one, undefined on an instance without a body).
TEST_F(Library, KitReadsByReferenceMatchTheGeneralRead) {
    const auto ref = InstanceRef;
    CInstance* wall = g_WithInstances.findInstance(kWallId);
    ASSERT_NE(wall, nullptr);
    SetInstanceVar(kWallId, "kit_mark", 6);
    V name;
    NewStringValue(&name, "a member that is a string");
    V wallId = kWallId;
    SetVariableOfTargetValueChecked(&wallId, Variable_FindOrAdd("kit_name"), WholeValueIndex, &name);
    const int32_t made =
        static_cast<int32_t>(CallBuiltinNamed("instance_create_depth", {5, 5, 0, kWall}).Real());
    ASSERT_GE(made, 100000);
    SetInstanceVar(made, "kit_mark", 4);
    const int32_t objectIndexVar = Variable_FindOrAdd("object_index"), xVar = Variable_FindOrAdd("x");
    // What the kit reads of the target, and what the general read gives (an unset read is undefined).
    auto compare = [&](const V& target, const std::string& what) {
        struct Read {
            const char* name;
            int32_t var;
            std::function<V()> kit;
        } reads[] = {
            {"kit_mark", k_mark.Id(), [&] { return RunKit(ReadMarkOfTarget, Global(), {target}); }},
            {"kit_name", k_name.Id(), [&] { return RunKit(ReadNameOfTarget, Global(), {target}); }},
            {"kit_never_set", k_never.Id(), [&] { return RunKit(ReadNeverOfTarget, Global(), {target}); }},
            {"phy_speed_x", k_phy_speed_x.Id(),
             [&] { return RunKit(ReadPhySpeedOfTarget, Global(), {target}); }},
            {"x", xVar,
             [&] {
                 return RunKit(ReadBuiltinOfTarget, Global(), {target, V(0)});
             }},
            {"object_index", objectIndexVar,
             [&] {
                 return RunKit(ReadBuiltinOfTarget, Global(), {target, V(20)});
             }},
        };
        for (const Read& r : reads) {
            if (r.var < 0) continue;
            V general, read;
            bool generalRaised, kitRaised;
            {
                ScriptErrorSuppressScope quiet;
                GetVariableOfTargetSelfOther(&target, r.var, WholeValueIndex, &general, nullptr, nullptr);
                generalRaised = quiet.Raised();
            }
            {
                ScriptErrorSuppressScope quiet;
                read = r.kit();
                kitRaised = quiet.Raised();
            }
            const std::string at = what + " " + r.name;
            EXPECT_EQ(kitRaised, generalRaised) << at;
            EXPECT_EQ(read.Kind(), general.Kind() == KIND_UNSET ? KIND_UNDEFINED : general.Kind()) << at;
            if (general.Kind() != KIND_UNSET) {
                EXPECT_EQ(read.v64, general.v64) << at;
            }
        }
    };
    compare(ref(kWallId), "live");
    compare(ref(kWallId), "live, found before");
    compare(ref(made), "made");
    compare(ref(kWallId + static_cast<int32_t>(kInstanceIdMemoSize)), "no instance, wall's entry");
    compare(ref(kWall), "object index");
    wall->flags |= INST_DESTROY_PENDING;
    compare(ref(kWallId), "destroy pending");
    wall->flags &= ~INST_DESTROY_PENDING;
    CallBuiltinNamed("instance_destroy", {ref(made)});
    compare(ref(made), "destroyed");
    compare(ref(made + static_cast<int32_t>(kInstanceIdMemoSize)), "no instance, destroyed one's entry");
    compare(ref(kWallId), "live again");
    EXPECT_EQ(RunKit(ReadMarkOfTarget, Global(), {ref(kWallId)}).Real(), 6);
    // An instance with a body: its physics variables are numbers read by their getters.
    const int32_t body = MakeBody();
    SetInstanceVar(body, "phy_speed_x", 1.25);
    ASSERT_EQ(RunKit(ReadPhySpeedOfTarget, Global(), {ref(body)}).Kind(), KIND_NUMBER);
    compare(ref(body), "a body");
    compare(ref(body), "a body, found before");
    CallBuiltinNamed("instance_destroy", {ref(body)});
    compare(ref(body), "a body destroyed");
}

kit::Var k_written[] = {kit::Var{"x"}, kit::Var{"image_angle"}, kit::Var{"phy_speed_x"},
                        kit::Var{"phy_position_x"}, kit::Var{"id"}};
KIT_ROUTINE(WriteBuiltinOfSelf) {
    KIT_BEGIN("kwl_Script_kit_write_builtin_of_self", 2);
    K.SetSelf(k_written[kit::Val(K.Arg(0)).Int()], K.Arg(1));
    return K.Return();
}

// Self's built-in variables written through the kit run their setters as the general write does: on an
// instance with a body and on one without, variables with setters (plain, image, physics) and one without
// (`id`), with a number, a string and undefined: the same value read back and the same error raised.
TEST_F(Library, KitWritesOfBuiltinVariablesMatchTheGeneralWrite) {
    const int32_t body = MakeBody();
    V text;
    NewStringValue(&text, "7");
    const V values[] = {V(2.5), text, U};
    const double wallX = InstanceVar(kWallId, "x").Real(),
                 wallAngle = InstanceVar(kWallId, "image_angle").Real();
    for (const int32_t target : {body, kWallId}) {
        CInstance* instance = g_WithInstances.findInstance(target);
        ASSERT_NE(instance, nullptr);
        for (size_t n = 0; n < std::size(k_written); ++n) {
            const int32_t id = k_written[n].Id();
            for (size_t v = 0; v < std::size(values); ++v) {
                SCOPED_TRACE(testing::Message() << target << " " << k_written[n].Text() << " value " << v);
                std::string raised[2];
                V left[2];
                for (int path = 0; path < 2; ++path) {
                    if (id != Variable_FindOrAdd("id")) {
                        ScriptErrorSuppressScope quiet; // a body's variable on the wall, which has none
                        SetInstanceVar(target, k_written[n].Text(), 1.5);
                    }
                    ThrowingErrors throwing;
                    try {
                        if (path == 0) {
                            RunKit(WriteBuiltinOfSelf, instance, {V(static_cast<double>(n)), values[v]});
                        } else {
                            V copy = values[v];
                            SetVariableOnTarget(SelfObject(instance), id, WholeValueIndex, &copy);
                        }
                    } catch (const KitThrown& t) {
                        raised[path] = t.message;
                    }
                    left[path] = InstanceVar(target, k_written[n].Text());
                }
                EXPECT_EQ(raised[0], raised[1]);
                EXPECT_EQ(left[0].Kind(), left[1].Kind());
                EXPECT_EQ(left[0].v64, left[1].v64);
            }
        }
    }
    EXPECT_NE(InstanceVar(body, "phy_speed_x").Kind(), KIND_UNDEFINED);
    CallBuiltinNamed("instance_destroy", {V(body)});
    SetInstanceVar(kWallId, "x", wallX);
    SetInstanceVar(kWallId, "image_angle", wallAngle);
}

// A name of an instance's float field read on a struct is the struct's member (or missing), on self as
// on a target; on an instance whose object has none of the kit's own members it is the field.
TEST_F(Library, KitReadsOfFloatFieldNamesOnStructsAreMemberReads) {
    V vec = New("Vector2", {1.5, 2.5});
    struct Case {
        size_t name;
        double want; // NaN: the struct has no such member
    } cases[] = {{0, 1.5}, {1, 2.5}, {2, kNaN}, {20, kNaN}};
    for (const Case& c : cases) {
        const char* name = k_builtins[c.name].Text();
        V general = Member(vec, name);
        V onSelf = RunKit(ReadBuiltinOfSelf, AsSelf(vec.pObj), {V(static_cast<double>(c.name))});
        V onTarget = RunKit(ReadBuiltinOfTarget, Global(), {vec, V(static_cast<double>(c.name))});
        for (const V* read : {&onSelf, &onTarget}) {
            if (std::isnan(c.want)) {
                EXPECT_EQ(read->Kind(), KIND_UNDEFINED) << name;
            } else {
                EXPECT_EQ(read->Kind(), KIND_NUMBER) << name;
                EXPECT_EQ(read->val, c.want) << name;
                EXPECT_EQ(read->v64, general.v64) << name;
            }
        }
    }
}

// Self's read of such a name on a struct takes the member where the name's hinted bucket holds it: every
// kind it may hold, each read twice (the first finds the bucket, the second reads there), gives the general
// read's kind and bits, also when the bucket's member is another struct's of a different layout, or the
// struct has none (a value that holds a count, an array, a struct, is left to the general read).
TEST_F(Library, KitSelfReadsOfFloatFieldNamesOnStructsMatchTheGeneralRead) {
    V text;
    NewStringValue(&text, "far");
    const V values[] = {V(1.25), V::Bool(true), text, Array({V(1), V(2)}), Vec(3, 4), U};
    const int32_t xId = k_builtins[0].Id();
    std::vector<V> structs;
    for (const V& value : values) {
        for (bool padded : {false, true}) {
            V s;
            NewStructValue(&s);
            if (padded) { // the member lies elsewhere in this struct's map than in the others'
                for (int i = 0; i < 6; ++i) {
                    V filler(static_cast<double>(i));
                    const std::string name = "kit_test_padding" + std::to_string(i);
                    SetVariableOnTarget(s.pObj, Variable_FindOrAdd(name.c_str()), WholeValueIndex, &filler);
                }
            }
            V copy = value;
            SetVariableOnTarget(s.pObj, xId, WholeValueIndex, &copy);
            structs.push_back(s);
        }
    }
    V bare;
    NewStructValue(&bare);
    structs.push_back(bare);
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < structs.size(); ++i) {
            const V& s = structs[i];
            V general = Member(s, "x");
            for (int read = 0; read < 2; ++read) {
                V got = RunKit(ReadBuiltinOfSelf, AsSelf(s.pObj), {V(0.0)});
                EXPECT_EQ(got.Kind(), general.Kind()) << "struct " << i << " read " << read;
                if (got.Kind() == KIND_NUMBER || got.Kind() == KIND_BOOL) {
                    EXPECT_EQ(got.v64, general.v64) << "struct " << i << " read " << read;
                } else if (got.Kind() != KIND_UNDEFINED) {
                    EXPECT_TRUE(ValueEquals(got, general)) << "struct " << i << " read " << read;
                }
            }
        }
    }
}

KIT_ROUTINE(RemainderOf) {
    KIT_BEGIN("kwl_Script_kit_remainder_of", 2);
    return K.Return(kit::Mod(K.Arg(0), K.Arg(1)));
}

// The kit's `mod` gives the general operator's result, bit for bit and kind for kind, or its error: whole
// and fractional numbers of either sign, signed zeros, infinities, NaN, numbers past 2^53, a zero or NaN
// divisor (the error), and operands of other kinds.
TEST_F(Library, KitRemaindersMatchTheGeneralOperator) {
    ThrowingErrors throwing;
    V text;
    NewStringValue(&text, "7");
    const std::pair<V, V> cases[] = {
        {7.5, 2},
        {-7.5, 2},
        {7, -3},
        {-7, 3},
        {-0.0, 5},
        {6, 3},
        {-6, 3},
        {5, 0},
        {5, -0.0},
        {5, kNaN},
        {kNaN, 3},
        {kInf, 3},
        {3, kInf},
        {3, -kInf},
        {1e300, 7},
        {9007199254740993.0, 10},
        {0.3, 0.1},
        // A fractional part (the divisor 1): signs, zeros, tiny and large numbers, the 2^53 edge.
        {7.25, 1},
        {-7.25, 1},
        {-0.5, 1},
        {-0.0, 1},
        {-3, 1},
        {5e-324, 1},
        {-5e-324, 1},
        {4503599627370495.5, 1},
        {-4503599627370495.5, 1},
        {9007199254740991.0, 1},
        {9007199254740992.0, 1},
        {-1e300, 1},
        {kInf, 1},
        {-kInf, 1},
        {kNaN, 1},
        {0.75, 1.0000000000000002},
        {V::Bool(true), 2},
        {7, V::Bool(true)},
        {text, 4},
        {9, text},
        {U, 2},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const V &a = cases[i].first, &b = cases[i].second;
        const std::string kit = Outcome([&] { return RunKit(RemainderOf, Global(), {a, b}); });
        const std::string general = Outcome([&] {
            RValue r = ValueMod(a, b);
            V out(r);
            FreeValue(&r);
            return out;
        });
        EXPECT_EQ(kit, general) << i;
    }
}

KIT_ROUTINE(ArithmeticOf) {
    KIT_BEGIN("kwl_Script_kit_arithmetic_of", 3);
    const kit::Val a = K.Arg(0), b = K.Arg(1);
    switch (kit::Val(K.Arg(2)).Int()) {
    case 0:
        return K.Return(a + b);
    case 1:
        return K.Return(a - b);
    case 2:
        return K.Return(a * b);
    case 3:
        return K.Return(a / b);
    default: {
        // Temporaries of each operator taken by the next, as a routine's lines chain them (in this order:
        // an error names the first operator that raises).
        const kit::Val sum = a + b;
        const kit::Val difference = a - b;
        return K.Return(sum * difference / b);
    }
    }
}

// What a result is, for comparing the kit's with the general operators': its kind and payload (a string's
// text, not its address) or the error's text.
std::string ResultOutcome(const std::function<V()>& call) {
    try {
        const V r = call();
        if (r.Kind() == KIND_STRING) return "string: " + std::string(r.pString->text);
        return "kind " + std::to_string(r.Kind()) + ": " + std::to_string(r.v64);
    } catch (const KitThrown& t) {
        return "error: " + t.message;
    }
}

// The kit's + - * / give the general operators' results, kind for kind and bit for bit, or their errors:
// numbers with NaN, infinities and signed zeros, booleans, int32 and int64 operands, strings (joined by +,
// an error with the others), undefined, and the chain of temporaries. The strings' references come back
// to what they were: every temporary is released once, also when an operator raises.
TEST_F(Library, KitArithmeticMatchesTheGeneralOperators) {
    ThrowingErrors throwing;
    V text, digits, i32, i64;
    NewStringValue(&text, "ab");
    NewStringValue(&digits, "12");
    i32.kind = KIND_INT32;
    i32.v32 = 7;
    i64.kind = KIND_INT64;
    i64.v64 = (int64_t{1} << 53) + 1;
    const std::pair<V, V> cases[] = {
        {1.5, 2},
        {-0.0, 0.0},
        {5, 0},
        {-5, 0},
        {0, 0},
        {kNaN, 1},
        {kInf, kInf},
        {kInf, -kInf},
        {1e308, 1e308},
        {V::Bool(true), 2},
        {3, V::Bool(false)},
        {i32, 2},
        {2, i32},
        {i64, 1},
        {i64, i64},
        {i64, 0.5},
        {text, text},
        {text, digits},
        {text, 1},
        {1, text},
        {digits, 3},
        {U, 1},
        {1, U},
        {U, U},
        {text, U},
    };
    const int32_t textRefs = text.pString->refcount, digitRefs = digits.pString->refcount;
    using Op = RValue (*)(const RValue&, const RValue&);
    const Op ops[] = {ValueAdd, ValueSub, ValueMul, ValueDiv};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const V &a = cases[i].first, &b = cases[i].second;
        for (int op = 0; op <= 4; ++op) {
            const std::string kit = ResultOutcome([&] {
                return RunKit(ArithmeticOf, Global(), {a, b, static_cast<double>(op)});
            });
            const std::string general = ResultOutcome([&] {
                auto take = [](RValue r) {
                    V out(r);
                    FreeValue(&r);
                    return out;
                };
                if (op < 4) return take(ops[op](a, b));
                const V sum = take(ValueAdd(a, b));
                const V difference = take(ValueSub(a, b));
                const V product = take(ValueMul(sum, difference));
                return take(ValueDiv(product, b));
            });
            EXPECT_EQ(kit, general) << "case " << i << ", operator " << op;
        }
    }
    EXPECT_EQ(text.pString->refcount, textRefs);
    EXPECT_EQ(digits.pString->refcount, digitRefs);
}

// The kit's orderings and equalities of two numbers are the general comparison's, at the epsilon's
// edges, with infinities, signed zeros and NaN, and at other epsilons (0.5 lies exactly one epsilon from 0
// and 1; at 0 a NaN difference lies within the epsilon).
TEST_F(Library, KitOrderingsOfNumbersMatchTheGeneralComparison) {
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {0.0,     -0.0,  0.5,    1.0, 1.0 + 0.00001, 1.0 - 0.00001, 1.00002,
                             0.99998, 1e300, -1e300, inf, -inf,          kNaN,          -kNaN};
    const double saved = g_CompareEpsilon;
    for (double epsilon : {saved, 0.00000000001, 0.5, 0.0}) {
        g_CompareEpsilon = epsilon;
        for (double a : values) {
            for (double b : values) {
                const kit::Val x = a, y = b;
                const V p = a, q = b;
                EXPECT_EQ(x == y, ValueEquals(p, q)) << a << " == " << b << " at " << epsilon;
                EXPECT_EQ(x != y, ValueNotEquals(p, q)) << a << " != " << b << " at " << epsilon;
                EXPECT_EQ(x < y, ValueLess(p, q)) << a << " < " << b << " at " << epsilon;
                EXPECT_EQ(x <= y, ValueLessEqual(p, q)) << a << " <= " << b << " at " << epsilon;
                EXPECT_EQ(x > y, ValueGreater(p, q)) << a << " > " << b << " at " << epsilon;
                EXPECT_EQ(x >= y, ValueGreaterEqual(p, q)) << a << " >= " << b << " at " << epsilon;
            }
        }
    }
    g_CompareEpsilon = saved;
}

// The kit's == and != of any two values are the general comparison's (its answer or its error): numbers
// (NaN, signed zeros, within the epsilon), references of one instance and of others, of another kind of
// reference, and with flag bits in the kind word, 64-bit and 32-bit integers, booleans, undefined, null, a
// string, an array and a struct, each against every other. The strings' references come back to what
// they were.
TEST_F(Library, KitEqualitiesOfEveryKindMatchTheGeneralComparison) {
    ThrowingErrors throwing;
    V post, post2, wall, other, flagged, flaggedNumber, i32, i64, text, null;
    InitRefValue(&post, REF_INSTANCE, kPostId);
    InitRefValue(&post2, REF_INSTANCE, kPostId);
    InitRefValue(&wall, REF_INSTANCE, kWallId);
    InitRefValue(&other, REF_INSTANCE + 1, kPostId);
    flagged = post;
    flagged.kind |= 0x01000000u;
    flaggedNumber = V(1.0);
    flaggedNumber.kind |= 0x01000000u;
    i32.kind = KIND_INT32;
    i32.v32 = kPostId;
    i64.kind = KIND_INT64;
    i64.v64 = kPostId;
    NewStringValue(&text, "ab");
    null.kind = KIND_NULL;
    const V values[] = {post,
                        post2,
                        wall,
                        other,
                        flagged,
                        V(1.0),
                        V(1.0 + 1e-12),
                        V(-0.0),
                        V(0.0),
                        kNaN,
                        kInf,
                        i32,
                        i64,
                        text,
                        U,
                        null,
                        Array({1}),
                        Vec(1, 2),
                        V::Bool(true),
                        flaggedNumber,
                        V(static_cast<double>(kPostId))};
    const int32_t refs = text.pString->refcount;
    for (size_t i = 0; i < std::size(values); ++i) {
        for (size_t j = 0; j < std::size(values); ++j) {
            const V &a = values[i], &b = values[j];
            const kit::Val x = a, y = b;
            const std::string kitEq = ResultOutcome([&] { return V(V::Bool(x == y)); });
            const std::string kitNe = ResultOutcome([&] { return V(V::Bool(x != y)); });
            const std::string generalEq = ResultOutcome([&] { return V(V::Bool(ValueEquals(a, b))); });
            const std::string generalNe = ResultOutcome([&] { return V(V::Bool(ValueNotEquals(a, b))); });
            EXPECT_EQ(kitEq, generalEq) << i << " == " << j;
            EXPECT_EQ(kitNe, generalNe) << i << " != " << j;
        }
    }
    EXPECT_EQ(text.pString->refcount, refs);
}

// ---- the kit's boxed builtin calls ------------------------------------------------------------------

kit::Builtin k_ds_list_size{"ds_list_size"};

KIT_ROUTINE(ListSize) {
    KIT_BEGIN("kwl_Script_kit_list_size", 1);
    return K.Return(K.Call(k_ds_list_size, K.Arg(0)));
}

// What a stand-in builtin saw: the builtin its errors would name and its argument count.
const BuiltinFunctionEntry* g_SeenCurrent = nullptr;
int g_SeenArgc = -1;
struct LeftTheBuiltin {};
void StandIn(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    g_SeenCurrent = g_CurrentBuiltin;
    g_SeenArgc = argc;
    InitReal(&result, 7);
    if (args[0].Kind() == KIND_STRING && args[0].pString->text[0] == 't') throw LeftTheBuiltin{};
}

// A routine's boxed builtin call runs the routine the table holds at the time of the call, as the builtin
// its errors name, and the previous one is current again after it, also when an exception leaves the
// builtin; the call's own copy of a string goes with the call either way. With the profiler on, the call
// is counted in the builtin's section.
TEST_F(Library, KitBoxedCallsRunTheTablesRoutineAsTheCurrentBuiltin) {
    const int32_t index = Builtin("ds_list_size");
    ASSERT_GE(index, 0);
    const TRoutine original = g_BuiltinFunctions[index].routine;
    struct Restore {
        TRoutine routine;
        ~Restore() { ReplaceBuiltinFunction("ds_list_size", routine); }
    } restore{original};
    V list = CallBuiltinNamed("ds_list_create", {});
    CallBuiltinNamed("ds_list_add", {list, 1, 2, 3});
    EXPECT_EQ(RunKit(ListSize, Global(), {list}).Real(), 3);

    ReplaceBuiltinFunction("ds_list_size", StandIn);
    const BuiltinFunctionEntry* before = g_CurrentBuiltin;
    V kept, thrown;
    NewStringValue(&kept, "kept");
    NewStringValue(&thrown, "thrown");
    const int32_t keptRefs = kept.pString->refcount, thrownRefs = thrown.pString->refcount;
    EXPECT_EQ(RunKit(ListSize, Global(), {kept}).Real(), 7);
    EXPECT_EQ(g_SeenCurrent, &g_BuiltinFunctions[index]);
    EXPECT_EQ(g_SeenArgc, 1);
    EXPECT_EQ(g_CurrentBuiltin, before);
    EXPECT_EQ(kept.pString->refcount, keptRefs);
    g_SeenCurrent = nullptr;
    EXPECT_THROW(RunKit(ListSize, Global(), {thrown}), LeftTheBuiltin);
    EXPECT_EQ(g_SeenCurrent, &g_BuiltinFunctions[index]);
    EXPECT_EQ(g_CurrentBuiltin, before);
    EXPECT_EQ(thrown.pString->refcount, thrownRefs);

    ReplaceBuiltinFunction("ds_list_size", original);
    const std::string report = ::testing::TempDir() + "/kit_boxed_profile.txt";
    CProfiler::Init(report.c_str(), 0);
    CProfiler::BeginFrame();
    CProfiler::BeginFrameSection();
    ASSERT_TRUE(ProfilerActive);
    const double size = RunKit(ListSize, Global(), {list}).Real();
    CProfiler::EndFrameSection();
    CProfiler::EndFrame();
    int32_t count = 0;
    const ProfileNode* nodes = CProfiler::Nodes(&count);
    uint64_t calls = 0;
    for (int32_t n = 0; n < count; ++n)
        if (nodes[n].key == static_cast<uint32_t>(index)) calls += nodes[n].calls;
    CProfiler::Shutdown();
    std::remove(report.c_str());
    EXPECT_EQ(size, 3);
    EXPECT_EQ(calls, 1u);
    CallBuiltinNamed("ds_list_destroy", {list});
}

// ---- a with over an object, against the instance walk ------------------------------------------------

// What the instance walk finds for an object (the live instances of its list, then the pending object
// changes and reactivations that make one of its instances), in the order a with visits them: the last
// found first.
std::vector<CInstance*> WalkedForWith(int32_t object) {
    std::vector<CInstance*> found;
    g_VariableInstances.forEachInstance(
        object, true,
        [](ZPObjectBase* i, void* ctx) {
            static_cast<std::vector<CInstance*>*>(ctx)->push_back(reinterpret_cast<CInstance*>(i));
        },
        &found);
    return {found.rbegin(), found.rend()};
}

std::vector<CInstance*> WithVisits(int32_t object) {
    std::vector<CInstance*> visited;
    CInstance* self = Global();
    CInstance* other = Global();
    const V target = object;
    for (WithLoop with(self, other, target); with.Next();)
        visited.push_back(self);
    return visited;
}

// A with over an object runs for the instances the walk finds, also when it reads the object's list from
// what an earlier with kept: after instances are made, destroyed, deactivated and reactivated, and changed
// into another object (pending and settled), over an object with a child object and over the others. The
// fixture's own instances are left as they were.
TEST_F(Library, KitWithOverAnObjectVisitsWhatTheInstanceWalkFinds) {
    const V post = kPost;
    auto make = [&](double x) { return CallBuiltinNamed("instance_create_depth", {x, 20, 0, post}).Real(); };
    auto destroy = [](double id) { CallBuiltinNamed("instance_destroy", {id}); };
    const double made = make(170), changing = make(180);
    double later = -1;
    std::vector<double> many;
    struct Step {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"as they are", [] {}},
        {"again", [] {}},
        {"an instance made", [&] { later = make(175); }},
        {"an instance destroyed", [&] { destroy(made); }},
        {"an instance deactivated", [] { CallBuiltinNamed("instance_deactivate_object", {kFarWallId}); }},
        {"the deactivation settled", [] { Run_ProcessDeferred(); }},
        {"reactivated", [] { CallBuiltinNamed("instance_activate_object", {kFarWallId}); }},
        {"the reactivation settled", [] { Run_ProcessDeferred(); }},
        {"an object change pending",
         [&] { Instance_ChangeTo(FindInstanceById(static_cast<int32_t>(changing)), kWall, false); }},
        {"the change settled", [] { Run_ProcessDeferred(); }},
        {"the changed instance destroyed", [&] { destroy(changing); }},
        // More than a with's list has room for at first.
        {"seventy instances made",
         [&] {
             for (int i = 0; i < 70; ++i)
                 many.push_back(make(200 + i));
         }},
        {"every other one destroyed",
         [&] {
             for (size_t i = 0; i < many.size(); i += 2)
                 destroy(many[i]);
         }},
        {"the rest destroyed",
         [&] {
             for (size_t i = 1; i < many.size(); i += 2)
                 destroy(many[i]);
         }},
    };
    for (const Step& step : steps) {
        step.change();
        for (int32_t object : {kWall, kFarWall, kPost, kBody}) {
            const std::vector<CInstance*> walked = WalkedForWith(object);
            EXPECT_EQ(WithVisits(object), walked) << step.what << ", object " << object;
            EXPECT_EQ(WithVisits(object), walked) << step.what << ", object " << object << ", once more";
        }
    }
    EXPECT_EQ(WalkedForWith(kWall).size(), 1u);
    EXPECT_EQ(WalkedForWith(kFarWall).size(), 3u); // the far wall, the post and the post made later

    // Instances made and destroyed inside the body: the with runs for those found when it began, the
    // destroyed ones too, and none made in it.
    const double first = make(185), second = make(190);
    const std::vector<CInstance*> before = WalkedForWith(kFarWall);
    ASSERT_EQ(before.size(), 5u);
    ASSERT_EQ(before[0]->id, static_cast<int32_t>(second));
    std::vector<CInstance*> visited;
    double inside = -1;
    CInstance* self = Global();
    CInstance* other = Global();
    const V farWall = kFarWall;
    for (WithLoop with(self, other, farWall); with.Next();) {
        visited.push_back(self);
        if (visited.size() == 1) {
            destroy(first);
            inside = make(195);
        }
    }
    EXPECT_EQ(visited, before);
    const std::vector<CInstance*> after = WalkedForWith(kFarWall);
    EXPECT_EQ(WithVisits(kFarWall), after);
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(after[0]->id, static_cast<int32_t>(inside));
    for (double id : {second, inside, later})
        destroy(id);
    EXPECT_EQ(WithVisits(kFarWall), WalkedForWith(kFarWall));
    EXPECT_EQ(WalkedForWith(kFarWall).size(), 2u);
}

// ---- a walk's reads while its steps ask for the instances ahead ---------------------------------------

kit::Var k_walkLead{"kit_walk_lead"}, k_walkX{"x"}, k_walkNext{"kit_walk_next"};

// What a walk's body read of each instance it visited, through the kit and through the general read, and
// an instance its first pass destroys (one it visits later, which the steps ahead read).
struct WalkReads {
    std::vector<CInstance*> visited;
    std::vector<std::string> kit, general;
    double destroyFirst = -1;
};
WalkReads* g_walkReads = nullptr;

std::string Shown(const RValue& v) {
    if (v.Kind() == KIND_STRING) return "string " + std::string(v.pString->text);
    if (v.Kind() == KIND_STRUCT) return "struct";
    return std::to_string(v.kind) + " " + std::to_string(v.v64);
}

// with (arg0) { lead, x, next }: each name the instance has, read by the kit and then the general way.
KIT_ROUTINE(ReadWhileWalking) {
    KIT_BEGIN("kwl_Script_kit_read_while_walking", 1);
    WalkReads& w = *g_walkReads;
    for (kit::With with(K, K.Arg(0)); with.Next();) {
        if (w.destroyFirst >= 0) {
            CallBuiltinNamed("instance_destroy", {w.destroyFirst});
            w.destroyFirst = -1;
        }
        w.visited.push_back(K.SelfRef());
        ZPObjectBase* object = K.SelfObj();
        for (const kit::Var* name : {&k_walkLead, &k_walkX, &k_walkNext}) {
            if (!IsInstanceBuiltin(object, name->Id()) && !object->OwnMember(name->Id())) continue;
            w.kit.push_back(Shown(K.Self(*name)));
            V out;
            GetVariableOfObject(object, name->Id(), WholeValueIndex, &out, false, false);
            w.general.push_back(Shown(out));
        }
    }
    return K.Return();
}

// A walk's steps ask for the member maps and buckets of the instances ahead from what the body read
// first: over instances whose members lie in other buckets and maps of other sizes (members registered
// in other orders, after many others, none at all), with numbers, a string, a boolean and a struct, one
// instance destroyed ahead of the walk, and whatever bucket the last walk left noted (none, a small one,
// one past every map), the walk visits what the instance walk finds and reads what the general read does.
TEST_F(Library, AWalkReadsWhatTheGeneralReadDoesWhateverItAsksForAhead) {
    auto make = [](double x) { return CallBuiltinNamed("instance_create_depth", {x, 20, 0, kPost}).Real(); };
    auto set = [](double id, const std::string& name, const V& value) {
        V text;
        NewStringValue(&text, name.c_str());
        CallBuiltinNamed("variable_instance_set", {id, text, value});
    };
    auto fill = [&](double id, int count) {
        for (int i = 0; i < count; ++i)
            set(id, "kit_walk_fill" + std::to_string(i), i);
    };
    V text;
    NewStringValue(&text, "a lead");
    const double plain = make(300), grown = make(310), large = make(320), bare = make(330), half = make(340);
    set(plain, "kit_walk_lead", 1);
    set(plain, "kit_walk_next", 2);
    set(grown, "kit_walk_next", 3);
    fill(grown, 30);
    set(grown, "kit_walk_lead", text);
    fill(large, 45);
    set(large, "kit_walk_lead", V::Bool(true));
    set(large, "kit_walk_next", Vec(1, 2));
    set(half, "kit_walk_lead", 5);
    for (const int32_t left : {-1, 0, 3, 1 << 30}) {
        for (const double target : {double{kPost}, double{kFarWall}}) {
            WalkReads w;
            g_walkReads = &w;
            const std::vector<CInstance*> walked = WalkedForWith(static_cast<int32_t>(target));
            g_WithLeadBucket = left;
            RunKit(ReadWhileWalking, Global(), {target});
            EXPECT_EQ(w.visited, walked) << left << " " << target;
            EXPECT_EQ(w.kit, w.general) << left << " " << target;
            EXPECT_GE(w.kit.size(), 13u) << left << " " << target;
        }
    }
    // The first pass destroys an instance the walk visits later (the first made here): it is still visited.
    WalkReads w;
    g_walkReads = &w;
    const std::vector<CInstance*> walked = WalkedForWith(kPost);
    w.destroyFirst = plain;
    RunKit(ReadWhileWalking, Global(), {kPost});
    g_walkReads = nullptr;
    EXPECT_EQ(w.visited, walked);
    EXPECT_EQ(w.kit, w.general);
    for (double id : {grown, large, bare, half})
        CallBuiltinNamed("instance_destroy", {id});
}

// ---- a walk over every instance of an object, as a body's all-pairs loop makes it -----------------

kit::Var k_pairMate{"kit_pair_mate"}, k_pairReach{"kit_pair_reach"}, k_pairY{"y"};
kit::Builtin k_pairDistance{"point_distance"};

// What the pair walk's body made of each instance it visited, through the kit and the general way, and
// what its first pass changes: an instance it visits later destroyed, a member added to another.
struct PairWalk {
    std::vector<std::string> kit, general;
    double destroyFirst = -1, growFirst = -1, deactivateFirst = -1, dropFirst = -1;
    bool createFirst = false;
    std::vector<V> created;
};
PairWalk* g_pairWalk = nullptr;

// The general read of self's member, as compiled code makes it (a missing one reads as undefined).
V GeneralSelf(CInstance* self, const kit::Var& name) {
    V out;
    GetVariableOfObject(SelfObject(self), name.Id(), WholeValueIndex, &out, false, false);
    return out.Kind() == KIND_UNSET ? V() : out;
}

// with (oPost) { mate == arg0, point_distance(x, y, arg1, arg2), reach * 2 }, each line's outcome (its
// value or its error) through the kit and then the general way; last, which of `mate == arg0` and
// `mate != arg0`, either way round, a condition takes.
KIT_ROUTINE(PairWalkOf) {
    KIT_BEGIN("kwl_Script_kit_pair_walk", 3);
    PairWalk& w = *g_pairWalk;
    const kit::Val mate = K.Arg(0), px = K.Arg(1), py = K.Arg(2);
    for (kit::With with(K, kit::Val(kPost)); with.Next();) {
        if (w.destroyFirst >= 0) CallBuiltinNamed("instance_destroy", {w.destroyFirst});
        if (w.growFirst >= 0) {
            V name;
            NewStringValue(&name, "kit_pair_reach");
            CallBuiltinNamed("variable_instance_set", {w.growFirst, name, 4});
        }
        if (w.dropFirst >= 0) {
            V name;
            NewStringValue(&name, "kit_pair_mate");
            CallBuiltinNamed("variable_struct_remove", {w.dropFirst, name});
        }
        if (w.deactivateFirst >= 0) CallBuiltinNamed("instance_deactivate_object", {w.deactivateFirst});
        if (w.createFirst) w.created.push_back(CallBuiltinNamed("instance_create_depth", {5, 6, 0, kPost}));
        w.destroyFirst = w.growFirst = w.deactivateFirst = w.dropFirst = -1;
        w.createFirst = false;
        w.kit.push_back(ResultOutcome([&] { return V(V::Bool(K.Self(k_pairMate) == mate)); }) + " | " +
                        ResultOutcome([&] {
                            return V(K.Call(k_pairDistance, K.Self(k_walkX), K.Self(k_pairY), px, py));
                        }) +
                        " | " + ResultOutcome([&] { return V(K.Self(k_pairReach) * kit::Val(2)); }) + " | " +
                        ResultOutcome([&] { return V(V::Bool(K.Self(k_pairMate) != mate)); }) + " | " +
                        ResultOutcome([&] {
                            // The distance first, as the general line measures it first: C++ leaves the
                            // order of a comparison's operands open, and either may fail.
                            const kit::Val d =
                                K.Call(k_pairDistance, K.Self(k_walkX), K.Self(k_pairY), px, py);
                            return V(V::Bool(d < K.Self(k_pairReach) * kit::Val(2)));
                        }) +
                        " | " + ResultOutcome([&] {
                            // The owner compares as a body's conditions test them, either way round.
                            double taken = 0;
                            if (K.Self(k_pairMate) == mate) taken += 1;
                            if (mate == K.Self(k_pairMate)) taken += 2;
                            if (K.Self(k_pairMate) != mate) taken += 4;
                            if (mate != K.Self(k_pairMate)) taken += 8;
                            return V(taken);
                        }));
        w.general.push_back(
            ResultOutcome([&] { return V::Bool(ValueEquals(GeneralSelf(K.SelfRef(), k_pairMate), mate)); }) +
            " | " + ResultOutcome([&] {
                return CallBuiltinNamed("point_distance", {GeneralSelf(K.SelfRef(), k_walkX),
                                                           GeneralSelf(K.SelfRef(), k_pairY), px, py});
            }) +
            " | " + ResultOutcome([&] {
                V two = 2;
                return V(ValueMul(GeneralSelf(K.SelfRef(), k_pairReach), two));
            }) +
            " | " + ResultOutcome([&] {
                return V::Bool(ValueNotEquals(GeneralSelf(K.SelfRef(), k_pairMate), mate));
            }) +
            " | " + ResultOutcome([&] {
                V two = 2;
                const V distance =
                    CallBuiltinNamed("point_distance", {GeneralSelf(K.SelfRef(), k_walkX),
                                                        GeneralSelf(K.SelfRef(), k_pairY), px, py});
                const V reach(ValueMul(GeneralSelf(K.SelfRef(), k_pairReach), two));
                return V::Bool(ValueLess(distance, reach));
            }) +
            " | " + ResultOutcome([&] {
                const V g = GeneralSelf(K.SelfRef(), k_pairMate);
                double taken = 0;
                if (ValueEquals(g, mate)) taken += 1;
                if (ValueEquals(mate, g)) taken += 2;
                if (ValueNotEquals(g, mate)) taken += 4;
                if (ValueNotEquals(mate, g)) taken += 8;
                return V(taken);
            }));
    }
    return K.Return();
}

// A walk over all of an object's instances reading, comparing, measuring and multiplying each one's
// members as the general path does: the mate an instance reference (the same one, another, one under
// another reference code), a number, a 64-bit integer, NaN, undefined, null, a struct or a string; the
// reach a number (NaN, an infinity, -0, a huge one), a string, a boolean, a 32-bit or 64-bit integer,
// null, a struct, an array or missing (each operator's or read's error); the distance from numbers (measured
// in place, infinities too) and from a string (the builtin's error); also when the first pass destroys an
// instance visited later, adds the reach to one that lacked it, deactivates one, removes one's mate, or makes
// a new instance, and instances made before the walk hold their members in other buckets. Strings' references
// come back to what they were.
TEST_F(Library, APairWalkGivesWhatTheGeneralPathGivesOnEveryInstance) {
    ThrowingErrors throwing;
    auto make = [](double x) { return CallBuiltinNamed("instance_create_depth", {x, 20 + x, 0, kPost}); };
    auto set = [](const V& id, const char* name, const V& value) {
        V text;
        NewStringValue(&text, name);
        CallBuiltinNamed("variable_instance_set", {id, text, value});
    };
    V text, other = make(400), array = Array({1, 2}), int64, int32, null, otherRef;
    NewStringValue(&text, "ab");
    int64.kind = KIND_INT64;
    int64.v64 = 100003;
    int32.kind = KIND_INT32;
    int32.v32 = 2;
    null.kind = KIND_NULL;
    InitRefValue(&otherRef, REF_OBJECT, RefValueIndex(&other)); // the same index under another code
    const V mates[] = {other, make(401), 100003, text,     V::Bool(true), int64, kNaN,
                       U,     Vec(1, 2), null,   otherRef, int32,         array};
    const V reaches[] = {3,     text,      V::Bool(true), array, U,     kNaN, -kInf,
                         int64, Vec(3, 4), -0.0,          1e308, int32, null};
    constexpr size_t kMates = std::size(mates), kReaches = std::size(reaches);
    std::vector<V> made;
    for (size_t i = 0; i < 2 * kReaches; ++i) {
        V id = make(410 + static_cast<double>(i));
        if (i % 3 == 1) set(id, "kit_pair_fill", 1); // a member ahead of the others: other buckets
        set(id, "kit_pair_mate", mates[i % kMates]);
        if (i % 5 != 4) set(id, "kit_pair_reach", reaches[i % kReaches]);
        made.push_back(id);
    }
    const V argsOf[][3] = {
        {other, 10, 20}, {other, text, 20}, {text, -0.0, kNaN}, {int64, kInf, 1e300}, {int32, 1e6, -1e6}};
    const int32_t refs = text.pString->refcount;
    // What the first pass changes in an instance the walk visits later (the walk starts at the last made).
    // The mate removed is a 64-bit integer, so the text's count stays what it was.
    struct Change {
        const char* what;
        void (*apply)(PairWalk& w, const std::vector<V>& made);
    } changes[] = {
        {"nothing", [](PairWalk&, const std::vector<V>&) {}},
        {"one destroyed, a member added to another",
         [](PairWalk& w, const std::vector<V>& m) {
             w.destroyFirst = m[1].Real();
             w.growFirst = m[4].Real();
         }},
        {"one deactivated", [](PairWalk& w, const std::vector<V>& m) { w.deactivateFirst = m[2].Real(); }},
        {"a member removed", [](PairWalk& w, const std::vector<V>& m) { w.dropFirst = m[5].Real(); }},
        {"an instance created", [](PairWalk& w, const std::vector<V>&) { w.createFirst = true; }},
    };
    for (const Change& change : changes) {
        for (const auto& args : argsOf) {
            SCOPED_TRACE(change.what);
            PairWalk w;
            g_pairWalk = &w;
            change.apply(w, made);
            RunKit(PairWalkOf, Global(), {args[0], args[1], args[2]});
            g_pairWalk = nullptr;
            ASSERT_GE(w.kit.size(), 2 * kReaches);
            for (size_t i = 0; i < w.kit.size(); ++i)
                EXPECT_EQ(w.kit[i], w.general[i]) << "pass " << i;
            EXPECT_EQ(text.pString->refcount, refs);
            for (const V& id : w.created)
                CallBuiltinNamed("instance_destroy", {id});
            CallBuiltinNamed("instance_activate_object", {kPost});
        }
    }
    // The removal took the member out (its instance's reads then took the missing member's way).
    V mateName;
    NewStringValue(&mateName, "kit_pair_mate");
    EXPECT_EQ(CallBuiltinNamed("variable_instance_exists", {made[5], mateName}).Real(), 0);
    for (const V& id : made)
        CallBuiltinNamed("instance_destroy", {id});
    for (const V& id : {other, mates[1]})
        CallBuiltinNamed("instance_destroy", {id});
}

// ---- operators on self's member reads --------------------------------------------------------------

kit::Var k_opMember{"kit_op_member"}, k_opX{"x"};

// What each operator on a read of self's member gave through the kit and through the general path.
struct ReadOps {
    std::vector<std::string> kit, general;
};
ReadOps* g_readOps = nullptr;

// Every operator and comparison with a read of self's member (kit_op_member, or x when arg1 is true) on
// the left of arg0, on its right and on both sides, the read's negation, truth and number: each outcome
// (its value or its error) through the kit, then the same operator of the runtime on the general read.
KIT_ROUTINE(ReadOperatorsOf) {
    KIT_BEGIN("kwl_Script_kit_read_operators", 2);
    ReadOps& w = *g_readOps;
    const kit::Var& name = kit::Val(K.Arg(1)).Truth() ? k_opX : k_opMember;
    const kit::Val b = K.Arg(0);
    const V g = GeneralSelf(K.SelfRef(), name);
    auto take = [](RValue r) {
        V out(r);
        FreeValue(&r);
        return out;
    };
    using Bin = RValue (*)(const RValue&, const RValue&);
    using Cmp = bool (*)(const RValue&, const RValue&);
    struct Op {
        std::function<V()> kit, general;
    };
    auto arith = [&](Bin op) { return [&, op](const V& l, const V& r) { return take(op(l, r)); }; };
    auto test = [](Cmp op) { return [op](const V& l, const V& r) { return V(V::Bool(op(l, r))); }; };
    const std::function<V(const V&, const V&)> generals[] = {
        arith(ValueAdd),    arith(ValueSub),        arith(ValueMul), arith(ValueDiv),
        test(ValueEquals),  test(ValueNotEquals),   test(ValueLess), test(ValueLessEqual),
        test(ValueGreater), test(ValueGreaterEqual)};
    const Op ops[] = {
        {[&] { return V(K.Self(name) + b); }, [&] { return generals[0](g, b); }},
        {[&] { return V(b + K.Self(name)); }, [&] { return generals[0](b, g); }},
        {[&] { return V(K.Self(name) + K.Self(name)); }, [&] { return generals[0](g, g); }},
        {[&] { return V(K.Self(name) - b); }, [&] { return generals[1](g, b); }},
        {[&] { return V(b - K.Self(name)); }, [&] { return generals[1](b, g); }},
        {[&] { return V(K.Self(name) - K.Self(name)); }, [&] { return generals[1](g, g); }},
        {[&] { return V(K.Self(name) * b); }, [&] { return generals[2](g, b); }},
        {[&] { return V(b * K.Self(name)); }, [&] { return generals[2](b, g); }},
        {[&] { return V(K.Self(name) * K.Self(name)); }, [&] { return generals[2](g, g); }},
        {[&] { return V(K.Self(name) / b); }, [&] { return generals[3](g, b); }},
        {[&] { return V(b / K.Self(name)); }, [&] { return generals[3](b, g); }},
        {[&] { return V(K.Self(name) / K.Self(name)); }, [&] { return generals[3](g, g); }},
        {[&] { return V(V::Bool(K.Self(name) == b)); }, [&] { return generals[4](g, b); }},
        {[&] { return V(V::Bool(b == K.Self(name))); }, [&] { return generals[4](b, g); }},
        {[&] { return V(V::Bool(K.Self(name) == K.Self(name))); }, [&] { return generals[4](g, g); }},
        {[&] { return V(V::Bool(K.Self(name) != b)); }, [&] { return generals[5](g, b); }},
        {[&] { return V(V::Bool(b != K.Self(name))); }, [&] { return generals[5](b, g); }},
        {[&] { return V(V::Bool(K.Self(name) != K.Self(name))); }, [&] { return generals[5](g, g); }},
        {[&] { return V(V::Bool(K.Self(name) < b)); }, [&] { return generals[6](g, b); }},
        {[&] { return V(V::Bool(b < K.Self(name))); }, [&] { return generals[6](b, g); }},
        {[&] { return V(V::Bool(K.Self(name) < K.Self(name))); }, [&] { return generals[6](g, g); }},
        {[&] { return V(V::Bool(K.Self(name) <= b)); }, [&] { return generals[7](g, b); }},
        {[&] { return V(V::Bool(b <= K.Self(name))); }, [&] { return generals[7](b, g); }},
        {[&] { return V(V::Bool(K.Self(name) > b)); }, [&] { return generals[8](g, b); }},
        {[&] { return V(V::Bool(b > K.Self(name))); }, [&] { return generals[8](b, g); }},
        {[&] { return V(V::Bool(K.Self(name) >= b)); }, [&] { return generals[9](g, b); }},
        {[&] { return V(V::Bool(b >= K.Self(name))); }, [&] { return generals[9](b, g); }},
        // Two reads, one of x (read in place on an instance) and one of the member.
        {[&] { return V(K.Self(k_opX) - K.Self(name)); },
         [&] { return generals[1](GeneralSelf(K.SelfRef(), k_opX), g); }},
        {[&] { return V(V::Bool(K.Self(name) < K.Self(k_opX))); },
         [&] { return generals[6](g, GeneralSelf(K.SelfRef(), k_opX)); }},
        {[&] { return V(-K.Self(name)); }, [&] { return V(-ValueToReal(&g)); }},
        {[&] { return V(K.Self(name).Real()); }, [&] { return V(ValueToReal(&g)); }},
        {[&] { return V(V::Bool(K.Self(name).Truth())); }, [&] { return V(V::Bool(ValueToBool(&g))); }},
        {[&] { return V(kit::Val(K.Self(name))); }, [&] { return g; }},
    };
    for (const Op& op : ops) {
        w.kit.push_back(ResultOutcome(op.kit));
        w.general.push_back(ResultOutcome(op.general));
    }
    return K.Return();
}

// Operators on a read of self's member work on the member's bits where the read finds them and on its
// value otherwise; either way they give what the general operators give the general read, value for
// value or error for error: the member a number (NaN, an infinity, -0), a boolean, a 32-bit or 64-bit
// integer, a string, undefined, null, an instance's reference, an array, a struct or missing, on an
// instance (whose map holds the member in another bucket after other members) and on a struct, under a
// script name and under x (an instance's float field; a struct's member), against numbers, a string,
// undefined, the same reference, another instance's and one of the same index under another code.
// Strings' references come back to what they were.
TEST_F(Library, KitOperatorsOnSelfReadsMatchTheGeneralOperators) {
    ThrowingErrors throwing;
    V text, digits, i32, i64, ref, null;
    NewStringValue(&text, "ab");
    NewStringValue(&digits, "12");
    i32.kind = KIND_INT32;
    i32.v32 = 7;
    i64.kind = KIND_INT64;
    i64.v64 = (int64_t{1} << 53) + 1;
    InitRefValue(&ref, REF_INSTANCE, kPostId);
    null.kind = KIND_NULL;
    const V members[] = {2.5,  -0.0,   kNaN, -kInf, V::Bool(true), i32,           i64,
                         text, digits, U,    null,  ref,           Array({1, 2}), Vec(3, 4)};
    V otherRef, otherCode;
    InitRefValue(&otherRef, REF_INSTANCE, kPostId + 1);
    InitRefValue(&otherCode, REF_OBJECT, kPostId); // the same index under another code
    const V others[] = {1.5, 0.0, kNaN, text, U, ref, otherRef, otherCode};
    const int32_t textRefs = text.pString->refcount, digitRefs = digits.pString->refcount;
    V memberName, fillName;
    NewStringValue(&memberName, "kit_op_member");
    NewStringValue(&fillName, "kit_op_fill");
    V plain = CallBuiltinNamed("instance_create_depth", {50, 60, 0, kPost});
    V shifted = CallBuiltinNamed("instance_create_depth", {70, 80, 0, kPost});
    V bare = CallBuiltinNamed("instance_create_depth", {90, 100, 0, kPost});
    CallBuiltinNamed("variable_instance_set", {shifted, fillName, 1}); // the member in another bucket
    auto run = [&](CInstance* self, bool x, const char* what) {
        for (const V& other : others) {
            ReadOps w;
            g_readOps = &w;
            RunKit(ReadOperatorsOf, self, {other, V::Bool(x)});
            g_readOps = nullptr;
            ASSERT_EQ(w.kit.size(), w.general.size());
            for (size_t i = 0; i < w.kit.size(); ++i)
                EXPECT_EQ(w.kit[i], w.general[i]) << what << ", operator " << i;
        }
    };
    for (size_t m = 0; m < std::size(members); ++m) {
        SCOPED_TRACE("member " + std::to_string(m));
        for (const V* id : {&plain, &shifted}) {
            CallBuiltinNamed("variable_instance_set", {*id, memberName, members[m]});
            run(FindInstanceById(static_cast<int32_t>(id->Real())), false, "instance");
        }
        V vec = Vec(1, 2);
        V copy = members[m];
        SetVariableOnTarget(vec.pObj, k_opMember.Id(), WholeValueIndex, &copy);
        run(AsSelf(vec.pObj), false, "struct");
        copy = members[m];
        SetVariableOnTarget(vec.pObj, k_opX.Id(), WholeValueIndex, &copy);
        run(AsSelf(vec.pObj), true, "struct's x");
        for (const kit::Var* name : {&k_opMember, &k_opX}) { // the struct waits for the collector
            V none;
            SetVariableOnTarget(vec.pObj, name->Id(), WholeValueIndex, &none);
        }
    }
    run(FindInstanceById(static_cast<int32_t>(bare.Real())), false, "missing");
    run(FindInstanceById(static_cast<int32_t>(plain.Real())), true, "instance's x");
    for (const V& id : {plain, shifted, bare})
        CallBuiltinNamed("instance_destroy", {id});
    EXPECT_EQ(text.pString->refcount, textRefs);
    EXPECT_EQ(digits.pString->refcount, digitRefs);
}
} // namespace scripts_library_test

namespace scripts_library_test {

// A compiled routine that writes a new struct into an array the collector already holds as old (here
// array_combine appending to a global's array): the array must be remembered as pointing at the
// young struct, or a young collection frees the struct while the array still holds it (the game's
// decal rings then held recycled structs).
// The routine's result made arg1, then arg0.
KIT_ROUTINE(ReturnTwice) {
    KIT_BEGIN("kwl_Script_kit_return_twice", 2);
    K.Return(K.Arg(1));
    return K.Return(K.Arg(0));
}

// The same with each answer a temporary the routine made (handed over to the result) and a local it holds.
KIT_ROUTINE(ReturnTwiceMade) {
    KIT_BEGIN("kwl_Script_kit_return_twice_made", 2);
    K.Return(kit::Val(K.Arg(1)));
    return K.Return(kit::Val(K.Arg(0)));
}
KIT_ROUTINE(ReturnTwiceHeld) {
    KIT_BEGIN("kwl_Script_kit_return_twice_held", 2);
    const kit::Val first = K.Arg(1), second = K.Arg(0);
    K.Return(first);
    return K.Return(second);
}

// A string made for the answer, which only the result holds, answered again: arg0 + arg0.
KIT_ROUTINE(ReturnTheResultAgain) {
    KIT_BEGIN("kwl_Script_kit_return_the_result_again", 1);
    K.Return(kit::Val(K.Arg(0)) + kit::Val(K.Arg(0)));
    return K.Return(K.Return());
}

// A routine's result is what the general assignment leaves, for every kind it answers and whatever the
// routine made it before, whether it answers an argument as it lies, a temporary or a local: the same bits
// and the same counts taken (the sanitizer build sees a count lost or taken twice).
TEST_F(Library, KitResultsMatchTheGeneralAssignment) {
    V text, before;
    NewStringValue(&text, "answered");
    NewStringValue(&before, "held before");
    const V array = Array({V(1)});
    const V answers[] = {V(2.5), V::Bool(false), text, array, Vec(1, 2), U, InstanceRef(100042)};
    const std::pair<const char*, PFUNC_KWLScript> routines[] = {
        {"as it lies", ReturnTwice}, {"made", ReturnTwiceMade}, {"held", ReturnTwiceHeld}};
    auto counts = [&] { return std::pair{text.pString->refcount, array.pArray->refcount}; };
    for (const auto& [form, routine] : routines) {
        for (size_t a = 0; a < std::size(answers); ++a) {
            for (const V* held : {&U, static_cast<const V*>(&before), &answers[a]}) {
                const auto atStart = counts();
                V general = *held, kit;
                AssignValue(&general, &answers[a]);
                const auto afterGeneral = counts();
                RValue* args[2] = {const_cast<V*>(&answers[a]), const_cast<V*>(held)};
                routine(Global(), Global(), kit, 2, args);
                const auto afterKit = counts();
                EXPECT_EQ(kit.kind, general.kind) << form << " " << a;
                EXPECT_EQ(kit.flags, general.flags) << form << " " << a;
                EXPECT_EQ(kit.v64, general.v64) << form << " " << a;
                EXPECT_EQ(afterKit.first - afterGeneral.first, afterGeneral.first - atStart.first)
                    << form << " " << a;
                EXPECT_EQ(afterKit.second - afterGeneral.second, afterGeneral.second - atStart.second)
                    << form << " " << a;
            }
        }
    }
    const V again = RunKit(ReturnTheResultAgain, Global(), {text});
    ASSERT_EQ(again.Kind(), KIND_STRING);
    EXPECT_STREQ(again.pString->text, "answeredanswered");
    EXPECT_EQ(again.pString->refcount, 1);
}

TEST_F(Library, AnOldArrayKeepsTheYoungStructACompiledRoutineWritesIntoIt) {
    V name, member;
    NewStringValue(&name, "kept_ring");
    NewStringValue(&member, "m");
    CallBuiltinNamed("variable_global_set", {name, Array({})});
    for (int i = 0; i < 3; ++i)
        GCFrameStep(3); // the array survives and moves up to an older generation
    {
        V young = CallBuiltinNamed("@@NewKWLObject@@", {});
        CallBuiltinNamed("variable_struct_set", {young, member, 7});
        Call("array_combine", {GlobalVar("kept_ring"), Array({young})});
    }
    GCFrameStep(0);
    GCWaitForThread(); // what the collection freed is gone before the array is read
    GCProcessDecrefList();
    V kept = CallBuiltinNamed("array_get", {GlobalVar("kept_ring"), 0});
    ASSERT_EQ(kept.Kind(), (uint32_t)KIND_STRUCT);
    EXPECT_EQ(CallBuiltinNamed("variable_struct_get", {kept, member}).Real(), 7);
}

// self.kit_held_young = a new literal {kit_a: arg0}, answered too: a method of an old struct that writes a
// young struct into it.
kit::Var k_held_young{"kit_held_young"};
KIT_ROUTINE(HoldLiteral) {
    KIT_BEGIN("kwl_Script_kit_hold_literal", 2);
    kit::Val made = K.Literal(k_literal, LiteralBody, K.Arg(0));
    K.SetSelf(k_held_young, made);
    return K.Return(made);
}

// An old struct's method (held by the struct itself, or by its old prototype, and made before the struct
// grew old or after it) called through the kit writes a young struct into the struct: a young collection
// keeps the method and the struct it wrote, which only the old struct holds (the barriers of the
// method's store into its holder, of the write and of the result must record what the collector needs:
// the call reads the method where it lies and reports nothing of its own).
TEST_F(Library, AnOldStructKeepsWhatItsMethodsWriteIntoItThroughTheKit) {
    const int32_t fn = Variable_FindOrAdd("kit_fn"), held = Variable_FindOrAdd("kit_held_young");
    struct Case {
        const char* what;
        bool inherited;   // the method lies on the prototype
        bool youngMethod; // the method is made after the holder grew old
    } cases[] = {
        {"own, old method", false, false},
        {"own, young method", false, true},
        {"inherited, old method", true, false},
        {"inherited, young method", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        V target, proto, name;
        NewObjectValue(&target);
        NewObjectValue(&proto);
        if (c.inherited) SetStructPrototype(target.pObj, proto.pObj);
        ZPObjectBase* holder = c.inherited ? proto.pObj : target.pObj;
        NewStringValue(&name, "kit_old_target");
        CallBuiltinNamed("variable_global_set", {name, target});
        auto giveMethod = [&] {
            V method = kit::Scope::Method(HoldLiteral);
            SetVariableOnTarget(holder, fn, WholeValueIndex, &method);
        };
        if (!c.youngMethod) giveMethod();
        for (int i = 0; i < 3; ++i)
            GCFrameStep(3); // the target and its prototype survive and move up to an older generation
        ASSERT_GT(target.pObj->Generation(), 0);
        if (c.youngMethod) giveMethod();
        for (int call = 0; call < 2; ++call) {
            RunKit(CallTarget, Global(), {GlobalVar("kit_old_target"), V(call + 5), U, V::Bool(false)});
            RunKit(MakeLiteral, Global(), {V(0)}); // the literal's method now holds another struct
            GCFrameStep(0);
            GCWaitForThread(); // what the collection freed is gone before the struct is read
            GCProcessDecrefList();
            V kept = GlobalVar("kit_old_target");
            ASSERT_EQ(kept.pObj, target.pObj);
            const RValue* cell = kept.pObj->OwnMember(held);
            ASSERT_NE(cell, nullptr);
            ASSERT_EQ(cell->Kind(), (uint32_t)KIND_STRUCT);
            EXPECT_EQ(Member(*cell, "kit_a").Real(), call + 5);
            const RValue* method = holder->OwnMember(fn);
            ASSERT_NE(method, nullptr);
            EXPECT_NE(CompiledMethodOf(method), nullptr);
        }
    }

    // A routine's result written straight into an old struct's member, the struct named as the container
    // meanwhile (as a general call's result into a member is): the result's report is all the collector
    // hears of it.
    V old, name;
    NewObjectValue(&old);
    NewStringValue(&name, "kit_old_result");
    CallBuiltinNamed("variable_global_set", {name, old});
    for (int i = 0; i < 3; ++i)
        GCFrameStep(3);
    ASSERT_GT(old.pObj->Generation(), 0);
    {
        CurrentContainerScope scope(old.pObj);
        V nine(9);
        RValue* args[1] = {&nine};
        MakeLiteral(Global(), Global(), *old.pObj->GetMemberRef(held), 1, args);
    }
    RunKit(MakeLiteral, Global(), {V(0)});
    GCFrameStep(0);
    GCWaitForThread();
    GCProcessDecrefList();
    const RValue* cell = old.pObj->OwnMember(held);
    ASSERT_NE(cell, nullptr);
    ASSERT_EQ(cell->Kind(), (uint32_t)KIND_STRUCT);
    EXPECT_EQ(Member(*cell, "kit_a").Real(), 9);
}

} // namespace scripts_library_test
