// Skeletons: reading the JSON of a 64-bone chain with a crossfading pair of animations, and one
// frame of a posed state (advance with the mix, world transforms, bounding polygons) as instance
// drawing and collision do it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Platform/Timing.h"

namespace {

constexpr int kBones = 64;

std::string ChainJson() {
    std::string bones = R"({"name": "b0"})", slots, skin, sway, curl;
    for (int i = 1; i < kBones; ++i) {
        std::string n = "b" + std::to_string(i), p = "b" + std::to_string(i - 1);
        bones += R"(, {"name": ")" + n + R"(", "parent": ")" + p + R"(", "x": 8})";
        if (i > 1) slots += ", ", skin += ", ", sway += ", ", curl += ", ";
        slots += R"({"name": "s)" + std::to_string(i) + R"(", "bone": ")" + n + R"(", "attachment": "box"})";
        skin +=
            R"("s)" + std::to_string(i) +
            R"(": {"box": {"type": "boundingbox", "vertexCount": 4, "vertices": [0, -2, 8, -2, 8, 2, 0, 2]}})";
        sway += "\"" + n + R"(": {"rotate": [{"time": 0, "value": -10}, {"time": 0.5, "value": 10,
                "curve": [0.6, 10, 0.8, -10]}, {"time": 1, "value": -10}]})";
        curl += "\"" + n + R"(": {"rotate": [{"time": 0, "value": 5}, {"time": 1, "value": 20}],
                "scale": [{"time": 0}, {"time": 1, "x": 1.1}]})";
    }
    return R"({"bones": [)" + bones + R"(], "slots": [)" + slots + R"(], "skins": [{"name": "default",
        "attachments": {)" +
           skin + R"(}}], "animations": {"sway": {"bones": {)" + sway + R"(}}, "curl": {"bones": {)" + curl +
           "}}}}";
}

void BM_SkeletonRead(benchmark::State& state) {
    std::string json = ChainJson();
    for (auto _ : state) {
        CSkeletonSprite s;
        benchmark::DoNotOptimize(s.LoadFromJson(json.data(), json.size()));
    }
}
BENCHMARK(BM_SkeletonRead);

void BM_SkeletonPoseFrame(benchmark::State& state) {
    g_FrameRateTimer.SetFrameRate(60);
    std::string json = ChainJson();
    CSkeletonSprite s;
    s.LoadFromJson(json.data(), json.size());
    CSkeletonInstance k(&s);
    k.SetMix("sway", "curl", 0.5f);
    k.SetMix("curl", "sway", 0.5f);
    float frame = 0;
    int n = 0;
    for (auto _ : state) {
        // Every 45 frames the other animation starts, so mixes are always in play.
        if (++n % 45 == 0) k.SetAnimation(n % 90 == 0 ? "sway" : "curl", true, nullptr);
        frame = frame + 1 >= 60 ? 0 : frame + 1;
        float box[4];
        benchmark::DoNotOptimize(k.ComputeBBox(box, frame, 100, 100, 1, 1, 15));
    }
}
BENCHMARK(BM_SkeletonPoseFrame);

} // namespace
