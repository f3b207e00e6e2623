// options.ini: every key acting on the runner's settings, the command line's precedence, the
// pre-graphics libraries (loaded from the game folder only), and the whole thing through the
// runner process: the file beside the data file acts, one in the save folder does not.
#include "kiln_test_paths.h"
#include <fstream>
#include "Files/IO/OptionsIni.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Support/Support_Ini.h"
#include "Platform/Timing.h"
#include "files/files_support.h"
#include "run_process.h"

using namespace files_test;

namespace {

// Feeds options.ini texts to the runner's reader and checks the process-wide settings that they
// change. Most tests call Apply, which parses a text and hands it to ReadOptionsIni, after setting
// the globals to a known state, because many keys act only from certain starting values. The
// library tests detect a call by the marker file that the fixture library writes. The last test
// starts the real runner on a small game and judges it by its exit code, its output and the marker
// files.
class OptionsIni : public FilesTest {
  protected:
    OptionsIni() : m_saved(g_RunnerOptions), m_margin(FramePacing_SleepMargin.load()) {}
    // The settings are globals that outlive the test, so the values copied by the constructor are
    // put back here. Otherwise a changed margin or trace switch would leak into later tests.
    ~OptionsIni() override {
        g_RunnerOptions = m_saved;
        FramePacing_SleepMargin.store(m_margin);
        OptionsIni_Free();
    }
    void Apply(const std::string& text) {
        std::unique_ptr<IniFile> ini(IniFile::OpenFromText(text.c_str()));
        ReadOptionsIni(ini.get());
    }
    // The fixture library copied into a folder under a name.
    void PlaceLibrary(const std::string& path) {
        std::optional<std::string> bytes = ReadBytes(KILN_PREGRAPHICS_FIXTURE);
        // A failed ASSERT leaves only this helper and not the test that called it. A missing
        // fixture therefore shows up as this failure followed by others.
        ASSERT_TRUE(bytes.has_value());
        WriteBytes(path, *bytes);
    }

  private:
    RunnerOptions m_saved;
    int32_t m_margin;
};

// A value given on the command line wins over the file. The margin has a separate flag for that,
// while the vertex buffer method uses -1 for not given.
TEST_F(OptionsIni, WindowsKeysYieldToTheCommandLine) {
    struct Case {
        const char* text;
        bool marginGiven;
        // Each case starts from a margin of 10, so a result of 10 means the key was ignored. A
        // negative value becomes 0, and " 7ms" reads as 7 because the number is taken from the
        // start of the text.
        int32_t margin;
    } cases[] = {
        {"[Windows]\nSleepMargin=5\n", false, 5},    {"[Windows]\nSleepMargin=-3\n", false, 0},
        {"[Windows]\nSleepMargin= 7ms\n", false, 7}, {"[Windows]\nSleepMargin=5\n", true, 10},
        {"[windows]\nSleepMargin=5\n", false, 10}, // section names are case-sensitive
        {"[DEFAULT]\nSleepMargin=5\n", false, 10},
    };
    for (const Case& c : cases) {
        FramePacing_SleepMargin.store(10);
        g_RunnerOptions.sleepMarginGiven = c.marginGiven;
        Apply(c.text);
        EXPECT_EQ(FramePacing_SleepMargin.load(), c.margin) << c.text;
    }
    g_RunnerOptions.sleepMarginGiven = false;
    // From -1 the file may set 0 or 2, while 3 is refused and leaves -1. "x" is no number, reads
    // as 0 and is accepted as such. A command line value of 0 counts as given, so the file's 2
    // does not replace it.
    struct Vb {
        int commandLine;
        const char* value;
        int result;
    } vbs[] = {{-1, "2", 2}, {-1, "0", 0}, {-1, "3", -1}, {-1, "x", 0}, {1, "0", 1}, {0, "2", 0}};
    for (const Vb& v : vbs) {
        g_RunnerOptions.vertexBufferMethod = v.commandLine;
        Apply(std::string("[Windows]\nVertexBufferMethod=") + v.value);
        EXPECT_EQ(g_RunnerOptions.vertexBufferMethod, v.result) << v.value;
    }
    g_RunnerOptions.manualVSync = false;
    Apply("[Windows]\nAlternateSyncMethod=0");
    EXPECT_FALSE(g_RunnerOptions.manualVSync);
    // Any number but zero is meant by the switch; 4 stands in for the values other than 1.
    Apply("[Windows]\nAlternateSyncMethod=4");
    EXPECT_TRUE(g_RunnerOptions.manualVSync);
    Apply("");
    // A null ini must be accepted, as well as an empty one.
    ReadOptionsIni(nullptr);
    EXPECT_TRUE(g_RunnerOptions.manualVSync) << "no ini changes nothing";
}

TEST_F(OptionsIni, DefaultKeysSetOrientationsDebugAndTrace) {
    // The word True and the number 1 both allow an orientation. The word yes does neither, so it
    // counts as 0.
    Apply("[DEFAULT]\nOrientPortrait=True\nOrientLandscape=1\nOrientPortraitFlipped="
          "yes\nOrientLandscapeFlipped=False\n");
    OrientationPermissions o = OptionsIni_Orientations();
    EXPECT_TRUE(o.portrait);
    EXPECT_TRUE(o.landscape);
    EXPECT_FALSE(o.portraitFlipped) << "yes is no number";
    EXPECT_FALSE(o.landscapeFlipped);

    // All three start switched off, so that what Debug=1 turns on can be seen: it sets the debug
    // flag, the overlay flags and the physics errors together.
    g_RunnerOptions.debug = false;
    g_RunnerOptions.overlayFlags = 0;
    g_RunnerOptions.physicsAssertErrors = false;
    Apply("[DEFAULT]\nDebug=0\n");
    EXPECT_FALSE(g_RunnerOptions.debug);
    Apply("[DEFAULT]\nDebug=1\n");
    EXPECT_TRUE(g_RunnerOptions.debug);
    EXPECT_EQ(g_RunnerOptions.overlayFlags, 0x40000002u);
    EXPECT_TRUE(g_RunnerOptions.physicsAssertErrors);
    Apply("[DEFAULT]\nDebug=0\n");
    EXPECT_TRUE(g_RunnerOptions.debug) << "zero changes nothing";

    // Unlike Debug, Trace works in both directions: 0 switches it off even when it was on before.
    g_RunnerOptions.trace = true;
    Apply("[DEFAULT]\nTrace=0\n");
    EXPECT_FALSE(g_RunnerOptions.trace);
    Apply("[DEFAULT]\nTrace=2\n");
    EXPECT_TRUE(g_RunnerOptions.trace);
    Apply("[Other]\nTrace=0\n");
    EXPECT_TRUE(g_RunnerOptions.trace) << "only the DEFAULT section counts";
}

TEST_F(OptionsIni, PreGraphicsLibrariesComeFromTheGameFolderOnly) {
    const std::string marker = areas.outside + "/called.txt";
    PlaceLibrary(areas.game + "/b.so");
    // The names are split at the bars and tried from left to right. a.so does not exist, so b.so
    // is loaded, and its entry receives the marker's path as its argument.
    Apply("[Ext]\nPreGraphicsInitFile=a.so|b.so\nPreGraphicsInitArg=" + marker + "\n");
    EXPECT_EQ(ReadBytes(marker), "called " + marker) << console.Debug();
    // The marker has to be gone before the refusals below, where its absence is the proof that no
    // library ran.
    unlink(marker.c_str());

    console.debug.Clear();
    // The empty name between two bars is no match either, and the message repeats the list as it
    // was written.
    Apply("[Ext]\nPreGraphicsInitFile=a.so||c.so\n");
    EXPECT_NE(console.Debug().find("Failed to initialized extension, tried files: a.so||c.so.\n"),
              std::string::npos)
        << console.Debug();

    // A library the game could have written: the save folder, outside the game folder, or a link
    // in the game folder that leads out of it.
    PlaceLibrary(areas.save + "/saved.so");
    PlaceLibrary(areas.outside + "/out.so");
    ASSERT_EQ(symlink((areas.outside + "/out.so").c_str(), (areas.game + "/link.so").c_str()), 0);
    // Five ways to reach a library that does exist: a bare name found only in the save folder, a
    // full path to it, a path climbing out of the game folder, a full path outside, and a link.
    // Each file is present, so a refusal comes from its place and not from a failed search.
    for (const std::string& name :
         {std::string("saved.so"), areas.save + "/saved.so", std::string("../outside/out.so"),
          areas.outside + "/out.so", std::string("link.so")}) {
        console.debug.Clear();
        EXPECT_FALSE(CallPreGraphicsInit(name.c_str(), "PreGraphicsInitialisation", marker.c_str())) << name;
        EXPECT_NE(console.Debug().find("Failed to initialized extension"), std::string::npos) << name;
        EXPECT_FALSE(Exists(marker)) << name;
    }
    console.output.Clear();
    // Here the library itself is found and loads; only the entry is missing. That has a different
    // message, which goes to the normal output and not to the debug text.
    EXPECT_FALSE(CallPreGraphicsInit("b.so", "NoSuchEntry", ""));
    EXPECT_NE(std::string(console.output.Text()).find("Could not find function \"NoSuchEntry\""),
              std::string::npos);
}

// A bytecode game whose one instance ends the game at once.
const char* kTracedGame = R"(
.code kwl_Object_oTraced_Create_0
    push.i 3
    conv.i.v
    call game_end 1
    popz.v
    exit
)";

// Runs the runner as a separate process, since finding options.ini, loading it and calling the
// library before graphics all happen during start-up.
TEST_F(OptionsIni, TheRunnerActsOnTheFileBesideItsDataFileOnly) {
    const std::string data = areas.game + "/data.win";
    WriteBytecodeGame(data, kTracedGame, "OptionsGame", "oTraced", {kiln::EventDesc{0, 0, 0}});
    PlaceLibrary(areas.game + "/pregfx.so");
    const std::string marker = areas.outside + "/pregfx.txt";
    WriteBytes(areas.game + "/options.ini",
               "[DEFAULT]\r\nTrace=1\r\n[Ext]\r\nPreGraphicsInitFile=missing.so|pregfx.so\r\n"
               "PreGraphicsInitArg=" +
                   marker + "\r\n");
    // The same name in the game's save folder, with a library beside it: never read.
    const std::string save = areas.root + "/data/OptionsGame";
    PlaceLibrary(save + "/evil.so");
    const std::string evilMarker = areas.outside + "/evil.txt";
    // This file would turn tracing off and run its own library. Both effects are checked, through
    // the trace line in the output and through the second marker.
    WriteBytes(save + "/options.ini",
               "[DEFAULT]\nTrace=0\n[Ext]\nPreGraphicsInitFile=evil.so\nPreGraphicsInitArg=" + evilMarker +
                   "\n");

    // The offscreen and dummy drivers let the runner start without a display or sound device, and
    // XDG_DATA_HOME moves its save folder under the test's own root.
    test_support::ProcessResult r = test_support::RunProcess(
        KILN_BINARY_DIR "/runner", {"-game", data, "-debugoutput", areas.outside + "/log.txt"},
        {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + areas.root + "/data"});
    // The 3 is the argument that the game's create code passes to game_end, so this code shows
    // that the game itself ran and ended the process.
    EXPECT_EQ(r.code, 3) << r.out;
    EXPECT_NE(r.out.find("INIFile " + areas.game + "/options.ini Exists, loading....\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("script = kwl_Object_oTraced_Create_0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pre-graphics entry called with " + marker), std::string::npos) << r.out;
    EXPECT_EQ(ReadBytes(marker), "called " + marker);
    EXPECT_FALSE(Exists(evilMarker));

    // Without the file nothing is traced.
    unlink((areas.game + "/options.ini").c_str());
    r = test_support::RunProcess(
        KILN_BINARY_DIR "/runner", {"-game", data},
        {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + areas.root + "/data"});
    EXPECT_EQ(r.code, 3) << r.out;
    // The exit code shows that the same create code ran again, so a missing trace line means
    // tracing was off and not that no code ran.
    EXPECT_EQ(r.out.find("script = "), std::string::npos) << r.out;
}

} // namespace
