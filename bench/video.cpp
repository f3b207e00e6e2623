// Video: the work per 1280 x 720 picture, decoded (MPEG-4 part 2, the clip made here from our own
// pictures) and converted to RGBA the way the player does it, then uploaded to the OpenGL device
// (Mesa llvmpipe under SDL's offscreen driver) and waited for; and the player itself running a
// 60-pictures-a-second clip while a 60 Hz frame loop copies and uploads each new picture, with the
// pictures it had to skip as a counter. Times are milliseconds a picture.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include "bench_device.h"
#include "Files/Graphics/Graphics_Device.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics/Graphics_GPUTexture.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_GameChange.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Video/Video_Player.h"
#include "Kilnworks.h"
#include "Platform/Thread.h"
#include "SDL/Graphics_WindowM.h"
#include "videogen/VideoEncode.h"

namespace {

videogen::ClipSpec Spec() {
    videogen::ClipSpec s;
    bool smoke = std::getenv("BENCH_SMOKE") != nullptr;
    s.width = smoke ? 64 : 1280;
    s.height = smoke ? 48 : 720;
    s.frames = smoke ? 6 : 120;
    s.fps = 60;
    s.lossless = false;
    s.audio = false;
    return s;
}

// Written once and removed when the program ends.
struct ClipFile {
    std::string path = "/tmp/kiln_bench_video_" + std::to_string(getpid()) + ".mkv";
    ClipFile() {
        std::string error = videogen::EncodeClip(path, Spec());
        if (!error.empty()) fprintf(stderr, "clip: %s\n", error.c_str());
    }
    ~ClipFile() { unlink(path.c_str()); }
};

const std::string& Clip() {
    static const ClipFile clip;
    return clip.path;
}

// Decode, convert and upload, one picture an iteration (the clip starts over at its end).
void BM_DecodeConvertUpload(benchmark::State& state) {
    const videogen::ClipSpec clipDesc = Spec();
    if (!bench_device::Open(state)) return;
    AVFormatContext* fmt = nullptr;
    avformat_open_input(&fmt, Clip().c_str(), nullptr, nullptr);
    avformat_find_stream_info(fmt, nullptr);
    const AVCodecParameters* par = fmt->streams[0]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, par);
    avcodec_open2(dec, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    std::vector<uint8_t> rgba(static_cast<size_t>(clipDesc.width) * clipDesc.height * 4);
    GPUTexture* t = GPUTexture_Create(clipDesc.width, clipDesc.height, 0, 0, SURFACE_RGBA8UNORM);
    for (auto _ : state) {
        bool got = false;
        while (!got) {
            if (av_read_frame(fmt, pkt) < 0) {
                av_seek_frame(fmt, 0, 0, AVSEEK_FLAG_BACKWARD);
                avcodec_flush_buffers(dec);
                continue;
            }
            avcodec_send_packet(dec, pkt);
            av_packet_unref(pkt);
            got = avcodec_receive_frame(dec, frame) == 0;
        }
        sws = sws_getCachedContext(sws, frame->width, frame->height,
                                   static_cast<AVPixelFormat>(frame->format), frame->width, frame->height,
                                   AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
        uint8_t* planes[4] = {rgba.data(), nullptr, nullptr, nullptr};
        int strides[4] = {clipDesc.width * 4, 0, 0, 0};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
        GPUTexture_Upload(t, rgba.data(), clipDesc.width, clipDesc.height);
        g_GraphicsDevice->Finish();
    }
    GPUTexture_Free(t);
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    bench_device::Close();
}

// The player on its worker thread while a 60 Hz loop copies and uploads the newest picture.
void BM_PlaybackAt60(benchmark::State& state) {
    const videogen::ClipSpec clipDesc = Spec();
    if (!bench_device::Open(state)) return;
    std::vector<uint8_t> rgba(static_cast<size_t>(clipDesc.width) * clipDesc.height * 4);
    GPUTexture* t = GPUTexture_Create(clipDesc.width, clipDesc.height, 0, 0, SURFACE_RGBA8UNORM);
    int64_t dropped = 0, frames = 0;
    for (auto _ : state) {
        int64_t before = Video_DroppedFrames();
        Video_Open(Clip().c_str());
        auto next = std::chrono::steady_clock::now();
        while (Video_State() != VIDEO_RELEASED && Video_State() != -1) {
            Video_Update();
            if (Video_CopyFrame(rgba.data(), clipDesc.width, clipDesc.height)) {
                GPUTexture_Upload(t, rgba.data(), clipDesc.width, clipDesc.height);
                g_GraphicsDevice->Finish();
            }
            ++frames;
            next += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(next);
        }
        dropped += Video_DroppedFrames() - before;
    }
    Video_Shutdown();
    state.counters["dropped_per_clip"] =
        benchmark::Counter(static_cast<double>(dropped), benchmark::Counter::kAvgIterations);
    state.counters["pictures_per_clip"] = clipDesc.frames;
    state.counters["loop_frames"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
    GPUTexture_Free(t);
    bench_device::Close();
}

} // namespace

BENCHMARK(BM_DecodeConvertUpload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlaybackAt60)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
