// The platform's dialogs against a fake zenity that the test writes into a folder of its own and
// puts first on PATH: it records how it was started and answers from its arguments. Asynchronous
// dialogs are shown one at a time, answered in request order, keep their own texts while a modal
// dialog comes in between, reach zenity without a shell, and answer Cancel at once when there is
// no zenity or no display. A chosen file may then be opened where it lies.
#include "Files/IO/IO_Dialog.h"
#include "Files/IO/SDL/IO_InputM.h"
#include "input/input_support.h"
#include <chrono>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using namespace input_test;

namespace media_dialog_zenity_test {

// Runs the dialog code against a shell script that stands on PATH under zenity's name, so real
// processes start but no window opens. The script logs its arguments at the start and a line at
// the end, and picks its answer from words in the prompt: "slow" waits for the release file,
// "cancel" refuses an entry and "yes" accepts a question. Tests open dialogs through the script
// functions, gather asynchronous results with Answers, and read the log to see what ran and in
// which order. The script finds its files through environment variables, which must be set before
// a dialog starts.
const char* const kFakeZenity = R"(#!/bin/sh
kind="$1"; text=""; entry=""
for a in "$@"; do
  case "$a" in --text=*) text="${a#--text=}";; --entry-text=*) entry="${a#--entry-text=}";; esac
done
line=start; for a in "$@"; do line="$line [$a]"; done
printf '%s\n' "$line" >> "$ZENITY_LOG" # one write: two dialogs open at once log whole lines
case "$text" in *slow*) n=0; while [ ! -e "$ZENITY_RELEASE" ] && [ $n -lt 100 ]; do sleep 0.05; n=$((n+1)); done;; esac
status=0
case "$kind" in
  --entry) case "$text" in *cancel*) status=1;; *) printf 'typed:%s\n' "$entry";; esac;;
  --question) case "$text" in *yes*) status=0;; *) status=1;; esac;;
  --password) printf 'ann|p|w\n';;
  --file-selection) printf '%s\n' "$ZENITY_PICK";;
esac
echo "end $kind $text" >> "$ZENITY_LOG"
exit $status
)";

// A file that does not exist reads as an empty string, which is how a test can tell that the
// script never wrote its log.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The newline that ends the text adds no empty last element, so the size equals the number of
// logged lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);)
        out.push_back(line);
    return out;
}

class Zenity : public ::testing::Test {
  protected:
    // savedPath is PATH as it was before SetUp; tests that change PATH build it again from dir and
    // savedPath.
    std::string dir, log, savedPath;
    void SetUp() override {
        EnsureInputBuiltins();
        ResetInput();
        InputAsync_Clear();
        // mkdtemp writes the final name over the X's, so the template has to be a writable array.
        char tmpl[] = "/tmp/kiln_zenity_XXXXXX";
        dir = mkdtemp(tmpl);
        log = dir + "/log.txt";
        // The temporary stream closes at the end of the statement, so the script is complete on
        // disk before any dialog can start it.
        std::ofstream(dir + "/zenity") << kFakeZenity;
        chmod((dir + "/zenity").c_str(), 0755);
        const char* path = getenv("PATH");
        savedPath = path ? path : "";
        // The old PATH stays behind the folder because the script itself needs sleep.
        setenv("PATH", (dir + ":" + savedPath).c_str(), 1);
        // The value only has to be present: the script never connects to a display.
        setenv("DISPLAY", ":7", 1);
        setenv("ZENITY_LOG", log.c_str(), 1);
        setenv("ZENITY_RELEASE", (dir + "/release").c_str(), 1);
        Dialog_InstallSDL();
        Dialog_SetCaption("Worm Game");
    }
    void TearDown() override {
        // Shutdown comes first, while the script and its folder still exist and the service is
        // still installed.
        Dialog_Shutdown();
        g_DialogService = DialogService{};
        InputAsync_Clear();
        setenv("PATH", savedPath.c_str(), 1);
        unsetenv("DISPLAY");
        std::string rm = dir;
        // rmdir removes only an empty folder, so a new file that a test or the script leaves in
        // dir must be added to this list.
        for (const char* f : {"/zenity", "/log.txt", "/picked.txt", "/release"})
            unlink((rm + f).c_str());
        rmdir(dir.c_str());
    }
    // Frames until the count of answers arrived (or two seconds passed).
    std::vector<std::string> Answers(size_t count) {
        std::vector<std::string> out;
        // The count is tested between rounds, so answers arriving together may exceed it; they are
        // returned too and make the comparison fail.
        for (int i = 0; i < 400 && out.size() < count; ++i) {
            Dialog_Update();
            for (const std::string& e :
                 TakeAsync({"id", "status", "result", "value", "username", "password"}))
                out.push_back(e);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return out;
    }
};

TEST_F(Zenity, AsynchronousDialogsOneAtATimeInOrder) {
    // "slow" keeps this dialog open until the release file appears. The rest is shell syntax: if a
    // shell read it, the touch command would create the file pwned.
    const std::string tricky = "slow $(touch " + dir + "/pwned) `id` ; 'q' \"x\"";
    double a = CallNum("get_string_async", {Str(tricky.c_str()), Str("worm")});
    // The prompt picks the answer: "yes" makes the script exit with 0, and any other question
    // exits with 1.
    double b = CallNum("show_question_async", {Str("yes?")});
    double c = CallNum("get_login_async", {Str("me"), Str("pw")});
    double d = CallNum("show_message_async", {Str("hi")});
    double e = CallNum("get_string_async", {Str("cancel me"), Str("x")});
    // A modal entry while the first is still on screen answers for itself only.
    EXPECT_EQ(CallText("get_string", {Str("modal"), Str("mine")}), "typed:mine");
    // Must be written before Answers is called: without it the script waits about 5 seconds (100
    // sleeps of 0.05), longer than the 2 seconds Answers allows.
    std::ofstream(dir + "/release") << ""; // the first asynchronous dialog waits for this to answer
    auto id = [](double v) { return std::to_string(static_cast<int>(v)); };
    // The login answer "ann|p|w" is split at the first bar only, so the password keeps its own bar
    // and arrives as "p|w".
    EXPECT_EQ(Answers(5),
              (std::vector<std::string>{
                  "63:id=" + id(a) + ",status=1,result=typed:worm,value=0,username=<none>,password=<none>,",
                  "63:id=" + id(b) + ",status=1,result=1,value=1,username=<none>,password=<none>,",
                  "63:id=" + id(c) + ",status=4,result=<none>,value=<none>,username=ann,password=p|w,",
                  "63:id=" + id(d) + ",status=1,result=<none>,value=<none>,username=<none>,password=<none>,",
                  "63:id=" + id(e) + ",status=0,result=,value=0,username=<none>,password=<none>,",
              }));

    // The modal entry ran while the first asynchronous one was open; the asynchronous ones ran one
    // after another, each starting only when the one before had ended.
    std::vector<std::string> all = Lines(ReadFile(log)), lines;
    // all.size() means not found; if the modal dialog logged no start, modalStart keeps it and the
    // EXPECT_LT below fails.
    size_t modalStart = all.size(), firstEnd = all.size();
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].find("modal") != std::string::npos) {
            if (all[i].rfind("start ", 0) == 0) modalStart = i;
            EXPECT_EQ(all[i].rfind("start [--entry] [--title=Worm Game] [--text=modal] [--entry-text=mine]",
                                   0) == 0 ||
                          all[i] == "end --entry modal",
                      true)
                << all[i];
            continue;
        }
        if (all[i].rfind("end --entry slow", 0) == 0) firstEnd = i;
        lines.push_back(all[i]);
    }
    EXPECT_LT(modalStart, firstEnd) << ReadFile(log);
    // Five asynchronous dialogs with a start and an end line each; the modal one's lines were left
    // out above.
    ASSERT_EQ(lines.size(), 10u) << ReadFile(log);
    EXPECT_EQ(lines[0], "start [--entry] [--title=Worm Game] [--text=" + tricky + "] [--entry-text=worm]")
        << "every text reaches zenity as one argument, unchanged";
    EXPECT_EQ(access((dir + "/pwned").c_str(), F_OK), -1) << "no shell ever read the prompt";
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind(i % 2 ? "end " : "start ", 0), 0u) << i << ": " << lines[i];
    EXPECT_NE(lines[2].find("[--question]"), std::string::npos);
    // The exact match also shows that the suggested name and password are not put on the command
    // line.
    EXPECT_EQ(lines[4], "start [--password] [--username] [--title=Worm Game]");
    EXPECT_NE(lines[6].find("[--info]"), std::string::npos);
}

TEST_F(Zenity, WithoutZenityOrDisplayTheAnswerIsCancelAtOnce) {
    struct Case {
        const char* path;
        bool display;
        const char* said;
    } const cases[] = {
        {"/nonexistent", true, "Dialog: zenity is not installed; the dialog answers Cancel\n"},
        {nullptr, false, "Dialog: no display to show the dialog on; it answers Cancel\n"},
    };
    for (const Case& k : cases) {
        // Replaces PATH entirely, so neither the script nor an installed zenity can be found.
        if (k.path) setenv("PATH", k.path, 1);
        if (!k.display) unsetenv("DISPLAY");
        ConsoleCapture out;
        CallNum("get_string_async", {Str("Name?"), Str("worm")});
        CallNum("get_login_async", {Str("me"), Str("pw")});
        // No Dialog_Update has run yet, so both answers must have been queued by the calls
        // themselves.
        EXPECT_EQ(InputAsync_PendingCount(), 2) << "answered before the next frame: " << k.said;
        EXPECT_EQ(TakeAsync({"status", "result"}),
                  (std::vector<std::string>{"63:status=0,result=,", "63:status=0,result=<none>,"}));
        // A cancelled modal entry gives an empty text, not the suggested "worm".
        EXPECT_EQ(CallText("get_string", {Str("Name?"), Str("worm")}), "");
        EXPECT_TRUE(out.Has(k.said)) << out.Text();
        // Put back inside the loop so that the next case lacks the display alone.
        setenv("PATH", (dir + ":" + savedPath).c_str(), 1);
        setenv("DISPLAY", ":7", 1);
    }
    EXPECT_EQ(ReadFile(log), "") << "zenity never ran";
}

TEST_F(Zenity, ChosenFilesAndTheirFilters) {
    const std::string picked = dir + "/picked.txt";
    std::ofstream(picked) << "hello";
    setenv("ZENITY_PICK", picked.c_str(), 1);
    // Has to fail before the dialog runs, or the successful open further down would prove nothing
    // about the choice.
    EXPECT_EQ(CallNum("file_text_open_read", {Str(picked.c_str())}), -1) << "outside the sandbox at first";
    // The filter alternates names and patterns. Each pair becomes one --file-filter argument, with
    // the semicolons between patterns turned into spaces.
    EXPECT_EQ(CallText("get_open_filename", {Str("Text|*.txt;*.text|All|*.*"), Str("a.txt")}), picked);
    std::vector<std::string> lines = Lines(ReadFile(log));
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0], "start [--file-selection] [--filename=a.txt] [--file-filter=Text | *.txt *.text] "
                        "[--file-filter=All | *.*]");
    double file = CallNum("file_text_open_read", {Str(picked.c_str())});
    EXPECT_GE(file, 0) << "the chosen file may be read where it lies";
    if (file >= 0) CallNum("file_text_close", {Num(file)});

    setenv("ZENITY_PICK", (dir + "/shot").c_str(), 1);
    EXPECT_EQ(CallText("get_save_filename_ext",
                       {Str("Images|*.png;*.jpg"), Str("shot"), Str(dir.c_str()), Str("Save it")}),
              dir + "/shot.png")
        << "a name typed without an extension gets the filter's first";
    // The log still holds the earlier open dialog, so the line is searched for instead of being
    // taken by index.
    EXPECT_NE(ReadFile(log).find("start [--file-selection] [--save] [--confirm-overwrite] [--title=Save it] "
                                 "[--filename=" +
                                 dir + "/shot]"),
              std::string::npos)
        << ReadFile(log);
    // The script still exits with 0 here and prints an empty line, so the Cancel is recognised
    // from the text, not from the exit status.
    setenv("ZENITY_PICK", "", 1);
    EXPECT_EQ(CallText("get_open_filename", {Str(""), Str("")}), "") << "an empty answer is a Cancel";
    unsetenv("ZENITY_PICK");

    // Only the first pattern of the first pair counts: "*.png;*.jpg" gives png. A wildcard
    // extension, a pattern without a dot and a missing pattern all give an empty string.
    for (const auto& [filter, ext] :
         std::vector<std::pair<const char*, const char*>>{{"Text files|*.txt|All files|*.*", "txt"},
                                                          {"Images|*.png;*.jpg", "png"},
                                                          {"All|*.*", ""},
                                                          {"No pattern", ""},
                                                          {"Dotless|README", ""},
                                                          {"", ""}})
        EXPECT_EQ(Dialog_DefaultExtension(filter), ext) << filter;
}

} // namespace media_dialog_zenity_test
