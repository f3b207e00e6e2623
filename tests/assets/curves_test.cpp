// Animation curves read from the ACRV chunk at start-up: channels found by name and index, every
// channel type evaluated at chosen points against worked values, and curves, channels and points
// made, changed and destroyed by scripts.
#include "Files/Sequence/AnimCurve.h"
#include "assets/assets_support.h"
#include "support/console_capture.h"

namespace assets_test {
namespace {

// Helpers for curve 0 of the test game, the one built by Curves() in the support header. Channel
// looks a channel up by name and Eval runs the evaluating builtin on it.
class Curves : public AssetGameTest {
  protected:
    RValue Channel(const char* name) {
        return Call("animcurve_get_channel", {Ref(kRefCurve, 0), keep(Str(name))});
    }
    double Eval(const RValue& channel, double x) {
        return Number("animcurve_channel_evaluate", {channel, Num(x)});
    }
};

// The "move" channel runs from (0, 0) to (1, 10), so 0.25 gives 2.5, and positions outside 0 to 1
// give the end values. The "offset" channel rises by 5 per unit from (0.2, 1) to (0.6, 3):
// position 0 gives 1 - 0.2 * 5 = 0 and position 1 gives 3 + 0.4 * 5 = 5.
TEST_F(Curves, ChannelsEvaluateToWorkedValues) {
    ErrorCapture errors;
    struct Case {
        const char* channel;
        double x, expected;
    } cases[] = {
        {"move", 0.25, 2.5}, {"move", -1, 0},     {"move", 2, 10}, {"move", -0.5, 0}, {"move", 7, 10},
        {"offset", 0, 0},    {"offset", 1, 5}, // the first and last segments extended
        {"offset", 0.4, 2},  {"arch", 0.5, 0.75}, {"arch", 0, 0},  {"arch", 1, 0},    {"hill", 0.5, 1},
        {"hill", 0, 0},      {"hill", 1, 0},      {"one", 0.9, 7}, // one point: its value everywhere
    };
    for (const Case& c : cases)
        EXPECT_NEAR(Eval(Channel(c.channel), c.x), c.expected, 1e-6) << c.channel << " at " << c.x;
    RValue hill = Channel("hill");
    EXPECT_NEAR(Eval(hill, 0.25), Eval(hill, 0.75), 1e-4) << "symmetric points, symmetric curve";
    EXPECT_GT(Eval(hill, 0.25), 0.3);
    EXPECT_LT(Eval(hill, 0.25), 1.0);
    EXPECT_EQ(errors.Take(), "");
}

// Evaluating a channel fills its baked samples, whose number depends on type and points. The
// linear channel has just its two points. With 16 iterations, the two segments of "hill" give 2 *
// 16 + 1 = 33, and the single Bezier segment of "arch" gives 33 as well.
TEST_F(Curves, BakedSamplesFollowTheChannelType) {
    CAnimCurve* curve = AnimCurveManager::GetCurve(0);
    ASSERT_NE(curve, nullptr);
    struct Case {
        size_t channel, samples;
    } cases[] = {{0, 2}, {2, 33}, {3, 33}};
    for (const Case& c : cases) {
        CAnimCurveChannel* ch = curve->channels[c.channel];
        AnimCurveChannel_Evaluate(ch, 0.5f);
        EXPECT_EQ(ch->baked.size(), c.samples) << ch->name;
    }
    const std::vector<CurveSample>& hill = curve->channels[3]->baked;
    for (size_t i = 1; i < hill.size(); ++i)
        EXPECT_GE(hill[i].x, hill[i - 1].x) << i;
    EXPECT_EQ(hill.back().x, 1.0f);
    EXPECT_EQ(hill.back().y, 0.0f);
    CCurvePoint* extra = new CCurvePoint();
    extra->posx = 2;
    curve->channels[2]->points.push_back(extra);
    // The point was pushed straight into the vector, not set through the script property, so the
    // change has to be reported before the next evaluation will bake again.
    AnimCurve_MarkChanged(extra);
    AnimCurveChannel_Evaluate(curve->channels[2], 0.5f);
    EXPECT_EQ(curve->channels[2]->baked.size(), 65u) << "three Bezier points: two segments";
    curve->channels[3]->iterations = INT32_MAX; // bounded: no hang, no exhausted memory
    // The iterations field was also written directly; emptying the samples makes the next
    // evaluation produce new ones.
    curve->channels[3]->baked.clear();
    AnimCurveChannel_Evaluate(curve->channels[3], 0.5f);
    EXPECT_LE(curve->channels[3]->baked.size(), (1u << 16) + 1);
    EXPECT_GT(curve->channels[3]->baked.size(), 33u);
}

// The single point has the value 7, yet the result must be 0. The linear channel "one", also with
// a single point, gives its value instead.
TEST_F(Curves, BezierWithOnePointSaysSoAndGivesZero) {
    ConsoleCapture console;
    EXPECT_EQ(Eval(Channel("lonely"), 0.3), 0);
    EXPECT_EQ(console.Debug(), "Cannot evaluate bezier animation curve, a minimum of 2 points is required\n");
}

TEST_F(Curves, ChannelLookupByNameAndIndex) {
    ErrorCapture errors;
    RValue move = Channel("move");
    ASSERT_EQ(move.Kind(), KIND_STRUCT);
    EXPECT_EQ(move.pObj, AnimCurveManager::GetCurve(0)->channels[0]) << "the first of two of that name";
    // Names are compared with case, and a name that is not found gives -1 instead of a struct.
    EXPECT_EQ(Channel("MOVE").val, -1);
    EXPECT_EQ(Number("animcurve_get_channel_index", {Ref(kRefCurve, 0), keep(Str("hill"))}), 3);
    EXPECT_EQ(Number("animcurve_get_channel", {Num(99), Num(0)}), -1);
    EXPECT_EQ(errors.Take(), "") << "an unknown curve number is silent here";
    // Curve 2 is "acSecond", which exists but has no channels, so even index 0 is out of range
    // and, unlike an unknown curve, is reported.
    EXPECT_EQ(Number("animcurve_get_channel", {Ref(kRefCurve, 2), Num(0)}), -1);
    EXPECT_EQ(errors.Take(), "animcurve_get_channel() - specified channel index out of range");
    // The same unknown number that was silent above raises two messages here, first for the
    // reference and then from the builtin itself.
    EXPECT_EQ(Number("animcurve_get", {Num(99)}), -1);
    ASSERT_EQ(errors.messages.size(), 2u);
    EXPECT_NE(errors.messages[0].find("invalid reference to (animcurve) - requested 99"), std::string::npos);
    EXPECT_EQ(errors.messages[1], "animcurve_get() - specified curve not valid");
    errors.messages.clear();
    RValue curve = Call("animcurve_get", {Ref(kRefCurve, 0)});
    // A curve is a struct too, but not a channel: the call reports it and gives 0.
    EXPECT_EQ(Number("animcurve_channel_evaluate", {curve, Num(0.5)}), 0);
    EXPECT_EQ(errors.Take(),
              "animcurvechannel_evaluate() - first parameter is not valid animation curve channel");
    EXPECT_EQ(Number("animcurve_get_channel_index", {curve, Num(0)}), -1);
    EXPECT_EQ(errors.Take(), "animcurve_get_channel() - second parameter must be channel name");
}

// Builds a curve entirely from script calls, changes a point, tries a bad array and destroys the
// curve, checking at each step that evaluation follows the current points.
TEST_F(Curves, ScriptsBuildChangeAndDestroyCurves) {
    ErrorCapture errors;
    RValue curve = Call("animcurve_create");
    ASSERT_EQ(curve.Kind(), KIND_STRUCT);
    // The test game fills slots 0 and 2 and leaves a gap at 1, which the new curve takes.
    EXPECT_EQ(static_cast<CAnimCurve*>(curve.pObj)->index, 1) << "the first empty slot";
    RValue channel = Call("animcurve_channel_new");
    RValue a = Call("animcurve_point_new"), b = Call("animcurve_point_new");
    Set(b, "posx", Num(1));
    Set(b, "value", Num(4));
    Set(channel, "points", keep(Arr({a, b})));
    Set(curve, "channels", keep(Arr({channel})));
    ASSERT_EQ(static_cast<CAnimCurve*>(curve.pObj)->channels.size(), 1u);
    EXPECT_EQ(Get(Item(Get(curve, "channels"), 0), "iterations").val, 16);
    EXPECT_EQ(Get(Item(Get(channel, "points"), 1), "value").val, 4);
    // Point a keeps its defaults and b is (1, 4), so halfway the line gives 2. After b's value
    // becomes 2 it gives 1, which shows that old samples are not reused.
    EXPECT_NEAR(Eval(channel, 0.5), 2, 1e-6);
    Set(b, "value", Num(2)); // the channel bakes again
    EXPECT_NEAR(Eval(channel, 0.5), 1, 1e-6);
    Set(channel, "points", keep(Arr({a, Num(3)})));
    EXPECT_EQ(errors.Take(), "Entry 1 in array passed to points property is not a point");
    EXPECT_NEAR(Eval(channel, 0.5), 1, 1e-6) << "a refused array changes nothing";

    EXPECT_EQ(Number("animcurve_exists", {curve}), 1);
    Call("animcurve_destroy", {curve});
    EXPECT_EQ(Number("animcurve_exists", {curve}), 0);
    // The slot number must stop being valid together with the struct.
    EXPECT_EQ(Number("animcurve_exists", {Num(1)}), 0);
    EXPECT_EQ(Number("animcurve_exists", {Kind(KIND_UNDEFINED)}), 0);
    EXPECT_EQ(errors.Take(), "");
    // Curve 0 came from the data file, so destroying it is refused and it still exists afterwards.
    Call("animcurve_destroy", {Ref(kRefCurve, 0)});
    EXPECT_EQ(errors.Take(), "animcurve_destroy() - can't delete a curve created in the IDE");
    EXPECT_EQ(Number("animcurve_exists", {Ref(kRefCurve, 0)}), 1);
}

} // namespace
} // namespace assets_test
