// The video player against clips the build encoded from our own pictures: the state sequence and
// the start and end events, the decoded pictures compared with the ones we encoded, looping, pause,
// and files that are missing, damaged, too large or not local.
#include "Files/Code/Code_Array.h"
#include "Files/Graphics/Graphics_SurfaceServices.h"
#include "Files/Video/Video_Player.h"
#include "input/input_support.h"
#include "kiln_test_paths.h"
#include "videogen/VideoEncode.h"
#include <chrono>
#include <fstream>
#include <thread>

using namespace input_test;

namespace media_video_test {

// Ends in a slash, so file names are appended directly. The two clips used differ in size, which
// lets a test tell them apart by width: clip.mkv is 64 wide, clip_silent.mkv 32.
const std::string kFixtures = KILN_BINARY_DIR "/fixtures/video/";

// Both lists keep growing when one Observed is passed to several Frames calls, so a test that
// wants only the later events must clear them first.
struct Observed {
    std::vector<int32_t> states; // distinct states in the order seen
    std::vector<std::string> events;
};

// Runs frames (Video_Update every 2 ms) until the predicate holds or the time is up.
template <class Until> void Frames(Observed& seen, Until until, int limitMs = 5000) {
    // Running out of time is not reported as a failure here. Callers have to assert the state or
    // the events they waited for.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < end) {
        Video_Update();
        int32_t s = Video_State();
        // Only the last entry is compared, so a state that comes back later is recorded a second
        // time. The tests rely on this to notice a repeated state.
        if (seen.states.empty() || seen.states.back() != s) seen.states.push_back(s);
        // The events are taken before the predicate runs, so a predicate that counts them already
        // sees those of this frame. Each entry is the event number and the requested key, such as
        // "70:type=video_start,".
        for (const std::string& e : TakeAsync({"type"}))
            seen.events.push_back(e);
        if (until()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The frame number the picture carries in pixel (0, 0), after checking every pixel against it.
int CheckPicture(const std::vector<uint8_t>& rgba, int w, int h) {
    // The buffer must hold w * h * 4 tightly packed bytes. A wrong red byte here selects another
    // reference picture, so the comparison below fails on the other pixels.
    int frame = rgba[0];
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            videogen::Rgba want = videogen::ClipPixel(frame, x, y);
            // With w = 64, pixel (10, 5) starts at byte (5 * 64 + 10) * 4 = 1320.
            const uint8_t* got = &rgba[static_cast<size_t>(y * w + x) * 4];
            if (got[0] != want.r || got[1] != want.g || got[2] != want.b || got[3] != want.a) {
                ADD_FAILURE() << "frame " << frame << " pixel " << x << "," << y << ": " << int(got[0]) << " "
                              << int(got[1]) << " " << int(got[2]) << " " << int(got[3]);
                // Stopping at the first difference gives one failure for a bad picture instead of
                // thousands.
                return -1;
            }
        }
    return frame;
}

// A clip of 16 x 8 PNG pictures whose third one is not a PNG: the decoder fails there.
std::string WriteBrokenPictureClip(const std::string& path) {
    const AVCodec* png = avcodec_find_encoder(AV_CODEC_ID_PNG);
    AVCodecContext* enc = png ? avcodec_alloc_context3(png) : nullptr;
    AVFormatContext* fmt = nullptr;
    if (!enc || avformat_alloc_output_context2(&fmt, nullptr, "nut", path.c_str()) < 0) return "setup";
    enc->width = 16;
    enc->height = 8;
    enc->pix_fmt = AV_PIX_FMT_RGBA;
    // Picture f is shown at f / 24 s, so the damaged third one is due at 2 / 24 s, about 83 ms.
    enc->time_base = AVRational{1, 24};
    AVStream* st = avformat_new_stream(fmt, nullptr);
    std::string error;
    if (avcodec_open2(enc, png, nullptr) < 0 || avcodec_parameters_from_context(st->codecpar, enc) < 0)
        error = "encoder";
    // This is only a request: writing the header may change the stream's time base, which is why
    // the packets are rescaled before they are written.
    st->time_base = enc->time_base;
    if (error.empty() &&
        (avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(fmt, nullptr) < 0))
        error = "header";
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_RGBA;
    frame->width = 16;
    frame->height = 8;
    av_frame_get_buffer(frame, 0);
    AVPacket* pkt = av_packet_alloc();
    for (int f = 0; f < 6 && error.empty(); ++f) {
        // Filled row by row because linesize may be larger than the 64 bytes of pixels in a row.
        for (int y = 0; y < 8; ++y)
            memset(frame->data[0] + y * frame->linesize[0], 0x40 + f, 16 * 4);
        frame->pts = f;
        if (avcodec_send_frame(enc, frame) < 0 || avcodec_receive_packet(enc, pkt) < 0) {
            error = "picture";
            break;
        }
        // The packet keeps its size and timestamp, so the container stays readable and the failure
        // comes from the picture decoder.
        if (f == 2) memset(pkt->data, 0x33, static_cast<size_t>(pkt->size)); // no PNG signature
        pkt->stream_index = 0;
        av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
        if (av_write_frame(fmt, pkt) < 0) error = "packet";
        av_packet_unref(pkt);
    }
    if (error.empty()) av_write_trailer(fmt);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&enc);
    // Freeing the format context does not close its output file, so that has to happen first,
    // while fmt is still valid.
    if (fmt->pb) avio_closep(&fmt->pb);
    avformat_free_context(fmt);
    return error;
}

// The player is reached through free functions and outlives a test body, so each test starts with
// an empty event queue and ends by shutting the player down.
class Video : public ::testing::Test {
  protected:
    void SetUp() override {
        EnsureInputBuiltins();
        InputAsync_Clear();
    }
    void TearDown() override {
        Video_Shutdown();
        // Cleared after the shutdown, so that events queued up to that point do not reach the next
        // test.
        InputAsync_Clear();
    }
};

TEST_F(Video, PlaysToTheEndWithItsStatesEventsAndPictures) {
    Video_Open((kFixtures + "clip.mkv").c_str());
    ASSERT_GE(Video_State(), VIDEO_STARTING) << "the first picture may already be up";
    EXPECT_GE(Video_GetStatus(), 1);
    EXPECT_EQ(Video_GetWidth(), 64);
    EXPECT_EQ(Video_GetHeight(), 48);
    // 12 / 24 s is 500 ms; the tolerance accepts 440 to 560.
    EXPECT_NEAR(Video_GetDuration(), 500, 60) << "12 pictures at 24 a second";
    EXPECT_EQ(Video_IsClosed(), 0);

    Observed seen;
    std::vector<uint8_t> picture(64 * 48 * 4);
    std::set<int> frames;
    Frames(seen, [&] {
        // The buffer starts zeroed, so an alpha of 255 in the first pixel shows that a picture has
        // been copied into it.
        if (Video_State() == VIDEO_PLAYING && Video_CopyFrame(picture.data(), 64, 48) && picture[3] == 255)
            frames.insert(CheckPicture(picture, 64, 48));
        return Video_State() == VIDEO_RELEASED;
    });
    // Starting, close requested, closing and closed may pass within one poll; the others are seen.
    const std::vector<int32_t> order{VIDEO_STARTING, VIDEO_PLAYING, VIDEO_CLOSE_REQUESTED,
                                     VIDEO_CLOSING,  VIDEO_CLOSED,  VIDEO_RELEASED};
    // Rebuilds the list in the expected order from the states that were seen. Seeing playing,
    // closing, released gives the same list, while playing followed by starting would come out
    // reversed and fail.
    std::vector<int32_t> seenInOrder;
    for (int32_t s : order)
        if (std::count(seen.states.begin(), seen.states.end(), s)) seenInOrder.push_back(s);
    EXPECT_EQ(seenInOrder, seen.states) << "no state twice, none out of order";
    for (int32_t s : {VIDEO_PLAYING, VIDEO_RELEASED})
        EXPECT_EQ(std::count(seen.states.begin(), seen.states.end(), s), 1) << s;
    EXPECT_EQ(seen.events, (std::vector<std::string>{"70:type=video_start,", "70:type=video_end,"}));
    // The set holds distinct frame numbers, so half of the 12 pictures are enough and a slow
    // machine may miss some.
    EXPECT_GE(frames.size(), 6u) << "the pictures change as the clock runs";
    EXPECT_EQ(frames.count(-1), 0u);
    EXPECT_EQ(Video_IsClosed(), -1);
    EXPECT_EQ(Video_GetStatus(), 0);

    Video_Open((kFixtures + "clip_silent.mkv").c_str());
    EXPECT_GE(Video_State(), VIDEO_STARTING) << "a released player takes the next video";
}

TEST_F(Video, LoopsPausesAndClosesOnRequest) {
    ConsoleCapture out;
    Video_Open((kFixtures + "clip_silent.mkv").c_str());
    Video_SetLoop(1);
    EXPECT_EQ(Video_IsLooping(), 1);
    Observed seen;
    // Three start events mean the clip has begun again twice.
    Frames(seen, [&] { return seen.events.size() >= 3; });
    EXPECT_EQ(seen.events, (std::vector<std::string>{"70:type=video_start,", "70:type=video_start,",
                                                     "70:type=video_start,"}))
        << "each round starts again and none ends";

    // Opened while the silent clip is still looping. A width of 64 below would mean that the new
    // clip had replaced it.
    Video_Open((kFixtures + "clip.mkv").c_str());
    EXPECT_TRUE(out.Has("Please close video player before attempting to play a new one\n"));
    EXPECT_EQ(Video_GetWidth(), 32) << "the playing video stays";

    Video_Pause();
    Frames(
        seen, [] { return Video_GetStatus() == 3; }, 1000);
    ASSERT_EQ(Video_GetStatus(), 3);
    // The exact comparison is intended: a running clock would have moved on by about 120 ms during
    // the sleep.
    double at = Video_GetPosition();
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(Video_GetPosition(), at) << "the clock stands while paused";
    Video_Resume();
    Frames(
        seen, [] { return Video_GetStatus() == 2; }, 1000);
    EXPECT_EQ(Video_GetStatus(), 2);

    // Looping is still on, so dropping the earlier starts lets the check below show that the close
    // request wins over the loop.
    seen.events.clear();
    Video_RequestClose();
    EXPECT_EQ(Video_State(), VIDEO_CLOSE_REQUESTED);
    EXPECT_EQ(Video_IsClosed(), 0) << "until the player is released";
    Frames(seen, [] { return Video_State() == VIDEO_RELEASED; });
    EXPECT_EQ(seen.events, (std::vector<std::string>{"70:type=video_end,"})) << "one end, no further start";
    Video_RequestClose(); // a released player is not asked again
    EXPECT_EQ(Video_State(), VIDEO_RELEASED);
}

TEST_F(Video, RefusedAndDamagedFiles) {
    // A clip that fails in its third picture: what decodes plays, then the player closes itself.
    const std::string damaged = testing::TempDir() + "broken_picture.nut";
    ASSERT_EQ(WriteBrokenPictureClip(damaged), "");
    const std::string garbage = testing::TempDir() + "garbage.mkv";
    std::ofstream(garbage, std::ios::binary) << std::string(3000, '\x42');
    const std::string huge = testing::TempDir() + "huge.mkv";
    videogen::ClipSpec wide;
    // Just over the width limit but otherwise a valid clip, so its size is what sets it apart.
    wide.width = kVideoMaxWidth + 8;
    wide.height = 8;
    wide.frames = 1;
    wide.audio = false;
    ASSERT_EQ(videogen::EncodeClip(huge, wide), "");

    ConsoleCapture out;
    // The concat entry names a clip that exists, so it cannot fail merely for a missing file. Each
    // refusal must leave no player, or the next open would be turned away for that reason instead.
    for (const std::string& path :
         {std::string("/nonexistent/clip.mkv"), garbage, huge, std::string("http://127.0.0.1:9/clip.mkv"),
          "concat:" + kFixtures + "clip.mkv"}) {
        Video_Open(path.c_str());
        EXPECT_EQ(Video_State(), -1) << path << " leaves no player";
    }
    // The output of all five opens is searched together, so these checks do not tell which path
    // produced a message.
    EXPECT_TRUE(out.Has("Video player being freed\n"));
    EXPECT_TRUE(out.Has("is not supported")) << out.Text();

    Video_Open(damaged.c_str());
    ASSERT_NE(Video_State(), -1);
    Observed seen;
    Frames(seen, [] { return Video_State() == VIDEO_RELEASED; });
    EXPECT_EQ(Video_State(), VIDEO_RELEASED) << "a broken stream must not leave the player unable to close";
    ASSERT_FALSE(seen.events.empty());
    EXPECT_EQ(seen.events.back(), "70:type=video_end,");
    EXPECT_TRUE(out.Has("Video decode error")) << out.Text();
    // The broken picture is due at about 83 ms and the six pictures last 250 ms, so 100 separates
    // the two endings.
    EXPECT_LT(Video_GetPosition(), 100) << "it closes at the broken picture, not at the end of the file";
    unlink(damaged.c_str());
    unlink(garbage.c_str());
    unlink(huge.c_str());
}

TEST_F(Video, DrawWithoutAPlayerMakesNothing) {
    EXPECT_EQ(Video_IsClosed(), -1);
    RValue r = CallBuiltinByName("video_draw", {});
    ASSERT_EQ(r.Kind(), KIND_ARRAY);
    ASSERT_EQ(r.pArray->length, 3);
    EXPECT_EQ(r.pArray->pItems[0].val, -1);
    // Without a player both surface entries are still surface references, with index -1, and not
    // plain numbers.
    for (int i : {1, 2}) {
        const RValue& ref = r.pArray->pItems[i];
        ASSERT_EQ(ref.Kind(), KIND_REF) << i;
        EXPECT_EQ(RefValueType(&ref), REF_SURFACE) << i;
        EXPECT_EQ(RefValueIndex(&ref), -1) << i;
    }
    // The returned array belongs to the test, which releases it once its entries have been
    // checked.
    FreeValue(&r);
    for (const char* name :
         {"video_get_status", "video_get_duration", "video_get_position", "video_is_looping"})
        EXPECT_EQ(CallNum(name), 0) << name;
    // Volume is the exception among these queries: it answers 1 without a player, where the others
    // answer 0.
    EXPECT_EQ(CallNum("video_get_volume"), 1);
}

} // namespace media_video_test
