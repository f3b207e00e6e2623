/*
 * Plays one video file at a time: a worker thread reads and decodes it with FFmpeg while the
 * Video_* functions steer it and collect the results. Video_Open prepares a Player and starts Run,
 * which paces pictures against a steady clock, leaves the latest one as RGBA in `frame`, and
 * queues converted sound and event names. Video_Update must be called regularly, because it drains
 * those queues into the audio engine and the async events and carries a close through to its end.
 * The two sides meet in atomics, in the data under `lock`, and in `state`, which mostly moves by
 * compare-and-exchange so that neither overwrites the other's change.
 */
#include "Files/Video/Video_Player.h"
#include "Files/Code/Code_Console.h"
#include "Files/IO/IO_AsyncEvents.h"
#include "Files/Sound/AudioQueue.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Support/DS_Registry.h"
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}
#include <dlfcn.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// FFmpeg and the hundred-odd libraries it pulls in are loaded on the first video a game opens, not
// when the runner starts: every start (the runner's, each tool's and test's) would otherwise pay for
// mapping and relocating them, and a machine without them still runs games that show no video.
#define KILN_FFMPEG_FUNCTIONS(X)                                                                             \
    X(avutil, av_channel_layout_default)                                                                     \
    X(avutil, av_dict_free)                                                                                  \
    X(avutil, av_dict_set)                                                                                   \
    X(avutil, av_frame_alloc)                                                                                \
    X(avutil, av_frame_free)                                                                                 \
    X(avutil, av_frame_unref)                                                                                \
    X(avutil, av_log_set_level)                                                                              \
    X(avutil, av_rescale)                                                                                    \
    X(avutil, av_rescale_q)                                                                                  \
    X(avutil, av_strerror)                                                                                   \
    X(avcodec, av_packet_alloc)                                                                              \
    X(avcodec, av_packet_free)                                                                               \
    X(avcodec, av_packet_unref)                                                                              \
    X(avcodec, avcodec_alloc_context3)                                                                       \
    X(avcodec, avcodec_find_decoder)                                                                         \
    X(avcodec, avcodec_flush_buffers)                                                                        \
    X(avcodec, avcodec_free_context)                                                                         \
    X(avcodec, avcodec_open2)                                                                                \
    X(avcodec, avcodec_parameters_to_context)                                                                \
    X(avcodec, avcodec_receive_frame)                                                                        \
    X(avcodec, avcodec_send_packet)                                                                          \
    X(avformat, av_find_best_stream)                                                                         \
    X(avformat, av_guess_frame_rate)                                                                         \
    X(avformat, av_read_frame)                                                                               \
    X(avformat, av_seek_frame)                                                                               \
    X(avformat, avformat_close_input)                                                                        \
    X(avformat, avformat_find_stream_info)                                                                   \
    X(avformat, avformat_open_input)                                                                         \
    X(avformat, avformat_seek_file)                                                                          \
    X(swresample, swr_alloc_set_opts2)                                                                       \
    X(swresample, swr_convert)                                                                               \
    X(swresample, swr_free)                                                                                  \
    X(swresample, swr_get_out_samples)                                                                       \
    X(swresample, swr_init)                                                                                  \
    X(swscale, sws_freeContext)                                                                              \
    X(swscale, sws_getCachedContext)                                                                         \
    X(swscale, sws_scale)

// One pointer per function in the list, typed from the headers. decltype does not evaluate its
// operand, so naming a function there creates no link-time need for the library.
struct FFmpeg {
#define KILN_FFMPEG_POINTER(lib, name) decltype(&::name) name = nullptr;
    KILN_FFMPEG_FUNCTIONS(KILN_FFMPEG_POINTER)
#undef KILN_FFMPEG_POINTER
};

// The libraries by the major versions the headers describe (the ABI the table's types belong to).
#define KILN_FFMPEG_SONAME(lib, MAJOR) "lib" #lib ".so." AV_STRINGIFY(MAJOR)
constexpr const char* kAvutil = KILN_FFMPEG_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR);
constexpr const char* kSwresample = KILN_FFMPEG_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR);
constexpr const char* kSwscale = KILN_FFMPEG_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR);
constexpr const char* kAvcodec = KILN_FFMPEG_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR);
constexpr const char* kAvformat = KILN_FFMPEG_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR);
#undef KILN_FFMPEG_SONAME

// The loaded table, or null with the reason in `why` (the first call tries once; later calls repeat
// its answer). The libraries stay loaded until the process ends.
const FFmpeg* LoadFFmpeg(std::string& why) {
    // Must stay declared before s_table: the initializer below writes it, so it has to exist by
    // then.
    static std::string s_why;
    static const FFmpeg* s_table = []() -> const FFmpeg* {
        static FFmpeg table;
        // The locals bear the library names used in the function list, because KILN_FFMPEG_RESOLVE
        // turns a row's first word into `avutil.handle` and the like. Renaming one breaks the
        // expansion.
        struct Library {
            const char* name;
            void* handle;
        } avutil{kAvutil, nullptr}, swresample{kSwresample, nullptr}, swscale{kSwscale, nullptr},
            avcodec{kAvcodec, nullptr}, avformat{kAvformat, nullptr};
        // The loop stops at the first failure and starts from avutil, which the others build on,
        // so the reason names the lowest library that does not load.
        for (Library* l : {&avutil, &swresample, &swscale, &avcodec, &avformat}) {
            if (!(l->handle = dlopen(l->name, RTLD_NOW | RTLD_LOCAL))) {
                const char* e = dlerror();
                s_why = e ? e : l->name;
                return nullptr;
            }
        }
#define KILN_FFMPEG_RESOLVE(lib, fn)                                                                         \
    table.fn = reinterpret_cast<decltype(table.fn)>(dlsym(lib.handle, #fn));                                 \
    if (!table.fn) {                                                                                         \
        s_why = std::string(#fn) + " is missing from " + lib.name;                                           \
        return nullptr;                                                                                      \
    }
        KILN_FFMPEG_FUNCTIONS(KILN_FFMPEG_RESOLVE)
#undef KILN_FFMPEG_RESOLVE
        return &table;
    }();
    // Empty after a successful load; otherwise the same text on each call, since the load is not
    // tried again.
    why = s_why;
    return s_table;
}

// Set by the first successful load; every player method runs after Player::Open succeeded.
const FFmpeg* ff = nullptr;

// The resampler's output and the play queue made in Video_Update both use this rate; they must
// agree or the sound plays at the wrong speed.
constexpr int32_t kAudioRate = 48000;
constexpr size_t kAudioBytesPerSecond = kAudioRate * 4; // 16-bit stereo
// Two seconds of sound: 48000 * 4 = 192000 bytes a second, so 384000 bytes.
constexpr size_t kAudioBacklogLimit = 2 * kAudioBytesPerSecond;

// The steady clock does not jump when the system time is set, which would otherwise freeze or rush
// the pictures.
int64_t NowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Needs the loaded table, so it may be called only once `ff` is set.
std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ff->av_strerror(code, text, sizeof text);
    return text;
}

// The m_ members need no lock because they have one user at a time: Open before the thread starts,
// the worker while it runs, Release after the join. The volumes, `queue` and `voice` belong to the
// Video_* side and the worker does not touch them. What both sides use is either atomic or guarded
// by `lock`.
class Player {
  public:
    std::atomic<int32_t> state{VIDEO_NEW};
    std::atomic<bool> stop{false}, pauseWanted{false}, loop{false};
    // A seek request in milliseconds, -1 for none. A newer request simply replaces one the worker
    // has not taken yet.
    std::atomic<int64_t> seekMs{-1};
    // Time stamp of the last picture shown or dropped, or the target of the last seek.
    std::atomic<int64_t> positionUs{0};
    std::atomic<int64_t> dropped{0};
    std::atomic<int32_t> width{0}, height{0};
    // Written by Open before the worker exists and not changed afterwards, so it can be a plain
    // integer.
    int64_t durationUs = 0;
    // An applied volume of -1 means the current voice has not been given one, which makes
    // ApplyVolume act on its next call.
    double appliedVolume = -1.0, wantedVolume = 1.0;
    int32_t queue = -1, voice = -1;

    std::mutex lock; // "VIDEOMutex": the frame, the sound waiting for the engine, the events
    std::condition_variable wake;
    std::vector<uint8_t> frame;
    std::vector<std::vector<uint8_t>> sound;
    // The sum of the chunk sizes in `sound`; it has to be reset whenever that queue is emptied.
    size_t soundBytes = 0;
    // Bare pointers, so a posted name must outlive the queue; string literals do.
    std::vector<const char*> events;
    std::thread worker;

    ~Player() { Release(); }
    bool Open(const char* path);
    void Run();
    void Release();
    // Succeeds only if the state is still `from`. When a close request and the worker's resume
    // compete, the loser's exchange fails and the request is not overwritten.
    bool Transition(int32_t from, int32_t to) { return state.compare_exchange_strong(from, to); }
    void Post(const char* type) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(type);
    }
    void Wake() { wake.notify_all(); }

  private:
    AVFormatContext* m_fmt = nullptr;
    AVCodecContext* m_video = nullptr;
    AVCodecContext* m_audio = nullptr;
    int m_videoIndex = -1, m_audioIndex = -1;
    SwsContext* m_sws = nullptr;
    SwrContext* m_swr = nullptr;
    AVFrame* m_decoded = nullptr;
    AVPacket* m_packet = nullptr;
    int64_t m_base = 0;       // clock origin: stream time 0 is shown at m_base (steady micros)
    int64_t m_skipUntil = -1; // after a seek: pictures before the target are decoded, not shown
    int64_t m_frameUs = 40000;
    bool m_shownAny = false;

    // A stop and a pending seek both make the picture in hand obsolete, so the waits end early for
    // either.
    bool Interrupted() const { return stop.load() || seekMs.load() >= 0; }
    // The wait has no condition of its own: it may end early, and a wake sent just before it
    // begins is not seen. Callers therefore re-check in a loop and ask for 5000 microseconds at
    // most, which bounds the delay.
    void Sleep(int64_t micros) {
        std::unique_lock<std::mutex> guard(lock);
        wake.wait_for(guard, std::chrono::microseconds(micros));
    }
    void HoldWhilePaused();
    bool WaitFor(int64_t ptsUs);
    void Seek(int64_t targetUs);
    bool DecodeVideo(AVPacket* packet);
    bool DecodeAudio(AVPacket* packet);
    void Show(const AVFrame* f);
    void Fail(const char* what, int code) {
        DebugConsole->Output("Video decode error (%s): %s\n", what, AvError(code).c_str());
        // A broken stream closes the player as a close request would.
        CloseFromWorker();
    }
    void CloseFromWorker() {
        // Tries the live states in turn rather than storing the new one: a player already in
        // VIDEO_CLOSING must not be set back to VIDEO_CLOSE_REQUESTED.
        for (int32_t from : {VIDEO_STARTING, VIDEO_PLAYING, VIDEO_PAUSED})
            if (Transition(from, VIDEO_CLOSE_REQUESTED)) return;
    }
};

// Stays in place after the video has ended, in state VIDEO_RELEASED, so the size, duration and
// position can still be read until the next Video_Open replaces it.
std::unique_ptr<Player> s_Player;
// Counts over all players of the process, whereas Player::dropped starts at 0 with each one.
std::atomic<int64_t> s_Dropped{0};

// A false return may leave some contexts open; the caller then destroys the Player, and Release
// frees whatever was made.
bool Player::Open(const char* path) {
    std::string why;
    if (!(ff = LoadFFmpeg(why))) {
        DebugConsole->Output("Video: cannot play \"%s\": the video libraries did not load (%s)\n", path,
                             why.c_str());
        return false;
    }
    ff->av_log_set_level(AV_LOG_ERROR);
    // Only local files: a script's path must not reach FFmpeg's network or nested protocols.
    AVDictionary* options = nullptr;
    ff->av_dict_set(&options, "protocol_whitelist", "file", 0);
    // With the prefix, a path that itself looks like a protocol and a colon is still taken as a
    // file name.
    std::string local = std::string("file:") + path;
    int r = ff->avformat_open_input(&m_fmt, local.c_str(), nullptr, &options);
    // Opening leaves the entries it did not use in the dictionary, so it is freed on success and
    // on failure alike.
    ff->av_dict_free(&options);
    if (r < 0) {
        DebugConsole->Output("Video: cannot open \"%s\": %s\n", path, AvError(r).c_str());
        return false;
    }
    if ((r = ff->avformat_find_stream_info(m_fmt, nullptr)) < 0) {
        DebugConsole->Output("Video: no stream information in \"%s\": %s\n", path, AvError(r).c_str());
        return false;
    }
    m_videoIndex = ff->av_find_best_stream(m_fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    m_audioIndex = ff->av_find_best_stream(m_fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (m_videoIndex < 0) {
        DebugConsole->Output("Video: \"%s\" holds no video stream\n", path);
        return false;
    }
    // Returns an opened decoder owned by the caller, or null. avcodec_free_context accepts a null
    // context, so one cleanup serves all three failures.
    auto openCodec = [&](int index) -> AVCodecContext* {
        const AVCodecParameters* par = m_fmt->streams[index]->codecpar;
        const AVCodec* codec = ff->avcodec_find_decoder(par->codec_id);
        if (!codec) return nullptr;
        AVCodecContext* c = ff->avcodec_alloc_context3(codec);
        if (!c || ff->avcodec_parameters_to_context(c, par) < 0 || ff->avcodec_open2(c, codec, nullptr) < 0) {
            ff->avcodec_free_context(&c);
            return nullptr;
        }
        return c;
    };
    const AVCodecParameters* vpar = m_fmt->streams[m_videoIndex]->codecpar;
    // Tested before a decoder is opened; Show tests again, because the size of decoded pictures
    // can differ from what the file declares.
    if (vpar->width <= 0 || vpar->height <= 0 || vpar->width > kVideoMaxWidth ||
        vpar->height > kVideoMaxHeight) {
        DebugConsole->Output("Video: picture size %dx%d of \"%s\" is not supported\n", vpar->width,
                             vpar->height, path);
        return false;
    }
    if (!(m_video = openCodec(m_videoIndex))) {
        DebugConsole->Output("Video: no decoder for the pictures of \"%s\"\n", path);
        return false;
    }
    // Sound is optional. Whenever m_audio ends up null, whether the engine is off, the file is
    // silent or a step below fails, Run discards the sound packets and the pictures still play.
    if (m_audioIndex >= 0 && !g_AudioOff && g_Audio.running) {
        m_audio = openCodec(m_audioIndex);
        AVChannelLayout stereo;
        ff->av_channel_layout_default(&stereo, 2);
        if (m_audio &&
            ff->swr_alloc_set_opts2(&m_swr, &stereo, AV_SAMPLE_FMT_S16, kAudioRate, &m_audio->ch_layout,
                                    m_audio->sample_fmt, m_audio->sample_rate, 0, nullptr) >= 0 &&
            ff->swr_init(m_swr) >= 0) {
        } else {
            DebugConsole->Output("Video: the sound of \"%s\" is not played\n", path);
            ff->avcodec_free_context(&m_audio);
            ff->swr_free(&m_swr);
        }
    }
    width = vpar->width;
    height = vpar->height;
    AVRational rate = ff->av_guess_frame_rate(m_fmt, m_fmt->streams[m_videoIndex], nullptr);
    // The length of one picture in microseconds: 30000/1001 pictures a second gives 1000000 * 1001
    // / 30000, rounded to 33367. Without a usable rate the default of 40000, or 25 a second,
    // stands.
    if (rate.num > 0 && rate.den > 0) m_frameUs = ff->av_rescale(1000000, rate.den, rate.num);
    // FFmpeg gives the duration in microseconds, and an unknown one as a negative value, which
    // becomes 0 here.
    durationUs = m_fmt->duration > 0 ? m_fmt->duration : 0;
    m_decoded = ff->av_frame_alloc();
    m_packet = ff->av_packet_alloc();
    return m_decoded && m_packet;
}

// The join has to come before the frees, since the worker uses these contexts until Run returns.
// Calling it again is harmless: the thread is no longer joinable and each pointer is null by then,
// which is why m_sws is cleared by hand where the other calls clear theirs. Video_Update and the
// destructor both rely on that.
void Player::Release() {
    stop = true;
    Wake();
    if (worker.joinable()) worker.join();
    if (!ff) return; // nothing was opened
    ff->sws_freeContext(m_sws);
    m_sws = nullptr;
    ff->swr_free(&m_swr);
    ff->av_frame_free(&m_decoded);
    ff->av_packet_free(&m_packet);
    ff->avcodec_free_context(&m_video);
    ff->avcodec_free_context(&m_audio);
    ff->avformat_close_input(&m_fmt);
}

// Only a playing video can be held, so a pause asked for during VIDEO_STARTING takes effect after
// the first picture is out. A seek ends the hold as well; Run carries it out, and the hold begins
// again because pauseWanted is still set.
void Player::HoldWhilePaused() {
    if (!pauseWanted.load() || !Transition(VIDEO_PLAYING, VIDEO_PAUSED)) return;
    int64_t since = NowMicros();
    while (pauseWanted.load() && !Interrupted() && state.load() == VIDEO_PAUSED)
        Sleep(5000);
    // Moves the clock's origin by the time spent paused. After a pause of 3 seconds m_base is
    // 3000000 larger, so the stream time goes on from where it stopped and no pictures count as
    // late.
    m_base += NowMicros() - since;
    // Fails if a close request changed the state during the pause, and the request then stands.
    Transition(VIDEO_PAUSED, VIDEO_PLAYING);
}

// Waits until the clock reaches the time stamp; false when a stop or a seek came first.
bool Player::WaitFor(int64_t ptsUs) {
    for (;;) {
        if (Interrupted()) return false;
        HoldWhilePaused();
        // Asked a second time because the hold may have ended through a stop or a seek.
        if (Interrupted()) return false;
        int64_t ahead = ptsUs - (NowMicros() - m_base);
        if (ahead <= 0) return true;
        // Sleeps in short slices so that pauses are noticed: 12000 microseconds ahead become about
        // 5000, 5000 and 2000.
        Sleep(ahead < 5000 ? ahead : 5000);
    }
}

void Player::Seek(int64_t targetUs) {
    if (targetUs < 0) targetUs = 0;
    // The allowed range ends at the target, so reading resumes at or before it, where decoding can
    // start; m_skipUntil then hides the pictures in between. Stream -1 means the times are in
    // microseconds.
    int r = ff->avformat_seek_file(m_fmt, -1, INT64_MIN, targetUs, targetUs, AVSEEK_FLAG_BACKWARD);
    if (r < 0) r = ff->av_seek_frame(m_fmt, -1, targetUs, AVSEEK_FLAG_BACKWARD);
    if (r < 0) DebugConsole->Output("Error seeking video 0x%x\n", static_cast<unsigned>(r));
    // Drops pictures and sound decoded from the old place. It also makes a decoder drained at the
    // end of the file usable again, which looping depends on.
    ff->avcodec_flush_buffers(m_video);
    if (m_audio) ff->avcodec_flush_buffers(m_audio);
    // Makes the clock read the target now: for a seek to 10 seconds the origin lies 10000000
    // microseconds back.
    m_base = NowMicros() - targetUs;
    m_skipUntil = targetUs;
    positionUs = targetUs;
}

void Player::Show(const AVFrame* f) {
    if (f->width <= 0 || f->height <= 0 || f->width > kVideoMaxWidth || f->height > kVideoMaxHeight) return;
    // Source and target sizes are equal, so only the pixel format changes. The cached context is
    // reused until the size or format differs, and is then replaced.
    m_sws =
        ff->sws_getCachedContext(m_sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                 f->height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
    if (!m_sws) return;
    size_t bytes = static_cast<size_t>(f->width) * static_cast<size_t>(f->height) * 4;
    // Held through the conversion so that Video_CopyFrame cannot copy a half-written picture.
    // `frame` holds exactly width * height * 4 bytes, for example 921600 for 640 by 360.
    std::lock_guard<std::mutex> guard(lock);
    if (frame.size() != bytes) frame.assign(bytes, 0);
    uint8_t* planes[4] = {frame.data(), nullptr, nullptr, nullptr};
    int strides[4] = {f->width * 4, 0, 0, 0};
    ff->sws_scale(m_sws, f->data, f->linesize, 0, f->height, planes, strides);
    width = f->width;
    height = f->height;
}

// A null packet tells the decoder to hand out the pictures it still holds. Returns false only
// after Fail has asked for the close; an interrupted wait is not an error.
bool Player::DecodeVideo(AVPacket* packet) {
    int r = ff->avcodec_send_packet(m_video, packet);
    if (r < 0 && r != AVERROR_EOF && r != AVERROR(EAGAIN)) {
        Fail("pictures", r);
        return false;
    }
    AVRational tb = m_fmt->streams[m_videoIndex]->time_base;
    for (;;) {
        r = ff->avcodec_receive_frame(m_video, m_decoded);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) {
            Fail("pictures", r);
            return false;
        }
        // Time stamps count in the stream's own unit: 180000 in units of 1/90000 second is 2000000
        // microseconds. A picture without one is placed one picture length after the last
        // position.
        int64_t pts = m_decoded->best_effort_timestamp;
        int64_t us =
            pts == AV_NOPTS_VALUE ? positionUs.load() + m_frameUs : ff->av_rescale_q(pts, tb, {1, 1000000});
        // Skips pictures that are over by the seek target. With 40000 a picture and a target of
        // 100000, the one at 40000 ends at 80000 and is skipped; the one at 80000 ends at 120000
        // and is shown.
        if (m_skipUntil >= 0 && us + m_frameUs <= m_skipUntil) {
            ff->av_frame_unref(m_decoded);
            continue;
        }
        m_skipUntil = -1;
        if (!m_shownAny) m_base = NowMicros() - us; // the clock starts with the first picture ready
        // Pictures still in the decoder can be left there: a seek flushes them and a stop frees
        // the decoder.
        if (!WaitFor(us)) {
            ff->av_frame_unref(m_decoded);
            return true;
        }
        // A picture whose successor is already due is skipped (never the first one).
        if (m_shownAny && NowMicros() - m_base > us + m_frameUs) {
            // For example, a picture for 400000 lasting 40000 is dropped once the clock has passed
            // 440000, which lets a slow decoder catch up.
            ++dropped;
            ++s_Dropped;
        } else {
            Show(m_decoded);
            m_shownAny = true;
            // Playing from the first picture on: a script that sees the state finds a picture.
            if (Transition(VIDEO_STARTING, VIDEO_PLAYING)) Post("video_start");
        }
        positionUs = us;
        ff->av_frame_unref(m_decoded);
    }
}

// Sound carries no timing of its own here. It is decoded as its packets turn up, and the waits for
// pictures on this same thread keep the reading near playing speed.
bool Player::DecodeAudio(AVPacket* packet) {
    int r = ff->avcodec_send_packet(m_audio, packet);
    if (r < 0 && r != AVERROR_EOF && r != AVERROR(EAGAIN)) {
        Fail("sound", r);
        return false;
    }
    for (;;) {
        r = ff->avcodec_receive_frame(m_audio, m_decoded);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) {
            Fail("sound", r);
            return false;
        }
        // An upper bound that includes samples the resampler holds back, so the chunk is made that
        // large and then cut to what was really written, at 4 bytes per stereo sample.
        int out = ff->swr_get_out_samples(m_swr, m_decoded->nb_samples);
        if (out > 0) {
            std::vector<uint8_t> chunk(static_cast<size_t>(out) * 4);
            uint8_t* planes[1] = {chunk.data()};
            int made =
                ff->swr_convert(m_swr, planes, out, const_cast<const uint8_t**>(m_decoded->extended_data),
                                m_decoded->nb_samples);
            if (made > 0) {
                chunk.resize(static_cast<size_t>(made) * 4);
                std::lock_guard<std::mutex> guard(lock);
                // The newest chunk is the one refused: with 383000 bytes waiting, one of 4096
                // would pass the 384000 limit, so it is left out and the older ones stay.
                if (soundBytes + chunk.size() <= kAudioBacklogLimit) { // nobody takes it: dropped
                    soundBytes += chunk.size();
                    sound.push_back(std::move(chunk));
                }
            }
        }
        ff->av_frame_unref(m_decoded);
    }
}

// The worker's loop. Each round takes a pending seek first, then honours a pause, then reads one
// packet; the pacing happens inside DecodeVideo, which returns once its pictures are dealt with.
void Player::Run() {
    m_base = NowMicros();
    while (!stop.load()) {
        // Takes and clears the request in one step, so a seek asked for while this one is carried
        // out is kept for the next round.
        int64_t seek = seekMs.exchange(-1);
        if (seek >= 0) Seek(seek * 1000);
        int32_t now = state.load();
        if (now != VIDEO_STARTING && now != VIDEO_PLAYING && now != VIDEO_PAUSED) { // waiting to be closed
            // After an error or the end of the file the thread idles here until Video_Update or
            // Release sets `stop`.
            Sleep(5000);
            continue;
        }
        HoldWhilePaused();
        if (Interrupted()) continue;
        int r = ff->av_read_frame(m_fmt, m_packet);
        if (r == AVERROR_EOF) {
            DecodeVideo(nullptr); // the pictures still inside the decoder
            // A seek that arrived during the last pictures wins over looping or closing.
            if (Interrupted()) continue;
            if (loop.load()) {
                Seek(0);
                // Restarts the clock at the first picture of the new round and keeps that picture
                // from being dropped. The state is already playing, so DecodeVideo will not post
                // the start event and it is posted here.
                m_shownAny = false;
                Post("video_start");
            } else {
                CloseFromWorker();
            }
            continue;
        }
        if (r < 0) {
            Fail("file", r);
            continue;
        }
        if (m_packet->stream_index == m_videoIndex)
            DecodeVideo(m_packet);
        else if (m_audio && m_packet->stream_index == m_audioIndex)
            DecodeAudio(m_packet);
        // Reached for packets of other streams too; each packet read must be released before the
        // next.
        ff->av_packet_unref(m_packet);
    }
    // Stored last, as the sign that the worker has finished with the decoders and can be joined
    // without a long wait.
    state = VIDEO_CLOSED;
}

// Called from Video_Update, not from the worker, which only leaves names in `events`; the map is
// thus created on the thread that runs Video_Update.
void PostEvent(const char* type) {
    InputAsync_Post(ASYNC_VIDEO, DS_CreateMapFromPairs(1, "type", 0.0, type));
}

// Without a voice nothing happens and wantedVolume is kept for a later call; with one, the gain is
// set only when it differs from what that voice has.
void ApplyVolume(Player& p) {
    if (p.voice < 0 || p.wantedVolume == p.appliedVolume) return;
    p.appliedVolume = p.wantedVolume;
    Audio_SetGain(p.voice, static_cast<float>(p.appliedVolume), 0);
}

} // namespace

void Video_Open(const char* path) {
    // A player that is still closing also blocks a new one; it must first have reached
    // VIDEO_RELEASED through Video_Update.
    if (s_Player && s_Player->state.load() != VIDEO_RELEASED) {
        DebugConsole->Output("Please close video player before attempting to play a new one\n");
        return;
    }
    s_Player = std::make_unique<Player>();
    Player& p = *s_Player;
    if (!path || !p.Open(path)) {
        DebugConsole->Output("Video player being freed\n");
        s_Player.reset();
        return;
    }
    // Set before the thread starts: Run would take any state that is not live as waiting to be
    // closed, and sleep.
    p.state = VIDEO_STARTING;
    p.worker = std::thread([&p] { p.Run(); });
}

// Only a playing or paused video takes the request. The state merely records it, and Video_Update
// does the rest.
void Video_RequestClose() {
    if (!s_Player) return;
    if (!s_Player->Transition(VIDEO_PLAYING, VIDEO_CLOSE_REQUESTED))
        s_Player->Transition(VIDEO_PAUSED, VIDEO_CLOSE_REQUESTED);
    s_Player->Wake();
}

// Copies the smaller of the requested size and the picture's. Bytes go over in one run without
// regard to rows, so `width` must match the picture's for the rows to line up. Before the first
// picture it returns true and leaves the destination as it was.
bool Video_CopyFrame(uint8_t* destination, int32_t width, int32_t height) {
    if (!s_Player || !destination || width <= 0 || height <= 0) return false;
    Player& p = *s_Player;
    std::lock_guard<std::mutex> guard(p.lock);
    size_t want = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    size_t n = want < p.frame.size() ? want : p.frame.size();
    if (n) memcpy(destination, p.frame.data(), n);
    return true;
}

double Video_IsClosed() {
    return !s_Player || s_Player->state.load() == VIDEO_RELEASED ? -1 : 0;
}
double Video_GetWidth() {
    return s_Player ? s_Player->width.load() : 0;
}
double Video_GetHeight() {
    return s_Player ? s_Player->height.load() : 0;
}
// The closing states, a released player and no player at all read as 0.
double Video_GetStatus() {
    switch (s_Player ? s_Player->state.load() : -1) {
    case VIDEO_STARTING:
        return 1;
    case VIDEO_PLAYING:
        return 2;
    case VIDEO_PAUSED:
        return 3;
    default:
        return 0;
    }
}
void Video_SetLoop(double loop) {
    if (s_Player) s_Player->loop = loop > 0.5;
}
double Video_IsLooping() {
    return s_Player && s_Player->loop.load() ? 1 : 0;
}
double Video_GetDuration() {
    return s_Player ? static_cast<double>(s_Player->durationUs) / 1000.0 : 0;
}
double Video_GetPosition() {
    return s_Player ? static_cast<double>(s_Player->positionUs.load()) / 1000.0 : 0;
}
double Video_GetFormat() {
    return 0;
}
// Reads 1 until a voice has received a volume, even if another one was already asked for.
double Video_GetVolume() {
    return s_Player && s_Player->voice >= 0 && s_Player->appliedVolume >= 0 ? s_Player->appliedVolume : 1;
}
void Video_SetVolume(double volume) {
    if (!s_Player || volume == s_Player->appliedVolume) return;
    s_Player->wantedVolume = volume;
    ApplyVolume(*s_Player); // without a voice yet it waits for Video_Update
}
// Only a wish; the worker changes the state when it next reaches HoldWhilePaused.
void Video_Pause() {
    if (s_Player && s_Player->state.load() != VIDEO_PAUSED) s_Player->pauseWanted = true;
}
void Video_Resume() {
    if (!s_Player) return;
    s_Player->pauseWanted = false;
    s_Player->Wake();
}
void Video_SeekTo(double milliseconds) {
    // The comparison needs the closing states to be numbered from VIDEO_CLOSE_REQUESTED upward,
    // above the live ones.
    if (!s_Player || s_Player->state.load() >= VIDEO_CLOSE_REQUESTED) return;
    // Negative values and NaN fail the test and become 0, which keeps -1 free to mean no request.
    s_Player->seekMs = milliseconds > 0 ? static_cast<int64_t>(milliseconds) : 0;
    s_Player->Wake();
}

void Video_Update() {
    if (!s_Player) return;
    Player& p = *s_Player;
    std::vector<const char*> events;
    std::vector<std::vector<uint8_t>> sound;
    {
        // The queues are swapped out so the lock is held briefly and the worker need not wait
        // while events are posted and sound is queued.
        std::lock_guard<std::mutex> guard(p.lock);
        events.swap(p.events);
        sound.swap(p.sound);
        p.soundBytes = 0;
    }
    for (const char* e : events)
        PostEvent(e);
    // If the engine is not running, the sound taken above is simply discarded.
    if (!sound.empty() && !g_AudioOff && g_Audio.running) {
        if (p.queue < 0) p.queue = AudioEngine_CreatePlayQueue(2, kAudioRate, 1, false);
        for (const std::vector<uint8_t>& chunk : sound) {
            int32_t voice = AudioEngine_QueueBufferSound(p.queue, chunk.data(), -1, 0,
                                                         static_cast<int32_t>(chunk.size()));
            if (voice >= 0 && voice != p.voice) { // a drained queue plays on a new voice
                p.voice = voice;
                // Forces ApplyVolume below to set the gain on the new voice, which has not been
                // given one.
                p.appliedVolume = -1;
            }
        }
    }
    ApplyVolume(p);
    // Only tells the worker to stop and does not wait for it; the VIDEO_CLOSED test below usually
    // succeeds in a later call.
    if (p.Transition(VIDEO_CLOSE_REQUESTED, VIDEO_CLOSING)) {
        p.stop = true;
        p.Wake();
    }
    if (p.state.load() == VIDEO_CLOSED) {
        p.Release();
        if (p.queue >= 0 && !g_AudioOff && g_Audio.running) AudioEngine_FreePlayQueue(p.queue);
        p.queue = p.voice = -1;
        {
            std::lock_guard<std::mutex> guard(p.lock);
            // Swapping with an empty vector gives the memory back, which clear() would not do.
            std::vector<uint8_t>().swap(p.frame);
        }
        // Set before the event is posted, so whoever handles video_end finds the player closed and
        // can open another.
        p.state = VIDEO_RELEASED;
        PostEvent("video_end");
    }
}

// Ends a video in any state without waiting for the close sequence, and posts no video_end. The
// worker is joined before the queue and the player go away.
void Video_Shutdown() {
    if (!s_Player) return;
    s_Player->Release();
    if (s_Player->queue >= 0 && !g_AudioOff && g_Audio.running) AudioEngine_FreePlayQueue(s_Player->queue);
    s_Player.reset();
}

int32_t Video_State() {
    return s_Player ? s_Player->state.load() : -1;
}
int64_t Video_DroppedFrames() {
    return s_Dropped.load();
}
