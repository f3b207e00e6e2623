// The runner itself with a bytecode game that uses buffers, files and zip archives: its own
// start-up registers the builtins and the asynchronous step, names go to the game's save folder
// under XDG_DATA_HOME, and an asynchronous save reaches the game as its Save-Load event; a settings
// ini shipped beside the data file is read, changed into the save folder and read back from there,
// and JSON text goes through the script conversions.
#include "kiln_test_paths.h"
#include <sys/resource.h>
#include <zip.h>
#include "builder/Builder_Assembler.h"
#include "builder/Builder_Objects.h"
#include "files/files_support.h"
#include "run_process.h"
#include "startup/fixture.h"

using namespace files_test;

namespace {

// Create: a grow buffer gets a text, is saved at once and asynchronously, a text file is written
// and read back, and an archive holding the saved file is unpacked. The Save-Load event prints
// its status and ends the game with code 5.
const char* kGame = R"(
.code kwl_Object_oFiles_Create_0
    push.i 1
    conv.i.v
    push.i 1
    conv.i.v
    push.i 0
    conv.i.v
    call buffer_create 3
    pop.v.v global.buf
    push.s "kept on disk"
    conv.s.v
    push.i 13
    conv.i.v
    push.v global.buf
    call buffer_write 3
    popz.v
    push.s "saved.txt"
    conv.s.v
    push.v global.buf
    call buffer_save 2
    popz.v
    push.s "../../escape.txt"
    conv.s.v
    push.v global.buf
    call buffer_save 2
    popz.v
    push.s "notes/log.txt"
    conv.s.v
    call file_text_open_write 1
    pop.v.v global.file
    push.s "line one"
    conv.s.v
    push.v global.file
    call file_text_write_string 2
    popz.v
    push.v global.file
    call file_text_close 1
    popz.v
    push.s "unpacked"
    conv.s.v
    push.s "pack.zip"
    conv.s.v
    call zip_unzip 2
    push.s "unzipped {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.i -1
    conv.i.v
    push.i 0
    conv.i.v
    push.s "async.txt"
    conv.s.v
    push.v global.buf
    call buffer_save_async 4
    pop.v.v global.request
    exit
.code kwl_Object_oFiles_Other_72
    push.s "status"
    conv.s.v
    push.b async_load
    call ds_map_find_value 2
    push.s "save-load status {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.i 5
    conv.i.v
    call game_end 1
    popz.v
    exit
)";

TEST(FilesProcess, TheRunnerSavesIntoTheGamesFolderAndDeliversSaveLoadEvents) {
    FileAreas areas; // gives the folders; the runner gets them through its environment
    const std::string data = areas.game + "/data.win";
    WriteBytecodeGame(data, kGame, "FilesGame", "oFiles",
                      {kiln::EventDesc{0, 0, 0}, kiln::EventDesc{7, 72, 1}});
    // The archive ships beside the data file.
    const std::string save = areas.root + "/data/FilesGame";
    int err = 0;
    zip_t* z = zip_open((areas.game + "/pack.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    zip_file_add(z, "inside/a.txt", zip_source_buffer(z, "zipped", 6, 0), 0);
    zip_file_add(z, "../../escape2.txt", zip_source_buffer(z, "no", 2, 0), 0);
    ASSERT_EQ(zip_close(z), 0);

    test_support::ProcessResult r = test_support::RunProcess(
        KILN_BINARY_DIR "/runner", {"-game", data},
        {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + areas.root + "/data"});
    EXPECT_EQ(r.code, 5) << r.out;
    EXPECT_NE(r.out.find("unzipped 2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("save-load status 1\n"), std::string::npos) << r.out;
    EXPECT_EQ(ReadBytes(save + "/saved.txt"), "kept on disk");
    EXPECT_EQ(ReadBytes(save + "/default/async.txt"), "kept on disk");
    EXPECT_EQ(ReadBytes(save + "/notes/log.txt"), "line one");
    EXPECT_EQ(ReadBytes(save + "/unpacked/inside/a.txt"), "zipped");
    EXPECT_EQ(ListTree(save), (std::vector<std::string>{"default/async.txt", "notes/log.txt", "saved.txt",
                                                        "unpacked/inside/a.txt"}));
    EXPECT_EQ(ListTree(areas.root + "/data"),
              (std::vector<std::string>{"FilesGame/default/async.txt", "FilesGame/notes/log.txt",
                                        "FilesGame/saved.txt", "FilesGame/unpacked/inside/a.txt"}));
    EXPECT_EQ(ListTree(areas.game), (std::vector<std::string>{"data.win", "pack.zip"}));
}

} // namespace

// Create: the shipped settings file is read, changed and closed (so written into the save folder),
// opened again (the saved copy now wins) and read back; then JSON text goes through json_parse and
// json_stringify, and through json_decode and json_encode. The game ends with code 4.
const char* kSettingsGame = R"(
.code kwl_Object_oSettings_Create_0
    push.s "settings.ini"
    conv.s.v
    call ini_open 1
    popz.v
    push.i 1
    conv.i.v
    push.s "volume"
    conv.s.v
    push.s "Audio"
    conv.s.v
    call ini_read_real 3
    push.s "shipped volume [{0}]"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.d 0.25
    conv.d.v
    push.s "volume"
    conv.s.v
    push.s "Audio"
    conv.s.v
    call ini_write_real 3
    popz.v
    push.s "Worm \"the first\""
    conv.s.v
    push.s "name"
    conv.s.v
    push.s "Player"
    conv.s.v
    call ini_write_string 3
    popz.v
    call ini_close 0
    popz.v
    push.s "settings.ini"
    conv.s.v
    call ini_open 1
    popz.v
    push.s "none"
    conv.s.v
    push.s "name"
    conv.s.v
    push.s "Player"
    conv.s.v
    call ini_read_string 3
    push.s "name [{0}]"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.i 1
    conv.i.v
    push.s "volume"
    conv.s.v
    push.s "Audio"
    conv.s.v
    call ini_read_real 3
    push.s "volume [{0}]"
    conv.s.v
    call show_debug_message 2
    popz.v
    call ini_close 0
    popz.v
    push.s "{\"a\":[1,2.5,\"@@nan$$\"],\"b\":\"x\",\"big\":\"@i64@20000000000001$i64$\"}"
    conv.s.v
    call json_parse 1
    call json_stringify 1
    push.s "json [{0}]"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.s "{\"k\":5,\"inner\":{\"m\":[1,\"two\"]}}"
    conv.s.v
    call json_decode 1
    call json_encode 1
    push.s "encoded [{0}]"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.i 4
    conv.i.v
    call game_end 1
    popz.v
    exit
)";

TEST(FilesProcess, TheRunnerKeepsSettingsInIniFilesAndConvertsJson) {
    FileAreas areas;
    const std::string data = areas.game + "/data.win";
    WriteBytecodeGame(data, kSettingsGame, "SettingsGame", "oSettings", {kiln::EventDesc{0, 0, 0}});
    const std::string shipped = "\xEF\xBB\xBF; shipped defaults\n[Audio]\nvolume = 0.75 ; loud\nmusic=1\n";
    WriteBytes(areas.game + "/settings.ini", shipped);

    test_support::ProcessResult r = test_support::RunProcess(
        KILN_BINARY_DIR "/runner", {"-game", data},
        {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + areas.root + "/data"});
    EXPECT_EQ(r.code, 4) << r.out;
    EXPECT_NE(r.out.find("shipped volume [0.75]\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("name [Worm \"the first\"]\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("volume [0.25]\n"), std::string::npos) << r.out;
    // A struct's members come out in its storage order, which the variable ids decide: each one is
    // looked for on the json line.
    const size_t json = r.out.find("json [{");
    ASSERT_NE(json, std::string::npos) << r.out;
    const std::string line = r.out.substr(json, r.out.find('\n', json) - json);
    for (const char* member :
         {"\"a\":[1.0,2.5,\"@@nan$$\"]", "\"b\":\"x\"", "\"big\":\"@i64@20000000000001$i64$\""})
        EXPECT_NE(line.find(member), std::string::npos) << member << "\n" << line;
    EXPECT_NE(r.out.find("encoded [{\"inner\":{\"m\":[1.0,\"two\"]},\"k\":5.0}]\n"), std::string::npos)
        << r.out;
    // The changed settings went to the save folder; the shipped file is untouched.
    EXPECT_EQ(ReadBytes(areas.root + "/data/SettingsGame/settings.ini"),
              "[Audio]\r\nvolume=\"0.250000\"\r\nmusic=\"1\"\r\n[Player]\r\nname='Worm \"the first\"'\r\n");
    EXPECT_EQ(ReadBytes(areas.game + "/settings.ini"), shipped);
}

// A game whose name is longer than a folder name may be (255 bytes) writes a text file and ends;
// a second data file of the same name reads it back. The save folder's name is cut to fit, the
// same both times, so the close reports the write and the second game finds it.
TEST(FilesProcess, AGameNameTooLongForAFolderStillKeepsItsSaves) {
    const char* writer = R"(
.code kwl_Object_oLong_Create_0
    push.s "progress.txt"
    conv.s.v
    call file_text_open_write 1
    pop.v.v global.file
    push.s "level 3"
    conv.s.v
    push.v global.file
    call file_text_write_string 2
    popz.v
    push.v global.file
    call file_text_close 1
    push.s "written {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.i 5
    conv.i.v
    call game_end 1
    popz.v
    exit
)";
    const char* reader = R"(
.code kwl_Object_oLong_Create_0
    push.s "progress.txt"
    conv.s.v
    call file_text_open_read 1
    pop.v.v global.file
    push.v global.file
    call file_text_read_string 1
    push.s "read [{0}]"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.i 6
    conv.i.v
    call game_end 1
    popz.v
    exit
)";
    FileAreas areas;
    std::string name;
    for (int i = 0; i < 120; ++i)
        name += "Lo\xc3\xb6"; // 480 bytes, two-byte characters among them
    const std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                                          "XDG_DATA_HOME=" + areas.root + "/data"};
    WriteBytecodeGame(areas.game + "/write.win", writer, name.c_str(), "oLong", {kiln::EventDesc{0, 0, 0}});
    WriteBytecodeGame(areas.game + "/read.win", reader, name.c_str(), "oLong", {kiln::EventDesc{0, 0, 0}});
    test_support::ProcessResult w =
        test_support::RunProcess(KILN_BINARY_DIR "/runner", {"-game", areas.game + "/write.win"}, env);
    EXPECT_EQ(w.code, 5) << w.out;
    EXPECT_NE(w.out.find("written 1\n"), std::string::npos) << w.out;
    test_support::ProcessResult r =
        test_support::RunProcess(KILN_BINARY_DIR "/runner", {"-game", areas.game + "/read.win"}, env);
    EXPECT_EQ(r.code, 6) << r.out;
    EXPECT_NE(r.out.find("read [level 3]\n"), std::string::npos) << r.out;
    const std::vector<std::string> saved = ListTree(areas.root + "/data");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_LE(saved[0].find('/'), 255u) << saved[0];
    EXPECT_EQ(saved[0].substr(saved[0].find('/')), "/progress.txt");
}

// Under a file size limit (ulimit -f) a save larger than the limit fails as on a full disk: the
// close reports it, the file it would have replaced keeps its bytes and the game goes on, where the
// limit's signal ended the runner and left the half-written copy behind.
TEST(FilesProcess, ASavePastTheFileSizeLimitFailsAndKeepsTheOldFile) {
    const char* game = R"(
.code kwl_Object_oBig_Create_0
    push.s "slot.txt"
    conv.s.v
    call file_text_open_write 1
    pop.v.v global.file
    push:i 2000000
    conv.i.v
    push.s "x"
    conv.s.v
    call string_repeat 2
    push.v global.file
    call file_text_write_string 2
    popz.v
    push.v global.file
    call file_text_close 1
    push.s "written {0}"
    conv.s.v
    call show_debug_message 2
    popz.v
    push.i 7
    conv.i.v
    call game_end 1
    popz.v
    exit
)";
    FileAreas areas;
    const std::string data = areas.game + "/data.win";
    WriteBytecodeGame(data, game, "BigSave", "oBig", {kiln::EventDesc{0, 0, 0}});
    const std::string save = areas.root + "/data/BigSave";
    WriteBytes(save + "/slot.txt", "the old slot");
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = 1 << 20; // the child inherits it; this process writes no file meanwhile
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    test_support::ProcessResult r = test_support::RunProcess(
        KILN_BINARY_DIR "/runner", {"-game", data},
        {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + areas.root + "/data",
         "XDG_CACHE_HOME=" + areas.root + "/cache"});
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(r.code, 7) << r.out;
    EXPECT_NE(r.out.find("written 0\n"), std::string::npos) << r.out;
    EXPECT_EQ(ReadBytes(save + "/slot.txt"), "the old slot");
    EXPECT_EQ(ListTree(save), (std::vector<std::string>{"slot.txt"}));
}
