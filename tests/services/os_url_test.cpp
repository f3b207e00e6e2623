// Operating-system queries and URL opening. URLs go to a fake "xdg-open" put first on PATH, which
// records the arguments it was given, one per line.
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include "Files/Function/Zeph_Functions.h"
#include "Files/Function/Zeph_MachineId.h"
#include "Files/Support/DS_Map.h"
#include "Files/Support/DS_Registry.h"
#include "services_support.h"
#include "support/file_areas.h"

namespace services_os_url_test {
using namespace services_test;

// Checks system queries against an environment the tests set up themselves: locale variables, a
// machine id file, display hooks and a captured debug console. For URLs the fixture writes a small
// shell script named xdg-open, puts its folder first on PATH, and lets url_open start it. The
// script runs as a separate process, so its arguments come back through a log file that Recorded
// polls. The environment and the hooks belong to the whole process, so whatever a test changes is
// put back for the tests that follow.
class OSQueries : public ::testing::Test {
  protected:
    void SetUp() override { EnsureRegistered(); }
};

TEST_F(OSQueries, LanguageAndRegionFromTheLocale) {
    struct Case {
        const char* lang;
        const char* language;
        const char* region;
    };
    // The language is the part before the underscore and the region runs from there to a dot or an
    // at sign; C and POSIX give neither. In the last row 21 letters are cut to 15, yet the region
    // after them is still found.
    const Case cases[] = {{"en_GB.UTF-8", "en", "GB"},
                          {"de_AT@euro", "de", "AT"},
                          {"fr", "fr", ""},
                          {"C", "", ""},
                          {"POSIX", "", ""},
                          {"C.UTF-8", "", ""},
                          {"abcdefghijklmnopqrstu_XY", "abcdefghijklmno", "XY"}};
    // Copied into a string because the pointer from getenv may no longer be valid after setenv.
    std::string saved = getenv("LANG") ? getenv("LANG") : "";
    // LC_ALL and LC_MESSAGES take precedence over LANG, so both must be gone for the rows to have
    // an effect.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    for (const Case& c : cases) {
        setenv("LANG", c.lang, 1);
        EXPECT_EQ(Call("os_get_language", {}).Text(), c.language) << c.lang;
        EXPECT_EQ(Call("os_get_region", {}).Text(), c.region) << c.lang;
    }
    setenv("LC_ALL", "pt_BR.UTF-8", 1);
    EXPECT_EQ(Call("os_get_region", {}).Text(), "BR") << "LC_ALL wins";
    unsetenv("LC_ALL");
    setenv("LANG", saved.c_str(), 1);
}

TEST_F(OSQueries, NetworkAttemptsAndTheirError) {
    // The machine running the test may be online or not, so the answer without an argument serves
    // as the expected value for the attempts 0 to 3.
    double plain = Call("os_is_network_connected", {}).Number();
    for (double attempt : {0.0, 1.0, 2.0, 3.0})
        EXPECT_EQ(Call("os_is_network_connected", {Num(attempt)}).Number(), plain) << attempt;
    // 4 is the first value past the accepted range: the call prints a message and answers 0.
    Call bad("os_is_network_connected", {Num(4)});
    EXPECT_EQ(bad.Number(), 0);
    EXPECT_NE(
        bad.out.find("os_is_network_connected called with unsupported attempt_connection parameter (4)"),
        std::string::npos)
        << bad.out;
    EXPECT_TRUE(Call("os_is_network_connected", {Num(-1)}).Raised());
}

TEST_F(OSQueries, PauseEventLastsOneFrame) {
    {
        TErrStreamConsole d;
        tagIConsole* saved = DebugConsole;
        DebugConsole = &d;
        // An update with nothing registered reports no pause and writes no line, as the exact text
        // compared below confirms.
        PauseEvent_Update();
        EXPECT_EQ(Call("os_is_paused", {}).Number(), 0);
        PauseEvent_Register();
        EXPECT_EQ(Call("os_is_paused", {}).Number(), 0) << "not before the next frame";
        PauseEvent_Update();
        EXPECT_EQ(Call("os_is_paused", {}).Number(), 1);
        PauseEvent_Update();
        EXPECT_EQ(Call("os_is_paused", {}).Number(), 0);
        // One more update after the pause has ended must not write the second message again.
        PauseEvent_Update();
        // The console object lives on this block's stack, so the global has to point elsewhere
        // before the block ends.
        DebugConsole = saved;
        EXPECT_EQ(std::string(d.Text()),
                  "Pause event has been registered for this frame\nPause event has been unregistered\n");
    }
}

TEST_F(OSQueries, InfoMapHoldsOnlyTheSaltedMachineId) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/kiln_machine_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string idFile = std::string(dir) + "/machine-id";
    // The temporary stream is closed at the end of this statement, so the id is in the file before
    // anything reads it.
    std::ofstream(idFile) << "0123456789abcdef0123456789abcdef\n";
    const char* savedPath = g_MachineIdPath;
    // The global holds only a pointer into idFile, so the saved path must be put back before that
    // string goes away.
    g_MachineIdPath = idFile.c_str();
    auto udid = [] {
        Call c("os_get_info", {});
        EXPECT_EQ(c.result.Kind(), KIND_REF);
        // The reference keeps the map's index in its low 32 bits and the number 0x2000002, checked
        // next, in its high 32 bits.
        int32_t map = static_cast<int32_t>(static_cast<uint32_t>(c.result.v64));
        EXPECT_EQ(static_cast<uint32_t>(static_cast<uint64_t>(c.result.v64) >> 32), 0x2000002u);
        DsLockGuard lock;
        CDS_Map* m = DS_GetMap(map);
        // If the map or the key is missing, this marker text comes back and fails the caller's
        // comparison, with no null pointer followed.
        std::string text = "<no map>";
        if (m) {
            RValue key{};
            NewStringValue(&key, "udid");
            DsMapEntry* e = m->Find(&key);
            text = e && e->value.Kind() == KIND_STRING ? ValueStringText(&e->value) : "<no udid>";
            FreeValue(&key);
            NewStringValue(&key, "is64bit");
            EXPECT_NE(m->Find(&key), nullptr);
            FreeValue(&key);
        }
        // The test destroys the map it was given; the text was copied out before that.
        DS_DestroyMap(map);
        return text;
    };
    std::string hashed = udid();
    // The raw id has 32 characters and a SHA-1 digest in hex has 40, so the length alone tells
    // them apart.
    EXPECT_EQ(hashed.size(), 40u) << hashed;
    EXPECT_EQ(hashed.find("0123456789abcdef"), std::string::npos) << "never the raw id";
    g_MachineIdPath = "/nonexistent/machine-id";
    EXPECT_EQ(udid(), "NOT SUPPORTED");
    g_MachineIdPath = savedPath;
    unlink(idFile.c_str());
    rmdir(dir);
}

TEST_F(OSQueries, DisplayAndConfigAnswers) {
    PlatformServiceHooks saved = g_PlatformServiceHooks;
    g_PlatformServiceHooks = {};
    EXPECT_EQ(Call("display_get_dpi_x", {}).Number(), 96) << "no display: 96";
    // The two axes get different values, so an answer taken from the wrong one would fail.
    g_PlatformServiceHooks.displayDpi = [](float* x, float* y) {
        *x = 144;
        *y = 120;
        return true;
    };
    EXPECT_EQ(Call("display_get_dpi_x", {}).Number(), 144);
    EXPECT_EQ(Call("display_get_dpi_y", {}).Number(), 120);
    g_PlatformServiceHooks = saved;
    EXPECT_EQ(Call("os_get_config", {}).Text(), "Default");
    EXPECT_EQ(Call("os_lock_orientation", {Num(1)}).Number(), 0);
    EXPECT_EQ(Call("os_set_orientation_lock", {Num(1), Num(0)}).Number(), 0);
}

// A PATH whose first folder holds a fake opener that appends its arguments to a log file.
class UrlOpening : public ::testing::Test {
  protected:
    void SetUp() override {
        EnsureRegistered();
        char tmpl[] = "/tmp/kiln_url_XXXXXX";
        dir = mkdtemp(tmpl);
        log = dir + "/argv.log";
        std::string script = dir + "/xdg-open";
        // The script writes one argc line and then a line for each argument, so a single argument
        // makes two lines. The stream closes with the statement; a file still open for writing
        // could not be run.
        std::ofstream(script) << "#!/bin/sh\necho \"argc=$#\" >> '" << log
                              << "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log << "'; done\n";
        chmod(script.c_str(), 0755);
        savedPath = getenv("PATH") ? getenv("PATH") : "";
        // The old PATH is kept behind the new folder, so other programs are still found.
        setenv("PATH", (dir + ":" + savedPath).c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", savedPath.c_str(), 1);
        // rmdir removes only an empty folder, so the log and the script have to go first.
        unlink(log.c_str());
        unlink((dir + "/xdg-open").c_str());
        rmdir(dir.c_str());
    }
    // What the opener recorded, once it has written `lines` lines (empty after a second).
    std::string Recorded(size_t lines) {
        // 200 rounds of 5 ms give the opener about a second to start and write.
        for (int i = 0; i < 200; ++i) {
            std::ifstream f(log);
            std::stringstream s;
            s << f.rdbuf();
            std::string text = s.str();
            // Waiting for the full number of lines avoids returning a log that is only half
            // written.
            if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) {
                // The script appends, so the log is deleted here to let the next URL start from an
                // empty one.
                unlink(log.c_str());
                return text;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return "";
    }
    std::string dir, log, savedPath;
};

TEST_F(UrlOpening, AllowedUrlsGoAsOneArgument) {
    struct Case {
        const char* url;
        const char* opened;
    };
    // Spaces, quotes and shell characters arrive unchanged. Runs of slashes or backslashes after
    // the host become one slash, and the three slashes after HTTPS: become two.
    const Case cases[] = {
        {"https://example.com/a b?q=\"x\"&y=';rm -rf ~'", "https://example.com/a b?q=\"x\"&y=';rm -rf ~'"},
        {"http://example.com//path///to\\\\page", "http://example.com/path/to/page"},
        {"HTTPS:///example.com", "HTTPS://example.com"},
        {"mailto:someone@example.com?subject=--help", "mailto:someone@example.com?subject=--help"},
    };
    Values v;
    for (const Case& c : cases) {
        Call call("url_open", {v.Str(c.url)});
        EXPECT_EQ(call.Number(), 0) << c.url << call.debug;
        // argc=1 shows that the URL was neither split at its spaces nor joined by extra options.
        EXPECT_EQ(Recorded(2), std::string("argc=1\n") + c.opened + "\n") << c.url;
    }
    // The target and option arguments are accepted but do not reach the opener.
    EXPECT_EQ(Call("url_open_ext", {v.Str("https://a.example"), v.Str("_blank")}).Number(), 0);
    EXPECT_EQ(Recorded(2), "argc=1\nhttps://a.example\n");
    EXPECT_EQ(Call("url_open_full", {v.Str("https://b.example"), v.Str("_blank"), v.Str("opt")}).Number(), 0);
    EXPECT_EQ(Recorded(2), "argc=1\nhttps://b.example\n");
    EXPECT_EQ(Call("url_get_domain", {}).Text(), "localhost");
}

TEST_F(UrlOpening, RefusedUrlsNeverReachTheOpener) {
    struct Case {
        const char* url;
        double result;
        const char* error; // script error, or "" for a refusal on the debug console
    };
    // Refusals come in two forms: a script error, which leaves the result 0, and a line on the
    // debug console, which returns 1. The last three rows hold a newline, an escape and a delete
    // character.
    const Case cases[] = {
        {"javascript:alert(1)", 0, "Requested URI protocol is not supported."},
        {"JavaScript:alert(1)", 0, "Requested URI protocol is not supported."},
        {"FiLe:/etc/passwd", 0, "Requested URI protocol is not supported."},
        {"--help", 0, "Protocol missing from URL."},
        {"no_such_file.html", 0, "Protocol missing from URL."},
        {"ftp://example.com/x", 1, ""},
        {"file:etc", 1, ""},
        {"https://example.com/\nX-Injected: 1", 1, ""},
        {"https://example.com/\x1b[2J", 1, ""},
        {"https://example.com/\x7f", 1, ""},
    };
    Values v;
    for (const Case& c : cases) {
        Call call("url_open", {v.Str(c.url)});
        EXPECT_EQ(call.Number(), c.result) << c.url;
        // An empty error text means the refusal is looked for on the debug console instead of in
        // the script output.
        if (*c.error)
            EXPECT_NE(call.out.find(c.error), std::string::npos) << c.url << ": " << call.out;
        else
            EXPECT_NE(call.debug.find("OpenURL: refused"), std::string::npos) << c.url << ": " << call.debug;
    }
    EXPECT_NE(Call("url_open", {Num(3)}).out.find("Illegal argument type"), std::string::npos);
    EXPECT_NE(Call("url_open", {}).out.find("Illegal argument count"), std::string::npos);
    EXPECT_NE(Call("url_open", {v.Str("a"), v.Str("b")}).out.find("Illegal argument count"),
              std::string::npos);
    // This waits the full second for even one line, so it is done once after all the calls, which
    // also catches an opener that starts late.
    EXPECT_EQ(Recorded(1), "") << "the opener never ran";
}

TEST_F(UrlOpening, GameFilesOpenAsFileUrls) {
    FileAreas areas;
    std::ofstream(areas.save + "/page.html") << "<p>saved</p>";
    std::ofstream(areas.game + "/help.html") << "<p>bundled</p>";
    Values v;
    // A name without a protocol is accepted when it is a game file. The opener gets the full path
    // after "file:", from the save folder here and from the game folder for help.html.
    EXPECT_EQ(Call("url_open", {v.Str("page.html")}).Number(), 0);
    EXPECT_EQ(Recorded(2), "argc=1\nfile:" + areas.save + "/page.html\n");
    EXPECT_EQ(Call("url_open", {v.Str("help.html")}).Number(), 0);
    EXPECT_EQ(Recorded(2), "argc=1\nfile:" + areas.game + "/help.html\n");
}

TEST_F(UrlOpening, NoOpenerReportsFailure) {
    // This replaces the whole PATH, the fake opener's folder included; TearDown puts back the
    // value saved in SetUp.
    setenv("PATH", "/nonexistent", 1);
    Values v;
    Call c("url_open", {v.Str("https://example.com")});
    // The failed start is known by the time the call returns, so there is no log to wait for.
    EXPECT_EQ(c.Number(), 1);
    EXPECT_NE(c.debug.find("OpenURL: failed to start xdg-open"), std::string::npos) << c.debug;
}

} // namespace services_os_url_test
