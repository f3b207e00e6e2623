// Recording from the dummy driver's input: recorder ids, the messages of double starts and stops,
// and the samples handed to the script each frame in "Audio Recording" events.
#include "Files/Buffer/IBuffer.h"
#include "Files/Sound/AudioRecorder.h"
#include "Files/Sound/Audio_Interface.h"
#include "audio/engine_support.h"
#include <thread>

namespace audio_test {
namespace {

class Recording : public AudioEngineTest {};

TEST_F(Recording, RecordersDeliverTheirSamplesEveryFrame) {
    ASSERT_GE(AudioEngine_RecorderCount(), 1); // the dummy driver's input
    std::string name;
    ASSERT_EQ(AudioEngine_RecorderName(0, &name), 0);
    const int32_t info = Audio_GetRecorderInfo(0);
    CapturePost(info, -1, 0);
    const Posted map = TakeEvents(0).at(0);
    EXPECT_EQ(map["name"], name);
    EXPECT_EQ(map["data_format"], "4");
    EXPECT_EQ(map["sample_rate"], "16000");
    EXPECT_EQ(map["channels"], "0");
    testing::internal::CaptureStdout();
    EXPECT_EQ(Audio_GetRecorderInfo(9), -1);
    EXPECT_EQ(AudioEngine_StartRecording(9), -1);
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "audio_get_recorder_info: device 9 does not exist\naudio_start_recording: device 9 does not exist\n");

    testing::internal::CaptureStdout();
    const int32_t id = AudioEngine_StartRecording(0);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(AudioEngine_StartRecording(0), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error: Audio input device '" + name + "' is already capturing\n"), std::string::npos);
    // Half a second of real time, a frame every 10 ms: about 16000 bytes of 16-bit mono at 16 kHz.
    int64_t bytes = 0;
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Frame();
        for (const Posted& p : TakeEvents(kAsyncAudioRecording)) {
            EXPECT_EQ(p["channel_index"], "0");
            IBuffer* b = g_AudioHost.bufferGet(p.buffer);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(p["buffer_id"], std::to_string(p.buffer));
            EXPECT_EQ(std::to_string(b->m_usedSize), p["data_len"]);
            EXPECT_EQ(b->m_kind, BUFFER_FAST);
            bytes += b->m_usedSize;
            g_AudioHost.bufferFree(p.buffer); // what the delivery does after the event
        }
    }
    EXPECT_GT(bytes, 8000);
    EXPECT_LT(bytes, 40000);
    EXPECT_EQ(AudioEngine_StopRecording(id), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(AudioEngine_StopRecording(id), -1); // no longer a recorder: no message
    EXPECT_EQ(AudioEngine_StopRecording(7), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(AudioEngine_StartRecording(0), 0); // the id comes back
    Frame();
    TakeEvents(kAsyncAudioRecording);
}

TEST_F(Recording, LiveWallpapersHaveNoRecorders) {
    g_RunnerOptions.wallpaper = true;
    const RValue count = Call("audio_get_recorder_count");
    EXPECT_EQ(ValueToReal(&count), 0.0);
    Call("audio_stop_recording", {Num(3)});
    g_RunnerOptions.wallpaper = false;
    EXPECT_NE(TakeScriptError().find("Error :: audio_stop_recording invalid in a Live Wallpaper"),
              std::string::npos);
}

} // namespace
} // namespace audio_test
