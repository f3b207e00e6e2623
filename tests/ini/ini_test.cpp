// Ini files: the parser's edge cases as a table of texts and what they read as, round trips of
// every kind of value, the builtins and direct entries on files of the save area, a failed write
// that stays dirty, and a settings file whose writer is killed at every step of the write.
#include <signal.h>
#include <sys/wait.h>
#include "Files/Function/Function_File_Ini.h"
#include "Files/Support/Support_Ini.h"
#include "files/files_support.h"

using namespace files_test;

namespace {

// Checks ini text in memory first and files on disk after that. The plain tests parse a text into
// an IniFile, change it and compare what Serialise returns, so one string comparison covers
// sections, keys, values and order at once. The fixture tests call the script builtins or the
// direct entries, which work on one current ini shared by the whole process: open it, change it,
// then let a close, a flush command or another open write it out. They then look in the game and
// save areas to see which file was touched. Two tests fork, to get a writer that dies or a process
// id that is no longer in use.
std::string Flat(const std::string& text) {
    std::unique_ptr<IniFile> ini(IniFile::OpenFromText(text.c_str(), text.size()));
    return ini->Serialise(true);
}

// Each text is parsed and written straight back. The expected strings are therefore in the
// writer's form and not the input's: CR LF line ends, no comments, a quote pair round every value.
TEST(IniParse, EdgeCasesReadAsTheParserPlacesThem) {
    struct Case {
        const char* name;
        std::string text;
        const char* serialised; // what the file reads as, written back in creation order
    };
    // The writer picks the quote by content. A value holding double quotes goes between
    // apostrophes, as x "y" does. One holding both kinds goes between double quotes with the inner
    // ones doubled, so say "hi" 'x' becomes "say ""hi"" 'x'". The two-byte text shaped like the
    // start of a mark is passed with its length, which leaves no third byte to look at.
    const Case cases[] = {
        {"plain and commented values", "[Game]\nvolume=0.5\nname = Worm  ; comment\n",
         "[Game]\r\nvolume=\"0.5\"\r\nname=\"Worm\"\r\n"},
        {"byte-order mark", "\xEF\xBB\xBF[S]\nk=v\n", "[S]\r\nk=\"v\"\r\n"},
        {"a short text starting like a mark", "\xEF\xBB", ""},
        {"quoted value keeps ; and #", "[S]\nk=\"a;b # c\" trailing text\n", "[S]\r\nk=\"a;b # c\"\r\n"},
        {"apostrophes quote too", "[S]\nk='x \"y\"' more\n", "[S]\r\nk='x \"y\"'\r\n"},
        {"unclosed quote ends at the line end", "[S]\nk=\"open\nj=1\n", "[S]\r\nk=\"open\"\r\nj=\"1\"\r\n"},
        {"line breaks inside double quotes that close at a line end", "[S]\nk=\"a\r\nb\"\nj=1\n",
         "[S]\r\nk=\"a\r\nb\"\r\nj=\"1\"\r\n"},
        {"a quote closing mid-line ends the value at its own line", "[S]\nk=\"a\nj=\"b\" c\n",
         "[S]\r\nk=\"a\"\r\nj=\"b\"\r\n"},
        {"= then a line end drops the key", "[S]\nk=\nj=2\n", "[S]\r\nj=\"2\"\r\n"},
        {"a comment right after = drops the key", "[S]\nk=;c\nj=2\n", "[S]\r\nj=\"2\"\r\n"},
        {"two quotes give an empty value", "[S]\nk=\"\"\n", "[S]\r\nk=\"\"\r\n"},
        {"= at the very end gives an empty value", "[S]\nk=", "[S]\r\nk=\"\"\r\n"},
        {"empty key", "[S]\n=v\n", "[S]\r\n=\"v\"\r\n"},
        {"two sections of one name: the second is dropped", "[S]\na=1\n[S]\nb=2\n[T]\nc=3\n",
         "[S]\r\na=\"1\"\r\n[T]\r\nc=\"3\"\r\n"},
        {"two equal keys: the first stays", "[S]\nk=1\nk=2\n", "[S]\r\nk=\"1\"\r\n"},
        {"comment line then LF line", "[S]\n; note\nk=v\n", "[S]\r\nk=\"v\"\r\n"},
        {"comment line then CR LF line", "[S]\r\n# note\r\nk=v\r\n", "[S]\r\nk=\"v\"\r\n"},
        {"keys before the first header are not kept", "k=v\n[S]\nj=w\n", "[S]\r\nj=\"w\"\r\n"},
        {"a header without ] ends the file", "[S]\na=1\n[T\nb=2\n", "[S]\r\na=\"1\"\r\n"},
        {"header names keep their blanks", "[ a b ]\nk=v\n", "[ a b ]\r\nk=\"v\"\r\n"},
        {"a line without = runs into the next key", "[S]\nstray\nk=v\n", "[S]\r\nstray\nk=\"v\"\r\n"},
        {"trailing blanks and comment characters leave the key", "[S]\nk \t#;=v\n", "[S]\r\nk=\"v\"\r\n"},
        {"tabs and spaces after an unquoted value are cut", "[S]\nk=a b \t \n", "[S]\r\nk=\"a b\"\r\n"},
        {"CR alone ends lines", "[S]\rk=v\rj=w\r", "[S]\r\nk=\"v\"\r\nj=\"w\"\r\n"},
        {"doubled quotes inside double quotes", "[S]\nk=\"say \"\"hi\"\" 'x'\"\n",
         "[S]\r\nk=\"say \"\"hi\"\" 'x'\"\r\n"},
        {"a quote straight after the closing one", "[S]\nk=\"a\"\"\n", "[S]\r\nk='a\"'\r\n"},
        {"an empty header", "[]\nk=v\n", "[]\r\nk=\"v\"\r\n"},
        {"no text", "", ""},
        {"only blanks and comments", " \t\n;x\n#y", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Flat(c.text), c.serialised) << c.name;
}

// Values go in through WriteKey, out through Serialise and back through the parser. The list holds
// what bare text would lose: blanks at either end, a ; or # that would start a comment, and both
// kinds of quote alone and mixed.
TEST(IniParse, EveryValueWithoutALineBreakReadsBackAsWritten) {
    const char* values[] = {
        "",           "plain",    " lead",         "trail ", "a;b",       "#hash", "x=y",
        "\"",         "'",        "both \" and '", "\"\"''", "[section]", "tab\t", "\xC3\xA9t\xC3\xA9",
        "\"quoted\"", "'single'", "a\"\"b"};
    // An empty text still gives an ini object, one without sections, that keys can be written
    // into.
    std::unique_ptr<IniFile> ini(IniFile::OpenFromText(""));
    int n = 0;
    // Each value gets its own key, k0 to k16, by its place in the list. The reading loop restarts
    // n at 0 and walks the same list, so both loops have to keep the same order.
    for (const char* v : values)
        ini->WriteKey("S", ("k" + std::to_string(n++)).c_str(), v);
    std::string text = ini->Serialise(true);
    std::unique_ptr<IniFile> back(IniFile::OpenFromText(text.c_str()));
    n = 0;
    for (const char* v : values) {
        const char* got = back->Value("S", ("k" + std::to_string(n++)).c_str());
        // Value returns null for a key it does not find, and building a std::string from null is
        // undefined, so the test has to stop here first.
        ASSERT_NE(got, nullptr) << v;
        EXPECT_EQ(std::string(got), v) << text;
    }
    EXPECT_EQ(back->Serialise(true), text) << "a second round changes nothing";
}

// Starts with section b before a, and z before a inside b, so file order and sorted order differ
// at both levels.
TEST(IniParse, CreationOrderKeepsTheFilesOrderAndMapOrderSortsByBytes) {
    std::unique_ptr<IniFile> ini(IniFile::OpenFromText("[b]\nz=1\na=2\n[a]\nk=3\n"));
    ini->WriteKey("b", "m", "4");
    ini->WriteKey("new", "x", "5");
    ini->WriteKey("b", "z", "6"); // an old key keeps its place
    EXPECT_EQ(ini->Serialise(true),
              "[b]\r\nz=\"6\"\r\na=\"2\"\r\nm=\"4\"\r\n[a]\r\nk=\"3\"\r\n[new]\r\nx=\"5\"\r\n");
    // The same content sorted: sections a, b, new, and within b the keys a, m, z. Only the order
    // of output differs from the creation-order text.
    EXPECT_EQ(ini->Serialise(false),
              "[a]\r\nk=\"3\"\r\n[b]\r\na=\"2\"\r\nm=\"4\"\r\nz=\"6\"\r\n[new]\r\nx=\"5\"\r\n");
    // A null section or key name is refused with false, and the later comparison shows that
    // neither call left anything behind.
    EXPECT_FALSE(ini->WriteKey(nullptr, "k", "v"));
    EXPECT_FALSE(ini->WriteKey("s", nullptr, "v"));
    // Deleting reports whether there was something to remove, so the second call with the same
    // name returns false.
    EXPECT_TRUE(ini->DeleteKey("b", "a"));
    EXPECT_FALSE(ini->DeleteKey("b", "a"));
    EXPECT_TRUE(ini->DeleteSection("a"));
    EXPECT_FALSE(ini->DeleteSection("a"));
    // The remaining keys close up in their old order: z was rewritten earlier yet still stands
    // before m, which was added later.
    EXPECT_EQ(ini->Serialise(true), "[b]\r\nz=\"6\"\r\nm=\"4\"\r\n[new]\r\nx=\"5\"\r\n");
}

// Both readers take the longest leading part that is a number and ignore the rest, giving 0 when
// there is none. For " -3.25e2x" the real reader uses the exponent and gets -325, while the
// integer reader stops at the point and gets -3.
TEST(IniParse, NumbersAreReadFromTheStartOfTheText) {
    struct Case {
        const char* text;
        double real;
        // Integers beyond 32 bits stop at the nearest limit and do not wrap: 99999999999 reads as
        // INT32_MAX. The real reader keeps the full value.
        int32_t integer;
    } cases[] = {
        {"0.5", 0.5, 0},
        {" -3.25e2x", -325, -3},
        {"abc", 0, 0},
        {"", 0, 0},
        {"+7", 7, 7},
        {".5", 0.5, 0},
        {"1e", 1, 1},
        {"0x10", 0, 0},
        {"inf", 0, 0},
        {"nan", 0, 0},
        {"-", 0, 0},
        {"99999999999", 99999999999.0, INT32_MAX},
        {"-99999999999", -99999999999.0, INT32_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(IniText_ToReal(c.text), c.real) << c.text;
        EXPECT_EQ(IniText_ToInt(c.text), c.integer) << c.text;
    }
}

class IniBuiltins : public FilesTest {
  protected:
    // The current ini belongs to the process and not to the test, so one left open would be seen
    // by the next test. Freeing it drops unsaved changes without writing a file.
    ~IniBuiltins() override { Ini_FreeCurrent(); }
    std::string SavedText(const std::string& name) {
        return ReadBytes(areas.save + "/" + name).value_or("<none>");
    }
};

// Opens the same name three times: once only reading, once changing it, and once reading the copy
// that the second round left in the save area.
TEST_F(IniBuiltins, ReadWriteAndCloseFollowTheScriptRules) {
    WriteBytes(areas.game + "/settings.ini", "[Game]\nvolume=0.5\nname = Worm  ; comment\n");
    Call("ini_open", {S("settings.ini")});
    EXPECT_EQ(TextOf(keep(Call("ini_read_string", {S("Game"), S("name"), S("x")}))), "Worm");
    EXPECT_EQ(NumOf(Call("ini_read_real", {S("Game"), S("volume"), keep(Num(9))})), 0.5);
    // The default is for a missing key only. A key that exists with text that is no number reads
    // as 0, not as the 9 passed in.
    EXPECT_EQ(NumOf(Call("ini_read_real", {S("Game"), S("name"), keep(Num(9))})), 0) << "not a number";
    EXPECT_EQ(NumOf(Call("ini_read_real", {S("Game"), S("gone"), keep(Num(9))})), 9);
    // A numeric default is turned into text on its way out: a fraction gets two decimals, a whole
    // number none.
    EXPECT_EQ(TextOf(keep(Call("ini_read_string", {S("Game"), S("gone"), keep(Num(1.5))}))), "1.50");
    EXPECT_EQ(TextOf(keep(Call("ini_read_string", {S("Game"), S("gone"), keep(Num(3))}))), "3");
    EXPECT_EQ(NumOf(Call("ini_key_exists", {S("Game"), S("volume")})), 1);
    EXPECT_EQ(NumOf(Call("ini_key_exists", {S("game"), S("volume")})), 0) << "names are case-sensitive";
    EXPECT_EQ(NumOf(Call("ini_section_exists", {S("Game")})), 1);
    // Nothing changed: closing writes nothing, the game folder's file stays where it is.
    EXPECT_EQ(TextOf(keep(Call("ini_close"))), "[Game]\r\nvolume=\"0.5\"\r\nname=\"Worm\"\r\n");
    EXPECT_FALSE(Exists(areas.save + "/settings.ini"));

    Call("ini_open", {S("settings.ini")});
    // Reals are stored with six decimals, so 3 becomes "3.000000" in the file.
    Call("ini_write_real", {S("Game"), S("volume"), keep(Num(3))});
    Call("ini_write_string", {S("Player"), S("said"), S("\"hi\"")});
    Call("ini_key_delete", {S("Game"), S("name")});
    std::string text = TextOf(keep(Call("ini_close")));
    EXPECT_EQ(text, "[Game]\r\nvolume=\"3.000000\"\r\n[Player]\r\nsaid='\"hi\"'\r\n");
    // What ini_close returns and what it wrote are the same bytes, so the returned text can be
    // compared with the file directly.
    EXPECT_EQ(SavedText("settings.ini"), text) << "the save area's copy now";
    EXPECT_EQ(ReadBytes(areas.game + "/settings.ini"), "[Game]\nvolume=0.5\nname = Worm  ; comment\n");

    // A write of the same value still counts as a change; the save area's copy is read first.
    Call("ini_open", {S("settings.ini")});
    Call("ini_write_string", {S("Player"), S("said"), S("\"hi\"")});
    // The file is removed after ini_open has read it. If it is there again after the close, the
    // close must have written it, and the full text shows that the content came from the save
    // area's copy.
    unlink((areas.save + "/settings.ini").c_str());
    keep(Call("ini_close"));
    EXPECT_EQ(SavedText("settings.ini"), text);
    // The streamed message is evaluated only when the check fails, so messages[0] is not touched
    // while the list is empty.
    EXPECT_TRUE(errors.messages.empty()) << errors.messages[0];
}

// A write to section SYSTEM_COMMAND with key INI_FILE_FLUSH is taken as an order to write the file
// now. The name opened here exists in neither area, which gives an empty ini and no error.
TEST_F(IniBuiltins, FlushCommandWritesAndKeepsTheIniOpen) {
    Call("ini_open", {S("slot1.ini")});
    Call("ini_write_string", {S("SYSTEM_COMMAND"), S("INI_FILE_FLUSH"), S("NOW")});
    EXPECT_EQ(SavedText("slot1.ini"), "") << "written although nothing had changed";
    // This write succeeds only because the flush before it left the ini open.
    Call("ini_write_real", {S("Save"), S("checkpoint"), keep(Num(2))});
    Call("ini_write_string", {S("SYSTEM_COMMAND"), S("INI_FILE_FLUSH"), S("NOW")});
    EXPECT_EQ(SavedText("slot1.ini"), "[Save]\r\ncheckpoint=\"2.000000\"\r\n");
    // Any other command stores nothing but leaves the ini dirty.
    unlink((areas.save + "/slot1.ini").c_str());
    Call("ini_write_string", {S("SYSTEM_COMMAND"), S("OTHER"), S("NOW")});
    // The command's section must not become part of the ini, or it would end up in the player's
    // file.
    EXPECT_EQ(NumOf(Call("ini_section_exists", {S("SYSTEM_COMMAND")})), 0);
    EXPECT_FALSE(Exists(areas.save + "/slot1.ini"));
    keep(Call("ini_close"));
    // The content equals what the second flush wrote. The file is back only because the unknown
    // command marked the ini as changed; without that mark the close would have skipped the write.
    EXPECT_EQ(SavedText("slot1.ini"), "[Save]\r\ncheckpoint=\"2.000000\"\r\n");
}

TEST_F(IniBuiltins, AFailedWriteKeepsTheChangesForTheNextFlush) {
    Call("ini_open", {S("settings.ini")});
    Call("ini_write_string", {S("Audio"), S("music"), S("on")});
    // A folder in the file's place: the write cannot replace it.
    ASSERT_TRUE(CreateDirectoryTree((areas.save + "/settings.ini").c_str()));
    Call("ini_write_string", {S("SYSTEM_COMMAND"), S("INI_FILE_FLUSH"), S("NOW")});
    // The failed write must leave what stands in its way alone. The folder is then taken away so
    // that the same write can succeed.
    ASSERT_TRUE(DirectoryExists((areas.save + "/settings.ini").c_str()));
    rmdir((areas.save + "/settings.ini").c_str());
    // Still dirty: the close writes what the failed flush could not.
    EXPECT_EQ(TextOf(keep(Call("ini_close"))), "[Audio]\r\nmusic=\"on\"\r\n");
    // No key was written between the flush and the close, so this content can only come from the
    // change that the failed flush kept.
    EXPECT_EQ(SavedText("settings.ini"), "[Audio]\r\nmusic=\"on\"\r\n");
}

// No ini is open here, because the fixture frees the current one after each test. Reads, writes
// and deletions each have their own wording.
TEST_F(IniBuiltins, WithoutACurrentIniEachKindOfUseHasItsMessage) {
    struct Case {
        const char* builtin;
        std::vector<RValue> args;
        const char* message;
    };
    const Case cases[] = {
        {"ini_read_string", {S("a"), S("b"), S("dflt")}, "Trying to read from undefined INI file"},
        {"ini_read_real", {S("a"), S("b"), keep(Num(4))}, "Trying to read from undefined INI file"},
        {"ini_key_exists", {S("a"), S("b")}, "Trying to read from undefined INI file"},
        {"ini_section_exists", {S("a")}, "Trying to read from undefined INI file"},
        {"ini_write_string", {S("a"), S("b"), S("c")}, "Trying to write to undefined INI file"},
        {"ini_write_real", {S("a"), S("b"), keep(Num(1))}, "Trying to write to undefined INI file"},
        {"ini_key_delete", {S("a"), S("b")}, "Trying to change undefined INI file"},
        {"ini_section_delete", {S("a")}, "Trying to change undefined INI file"},
    };
    for (const Case& c : cases) {
        // Messages pile up over calls, so the list is emptied to make the count of one belong to
        // this builtin alone.
        errors.messages.clear();
        RValue r = keep(Call(c.builtin, c.args));
        ASSERT_EQ(errors.messages.size(), 1u) << c.builtin;
        EXPECT_NE(errors.messages[0].find(c.message), std::string::npos) << errors.messages[0];
        // The two reading builtins still hand back the caller's default after raising their
        // message, so a script gets a usable value.
        if (std::string(c.builtin) == "ini_read_string") {
            EXPECT_EQ(TextOf(r), "dflt");
        } else if (std::string(c.builtin) == "ini_read_real") {
            EXPECT_EQ(NumOf(r), 4);
        }
    }
    EXPECT_EQ(TextOf(keep(Call("ini_close"))), "");
    // An empty name opens nothing; a string ini is never written.
    Call("ini_open", {S("")});
    // Closing with nothing open gives an empty text, which is also how the test sees that the
    // empty name opened nothing.
    EXPECT_EQ(TextOf(keep(Call("ini_close"))), "");
    Call("ini_open_from_string", {S("[S]\nk=v")});
    Call("ini_write_string", {S("S"), S("j"), S("w")});
    // An ini opened from a string takes changes like a file's and returns them at the close.
    EXPECT_EQ(TextOf(keep(Call("ini_close"))), "[S]\r\nk=\"v\"\r\nj=\"w\"\r\n");
    // An empty save area shows that neither the empty name nor the changed string ini led to a
    // file.
    EXPECT_TRUE(ListTree(areas.save).empty());
}

// The C++ entries and the script builtins must act on the same ini: a value written through one
// side is read through the other.
TEST_F(IniBuiltins, DirectEntriesShareTheCurrentIni) {
    IniOpen("progress.ini");
    EXPECT_EQ(IniReadReal("Save", "treasures", 7), 7);
    IniWriteReal("Save", "treasures", 12.5);
    EXPECT_EQ(IniReadReal("Save", "treasures", 7), 12.5);
    EXPECT_EQ(TextOf(keep(Call("ini_read_string", {S("Save"), S("treasures"), S("")}))), "12.500000");
    IniOpen("other.ini"); // opening another file flushes this one
    EXPECT_EQ(SavedText("progress.ini"), "[Save]\r\ntreasures=\"12.500000\"\r\n");
    // Drops other.ini, which was opened but not changed. From here on there is no current ini for
    // the two calls that follow.
    Ini_FreeCurrent();
    errors.messages.clear();
    // Without an ini the direct read returns its default and also raises a message. The write then
    // adds the second one, which is why messages[1] is the one looked at.
    EXPECT_EQ(IniReadReal("Save", "treasures", 3), 3);
    IniWriteReal("Save", "x", 1);
    ASSERT_EQ(errors.messages.size(), 2u);
    EXPECT_NE(errors.messages[1].find("Trying to write to undefined INI file"), std::string::npos);
    EXPECT_FALSE(Exists(areas.save + "/other.ini")) << "freed without writing";
}

// The writer dies at each step of an atomic write; the file on disk is always a whole file, the
// old one before the rename and the new one after it.
TEST_F(IniBuiltins, ASettingsFileSurvivesItsWriterBeingKilledMidWrite) {
    // Already in the form the writer produces, so the new text can begin with these exact bytes.
    const std::string oldText = "[Game]\r\nvolume=\"0.500000\"\r\n";
    std::string newText = "[Game]\r\nvolume=\"0.500000\"\r\n[Keys]\r\n";
    // The keys are listed as k0, k1, k2 and on, the order of their creation; sorted output would
    // put k10 before k2. The new text comes to 9725 bytes against 27 for the old one, so a partly
    // written file would match neither.
    for (int i = 0; i < 200; ++i)
        newText += "k" + std::to_string(i) + "=\"" + std::string(40, 'x') + "\"\r\n";
    const std::string path = areas.save + "/settings.ini";
    const AtomicWriteStep steps[] = {AtomicWriteStep::HalfWritten, AtomicWriteStep::BeforeRename,
                                     AtomicWriteStep::Renamed};
    for (AtomicWriteStep step : steps) {
        // Each round starts from the old file again, because the round killed after the rename
        // leaves the new one in place.
        WriteBytes(path, oldText);
        // Static, so that the hook's lambda can read it without a capture. It is assigned on a
        // line of its own because a static's initialiser would run in the first round only.
        static AtomicWriteStep s_KillAt;
        s_KillAt = step;
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Set after the fork, so only the child has the hook. The parent's own writes keep
            // running to their end.
            g_AtomicWriteStepHook = [](AtomicWriteStep reached) {
                // SIGKILL cannot be caught, so no destructor or clean-up code runs after this
                // point, much as in a sudden end of the process.
                if (reached == s_KillAt) raise(SIGKILL);
            };
            IniOpen("settings.ini");
            for (int i = 0; i < 200; ++i)
                Call("ini_write_string", {Str("Keys"), Str(("k" + std::to_string(i)).c_str()),
                                          Str(std::string(40, 'x').c_str())});
            // The writes before this change memory only. The file is written in this call, and it
            // is here that the hook fires.
            keep(Call("ini_close"));
            _exit(0); // not reached: the hook ends the process
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A normal exit would mean that the chosen step was never reached, and the checks below
        // would then prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "killed at step " << static_cast<int>(step);
        std::string onDisk = ReadBytes(path).value_or("<none>");
        EXPECT_EQ(onDisk, step == AtomicWriteStep::Renamed ? newText : oldText) << static_cast<int>(step);
        std::unique_ptr<IniFile> reread(IniFile::OpenFromText(onDisk.c_str()));
        // The old setting has to survive in every outcome, since the new text keeps it and only
        // adds the Keys section.
        EXPECT_STREQ(reread->Value("Game", "volume"), "0.500000");
    }
}

// A writer killed mid-write leaves its temporary beside the file; the next write of that file removes
// it when its process is gone, and keeps a live process's temporary, other files' and other names.
TEST_F(IniBuiltins, TheNextWriteRemovesTheTemporariesOfDeadWriters) {
    // Makes a process id known to be finished: the child ends at once and does nothing else.
    pid_t dead = fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) _exit(0);
    // Until it is waited for, an ended child still occupies its process id and would look alive to
    // a check for that id.
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    // The parent of the test process stands for a different process that is still running.
    const std::string d = std::to_string(dead), live = std::to_string(getppid());
    struct Case {
        std::string name;
        bool removed;
    };
    // Only the full pattern counts: the file's name, .tmp, a process id, an underscore and a
    // number, with nothing after it. The near misses lack the number, carry an extra letter, have
    // no id or put a minus before it, and have to stay, since they may be somebody's own files.
    // This process's own id counts as alive too.
    const Case cases[] = {{"settings.ini.tmp" + d + "_0", true},
                          {"settings.ini.tmp" + d + "_17", true},
                          {"settings.ini.tmp" + live + "_0", false}, // its writer may be at work
                          {"settings.ini.tmp" + std::to_string(getpid()) + "_99", false},
                          {"other.ini.tmp" + d + "_0", false},
                          {"settings.ini.tmp" + d, false},
                          {"settings.ini.tmp" + d + "_0x", false},
                          {"settings.ini.tmp_notes", false},
                          {"settings.ini.tmp-" + d + "_0", false}};
    for (const Case& c : cases)
        WriteBytes(areas.save + "/" + c.name, "partial");
    IniOpen("settings.ini");
    // A changed key is needed here: the close of an unchanged ini writes nothing, and the removal
    // is part of a write.
    Call("ini_write_string", {S("Game"), S("volume"), S("1")});
    keep(Call("ini_close"));
    EXPECT_EQ(ReadBytes(areas.save + "/settings.ini").value_or(""), "[Game]\r\nvolume=\"1\"\r\n");
    for (const Case& c : cases)
        EXPECT_EQ(Exists(areas.save + "/" + c.name), !c.removed) << c.name;
}

} // namespace
