// The dialog and highscore builtins against a fake dialog service: what each passes and answers,
// the input reset after a dialog, the asynchronous answers; the highscore table and its file.
#include "Files/IO/IO_Dialog.h"
#include "Files/IO/IO_Highscore.h"
#include "input_support.h"
#include <atomic>
#include <fstream>
#include <mutex>
#include <unistd.h>

using namespace input_test;

namespace {

// A service of canned answers, modal only or also showing asynchronous dialogs without waiting.
struct FakeDialogs {
    std::mutex lock;
    std::vector<std::string> shown; // "kind|caption|text|extra"
    // The modal callbacks return this as their Yes or OK and poll turns it into 1 or 0, so setting
    // it to false makes the same fake act as No or Cancel.
    std::atomic<bool> answer{true};
    // One text serves the input and login answers alike. "42.5" can be read as text by get_string
    // and as a number by get_integer, so a test needs no separate answer for either.
    std::string entered = "42.5";
    void Show(std::string line) {
        std::lock_guard<std::mutex> guard(lock);
        shown.push_back(std::move(line));
    }
    void Reset() {
        std::lock_guard<std::mutex> guard(lock);
        shown.clear();
        answer = true;
        entered = "42.5";
    }
};
// The service's lambdas capture nothing, so they reach the record and the canned answers through
// this one function-local instance.
FakeDialogs& Dialogs() {
    static FakeDialogs d;
    return d;
}

// The entries are given by position: message, question, input, login, file chooser, then three
// nulls. With async false the function stops there, so the service has no begin or poll and can
// only answer through the blocking calls. Resetting first empties the record, which lets a test
// index shown from the moment of installing.
void InstallFakeDialogs(bool async) {
    Dialogs().Reset();
    g_DialogService = DialogService{
        [](const char* caption, const char* text) {
            Dialogs().Show(std::string("message|") + caption + "|" + text);
        },
        [](const char* caption, const char* text) {
            Dialogs().Show(std::string("question|") + caption + "|" + text);
            return Dialogs().answer.load();
        },
        [](const char* caption, const char* prompt, const char* def, std::string* out) {
            // The entered text is handed over even when the answer is false. The empty text a test
            // sees after a cancel therefore comes from the builtin heeding the return value, not
            // from the fake holding its text back.
            Dialogs().Show(std::string("input|") + caption + "|" + prompt + "|" + def);
            *out = Dialogs().entered;
            return Dialogs().answer.load();
        },
        [](const char*, const char* user, const char* password, std::string* outUser,
           std::string* outPassword) {
            Dialogs().Show(std::string("login|") + user + "|" + password);
            *outUser = Dialogs().entered;
            *outPassword = "secret";
            return Dialogs().answer.load();
        },
        [](bool save, const char* filter, const char* name, const char* folder, const char* title,
           std::string* out) {
            // Folder and title can be null, and adding a null char pointer to a std::string is
            // undefined, so a null is written as "(none)". That also lets a test tell an argument
            // that was not given from an empty one.
            Dialogs().Show(std::string(save ? "save|" : "open|") + filter + "|" + name + "|" +
                           (folder ? folder : "(none)") + "|" + (title ? title : "(none)"));
            *out = "/home/player/chosen.txt";
            return Dialogs().answer.load();
        },
        nullptr,
        nullptr,
        nullptr,
    };
    if (!async) return;
    // Shown without waiting; every poll finds it answered.
    g_DialogService.begin = [](int kind, const char* caption, const char* text, const char* extra) {
        // The kind goes in as a number. For a login, text carries the default name and extra the
        // default password, as the last check of the asynchronous test shows.
        Dialogs().Show("begin|" + std::to_string(kind) + "|" + caption + "|" + text + "|" + extra);
        // The length of the record after the push serves as the handle, so it starts at 1 and
        // grows with each dialog until the next Reset.
        return static_cast<int>(Dialogs().shown.size());
    };
    // The handle is ignored because one answer serves any dialog. Text and password are filled in
    // on a refusal too, so the code that polls must decide by the returned 1 or 0.
    g_DialogService.poll = [](int, std::string* result, std::string* password) {
        *result = Dialogs().entered;
        *password = "secret";
        return Dialogs().answer.load() ? 1 : 0;
    };
}

class Dialogs_ : public ::testing::Test {
  protected:
    void SetUp() override {
        EnsureInputBuiltins();
        ResetInput();
        InstallFakeDialogs(false);
        Dialog_SetCaption("Worm Game");
    }
    // Requests are dropped while the fake is still installed, and only then is the service
    // emptied. The hooks go as well, since fileChosen writes through a pointer to a vector local
    // to the test body, which is gone by the time this runs.
    void TearDown() override {
        Dialog_Shutdown();
        g_DialogService = DialogService{};
        InputAsync_Clear();
        g_InteractionHooks = InteractionHooks{};
    }
};

TEST_F(Dialogs_, ModalDialogsAndTheInputReset) {
    // Key 65 is pressed and carried through an update first, so it counts as held when the message
    // box opens. Without this the zero checked after the box would prove nothing.
    IO_OnKeyDown(65, 0, false);
    IO_Update();
    CallNum("show_message", {Num(42)});
    EXPECT_EQ(Dialogs().shown.back(), "message|Worm Game|42");
    EXPECT_EQ(CallNum("keyboard_check", {Num(65)}), 0) << "a key held when the box opened is no longer down";
    // The second look comes after another update, to show that the old press does not return with
    // the next frame's state.
    IO_Update();
    EXPECT_EQ(CallNum("keyboard_check", {Num(65)}), 0) << "until pressed again";

    EXPECT_EQ(CallNum("show_question", {Str("Quit?")}), 1);
    Dialogs().answer = false;
    EXPECT_EQ(CallNum("show_question", {Str("Quit?")}), 0);
    EXPECT_EQ(Dialogs().shown.back(), "question|Worm Game|Quit?");

    Dialogs().answer = true;
    // Despite its name the builtin keeps the fraction: the entered "42.5" comes back as 42.5. The
    // default travels the other way as text, the number 3 reaching the service as "3".
    EXPECT_EQ(CallNum("get_integer", {Str("How many?"), Num(3)}), 42.5);
    EXPECT_EQ(Dialogs().shown.back(), "input|Worm Game|How many?|3");
    EXPECT_EQ(CallText("get_string", {Str("Name?"), Str("worm")}), "42.5");
    Dialogs().answer = false;
    EXPECT_EQ(CallText("get_string", {Str("Name?"), Str("worm")}), "")
        << "a cancelled entry gives the empty text";
    EXPECT_EQ(CallText("get_integer", {Str("How many?"), Num(3)}), "undefined")
        << "and leaves get_integer's result";

    Dialogs().answer = true;
    std::vector<std::pair<std::string, bool>> chosen;
    // A lambda without captures can still use a static local, so this pointer is how the hook
    // reaches the vector of this test run.
    static std::vector<std::pair<std::string, bool>>* s_Chosen;
    s_Chosen = &chosen;
    g_InteractionHooks.fileChosen = [](const char* path, bool write) { s_Chosen->push_back({path, write}); };
    EXPECT_EQ(CallText("get_open_filename", {Str("Text|*.txt"), Str("a.txt")}), "/home/player/chosen.txt");
    // The filter has a bar of its own, so "Text|*.txt" is one argument although it looks like two
    // fields of the record. The plain builtin gives neither folder nor title; the _ext form below
    // passes both on.
    EXPECT_EQ(Dialogs().shown.back(), "open|Text|*.txt|a.txt|(none)|(none)");
    EXPECT_EQ(CallText("get_save_filename_ext", {Str("Any|*.*"), Str("b"), Str("/tmp"), Str("Save it")}),
              "/home/player/chosen.txt");
    EXPECT_EQ(Dialogs().shown.back(), "save|Any|*.*|b|/tmp|Save it");
    // Both choosers report the picked path to the hook, and the flag tells them apart: false for a
    // file to open, true for one to save.
    EXPECT_EQ(chosen, (std::vector<std::pair<std::string, bool>>{{"/home/player/chosen.txt", false},
                                                                 {"/home/player/chosen.txt", true}}));
    Dialogs().answer = false;
    // The fake still writes its path on a refusal, so the empty result shows that the builtin
    // drops it.
    EXPECT_EQ(CallText("get_open_filename_ext", {Str(""), Str(""), Str(""), Str("")}), "");
    EXPECT_EQ(chosen.size(), 2u) << "a cancelled chooser adds nothing";
}

TEST_F(Dialogs_, AsynchronousAnswersArriveAsDialogEvents) {
    // Both rounds expect the same ids and events, first from a service that can only block, then
    // from one with begin and poll. A script must not be able to tell which of the two is
    // installed.
    for (bool async : {false, true}) {
        InstallFakeDialogs(async);
        double a = CallNum("show_message_async", {Str("Hello")});
        double b = CallNum("get_string_async", {Str("Name?"), Str("worm")});
        double c = CallNum("get_integer_async", {Str("Count?"), Num(7)});
        double d = CallNum("get_login_async", {Str("me"), Str("pw")});
        double e = CallNum("show_question_async", {Str("Sure?")});
        EXPECT_TRUE(a < b && b < c && c < d && d < e);
        Dialog_Shutdown(); // nothing is posted for unanswered requests
        EXPECT_EQ(InputAsync_PendingCount(), 0) << async;
        // This request comes after five were thrown away. Finding exactly one event after the
        // update shows that none of the five was kept for later.
        CallNum("show_message_async", {Str("Again")});
        Dialog_Update();
        std::vector<std::string> events = TakeAsync({"status", "result", "value", "username", "password"});
        ASSERT_EQ(events.size(), 1u) << async;
        EXPECT_EQ(events[0], "63:status=1,result=<none>,value=<none>,username=<none>,password=<none>,");
        InputAsync_Clear();
    }
    for (bool async : {false, true}) {
        InstallFakeDialogs(async);
        // Text that only begins with a number shows how value is made: result keeps "12abc" while
        // value reads the leading 12. The login's status follows from the same text, five
        // characters plus one giving 6.
        Dialogs().entered = "12abc";
        CallNum("get_string_async", {Str("Name?"), Str("worm")});
        CallNum("get_integer_async", {Str("Count?"), Num(7)});
        CallNum("get_login_async", {Str("me"), Str("pw")});
        CallNum("show_question_async", {Str("Sure?")});
        for (int frame = 0; frame < 4; ++frame) // one dialog on screen at a time: one answer a frame
            Dialog_Update();
        EXPECT_EQ(TakeAsync({"status", "result", "value", "username", "password"}),
                  (std::vector<std::string>{
                      "63:status=1,result=12abc,value=12,username=<none>,password=<none>,",
                      "63:status=1,result=12abc,value=12,username=<none>,password=<none>,",
                      "63:status=6,result=<none>,value=<none>,username=12abc,password=secret,",
                      "63:status=1,result=1,value=1,username=<none>,password=<none>,",
                  }))
            << "a login's status is its name's length plus one; a Yes reads \"1\"";
        Dialogs().answer = false;
        Dialogs().entered = "";
        // The fake hands over "secret" even when it refuses, yet the event expected below has a
        // blank password and status 0, so a refused login leaks nothing the service filled in.
        CallNum("get_login_async", {Str("me"), Str("pw")});
        CallNum("show_question_async", {Str("Sure?")});
        Dialog_Update();
        Dialog_Update();
        EXPECT_EQ(TakeAsync({"status", "result", "value", "username", "password"}),
                  (std::vector<std::string>{
                      "63:status=0,result=<none>,value=<none>,username=,password=,",
                      "63:status=0,result=,value=0,username=<none>,password=<none>,",
                  }));
        Dialogs().answer = true;
    }
    // The last round installed the asynchronous service afresh, so the record holds its dialogs in
    // order of asking: index 0 is the string, 1 the integer and 2 the login, whose kind is 3.
    EXPECT_EQ(Dialogs().shown[2], "begin|3|Worm Game|me|pw") << "the login's defaults go to the service";
}

TEST_F(Dialogs_, ErrorsAndInfo) {
    ConsoleCapture out;
    CallNum("show_error", {Str("Bad %s %d"), Num(1)});
    EXPECT_TRUE(out.Has("Bad %s %d")) << "the text is not read as a format: " << out.Text();
    // The deliberate error is cleared here so that the calls below start without it.
    ScriptError_Reset();
    CallNum("show_info");
    EXPECT_EQ(CallNum("load_info", {Str("x")}), 0);
    EXPECT_TRUE(out.Has("show_info(str) not supported\n") && out.Has("load_info(str) not supported\n"));
}

TEST(Highscores, TheTableAndItsPlaces) {
    EnsureInputBuiltins();
    Highscore_Init();
    // Added as 5, 9, 7 and read back as 9, 7, 5: the table sorts on insertion, and the places are
    // numbered from 1.
    for (int s : {5, 9, 7})
        CallNum("highscore_add", {Str(("p" + std::to_string(s)).c_str()), Num(s)});
    std::vector<std::string> names;
    std::vector<double> scores;
    for (int place = 1; place <= 10; ++place) {
        names.push_back(CallText("highscore_name", {Num(place)}));
        scores.push_back(CallNum("highscore_value", {Num(place)}));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"p9", "p7", "p5", "<nobody>", "<nobody>", "<nobody>",
                                               "<nobody>", "<nobody>", "<nobody>", "<nobody>"}));
    EXPECT_EQ(scores, (std::vector<double>{9, 7, 5, 0, 0, 0, 0, 0, 0, 0}));
    // The new 7 lands under p7 and pushes p5 to place 4, which makes place 5 the first unfilled
    // one for the next check.
    CallNum("highscore_add", {Str("again"), Num(7)});
    EXPECT_EQ(CallText("highscore_name", {Num(3)}), "again") << "an equal score goes below the older entry";
    CallNum("highscore_add", {Str("none"), Num(0)});
    EXPECT_EQ(CallText("highscore_name", {Num(5)}), "<nobody>") << "a score no higher than any adds nothing";
    // 0 and 11 lie just outside the ten places. For -2147483648 even the step from place to index
    // would overflow an int, so the range has to be checked before any subtraction. An invalid
    // place gives an empty name, not "<nobody>".
    for (double place : {0.0, 11.0, -1.0, 2147483647.0, -2147483648.0}) {
        EXPECT_EQ(CallNum("highscore_value", {Num(place)}), 0) << place;
        EXPECT_EQ(CallText("highscore_name", {Num(place)}), "") << place;
    }

    // draw_highscore: rows a tenth of the height apart, scores ending at x2.
    std::vector<std::string> drawn;
    static std::vector<std::string>* s_Drawn;
    s_Drawn = &drawn;
    g_InteractionHooks.drawText = [](float x, float y, const char* text) {
        s_Drawn->push_back(std::to_string(static_cast<int>(x)) + "," + std::to_string(static_cast<int>(y)) +
                           " " + text);
    };
    // At 8 units a character the one-digit "9" is 8 wide, so a score ending at 200 has to start at
    // 192.
    g_InteractionHooks.textWidth = [](const char* text) { return 8.0f * static_cast<float>(strlen(text)); };
    // Ten rows of a name and a score make 20 texts. The height of 100 puts the rows 10 apart, so
    // the last one sits at 90.
    CallNum("draw_highscore", {Num(0), Num(0), Num(200), Num(100)});
    ASSERT_EQ(drawn.size(), 20u);
    EXPECT_EQ(drawn[0], "0,0 p9");
    EXPECT_EQ(drawn[1], "192,0 9");
    EXPECT_EQ(drawn[2], "0,10 p7");
    EXPECT_EQ(drawn[19], "192,90 0");
    drawn.clear();
    // The height here is 2147483647 minus -2147483648, or 4294967295, which no 32-bit int holds.
    CallNum("draw_highscore", {Num(0), Num(-2147483648.0), Num(10), Num(2147483647.0)});
    EXPECT_EQ(drawn.size(), 20u) << "the whole int range as the height";
    // This test has no fixture to tidy up, and the drawing hook points at a local vector, so the
    // hooks are emptied before the function returns.
    g_InteractionHooks = InteractionHooks{};
    CallNum("highscore_clear");
    EXPECT_EQ(CallNum("highscore_value", {Num(1)}), 0);
}

TEST(Highscores, TheFileFormat) {
    Highscore_Init();
    Highscore_Add("abcde", 300);
    Highscore_Add("", -5 + 10);
    std::vector<uint8_t> bytes = Highscore_Encode();
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "HISC");
    // The size is stored low byte first, and it counts the whole file including the 8 bytes in
    // front of the first entry.
    EXPECT_EQ(bytes[4] | (bytes[5] << 8), static_cast<int>(bytes.size()));
    // Place 1: length 5, the name, three 0xF0 bytes, the score.
    const uint8_t first[] = {5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0xF0, 0xF0, 0xF0, 44, 1, 0, 0};
    // The entry takes 16 bytes: 4 of length, 5 of name, 3 of filler bringing the name to a
    // multiple of four, and 4 of score, where 44 + 1 * 256 = 300. Place 2 therefore starts at 8 +
    // 16 = 24.
    EXPECT_TRUE(std::equal(first, first + sizeof first, bytes.begin() + 8));
    // Place 2: an empty name is length 0 and no name.
    EXPECT_EQ(bytes[24], 0);
    Highscore_Init();
    Highscore_Decode(bytes.data(), bytes.size());
    EXPECT_STREQ(Highscore_GetName(1), "abcde");
    EXPECT_EQ(Highscore_GetValue(1), 300);
    // A stored empty name comes back as a null pointer, neither "" nor "<nobody>", so callers have
    // to test for null before using the name.
    EXPECT_EQ(Highscore_GetName(2), nullptr);
    EXPECT_EQ(Highscore_GetValue(2), 5);
    EXPECT_FALSE(Highscore_Changed()) << "loading clears the changed flag";

    // Damaged files: a size beyond the data, a foreign tag, a long name, an entry past the end.
    std::vector<uint8_t> tooLong = bytes;
    tooLong[4] = static_cast<uint8_t>(bytes.size() + 1);
    std::vector<uint8_t> foreign = bytes;
    foreign[0] = 'X';
    std::vector<uint8_t> longName = bytes;
    longName[8] = 0x01;
    longName[9] = 0x01; // 257 bytes
    // Entry 1 ends at byte 24. Entry 2 needs its length in 24 to 27 and its score in 28 to 31, so
    // 30 bytes cut that score in half. The size byte is lowered to 30 to match, so that the header
    // passes and the entry itself is what fails.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 30);
    cut[4] = 30;
    Highscore_Init();
    for (const auto& damaged : {tooLong, foreign, longName}) {
        Highscore_Decode(damaged.data(), damaged.size());
        EXPECT_STREQ(Highscore_GetName(1), "<nobody>");
    }
    Highscore_Decode(cut.data(), cut.size());
    EXPECT_STREQ(Highscore_GetName(1), "abcde") << "the whole entries are read";
    EXPECT_STREQ(Highscore_GetName(3), "<nobody>") << "the rest keep theirs";
}

// A name longer than the reader takes is stored cut to 256 bytes at a character's start, so the next
// start reads it and every place below it (the whole name ended the loading there, losing them).
TEST(Highscores, ALongNameIsStoredCutSoThePlacesBelowItSurvive) {
    std::string accented;
    for (int i = 0; i < 200; ++i)
        accented += "\xC3\xA9"; // 400 bytes of two-byte characters: byte 256 starts one
    std::string threeByte;
    for (int i = 0; i < 100; ++i)
        threeByte += "\xE2\x82\xAC"; // 300 bytes: byte 256 is inside a character
    // Pairs of the name added and the name expected after a round trip. The accented name keeps
    // 128 whole characters in 256 bytes; the three-byte one goes back to 255, which is 85
    // characters, since a 256th byte would split the next. A name of exactly 256 is left whole.
    const std::pair<std::string, std::string> cases[] = {
        {std::string(300, 'x'), std::string(256, 'x')},
        {accented, accented.substr(0, 256)},
        {threeByte, threeByte.substr(0, 255)},
        {std::string(256, 'y'), std::string(256, 'y')},
    };
    for (const auto& [name, stored] : cases) {
        Highscore_Init();
        Highscore_Add("first", 30);
        // The long name goes between two short ones, so the place after it shows whether the
        // reader found the right start of the next entry.
        Highscore_Add(name.c_str(), 20);
        Highscore_Add("third", 10);
        EXPECT_EQ(std::string(Highscore_GetName(2)), name) << "the running table keeps the whole name";
        std::vector<uint8_t> bytes = Highscore_Encode();
        Highscore_Init();
        Highscore_Decode(bytes.data(), bytes.size());
        ASSERT_NE(Highscore_GetName(2), nullptr);
        EXPECT_EQ(std::string(Highscore_GetName(2)), stored) << name.size();
        EXPECT_EQ(Highscore_GetValue(2), 20);
        ASSERT_NE(Highscore_GetName(3), nullptr);
        EXPECT_STREQ(Highscore_GetName(3), "third");
        EXPECT_EQ(Highscore_GetValue(3), 10);
    }
}

TEST(Highscores, SavedAtShutdownOnlyWhenChanged) {
    std::string folder = UseTempSaveFolder("HighscoreTest");
    // A file left by an earlier run would make the "nothing written" check fail.
    remove((folder + "hiscore.dat").c_str());
    Highscore_Init();
    Highscore_Load();
    Highscore_Save();
    EXPECT_FALSE(std::ifstream(folder + "hiscore.dat").good()) << "nothing changed, nothing written";
    Highscore_Add("me", 10);
    Highscore_Save();
    EXPECT_TRUE(std::ifstream(folder + "hiscore.dat").good());
    Highscore_Clear();
    // The earlier save must have cleared the changed flag, or this one would write the emptied
    // table over the file. Loading "me" back below proves the file was left alone.
    Highscore_Save(); // a clear alone is not saved
    Highscore_Init();
    Highscore_Load();
    EXPECT_STREQ(Highscore_GetName(1), "me");
}

} // namespace
