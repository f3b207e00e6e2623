// The sequence playback step: 1,000 playing instances of one looping sequence of 20 graphic tracks,
// each driven by a position and a colour sub-track of four keyframes (linear), stepped one game
// frame at a time (head advance, loop, parameter evaluation, transforms, crossed keyframes).
// "frame_p50_us" and "frame_p99_us" are the median and 99th percentile of one whole frame's step.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>
#include "sequences/sequence_support.h"
#include "Platform/Timing.h"

namespace {

using namespace sequence_test;

kiln::SequenceDesc Busy() {
    kiln::SequenceDesc s;
    s.loopMode = 1;
    s.playbackSpeed = 30;
    s.length = 120;
    for (int t = 0; t < 20; ++t) {
        std::vector<kiln::SequenceKeyframeDesc> pos, col;
        for (int k = 0; k < 4; ++k) {
            pos.push_back(Frame(30.0f * k, 1, {Real(10.0f * k + t, 0), Real(5.0f * k, 1)}));
            kiln::SequenceKeyDesc c;
            c.colour = 0xFF000000u | (0x404040u * static_cast<uint32_t>(k));
            col.push_back(Frame(30.0f * k, 1, {c}));
        }
        kiln::SequenceKeyframeDesc m;
        m.frame = 60;
        kiln::SequenceKeyDesc msg;
        msg.messages = {"half"};
        m.keys = {msg};
        s.messages = {m};
        s.tracks.push_back(
            Track("GraphicTrack", "g", {Frame(0, 120, {Key(0)})},
                  {Track("RealTrack", "position", pos), Track("ColourTrack", "blend_multiply", col)}));
    }
    return s;
}

void BM_SequenceStep(benchmark::State& state) {
    g_FrameRateTimer.SetFrameRate(60);
    std::vector<uint8_t> file = DataFile({Busy()});
    if (!ReadSequences(file)) {
        state.SkipWithError("the sequence was not read");
        return;
    }
    std::vector<std::unique_ptr<Placed>> placed;
    for (int i = 0; i < 1000; ++i) {
        placed.push_back(std::make_unique<Placed>(0));
        placed.back()->Instance()->headPosition = static_cast<float>(i % 120);
    }
    std::vector<double> frames;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (auto& p : placed)
            p->Step();
        frames.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(frames.begin(), frames.end());
    state.counters["instances"] = 1000;
    state.counters["tracks"] = 20;
    state.counters["frame_p50_us"] = frames[frames.size() / 2];
    state.counters["frame_p99_us"] = frames[frames.size() * 99 / 100];
    placed.clear();
    SequenceManager::Reset();
}
BENCHMARK(BM_SequenceStep)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
