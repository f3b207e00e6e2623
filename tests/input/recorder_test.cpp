// Input recording and playback in process: the recorder of the pvc_* builtins (what each flag
// records, the random state, the end of a playback, damaged files), and the raw records of
// -record and -playback (whole records only, and frames that do not wait for real time).
#include "Files/Code/Code_Random.h"
#include "Files/IO/IO_Recorder.h"
#include "Files/Run/Run_CommandLine.h"
#include "Platform/Timing.h"
#include "input_support.h"
#include <fstream>
#include <zlib.h>

using namespace input_test;

namespace {

// Feeds key, mouse and touch events in through the IO_On* hooks, lets IO_Update turn them into one
// frame of state, and checks what comes back when that state is recorded and played. One path goes
// through the pvc_* builtins, which pack a header and frames into a compressed file in the save
// folder. The other goes through InputRaw_Encode and InputRaw_Decode, whose fixed-size records lie
// back to back in a plain file. Both work on global state, so the fixture resets input, recorder
// and async events around the tests, and the raw playback tests also undo their command line and
// frame rate themselves.
class Recorder : public ::testing::Test {
  protected:
    std::string folder;
    void SetUp() override {
        EnsureInputBuiltins();
        ResetInput();
        InputRecorder_Reset();
        InputAsync_Clear();
        folder = UseTempSaveFolder("InputRecorderTest");
    }
    void TearDown() override {
        InputRecorder_Reset();
        InputAsync_Clear();
    }
    // One frame of live input: key `key` held, the mouse at (x, y).
    static void LiveFrame(int32_t key, int32_t x, int32_t y) {
        // The key goes up after the update, so this frame sees it held and the release belongs to
        // the next one. Released before IO_Update, it would not be held in the recorded frame.
        IO_OnKeyDown(key, 0, false);
        IO_OnMouseMove(x, y);
        IO_Update();
        IO_OnKeyUp(key, 0);
    }
    // The name is appended to the folder without a separator, so the folder must end in one. The
    // stream is a temporary: it is closed when the statement ends, so the file is complete before
    // a builtin opens it.
    void WriteSaveFile(const char* name, const std::vector<uint8_t>& bytes) {
        std::ofstream(folder + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static std::vector<uint8_t> Packed(const std::vector<uint8_t>& plain) {
        // compressBound gives the worst-case size. compress then overwrites n with the length
        // really used, and the resize drops the unused tail so that no stray bytes follow the
        // stream.
        uLongf n = compressBound(plain.size());
        std::vector<uint8_t> out(n);
        compress(out.data(), &n, plain.data(), plain.size());
        out.resize(n);
        return out;
    }
};

TEST_F(Recorder, KeyboardRecordingReplacesTheKeysAndLeavesTheMouseLive) {
    RandomSeed(1234);
    CallNum("pvc_record_input_playback", {Num(INPUT_RECORD_KEYBOARD)});
    // Drawn after recording has started, so these are the first three numbers that follow the
    // generator state kept in the file.
    uint32_t firstDraws[3] = {RandomNext(), RandomNext(), RandomNext()};
    LiveFrame(65, 10, 10);
    LiveFrame(66, 20, 20);
    LiveFrame(67, 30, 30);
    EXPECT_EQ(g_InputRecorder.frameCount, 3);
    CallNum("pvc_save_input_playback", {Str("keys.rec")});
    EXPECT_FALSE(g_InputRecorder.recording);
    EXPECT_FALSE(g_InputRecorder.hasRecordBuffer) << "a saved recording frees its buffer";

    // Another seed moves the generator away from the recorded state; the draws below can then
    // match only if loading the file puts that state back.
    RandomSeed(99);
    {
        ConsoleCapture out;
        CallNum("pvc_input_playback", {Str("keys.rec")});
        EXPECT_TRUE(out.Has("Found input playback of 3 frames \n")) << out.Text();
    }
    for (uint32_t draw : firstDraws)
        EXPECT_EQ(RandomNext(), draw) << "loading restores the random generator";
    const int32_t recordedKeys[3] = {65, 66, 67};
    for (int32_t k : recordedKeys) {
        LiveFrame(90, 100 + k, 7); // live: key 90 and a moving mouse
        EXPECT_TRUE(IO_KeyPressed(k)) << k;
        EXPECT_FALSE(IO_KeyDown(90)) << "the live keys are replaced";
        EXPECT_EQ(IO_GetLastKey(), k);
        EXPECT_EQ(IO_GetDeviceRawMouseX(0), 100 + k) << "the mouse stays live";
    }
    // Three frames were recorded and three updates have used them up. The end is noticed in the
    // fourth update, which already takes the live key 90.
    ConsoleCapture out;
    LiveFrame(90, 1, 1);
    EXPECT_TRUE(IO_KeyDown(90)) << "after the last frame the input is live again";
    EXPECT_FALSE(g_InputRecorder.playingBack);
    EXPECT_TRUE(out.Has("Ending playback as we have reached the end of the buffer")) << out.Text();
    EXPECT_EQ(TakeAsync({"type"}), (std::vector<std::string>{"75:type=ReplayPlaybackStopped,"}));
}

TEST_F(Recorder, FlagsChooseTheDevicesAndAllTenWin) {
    struct Case {
        int32_t flags;
        size_t frameBytes;
    };
    // Sizes are in 4-byte words: 21 for one pointer device, 210 for ten of them, 773 for the
    // keyboard. Flags 1 and 2 together give 210, not 231, because the ten devices already include
    // the first; 7 adds the keyboard, 210 + 773 = 983.
    for (Case c : {Case{1, 21 * 4}, Case{2, 210 * 4}, Case{3, 210 * 4}, Case{4, 773 * 4}, Case{7, 983 * 4},
                   Case{0, 0}})
        EXPECT_EQ(InputRecord_FrameSize(c.flags), c.frameBytes) << c.flags;
    CallNum("pvc_record_input_playback", {Num(3)});
    // The first finger takes device 0, so the second one lands on device 1, which a recording of
    // the first device alone would miss.
    IO_OnTouchDown(5, 1, 1);
    IO_OnTouchDown(6, 44, 55); // device 1
    IO_Update();
    IO_OnTouchUp(6, 44, 55);
    IO_OnTouchUp(5, 1, 1);
    IO_Update();
    CallNum("pvc_save_input_playback", {Str("touch.rec")});
    // Clears the live touch state, so the press and release seen on device 1 below must come from
    // the file.
    ResetInput();
    CallNum("pvc_input_playback", {Str("touch.rec")});
    IO_Update();
    EXPECT_TRUE(IO_MouseButtonPressed(1, 1));
    EXPECT_EQ(IO_GetDeviceRawMouseX(1), 44);
    IO_Update();
    EXPECT_TRUE(IO_MouseButtonReleased(1, 1));
}

TEST_F(Recorder, RefusalsAndTheEndOfAnEmptyRecording) {
    ConsoleCapture out;
    CallNum("pvc_record_input_playback", {Num(4)});
    CallNum("pvc_record_input_playback", {Num(4)});
    EXPECT_TRUE(out.Has("Input already recording, can't record\n"));
    EXPECT_TRUE(g_InputRecorder.recording) << "the first recording goes on";
    CallNum("pvc_save_input_playback", {Str("empty.rec")});
    // The save before this one freed the buffer, so a second save has nothing to write and reports
    // it.
    CallNum("pvc_save_input_playback", {Str("empty.rec")});
    EXPECT_TRUE(out.Has("Unable to find RecordBuffer, can't save recording\n"));
    CallNum("pvc_save_input_playback", {Str("../outside.rec")});
    CallNum("pvc_input_playback", {Str("empty.rec")});
    CallNum("pvc_input_playback", {Str("empty.rec")});
    EXPECT_TRUE(out.Has("Input already playing back\n"));
    // Playback is still active because no IO_Update has run since it was started; recording is
    // refused until it ends.
    CallNum("pvc_record_input_playback", {Num(4)});
    EXPECT_TRUE(out.Has("Input already playing back, can't record\n"));
    IO_Update();
    EXPECT_FALSE(g_InputRecorder.playingBack) << "0 frames: the playback ends at once";
    EXPECT_EQ(TakeAsync({"type"}).size(), 1u);
    CallNum("pvc_input_playback", {Str("missing.rec")});
    EXPECT_TRUE(out.Has("Unable to load file unable to playback input missing.rec\n"));
    EXPECT_FALSE(g_InputRecorder.playingBack);
}

TEST_F(Recorder, DamagedRecordingsAreNotPlayed) {
    std::vector<uint8_t> header;
    // Appends a word low byte first, the byte order in which the recording's header is read.
    auto put = [&header](int32_t v) {
        for (int i = 0; i < 4; ++i)
            header.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    };
    put(20817);
    for (int i = 0; i < 18; ++i)
        put(i);
    put(0); // reserved
    put(5); // frames claimed
    put(4); // keyboard
    header.push_back('t');
    header.push_back(0);
    std::vector<uint8_t> wrongVersion = header;
    // The version 20817 is 0x5151. Setting its low byte to 1 gives 0x5101, which is the 20737 in
    // the expected message.
    wrongVersion[0] = 1;
    // Forty bytes hold the version and nine of the eighteen words after it, so the header stops
    // before the frame count and flags.
    std::vector<uint8_t> cut(header.begin(), header.begin() + 40);
    // Drops the zero byte that ends the header's text, leaving a string that runs up to the end of
    // the data.
    std::vector<uint8_t> noTextEnd(header.begin(), header.end() - 1);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // The plain.rec case stores the header without compressing it; zlib answers -3, its data
    // error, since the bytes are no zlib stream. The empty0.rec case is a file of no bytes at all.
    const Case cases[] = {
        {"version.rec", Packed(wrongVersion), "Version mismatch in input playback 20737 to 20817 \n"},
        {"cut.rec", Packed(cut), "Damaged input playback cut.rec\n"},
        {"notext.rec", Packed(noTextEnd), "Damaged input playback notext.rec\n"},
        {"plain.rec", header, "inflate failed with error:-3"},
        {"empty0.rec", {}, "Damaged input playback empty0.rec\n"},
    };
    for (const Case& c : cases) {
        WriteSaveFile(c.name, c.bytes);
        ConsoleCapture out;
        CallNum("pvc_input_playback", {Str(c.name)});
        EXPECT_TRUE(out.Has(c.message)) << c.name << ": " << out.Text();
        EXPECT_FALSE(g_InputRecorder.playingBack) << c.name;
        // An update after the refused load shows that no half-started playback is left looking for
        // a buffer.
        IO_Update();
        EXPECT_FALSE(out.Has("Unable to find PlayBuffer")) << c.name;
    }
    // A whole header whose frames run short: the frames that are whole play, then it ends.
    std::vector<uint8_t> shortFrames = header;
    // The header claims 5 frames, but the data holds one keyboard frame of 773 * 4 = 3092 bytes
    // and 100 bytes of a second.
    shortFrames.resize(shortFrames.size() + 773 * 4 + 100, 0);
    // In a keyboard frame two words come first, then 12 bytes for each key. Key 65 therefore
    // starts at 8 + 65 * 12 = 788 bytes into the frame, and its first word is the held flag.
    shortFrames[header.size() + 8 + 65 * 12] = 1; // key 65 down in the first frame
    WriteSaveFile("short.rec", Packed(shortFrames));
    CallNum("pvc_input_playback", {Str("short.rec")});
    IO_Update();
    EXPECT_TRUE(IO_KeyDown(65));
    IO_Update();
    EXPECT_FALSE(g_InputRecorder.playingBack) << "a partial frame is not read";
}

TEST_F(Recorder, RawRecordsRoundTripAndNeedTheWholeRecord) {
    IO_OnKeyDown(65, 0, false);
    IO_OnChar(0xE9);
    IO_OnMouseMove(123, 45);
    IO_OnMouseDown(3, 123, 45);
    IO_OnMouseWheelUp();
    IO_Update();
    uint8_t record[INPUT_RAW_RECORD_SIZE], again[INPUT_RAW_RECORD_SIZE];
    InputRaw_Encode(record);
    // Without this reset the checks after decoding could pass on state left over from the live
    // events.
    ResetInput();
    EXPECT_FALSE(InputRaw_Decode(record, INPUT_RAW_RECORD_SIZE - 1)) << "a partial record changes nothing";
    EXPECT_FALSE(IO_KeyDown(65));
    ASSERT_TRUE(InputRaw_Decode(record, INPUT_RAW_RECORD_SIZE));
    // Encoding the decoded state again and comparing the bytes covers the whole record, including
    // fields that have no check of their own below.
    InputRaw_Encode(again);
    EXPECT_EQ(memcmp(record, again, sizeof record), 0);
    EXPECT_TRUE(IO_KeyDown(65) && IO_KeyPressed(65));
    EXPECT_TRUE(IO_MouseButtonDown(3, 0) && IO_MouseWheelUp(0));
    // Character 0xE9 is kept as a code point in the record and read back as its two UTF-8 bytes,
    // C3 A9.
    EXPECT_STREQ(IO_GetKeyboardString(), "\xc3\xa9");
    EXPECT_EQ(IO_GetDeviceRawMouseX(0), 123) << "the mouse's place is device 0's";
    EXPECT_EQ(IO_GetLastKey(), 65);
    // Text without its end inside the record stays inside its array.
    std::vector<uint8_t> noEnd(record, record + INPUT_RAW_RECORD_SIZE);
    // Word 0 is the last character and the text starts at byte 4. The loop fills 4100 / 4 = 1025
    // words, leaving no zero to end the text; decoding must keep 1024 characters and put the end
    // in the last place.
    for (size_t i = 4; i < 4 + 4100; i += 4)
        noEnd[i] = 'x';
    ASSERT_TRUE(InputRaw_Decode(noEnd.data(), noEnd.size()));
    EXPECT_EQ(strlen(IO_GetKeyboardString()), 1024u);
}

// A damaged record's text and last character may hold values no character has (a surrogate, a value
// past U+10FFFF, a negative word): each reads as the replacement character, so keyboard_string and
// keyboard_lastchar stay valid UTF-8, with the characters around it kept.
TEST_F(Recorder, RawRecordsOfValuesNoCharacterHasReadAsReplacementCharacters) {
    struct Case {
        uint32_t value;
        std::string text;
    };
    const std::string replacement = "\xEF\xBF\xBD";
    // The values sit on both sides of each limit: D7FF and E000 enclose the surrogates, and 10FFFF
    // is the last code point before 110000. FFFFFFFF is the negative word, and FFFD is the
    // replacement character itself.
    const Case cases[] = {{0xD800, replacement},     {0xDFFF, replacement},          {0x110000, replacement},
                          {0x7FFFFFFF, replacement}, {0xFFFFFFFF, replacement},      {0xD7FF, "\xED\x9F\xBF"},
                          {0xE000, "\xEE\x80\x80"},  {0x10FFFF, "\xF4\x8F\xBF\xBF"}, {0xFFFD, replacement}};
    for (const Case& c : cases) {
        // A fresh zeroed record for each case: the zero word after 'b' ends the text.
        uint8_t record[INPUT_RAW_RECORD_SIZE] = {};
        auto put = [&](size_t at, uint32_t word) {
            for (int b = 0; b < 4; ++b)
                record[at + b] = static_cast<uint8_t>(word >> (8 * b));
        };
        put(0, c.value); // the last character, then the text
        put(4, 'a');
        put(8, c.value);
        put(12, 'b');
        ASSERT_TRUE(InputRaw_Decode(record, sizeof record));
        EXPECT_EQ(std::string(IO_GetKeyboardString()), "a" + c.text + "b") << std::hex << c.value;
        EXPECT_EQ(std::string(IO_LastCharText()), c.text) << std::hex << c.value;
    }
}

TEST_F(Recorder, RawPlaybackReadsWholeRecordsAndRunsWithoutRealTime) {
    std::string path = folder + "session.raw";
    uint8_t record[INPUT_RAW_RECORD_SIZE];
    {
        IO_OnKeyDown(70, 0, false);
        IO_Update();
        InputRaw_Encode(record);
        // The block closes the stream, so both the whole record and the cut one are on disk before
        // InputRaw_Open reads the path.
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(record), sizeof record);
        f.write(reinterpret_cast<const char*>(record), 100); // a second record cut short
    }
    ResetInput();
    RunnerParseCommandLine(("runner -playback " + path).c_str());
    // The replay clock moves by one frame period per update, so the rate must be set first: 50 per
    // second makes 20000 microseconds a frame.
    g_FrameRateTimer.SetFrameRate(50);
    InputRaw_Open();
    ASSERT_TRUE(InputRaw_IsPlayingBack());
    int64_t t0 = GetTimeMicros();
    EXPECT_EQ(t0, 0) << "a replay's clock starts at zero however long start-up took, so a game that reads "
                        "the time replays alike";
    IO_OnKeyDown(71, 0, false); // live input is ignored
    IO_Update();
    EXPECT_TRUE(IO_KeyDown(70) && IO_KeyPressed(70));
    EXPECT_FALSE(IO_KeyDown(71));
    // The second update finds 100 bytes where a whole record is needed and takes that as the end
    // of the recording.
    IO_Update();
    EXPECT_TRUE(IO_KeyDown(70)) << "after the end the last record's held keys stay";
    EXPECT_FALSE(IO_KeyPressed(70)) << "and nothing new arrives";
    // With the two updates above this makes 50, and 50 * 20000 = 1000000 microseconds. The clock
    // keeps its frame steps after the records have run out.
    for (int i = 0; i < 48; ++i)
        IO_Update();
    EXPECT_EQ(GetTimeMicros() - t0, 1000000) << "fifty frames at 50 per second: one second of game time";
    // TearDown does not touch the raw playback, the frame rate or the parsed options; left as they
    // are, they would carry over into the next test.
    InputRaw_Close();
    EXPECT_FALSE(InputRaw_IsPlayingBack());
    g_FrameRateTimer.SetFrameRate(0);
    FreeCommandLine();
    g_RunnerOptions.playbackInput = false;
}

TEST_F(Recorder, RawPlaybackOfFarMousePlacesGivesMovementsOfTheRightSign) {
    // A damaged or hostile recording may place the mouse anywhere; the movement between two such
    // places is held to the 32-bit range instead of wrapping to the other direction.
    std::string path = folder + "far.raw";
    uint8_t record[INPUT_RAW_RECORD_SIZE];
    // Gives an idle record as a base, in which the loop below changes nothing but the mouse
    // position.
    IO_Update();
    InputRaw_Encode(record);
    {
        std::ofstream f(path, std::ios::binary);
        for (int32_t x : {-2000000000, 2000000000}) {
            const int32_t y = -x;
            for (int b = 0; b < 4; ++b) {
                // The last eight bytes of a record are the mouse's x and y, low byte first.
                record[INPUT_RAW_RECORD_SIZE - 8 + b] =
                    static_cast<uint8_t>(static_cast<uint32_t>(x) >> (8 * b));
                record[INPUT_RAW_RECORD_SIZE - 4 + b] =
                    static_cast<uint8_t>(static_cast<uint32_t>(y) >> (8 * b));
            }
            f.write(reinterpret_cast<const char*>(record), sizeof record);
        }
    }
    ResetInput();
    RunnerParseCommandLine(("runner -playback " + path).c_str());
    g_FrameRateTimer.SetFrameRate(50);
    InputRaw_Open();
    ASSERT_TRUE(InputRaw_IsPlayingBack());
    // The first update puts the mouse at the first place, and the second gives the movement
    // between the two. In x that is 4000000000, beyond INT32_MAX; wrapped to 32 bits it would read
    // -294967296, a move to the left.
    IO_Update();
    IO_Update();
    EXPECT_EQ(IO_GetMouseDeltaX(), INT32_MAX) << "four billion pixels to the right";
    EXPECT_EQ(IO_GetMouseDeltaY(), INT32_MIN) << "and up";
    IO_Update();
    EXPECT_EQ(IO_GetMouseDeltaX(), 0) << "after the end the mouse stays";
    InputRaw_Close();
    g_FrameRateTimer.SetFrameRate(0);
    FreeCommandLine();
    g_RunnerOptions.playbackInput = false;
}

} // namespace
